// The strict readers against JUCE's own parsers, on tens of thousands of seeded inputs: valid
// documents damaged with the characters JUCE's readers treat specially. Each input goes along the
// plug-in's own reading path on a thread with a small stack, inside a child process, so deep
// recursion crashes the case instead of passing. Whatever the plug-in accepts, JUCE must read as the
// strict reader reads it (the same elements with the same attributes and text, the same members with
// the same strings and numbers), a loaded state must save as text that loads the same values, and
// whatever the plug-in refuses must change nothing. Documents at the bounds are among the starting
// points, so edits take them just past.
#include "compat/StrictParsers.h"
#include "processor/SorvaneProcessor.h"
#include "tests/support/HostState.h"
#include "tests/support/SmallStack.h"
#include "tests/support/Survives.h"
#include "tests/support/UpdateCheckSandbox.h"
#include "tovrin/UpdateCheck.h"

#include <expat.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <cstring>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr int batches = 10;
constexpr int inputsPerBatch = 2000;

std::string repeated (const std::string& text, size_t times)
{
    std::string result;
    result.reserve (text.size() * times);
    for (size_t i = 0; i < times; ++i)
        result += text;
    return result;
}

// An input for a failure message: printable, and short.
std::string shown (const std::string& input)
{
    std::ostringstream out;
    for (size_t i = 0; i < input.size() && i < 300; ++i)
    {
        const auto c = (unsigned char) input[i];
        if (c >= 32 && c < 127)
            out << input[i];
        else
            out << "\\x" << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
    }
    if (input.size() > 300)
        out << "... (" << input.size() << " bytes)";
    return out.str();
}

// Valid documents damaged a few edits at a time. `tokens` are the characters and openers that the
// format's readers treat specially; `opener` is repeated into long runs.
class Damage
{
public:
    Damage (unsigned seed, std::vector<std::string> specialTokens, std::string runOpener)
        : random (seed), tokens (std::move (specialTokens)), opener (std::move (runOpener)) {}

    std::string operator() (std::string text)
    {
        const int edits = (int) below (5); // none at times: the valid document itself
        for (int e = 0; e < edits; ++e)
        {
            const auto at = (size_t) below (text.size() + 1);
            switch (below (7))
            {
                case 0:
                case 1: text.insert (at, token()); break;
                case 2: text.replace (at, 1, token()); break;
                case 3: text.erase (at, 1 + below (16)); break;
                case 4:
                {
                    static const size_t runs[] = { 2, 20, 255, 300, 3000, 20000 };
                    text.insert (at, repeated (opener, runs[below (6)]));
                    break;
                }
                case 5:
                {
                    const auto span = text.substr (at, 1 + below (64));
                    text.insert (at, repeated (span, 1 + below (400)));
                    break;
                }
                default:
                {
                    const auto a = below (text.size() + 1), b = below (text.size() + 1);
                    const auto span = text.substr (std::min (a, b), std::max (a, b) - std::min (a, b));
                    text.insert (at, span);
                    break;
                }
            }
        }
        return text;
    }

    size_t below (size_t n) { return n == 0 ? 0 : (size_t) (random() % n); }

private:
    const std::string& token() { return tokens[below (tokens.size())]; }

    std::mt19937 random;
    std::vector<std::string> tokens;
    std::string opener;
};

const std::string nul (1, '\0');
const std::string byteOrderMark = "\xef\xbb\xbf";

