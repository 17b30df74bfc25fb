#include "compat/StrictParsers.h"

#include <expat.h>
#include <nlohmann/json.hpp>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace compat
{
namespace
{
    // Expat honours a UTF-16 byte-order mark even when told the text is UTF-8; JUCE's readers skip
    // a UTF-8 one in some places only. Either way the text is not what the callers hand JUCE.
    bool startsWithByteOrderMark (const char* data, size_t size)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*> (data);
        return (size >= 2 && ((bytes[0] == 0xfe && bytes[1] == 0xff) || (bytes[0] == 0xff && bytes[1] == 0xfe)))
               || utf8ByteOrderMarkLength (data, size) > 0;
    }

    // JUCE's XML reader ends a name at the first character outside these.
    bool isPlainName (const XML_Char* name)
    {
        if (*name == 0)
            return false;
        for (; *name != 0; ++name)
        {
            const auto c = (unsigned char) *name;
            const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            if (! letterOrDigit && c != '_' && c != '-' && c != ':' && c != '.')
                return false;
        }
        return true;
    }

    struct XmlReading
    {
        XML_Parser parser;
        int deepest;
        int depth = 0;
        bool refused = false;

        void refuse()
        {
            refused = true;
            XML_StopParser (parser, XML_FALSE);
        }

        static void startElement (void* user, const XML_Char* name, const XML_Char** attributes)
        {
            auto& reading = *static_cast<XmlReading*> (user);
            bool plain = isPlainName (name);
            for (auto** a = attributes; plain && *a != nullptr; a += 2)
                plain = isPlainName (*a);

            if (! plain || ++reading.depth > reading.deepest)
                reading.refuse();
        }

        static void endElement (void* user, const XML_Char*)
        {
            --static_cast<XmlReading*> (user)->depth;
        }

        static void startDoctype (void* user, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            static_cast<XmlReading*> (user)->refuse();
        }

        // JUCE's reader loops forever on a processing instruction inside an element that text follows.
        static void processingInstruction (void* user, const XML_Char*, const XML_Char*)
        {
            auto& reading = *static_cast<XmlReading*> (user);
            if (reading.depth > 0)
                reading.refuse();
        }
    };

    // Counts nesting and refuses what a juce::var cannot hold; the reader itself is iterative.
    class JsonReading
    {
    public:
        using json = nlohmann::json;

        explicit JsonReading (int deepestLevel) : deepest (deepestLevel) {}

        bool null() { return depth > 0; }
        bool boolean (bool) { return depth > 0; }
        bool number_integer (json::number_integer_t) { return depth > 0; }
        bool number_unsigned (json::number_unsigned_t) { return depth > 0; }
        bool number_float (json::number_float_t, const json::string_t&) { return depth > 0; }
        bool string (json::string_t& text) { return depth > 0 && text.find ('\0') == json::string_t::npos; }
        bool binary (json::binary_t&) { return false; }
        bool key (json::string_t& name) { return ! name.empty() && name.find ('\0') == json::string_t::npos; }

        bool start_object (std::size_t) { return ++depth <= deepest; }
        bool end_object() { --depth; return true; }
        bool start_array (std::size_t) { return depth > 0 && ++depth <= deepest; }
        bool end_array() { --depth; return true; }

        bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    private:
        int deepest;
        int depth = 0;
    };
}

size_t utf8ByteOrderMarkLength (const char* data, size_t size)
{
    return size >= 3 && std::memcmp (data, "\xef\xbb\xbf", 3) == 0 ? 3 : 0;
}

bool isStrictXml (const char* data, size_t size, int deepest)
{
    if (data == nullptr || size == 0 || size > (size_t) INT_MAX || startsWithByteOrderMark (data, size))
        return false;

    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype (&XML_ParserFree)> parser (XML_ParserCreate ("UTF-8"),
                                                                                                   &XML_ParserFree);
    if (parser == nullptr)
        return false;

    XmlReading reading { parser.get(), deepest };
    XML_SetUserData (parser.get(), &reading);
    XML_SetElementHandler (parser.get(), &XmlReading::startElement, &XmlReading::endElement);
    XML_SetStartDoctypeDeclHandler (parser.get(), &XmlReading::startDoctype);
    XML_SetProcessingInstructionHandler (parser.get(), &XmlReading::processingInstruction);

    const auto status = XML_Parse (parser.get(), data, (int) size, XML_TRUE);
    return status == XML_STATUS_OK && ! reading.refused;
}

bool isStrictJsonObject (const char* data, size_t size, int deepest)
{
    // nlohmann-json takes a zero byte for the end of the text.
    if (data == nullptr || size == 0 || startsWithByteOrderMark (data, size) || std::memchr (data, 0, size) != nullptr)
        return false;

    JsonReading reading (deepest);
    try
    {
        return nlohmann::json::sax_parse (data, data + size, &reading, nlohmann::json::input_format_t::json, true, false);
    }
    catch (const std::exception&) // out of memory, say: not a feed we can take
    {
        return false;
    }
}
}
