#include "compat/StrictParsers.h"

#include <expat.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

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

    // U+10FFFF needs six hexadecimal or seven decimal digits. JUCE reads at most eight or twelve and
    // takes the rest as text, so &#x000000010041; would load as U+0001 followed by "041;". Comments
    // and CDATA sections are scanned too: no writer puts such text there either.
    bool hasOverlongCharacterReference (std::string_view text)
    {
        for (auto at = text.find ("&#"); at != std::string_view::npos; at = text.find ("&#", at + 2))
        {
            const bool hex = at + 2 < text.size() && (text[at + 2] == 'x' || text[at + 2] == 'X');
            const auto first = at + (hex ? 3 : 2);
            const auto digits = text.find_first_not_of (hex ? "0123456789abcdefABCDEF" : "0123456789", first);
            if ((digits == std::string_view::npos ? text.size() : digits) - first > (hex ? 6u : 7u))
                return true;
        }
        return false;
    }

    struct XmlReading
    {
        XML_Parser parser;
        const XmlBounds& bounds;
        int depth = 0;
        int elements = 0;
        int attributes = 0;
        bool refused = false;

        void refuse()
        {
            refused = true;
            XML_StopParser (parser, XML_FALSE);
        }

        static void startElement (void* user, const XML_Char* name, const XML_Char** attributes)
        {
            auto& reading = *static_cast<XmlReading*> (user);
            const auto& bounds = reading.bounds;
            bool plain = isPlainName (name);
            int count = 0;
            for (auto** a = attributes; plain && *a != nullptr; a += 2, ++count)
                plain = isPlainName (*a);

            reading.attributes += count;
            if (! plain || ++reading.depth > bounds.deepest || ++reading.elements > bounds.mostElements
                || count > bounds.mostAttributesOnAnElement || reading.attributes > bounds.mostAttributes
                || (bounds.acceptElement && ! bounds.acceptElement (reading.depth, name, attributes)))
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
        bool number_integer (json::number_integer_t n) { return depth > 0 && n > -largestInteger && n < largestInteger; }
        bool number_unsigned (json::number_unsigned_t n) { return depth > 0 && n < (json::number_unsigned_t) largestInteger; }
        bool number_float (json::number_float_t, const json::string_t& text) { return depth > 0 && readsAlike (text); }
        bool string (json::string_t& text) { return depth > 0 && text.find ('\0') == json::string_t::npos; }
        bool binary (json::binary_t&) { return false; }
        bool key (json::string_t& name) { return ! name.empty() && name.find ('\0') == json::string_t::npos; }

        bool start_object (std::size_t) { return ++depth <= deepest; }
        bool end_object() { --depth; return true; }
        bool start_array (std::size_t) { return depth > 0 && ++depth <= deepest; }
        bool end_array() { --depth; return true; }

        bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    private:
        static constexpr json::number_integer_t largestInteger = 100000000000000000; // 18 digits

        // JUCE keeps 18 significant digits, counting zeros after the point, takes exponents below
        // -309 for zero and accumulates the exponent's digits in an int.
        static bool readsAlike (const json::string_t& text)
        {
            const auto exponentAt = text.find_first_of ("eE");
            const auto mantissa = text.substr (0, exponentAt);
            const auto digits = std::count_if (mantissa.begin(), mantissa.end(), [] (char c) { return c >= '0' && c <= '9'; });
            if (digits > 17)
                return false;
            if (exponentAt == json::string_t::npos)
                return true;

            long exponent = 0;
            for (auto i = exponentAt + 1; i < text.size(); ++i)
                if (text[i] >= '0' && text[i] <= '9')
                    exponent = std::min (exponent * 10 + (text[i] - '0'), 1000L);
            return exponent <= 300;
        }

        int deepest;
        int depth = 0;
    };

    // JUCE decodes the two halves of an escaped surrogate pair as two characters. The text is
    // already known to be JSON, so a backslash inside a string always starts an escape.
    bool hasEscapedSurrogate (std::string_view text)
    {
        bool inString = false;
        for (size_t i = 0; i < text.size(); ++i)
        {
            if (text[i] == '"')
                inString = ! inString;
            else if (inString && text[i] == '\\')
            {
                if (text[++i] == 'u' && i + 2 < text.size() && (text[i + 1] == 'd' || text[i + 1] == 'D')
                    && std::strchr ("89abAB", text[i + 2]) != nullptr)
                    return true;
            }
        }
        return false;
    }
}

size_t utf8ByteOrderMarkLength (const char* data, size_t size)
{
    return size >= 3 && std::memcmp (data, "\xef\xbb\xbf", 3) == 0 ? 3 : 0;
}

bool isStrictXml (const char* data, size_t size, const XmlBounds& bounds)
{
    if (data == nullptr || size == 0 || size > std::min (bounds.largestText, (size_t) INT_MAX)
        || startsWithByteOrderMark (data, size) || hasOverlongCharacterReference ({ data, size }))
        return false;

    const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype (&XML_ParserFree)> parser (XML_ParserCreate ("UTF-8"),
                                                                                                   &XML_ParserFree);
    if (parser == nullptr)
        return false;

    XmlReading reading { parser.get(), bounds };
    XML_SetUserData (parser.get(), &reading);
    XML_SetElementHandler (parser.get(), &XmlReading::startElement, &XmlReading::endElement);
    XML_SetStartDoctypeDeclHandler (parser.get(), &XmlReading::startDoctype);
    XML_SetProcessingInstructionHandler (parser.get(), &XmlReading::processingInstruction);

    const auto status = XML_Parse (parser.get(), data, (int) size, XML_TRUE);
    return status == XML_STATUS_OK && ! reading.refused;
}

bool isStrictJsonObject (const char* data, size_t size, const JsonBounds& bounds)
{
    // nlohmann-json takes a zero byte for the end of the text.
    if (data == nullptr || size == 0 || size > bounds.largestText || startsWithByteOrderMark (data, size)
        || std::memchr (data, 0, size) != nullptr)
        return false;

    JsonReading reading (bounds.deepest);
    try
    {
        return nlohmann::json::sax_parse (data, data + size, &reading, nlohmann::json::input_format_t::json, true, false)
               && ! hasEscapedSurrogate ({ data, size });
    }
    catch (const std::exception&) // out of memory, say: not a feed we can take
    {
        return false;
    }
}
}