//==============================================================================
// XML: elements with their tags, attributes and text. JUCE keeps literal white space in attribute
// values, where XML 1.0 turns each into a space, and leaves out runs of text that are only white
// space: values are compared with white space as spaces, text without white space.
std::string asSpaces (std::string value)
{
    for (size_t at = value.find ("\r\n"); at != std::string::npos; at = value.find ("\r\n", at))
        value.erase (at, 1);
    std::replace_if (value.begin(), value.end(), [] (char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return value;
}

std::string withoutWhiteSpace (std::string text)
{
    text.erase (std::remove_if (text.begin(), text.end(), [] (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }),
                text.end());
    return text;
}

struct Element
{
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;
    std::vector<Element> children;

    bool operator== (const Element& other) const
    {
        return tag == other.tag && attributes == other.attributes && withoutWhiteSpace (text) == withoutWhiteSpace (other.text)
               && children == other.children;
    }
};

int depthOf (const Element& e)
{
    int deepest = 0;
    for (const auto& child : e.children)
        deepest = std::max (deepest, depthOf (child));
    return deepest + 1;
}

// Expat's reading of a document the strict reader accepted (so at most 256 levels deep).
Element expatElements (const std::string& text)
{
    struct Building
    {
        Element root;
        std::vector<Element*> open;
    } building;

    auto* parser = XML_ParserCreate ("UTF-8");
    XML_SetUserData (parser, &building);
    XML_SetElementHandler (
        parser,
        [] (void* user, const XML_Char* name, const XML_Char** attributes)
        {
            auto& b = *static_cast<Building*> (user);
            auto* element = b.open.empty() ? &b.root : &b.open.back()->children.emplace_back();
            element->tag = name;
            for (auto** a = attributes; *a != nullptr; a += 2)
                element->attributes.emplace_back (a[0], asSpaces (a[1]));
            b.open.push_back (element);
        },
        [] (void* user, const XML_Char*) { static_cast<Building*> (user)->open.pop_back(); });
    XML_SetCharacterDataHandler (parser, [] (void* user, const XML_Char* characters, int length)
    {
        auto& b = *static_cast<Building*> (user);
        if (! b.open.empty())
            b.open.back()->text.append (characters, (size_t) length);
    });
    XML_Parse (parser, text.data(), (int) text.size(), XML_TRUE);
    XML_ParserFree (parser);
    return building.root;
}

Element juceElements (const juce::XmlElement& xml)
{
    Element e { xml.getTagName().toStdString(), {}, {}, {} };
    for (int i = 0; i < xml.getNumAttributes(); ++i)
        e.attributes.emplace_back (xml.getAttributeName (i).toStdString(), asSpaces (xml.getAttributeValue (i).toStdString()));
    for (auto* child : xml.getChildIterator())
    {
        if (child->isTextElement())
            e.text += child->getText().toStdString();
        else
            e.children.push_back (juceElements (*child));
    }
    return e;
}

// JUCE's reading, parse and teardown on the small stack; nothing when it reads no document.
template <typename Parse>
std::optional<Element> juceReading (Parse&& parse)
{
    std::optional<Element> result;
    smallstack::run ([&]
    {
        if (auto xml = parse())
            result = juceElements (*xml);
    });
    return result;
}

// Where two readings first differ, or empty text when they do not.
std::string firstDifference (const Element& juce, const Element& expat, const std::string& path = "")
{
    const auto at = path + "/" + expat.tag;
    if (juce.tag != expat.tag)
        return at + ": JUCE read the tag " + shown (juce.tag);
    if (juce.attributes != expat.attributes)
    {
        for (size_t i = 0; i < std::min (juce.attributes.size(), expat.attributes.size()); ++i)
            if (juce.attributes[i] != expat.attributes[i])
                return at + ": JUCE read " + shown (juce.attributes[i].first + "=" + juce.attributes[i].second) + ", expat "
                       + shown (expat.attributes[i].first + "=" + expat.attributes[i].second);
        return at + ": JUCE read " + std::to_string (juce.attributes.size()) + " attributes, expat "
               + std::to_string (expat.attributes.size());
    }
    if (withoutWhiteSpace (juce.text) != withoutWhiteSpace (expat.text))
        return at + ": JUCE read the text " + shown (juce.text) + ", expat " + shown (expat.text);
    if (juce.children.size() != expat.children.size())
        return at + ": JUCE read " + std::to_string (juce.children.size()) + " children, expat "
               + std::to_string (expat.children.size());
    for (size_t i = 0; i < juce.children.size(); ++i)
        if (auto difference = firstDifference (juce.children[i], expat.children[i], at); ! difference.empty())
            return difference;
    return {};
}

// Empty when JUCE reads what expat reads, else what differs.
std::string xmlDisagreement (const std::string& strictText, const std::optional<Element>& juce)
{
    if (! juce)
        return "JUCE read no document";
    return firstDifference (*juce, expatElements (strictText));
}

const std::vector<std::string> xmlTokens = {
    nul, "-", "\"", "'", "<?", "?>", "<!--", "-->", "<![CDATA[", "]]>", "&#x", "&#", "&", ";", "/", ">", "<",
    "]", "}", "=", " ", "\t", "\r\n", byteOrderMark, "\xc3\x28", "\xff", "\xc3\xa9", "&amp;", "&#60;", "&#x3C;",
    "<a>", "</a>", "<b/>", "/>", "<!DOCTYPE a>", "<!-- c -->", "<?p x?>", "<![CDATA[<a>]]>", "x=\"1\"",
    "\r", "\n", "&#x10FFFF;", "&#x0000041;", "&#x000000010041;", "&#01114111;", "&#9;", "&#13;&#10;", "&apos;", "&quot;", "\xf0\x9f\x98\x80",
};

// A random well-formed document under the given root, nested up to `deepest` levels.
std::string randomXml (Damage& random, const std::string& root, int deepest)
{
    std::string text = random.below (2) ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?pi <a>?>" : "";
    const auto element = [&] (auto&& self, const std::string& tag, int levelsLeft) -> void
    {
        text += "<" + tag;
        for (size_t a = random.below (3); a > 0; --a)
            text += " a" + std::to_string (a) + (random.below (2) ? "=\"v &amp; &#x3C;/&gt; '\"" : "='\"/> &#65;'");
        if (levelsLeft <= 1 || (levelsLeft <= 8 && random.below (4) == 0))
        {
            text += "/>";
            return;
        }
        text += ">";
        static const char* const content[] = { "text &lt;a&gt;", "<!-- <a> -->", "<![CDATA[<a></b>]]>", "&#x3C;a&#62;", "\n  ", "Gr\xc3\xbc\xc3\x9f" "e" };
        // Deep documents go deep along one child; the others stay shallow.
        const auto children = random.below (4);
        for (size_t c = 0; c < children || (levelsLeft > 8 && c == 0); ++c)
        {
            text += content[random.below (6)];
            self (self, random.below (3) ? "PARAM" : "n.x-y_z:w", c == 0 ? levelsLeft - 1 : std::min (levelsLeft - 1, 3));
        }
        text += "</" + tag + ">";
    };
    element (element, root, deepest);
    return text;
}

std::string textOfState (const juce::MemoryBlock& block)
{
    const auto* bytes = static_cast<const char*> (block.getData());
    return std::string (bytes + 8, strnlen (bytes + 8, block.getSize() - 8));
}

std::string fixtureStateText()
{
    juce::MemoryBlock block;
    juce::File (SORVANE_TEST_DATA "/state/sorvane-0.9.25.state").loadFileAsData (block);
    return textOfState (block);
}

//==============================================================================
// JSON: a value with its member names, strings and numbers, in one text. Numbers as the double they
// read as (an integer of at most 17 digits is exact there), zero without its sign.
std::string number (double value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "#%.17g", value == 0.0 ? 0.0 : value);
    return text;
}

void describe (const nlohmann::ordered_json& value, std::string& out)
{
    if (value.is_object())
    {
        out += '{';
        for (const auto& [name, member] : value.items())
        {
            out += name + ':';
            describe (member, out);
            out += ',';
        }
        out += '}';
    }
    else if (value.is_array())
    {
        out += '[';
        for (const auto& element : value)
        {
            describe (element, out);
            out += ',';
        }
        out += ']';
    }
    else if (value.is_string())
        out += "\"" + value.get<std::string>() + "\"";
    else if (value.is_number())
        out += number (value.get<double>());
    else if (value.is_boolean())
        out += value.get<bool>() ? 't' : 'f';
    else
        out += '0';
}

void describe (const juce::var& value, std::string& out)
{
    if (auto* object = value.getDynamicObject())
    {
        out += '{';
        for (const auto& property : object->getProperties())
        {
            out += property.name.toString().toStdString() + ':';
            describe (property.value, out);
            out += ',';
        }
        out += '}';
    }
    else if (auto* array = value.getArray())
    {
        out += '[';
        for (const auto& element : *array)
        {
            describe (element, out);
            out += ',';
        }
        out += ']';
    }
    else if (value.isString())
        out += "\"" + value.toString().toStdString() + "\"";
    else if (value.isInt() || value.isInt64() || value.isDouble())
        out += number ((double) value);
    else if (value.isBool())
        out += (bool) value ? 't' : 'f';
    else
        out += '0';
}

// Empty when JUCE reads what nlohmann-json reads, else what differs. JUCE parses on the small stack.
std::string jsonDisagreement (const std::string& strictText)
{
    std::string expected;
    describe (nlohmann::ordered_json::parse (strictText), expected);

    std::string read;
    smallstack::run ([&]
    {
        const auto value = juce::JSON::parse (juce::String::fromUTF8 (strictText.data(), (int) strictText.size()));
        describe (value, read);
    });
    if (read != expected)
        return "JUCE read " + shown (read) + ", nlohmann-json " + shown (expected);
    return {};
}

const std::vector<std::string> jsonTokens = {
    nul, "-", "\"", "'", "[", "]", "{", "}", ",", ":", "\\", "\\u", "\\u00", "\\ud83d", "e", "E+", ".", "0", "-0",
    "/", "/*", "*/", byteOrderMark, "\xc3\x28", "\xff", "\xc3\xa9", " ", "\t", "true", "null", "\"a\":", "[-],", "{\"\":1}",
    "\"\\u0000\"", "\"x\"", "1e400",
    "1e-310", "e300", "E-301", "99999999999999999", "12345678901234567890", "0.000000000000000001", "\\ude00", "\xf0\x9f\x98\x80",
};

// A random JSON object nested up to `deepest` levels, with the feed's members first.
std::string randomJson (Damage& random, int deepest)
{
    const auto value = [&] (auto&& self, int levelsLeft) -> std::string
    {
        static const char* const scalars[] = { "\"1.0.2\"", "\"[[{ \\\" \\\\ \\/ \\n \\u00e9 \\ud83d\\ude00\"", "-0.5e3",
                                               "12345678901234567890", "true", "false", "null", "\"Gr\xc3\xbc\xc3\x9f" "e\"", "7" };
        if (levelsLeft <= 1 || (levelsLeft <= 8 && random.below (3) == 0))
            return scalars[random.below (9)];

        const bool object = random.below (2);
        std::string text = object ? "{" : "[";
        const auto members = random.below (4);
        for (size_t m = 0; m < members || (levelsLeft > 8 && m == 0); ++m)
        {
            if (m > 0)
                text += random.below (2) ? ", " : ",\n";
            if (object)
                text += "\"k" + std::to_string (random.below (3)) + "\": ";
            text += self (self, m == 0 ? levelsLeft - 1 : std::min (levelsLeft - 1, 3));
        }
        return text + (object ? "}" : "]");
    };

    return R"({"Sorvane": "1.0.2", "download": "https://obrenta.example/downloads", "x": )" + value (value, deepest - 1) + "}";
}
}

