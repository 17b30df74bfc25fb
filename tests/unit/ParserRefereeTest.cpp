// The strict readers against JUCE's own parsers, on tens of thousands of seeded inputs: valid
// documents damaged with the characters JUCE's readers treat specially. Each input goes along the
// plug-in's own reading path on a thread with a small stack, inside a child process, so deep
// recursion crashes the case instead of passing. Whatever the strict reader accepts, JUCE must read
// as the same elements or members, as deep; whatever it refuses must change nothing.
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
// XML: elements with their tags and attribute names, text left out.
struct Element
{
    std::string tag;
    std::vector<std::string> attributes;
    std::vector<Element> children;

    bool operator== (const Element& other) const
    {
        return tag == other.tag && attributes == other.attributes && children == other.children;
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
                element->attributes.emplace_back (*a);
            b.open.push_back (element);
        },
        [] (void* user, const XML_Char*) { static_cast<Building*> (user)->open.pop_back(); });
    XML_Parse (parser, text.data(), (int) text.size(), XML_TRUE);
    XML_ParserFree (parser);
    return building.root;
}

Element juceElements (const juce::XmlElement& xml)
{
    Element e { xml.getTagName().toStdString(), {}, {} };
    for (int i = 0; i < xml.getNumAttributes(); ++i)
        e.attributes.push_back (xml.getAttributeName (i).toStdString());
    for (auto* child : xml.getChildIterator())
        if (! child->isTextElement())
            e.children.push_back (juceElements (*child));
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

// Empty when JUCE reads what expat reads, else what differs.
std::string xmlDisagreement (const std::string& strictText, const std::optional<Element>& juce)
{
    const auto expat = expatElements (strictText);
    if (! juce)
        return "JUCE read no document";
    if (! (*juce == expat))
        return "JUCE read other elements (depth " + std::to_string (depthOf (*juce)) + ", expat "
               + std::to_string (depthOf (expat)) + ")";
    return {};
}

const std::vector<std::string> xmlTokens = {
    nul, "-", "\"", "'", "<?", "?>", "<!--", "-->", "<![CDATA[", "]]>", "&#x", "&#", "&", ";", "/", ">", "<",
    "]", "}", "=", " ", "\t", "\r\n", byteOrderMark, "\xc3\x28", "\xff", "\xc3\xa9", "&amp;", "&#60;", "&#x3C;",
    "<a>", "</a>", "<b/>", "/>", "<!DOCTYPE a>", "<!-- c -->", "<?p x?>", "<![CDATA[<a>]]>", "x=\"1\"",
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
// JSON: a value's kind, member names and ASCII strings, in one text.
bool ascii (const std::string& s)
{
    return std::all_of (s.begin(), s.end(), [] (char c) { return (unsigned char) c < 128; });
}

bool ascii (const juce::String& s)
{
    return ascii (s.toStdString());
}

void describe (const nlohmann::ordered_json& value, std::string& out)
{

    if (value.is_object())
    {
        out += '{';
        for (const auto& [name, member] : value.items())
        {
            out += (ascii (name) ? name : "?") + ':';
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
        out += ascii (value.get<std::string>()) ? "\"" + value.get<std::string>() + "\"" : "\"?\"";
    else if (value.is_number())
        out += '#';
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
            out += (ascii (property.name.toString()) ? property.name.toString().toStdString() : "?") + ':';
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
        out += ascii (value.toString()) ? "\"" + value.toString().toStdString() + "\"" : "\"?\"";
    else if (value.isInt() || value.isInt64() || value.isDouble())
        out += '#';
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
// A project's state, through setStateInformation; the plug-in keeps the text up to its first zero
// byte, as JUCE's unwrapping does.
TEST (ParserReferee, SavedStates)
{
    for (int batch = 0; batch < batches; ++batch)
    {
        SCOPED_TRACE ("batch " + std::to_string (batch));
        survives::expectSurvives ([batch]() -> std::string
        {
            SorvaneProcessor processor;
            processor.parameters.getParameter ("range")->setValueNotifyingHost (5.0f / 12.0f);
            juce::MemoryBlock known;
            processor.getStateInformation (known);

            Damage damage ((unsigned) (1000 + batch), xmlTokens, "<a>");
            const std::string bases[] = { textOfState (known), fixtureStateText(),
                                          randomXml (damage, "Sorvane", 8), randomXml (damage, "Sorvane", 256),
                                          randomXml (damage, "Sorvane", 3000) }; // too deep for JUCE on the small stack

            for (int i = 0; i < inputsPerBatch; ++i)
            {
                const auto input = damage (bases[damage.below (std::size (bases))]);
                processor.setStateInformation (known.getData(), (int) known.getSize());

                const auto block = hoststate::wrapText (input);
                smallstack::run ([&] { processor.setStateInformation (block.getData(), (int) block.getSize()); });

                const auto text = input.substr (0, input.find ('\0'));
                std::string problem;
                if (compat::isStrictXml (text.data(), text.size()))
                {
                    problem = xmlDisagreement (text, juceReading ([&] { return juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size())); }));
                }
                else
                {
                    juce::MemoryBlock after;
                    processor.getStateInformation (after);
                    if (after != known)
                        problem = "a refused state changed the plug-in";
                }
                if (! problem.empty())
                    return problem + " for input " + std::to_string (i) + ": " + shown (input);
            }
            return {};
        });
    }
}

// The per-user settings file, opened as the update check opens it; JUCE's file reader (which
// PropertiesFile uses) skips a leading byte-order mark.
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
            const std::string bases[] = { written, byteOrderMark + written, randomXml (damage, "PROPERTIES", 8),
                                          randomXml (damage, "PROPERTIES", 256), randomXml (damage, "PROPERTIES", 3000) };

            for (int i = 0; i < inputsPerBatch; ++i)
            {
                const auto input = damage (bases[damage.below (std::size (bases))]);
                file.replaceWithData (input.data(), input.size());

                int keys = -1;
                smallstack::run ([&] { keys = tovrin::UpdateCheck::openSettings()->getAllProperties().size(); });

                const auto text = input.compare (0, 3, byteOrderMark) == 0 ? input.substr (3) : input;
                std::string problem;
                if (compat::isStrictXml (text.data(), text.size()))
                {
                    problem = file.existsAsFile() ? xmlDisagreement (text, juceReading ([&] { return juce::parseXML (file); }))
                                                  : "an accepted settings file was removed";
                }
                else if (file.existsAsFile() || keys != 0)
                {
                    problem = "a refused settings file was kept or read";
                }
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
            const std::string bases[] = { knownFeed.toStdString(), byteOrderMark + knownFeed.toStdString(),
                                          randomJson (damage, 8), randomJson (damage, 256), randomJson (damage, 5000) };

            for (int i = 0; i < inputsPerBatch; ++i)
            {
                const auto input = damage (bases[damage.below (std::size (bases))]);
                const auto withoutMark = input.compare (0, 3, byteOrderMark) == 0 ? input.substr (3) : input;
                const auto text = withoutMark.substr (0, withoutMark.find ('\0'));
                const bool accepted = compat::isStrictJsonObject (text.data(), text.size());

                const auto results = [&check] { return check.getAvailableVersion() + " " + check.getDownloadUrl(); };
                const auto known = "1.0.2 https://obrenta.example/downloads";

                check.parseVersionFeed (knownFeed);
                smallstack::run ([&] { check.takeDownloadedFeed (input.data(), input.size()); });
                std::string problem = accepted ? jsonDisagreement (text)
                                               : results() != known ? "a refused download changed the results" : "";

                if (problem.empty() && juce::CharPointer_UTF8::isValidString (text.data(), (int) text.size()))
                {
                    check.parseVersionFeed (knownFeed);
                    smallstack::run ([&] { check.parseVersionFeed (juce::String::fromUTF8 (text.data(), (int) text.size())); });
                    if (! accepted && results() != known)
                        problem = "a refused cached feed changed the results";
                }
                if (! problem.empty())
                    return problem + " for input " + std::to_string (i) + ": " + shown (input);
            }
            return {};
        });
    }
}