//==============================================================================
// A state's values as the plug-in holds them: every parameter and both stored levels, bit for bit.
std::vector<juce::uint32> valuesOf (const SorvaneProcessor& processor)
{
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());
    values.push_back (processor.learnedValues.storedPivotDb.load());
    values.push_back (processor.learnedValues.storedMusicAutoDb.load());

    std::vector<juce::uint32> bits (values.size());
    std::memcpy (bits.data(), values.data(), values.size() * sizeof (float));
    return bits;
}

// `text` with `extra` in front of its root's end tag.
std::string beforeRootEnd (std::string text, const std::string& extra)
{
    return text.insert (text.rfind ("</"), extra);
}

std::string emptyAttributes (int count)
{
    std::string all;
    for (int i = 0; i < count; ++i)
        all += " a" + std::to_string (i) + "=''";
    return all;
}

// A saved state grown to the bounds: as many elements as allowed, as many attributes, or as much
// text as still loads (room left for the longest levels a save writes).
std::vector<std::string> statesAtTheBounds (const std::string& saved)
{
    const auto xml = juce::parseXML (juce::String::fromUTF8 (saved.data(), (int) saved.size()));
    int elements = 1, attributes = xml->getNumAttributes();
    for (auto* child : xml->getChildIterator())
        elements += 1, attributes += child->getNumAttributes();

    std::string moreElements, moreAttributes;
    for (int i = elements; i < SorvaneProcessor::mostStateElements; ++i)
        moreElements += "<N/>";
    for (int left = SorvaneProcessor::mostStateAttributes - attributes; left > 0; left -= SorvaneProcessor::mostAttributesOnAnElement)
        moreAttributes += "<N" + emptyAttributes (std::min (left, SorvaneProcessor::mostAttributesOnAnElement)) + "/>";

    std::string onlyOthers;
    for (int i = 1; i < SorvaneProcessor::mostStateElements; ++i)
        onlyOthers += "<N/>";

    const auto padded = beforeRootEnd (saved, "<N v=''/>");
    return { beforeRootEnd (saved, moreElements), beforeRootEnd (saved, moreAttributes),
             // a load adds the parameter children, or the writer escapes each quote in six bytes:
             // either would save past the bounds
             "<Sorvane>" + onlyOthers + "</Sorvane>",
             beforeRootEnd (saved, "<N v='" + std::string (SorvaneProcessor::largestStateText / 5, '"') + "'/>"),
             beforeRootEnd (saved, "<N v='" + std::string (SorvaneProcessor::largestStateText - 64 - padded.size(), 'x') + "'/>") };
}

// A project's state, through setStateInformation; the plug-in keeps the text up to its first zero
// byte, as JUCE's unwrapping does. A state that loads is saved and the save loaded into another
// processor, which must then hold the same values.
TEST (ParserReferee, SavedStates)
{
    for (int batch = 0; batch < batches; ++batch)
    {
        SCOPED_TRACE ("batch " + std::to_string (batch));
        survives::expectSurvives ([batch]() -> std::string
        {
            SorvaneProcessor processor, reloaded;
            processor.parameters.getParameter ("range")->setValueNotifyingHost (5.0f / 12.0f);
            juce::MemoryBlock known;
            processor.getStateInformation (known);

            Damage damage ((unsigned) (1000 + batch), xmlTokens, "<a>");
            const auto atBounds = statesAtTheBounds (textOfState (known));
            const std::string bases[] = { textOfState (known), fixtureStateText(),
                                          randomXml (damage, "Sorvane", 8), randomXml (damage, "Sorvane", 256),
                                          randomXml (damage, "Sorvane", 3000), // too deep for JUCE on the small stack
                                          atBounds[0], atBounds[1], atBounds[2], atBounds[3] };

            for (int i = 0; i < inputsPerBatch; ++i)
            {
                // A megabyte takes long to read four ways: the largest base comes seldom.
                const auto& base = damage.below (50) == 0 ? atBounds[4] : bases[damage.below (std::size (bases))];
                const auto input = damage (base);
                processor.setStateInformation (known.getData(), (int) known.getSize());
                processor.learnedValues.relearnAfterLoad = false;

                const auto block = hoststate::wrapText (input);
                smallstack::run ([&] { processor.setStateInformation (block.getData(), (int) block.getSize()); });
                const bool loaded = processor.learnedValues.relearnAfterLoad.exchange (false);

                const auto text = input.substr (0, input.find ('\0'));
                std::string problem;
                if (SorvaneProcessor::isReadableStateText (text.data(), text.size()))
                    problem = xmlDisagreement (text, juceReading ([&] { return juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size())); }));
                else if (loaded)
                    problem = "a refused state loaded";

                juce::MemoryBlock after;
                processor.getStateInformation (after);
                if (problem.empty() && loaded)
                {
                    reloaded.learnedValues.relearnAfterLoad = false;
                    smallstack::run ([&] { reloaded.setStateInformation (after.getData(), (int) after.getSize()); });
                    if (! reloaded.learnedValues.relearnAfterLoad)
                        problem = "the save of a loaded state does not load";
                    else if (valuesOf (reloaded) != valuesOf (processor))
                        problem = "the save of a loaded state loads other values";
                }
                else if (problem.empty() && after != known)
                {
                    problem = "a refused state changed the plug-in";
                }
                if (! problem.empty())
                    return problem + " for input " + std::to_string (i) + ": " + shown (input);
            }
            return {};
        });
    }
}

//==============================================================================
// A settings file of the check's own shape, with values of every kind: plain, with references and
// white space, markup (which the plug-in refuses), beyond ASCII; names repeat after `distinctNames`.
std::string randomSettings (Damage& random, int values, int distinctNames)
{
    static const char* const names[] = { "lastAttempt", "list", "k", "k2", "" };
    static const char* const texts[] = {
        "1765870000000", "{&quot;Sorvane&quot;: &quot;1.0.2&quot;,&#10; &quot;note&quot;: &quot;&lt;a&gt;&quot;}",
        "x &lt; y &amp; &#x41;&#9;&#13;&#10;", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac", "", " \t lead",
    };
    static const char* const markup[] = { " &lt;a/&gt;", "&lt;r&gt;&lt;?p x?&gt;t&lt;/r&gt;" };
    std::string text = random.below (2) ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n" : "";
    text += "<PROPERTIES>\n";
    for (int i = 0; i < values; ++i)
    {
        // Markup seldom, so that most files are still read.
        const auto* val = random.below (2 * (size_t) values) == 0 ? markup[random.below (std::size (markup))]
                                                                   : texts[random.below (std::size (texts))];
        text += std::string ("  <VALUE name=\"") + names[random.below (std::size (names))] + std::to_string (i % distinctNames)
                + "\" val=\"" + val + "\"/>\n";
    }
    return text + "</PROPERTIES>\n";
}

// The keys and values in a settings file, as an XML 1.0 reader reads them and PropertiesFile keeps
// them: the last value of each non-empty name.
std::map<std::string, std::string> expatSettings (const std::string& text)
{
    std::map<std::string, std::string> settings;
    for (const auto& value : expatElements (text).children)
    {
        std::string name, val;
        for (const auto& [attribute, content] : value.attributes)
            (attribute == "name" ? name : val) = content;
        if (! name.empty())
            settings[asSpaces (name)] = val;
    }
    return settings;
}

std::map<std::string, std::string> juceSettings (juce::PropertiesFile& file)
{
    std::map<std::string, std::string> settings;
    const auto& all = file.getAllProperties();
    for (int i = 0; i < all.size(); ++i)
        settings[asSpaces (all.getAllKeys()[i].toStdString())] = asSpaces (all.getAllValues()[i].toStdString());
    return settings;
}

std::string settingsDifference (const std::map<std::string, std::string>& juce, const std::map<std::string, std::string>& expat)
{
    for (const auto& [key, value] : expat)
        if (juce.count (key) == 0 || juce.at (key) != value)
            return "JUCE read " + shown (key) + (juce.count (key) == 0 ? " not at all" : " as " + shown (juce.at (key))) + ", expat as " + shown (value);
    return "JUCE read more keys";
}

// The per-user settings file, opened as the update check opens it; JUCE's file reader (which
// PropertiesFile uses) skips a leading byte-order mark. Whatever is read must be what an XML 1.0
// reader reads, key for key and value for value, and what the check then saves must read the same.
TEST (ParserReferee, SettingsFiles)
{
    for (int batch = 0; batch < batches / 2; ++batch)
    {
        SCOPED_TRACE ("batch " + std::to_string (batch));
        survives::expectSurvives ([batch]() -> std::string
        {
            UpdateCheckSandbox sandbox;
            const auto file = sandbox.settingsFile();
            {
                auto settings = tovrin::UpdateCheck::openSettings();
                settings->setValue ("lastAttempt", "1765870000000");
                settings->setValue ("list", "{\"Sorvane\": \"1.0.2\",\n \"note\": \"<a> & \\\"q\\\" \xe2\x82\xac\"}");
                settings->saveIfNeeded();
            }
            std::string written;
            {
                juce::MemoryBlock bytes;
                file.loadFileAsData (bytes);
                written = bytes.toString().toStdString();
            }

            Damage damage ((unsigned) (2000 + batch), xmlTokens, "<VALUE>");
            const auto largest = (size_t) tovrin::UpdateCheck::largestSettingsFile;
            const auto bare = beforeRootEnd (written, "<VALUE name='pad' val=''/>");
            const std::string bases[] = { written, byteOrderMark + written, randomSettings (damage, 3, 7), randomSettings (damage, 12, 7),
                                          randomSettings (damage, tovrin::UpdateCheck::mostSettingsValues, 7),
                                          randomSettings (damage, tovrin::UpdateCheck::mostSettingsValues, 1000),
                                          beforeRootEnd (written, "<VALUE name='pad' val='" + std::string (largest - bare.size(), 'x') + "'/>"),
                                          randomXml (damage, "PROPERTIES", 8), randomXml (damage, "PROPERTIES", 3000) };

            for (int i = 0; i < inputsPerBatch; ++i)
            {
                const auto input = damage (bases[damage.below (std::size (bases))]);
                file.replaceWithData (input.data(), input.size());

                // Read, then saved as the check saves when it records an attempt (JUCE's writer reads
                // values again), then read once more.
                std::map<std::string, std::string> read, reread;
                std::unique_ptr<juce::PropertiesFile> settings;
                smallstack::run ([&] { settings = tovrin::UpdateCheck::openSettings(); read = juceSettings (*settings); });
                const bool kept = file.existsAsFile();
                smallstack::run ([&]
                {
                    settings->setValue ("lastAttempt", "1765870000001");
                    settings->saveIfNeeded();
                    settings.reset();
                    reread = juceSettings (*tovrin::UpdateCheck::openSettings());
                });
                auto expectedAfterSave = read;
                expectedAfterSave["lastAttempt"] = "1765870000001";

                const auto text = input.compare (0, 3, byteOrderMark) == 0 ? input.substr (3) : input;
                std::string problem;
                if (tovrin::UpdateCheck::isReadableSettingsText (text.data(), text.size()))
                {
                    if (! kept)
                        problem = "an accepted settings file was removed";
                    else if (read != expatSettings (text))
                        problem = "JUCE read other keys or values (" + settingsDifference (read, expatSettings (text)) + ")";
                    else
                        problem = xmlDisagreement (text, juceReading ([&] { return juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size())); }));
                }
                else if (kept || ! read.empty())
                {
                    problem = "a refused settings file was kept or read";
                }
                if (problem.empty() && reread != expectedAfterSave)
                    problem = "the saved settings file reads other keys or values";
                if (! problem.empty())
                    return problem + " for input " + std::to_string (i) + ": " + shown (input);
            }
            return {};
        });
    }
}

// The update feed, as downloaded bytes (a leading byte-order mark skipped, text up to the first zero
// byte) and as the cached text of the settings file.
TEST (ParserReferee, UpdateFeeds)
{
    const juce::String knownFeed = R"({"Sorvane": "1.0.2", "download": "https://obrenta.example/downloads"})";

    for (int batch = 0; batch < batches; ++batch)
    {
        SCOPED_TRACE ("batch " + std::to_string (batch));
        survives::expectSurvives ([batch, &knownFeed]() -> std::string
        {
            UpdateCheckSandbox sandbox;
            sandbox.writeSettingsAt (juce::Time::currentTimeMillis(), std::nullopt); // nothing is due
            tovrin::UpdateCheck check ("file:///nonexistent/versions.json");

            Damage damage ((unsigned) (3000 + batch), jsonTokens, "[");
            const auto known = knownFeed.toStdString();
            const auto noteHead = known.substr (0, known.size() - 1) + ", \"note\": \"";
            // Integers JUCE's reader wraps, and numbers it flushes to zero or reads with another
            // exponent, each beside ones it reads right.
            const auto withNumbers = [&known] (const std::string& numbers)
            { return known.substr (0, known.size() - 1) + ", \"n\": [" + numbers + ", 99999999999999999, -0.5e3, 1.5e300]}"; };
            const std::string bases[] = { known, byteOrderMark + known, randomJson (damage, 8), randomJson (damage, 256),
                                          randomJson (damage, 5000),
                                          withNumbers ("12345678901234567890, 100000000000000000000"),
                                          withNumbers ("0.000000000000000000001, 12345e-312, 1e-4294967296"),
                                          noteHead + std::string ((size_t) tovrin::UpdateCheck::maxFeedBytes - noteHead.size() - 2, 'x') + "\"}" };

            for (int i = 0; i < inputsPerBatch; ++i)
            {
                const auto input = damage (bases[damage.below (std::size (bases))]);
                const auto withoutMark = input.compare (0, 3, byteOrderMark) == 0 ? input.substr (3) : input;
                const auto text = withoutMark.substr (0, withoutMark.find ('\0'));
                const bool accepted = tovrin::UpdateCheck::isReadableFeedText (text.data(), text.size());

                const auto results = [&check] { return check.getAvailableVersion() + " " + check.getDownloadUrl(); };
                const auto knownResults = "1.0.2 https://obrenta.example/downloads";

                check.parseVersionFeed (knownFeed);
                smallstack::run ([&] { check.takeDownloadedFeed (input.data(), input.size()); });
                std::string problem = accepted ? jsonDisagreement (text)
                                               : results() != knownResults ? "a refused download changed the results" : "";

                if (problem.empty() && juce::CharPointer_UTF8::isValidString (text.data(), (int) text.size()))
                {
                    check.parseVersionFeed (knownFeed);
                    smallstack::run ([&] { check.parseVersionFeed (juce::String::fromUTF8 (text.data(), (int) text.size())); });
                    if (! accepted && results() != knownResults)
                        problem = "a refused cached feed changed the results";
                }
                if (! problem.empty())
                    return problem + " for input " + std::to_string (i) + ": " + shown (input);
            }
            return {};
        });
    }
}
