// What reaches the plug-in from outside, damaged as a hostile user or a broken disk would damage it:
// project state, the update feed (downloaded and cached) and the per-user settings file. Through the
// VST3 host, each case in a child process of its own, so that a crash or a hang fails the case.
#include "tests/support/HostFixture.h"
#include "tests/support/HostState.h"
#include "tests/support/ImageCheck.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/Survives.h"
#include "tests/support/UpdateCheckSandbox.h"
#include "tools/HostedWindow.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>

namespace
{
const char* const parameterIds[11] = { "target", "range", "speed", "tone", "breath", "peaks",
                                       "floor", "lowLatency", "follow", "smooth", "grab" };

juce::String repeated (const char* text, int times)
{
    return juce::String::repeatedString (text, times);
}

std::string bytesOf (const juce::String& text)
{
    return text.toStdString();
}

// Every parameter the plug-in declares, as the host sees it: finite, inside 0..1, with a sane text.
std::string parameterProblems (juce::AudioPluginInstance& plugin)
{
    std::ostringstream problems;
    for (auto* p : plugin.getParameters())
    {
        const auto value = p->getValue();
        const auto text = p->getCurrentValueAsText();
        if (! std::isfinite (value) || value < 0.0f || value > 1.0f || text.containsIgnoreCase ("nan")
            || text.containsIgnoreCase ("inf"))
            problems << p->getName (64) << " reads " << value << " (\"" << text << "\"); ";
    }
    return problems.str();
}

// Two seconds of a held sung note at -30 dBFS: the output must carry it, finite, at a sane level.
std::string audioProblems (juce::AudioPluginInstance& plugin)
{
    const double rate = 48000.0;
    juce::AudioBuffer<float> input (2, (int) (2.0 * rate));
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        double v = 0.0;
        for (int h = 1; h <= 6; ++h)
            v += std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * h * i / rate) / h;
        for (int c = 0; c < 2; ++c)
            input.setSample (c, i, (float) (0.035 * v));
    }
    const auto output = render::run (plugin, input, {});
    if (! render::allFinite (output))
        return "the output is not finite; ";

    double sum = 0.0;
    const int from = output.getNumSamples() / 2;
    for (int i = from; i < output.getNumSamples(); ++i)
        sum += (double) output.getSample (0, i) * output.getSample (0, i);
    const double levelDb = 10.0 * std::log10 (sum / (output.getNumSamples() - from) + 1e-12);
    if (levelDb < -50.0)
        return "the output is silent (" + std::to_string (levelDb) + " dB); ";
    return {};
}

// The saved plug-in state names each parameter once, in a PARAM child, with a finite value.
std::string savedStateProblems (juce::AudioPluginInstance& plugin)
{
    const auto xml = hoststate::pluginXml (hoststate::save (plugin));
    if (xml == nullptr)
        return "the plug-in saved no state; ";

    std::ostringstream problems;
    for (const auto* id : parameterIds)
    {
        int named = 0;
        for (auto* child : xml->getChildIterator())
        {
            if (child->getStringAttribute ("id") != id)
                continue;
            ++named;
            const auto value = child->getStringAttribute ("value");
            if (! child->hasTagName ("PARAM") || ! std::isfinite (value.getDoubleValue()) || value.containsIgnoreCase ("n"))
                problems << "saved " << child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) << "; ";
        }
        if (named != 1)
            problems << id << " saved in " << named << " children; ";
    }
    return problems.str();
}

// What the window shows after its version tags have polled the check: the fresh window's picture,
// or the one announcing version 1.0.2.
enum class Shows { noNewerVersion, newerVersion };

std::string windowProblems (juce::AudioPluginInstance& plugin, Shows expected)
{
    testhost::HostedWindow window (plugin);
    if (window.view() == nullptr)
        return "the plug-in opened no view; ";
    hostfixture::showFor (1600); // the tags poll once a second; a download on the loopback takes milliseconds

    const auto picture = window.capture();
    if (! picture.isValid())
        return "no picture of the window; ";
    const auto difference = imagecheck::differenceFromReference (
        picture, expected == Shows::newerVersion ? "editor-newer-version" : "editor-fresh");
    if (difference > 4)
        return std::string ("the window does not show ")
               + (expected == Shows::newerVersion ? "the newer version" : "\"no newer version\"")
               + " (difference " + std::to_string (difference) + "); ";
    return {};
}

class HostOutsideInput : public testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs an X display (run under xvfb-run -a)";
    }
};

const juce::String newerFeed = R"({"Sorvane": "1.0.2", "download": "https://obrenta.example/downloads"})";
}

// A damaged project: after the load every parameter is finite and in range, whatever element carried
// its value; the plug-in still sounds; the next save is clean and loads the same again. A block
// nested too deeply for the framework's parser, or past the state's bounds, changes nothing, and a
// state with many empty children still loads.
TEST_F (HostOutsideInput, ProjectStateChildren)
{
    using Edit = std::function<juce::MemoryBlock (const juce::XmlElement& saved)>;
    const auto children = [] (const juce::String& extra) -> Edit
    {
        return [extra] (const juce::XmlElement& saved)
        {
            auto text = saved.toString (juce::XmlElement::TextFormat().singleLine());
            return hoststate::wrapText (bytesOf (text.replace ("</Sorvane>", extra + "</Sorvane>")));
        };
    };
    const auto text = [] (const std::string& bytes) -> Edit
    { return [bytes] (const juce::XmlElement&) { return hoststate::wrapText (bytes); }; };
    const auto rangeParamSays = [] (const char* value, int emptyChildren = 0) -> Edit
    {
        return [value, emptyChildren] (const juce::XmlElement& saved)
        {
            juce::XmlElement edited (saved);
            for (auto* child : edited.getChildIterator())
                if (child->getStringAttribute ("id") == "range")
                    child->setAttribute ("value", value);
            for (int i = 0; i < emptyChildren; ++i)
                edited.createNewChildElement ("NOTE");
            juce::MemoryBlock block;
            juce::AudioProcessor::copyXmlToBinary (edited, block);
            return block;
        };
    };

    // Range stands at 5 dB before each load; 8 dB is its default.
    struct Case { const char* what; Edit edit; float rangeDb; };
    const Case cases[] = {
        { "another element with id range and value nan", children (R"(<NOTE id="range" value="nan"/>)"), 8.0f },
        { "another element with id range and value 3", children (R"(<NOTE id="range" value="3"/>)"), 3.0f },
        { "a nested element with id range", children (R"(<NOTE><X id="range" value="nan"/></NOTE>)"), 5.0f },
        { "a second PARAM for range, infinite", children (R"(<PARAM id="range" value="inf"/>)"), 12.0f },
        { "a second PARAM for range, 1e999", children (R"(<PARAM id="range" value="1e999"/>)"), 8.0f },
        { "an element with id range and no value", children (R"(<NOTE id="range"/>)"), 8.0f },
        { "the PARAM for range says -nan", rangeParamSays ("-nan"), 8.0f },
        { "500 empty children, range 7", rangeParamSays ("7", 500), 7.0f },
        { "every parameter named again as nan", children ([] {
              juce::String all;
              for (const auto* id : parameterIds)
                  all << "<V id=\"" << id << "\" value=\"nan\"/>";
              return all; }()), 8.0f },
        { "elements nested 100000 deep", text (bytesOf ("<Sorvane>" + repeated ("<a>", 100000))), 5.0f },
        { "nested 100000 deep behind '/>' in values", text (bytesOf ("<Sorvane>" + repeated ("<a v=\"/>\">", 100000))), 5.0f },
        { "text that is not UTF-8", text ("<Sorvane pivot=\"-20\"><PARAM id=\"range\" value=\"\xc3\x28\"/></Sorvane>"), 5.0f },
        { "150000 levels behind a zero byte after &#x",
          text ("<SORVANE>&#x" + std::string (1, '\0') + bytesOf (repeated ("<A>", 150000))), 5.0f },
        { "150000 levels behind a quote that follows no '='", text ("<Sorvane><b \"/>" + bytesOf (repeated ("<a>", 150000))), 5.0f },
        { "a processing instruction followed by text", children ("<?p x?>text"), 5.0f },
        { "a thousand children naming range, the last 3, before a thousand others",
          children (repeated ("<V id=\"range\" value=\"7\"/>", 1000) + "<V id=\"range\" value=\"3\"/>" + repeated ("<N/>", 1000)), 3.0f },
        // Well-formed, but far past any state's size or counts: refused whole.
        { "a million children naming range, the last 3, before a million others (26 MB)",
          children (repeated ("<V id=\"range\" value=\"7\"/>", 1000000) + "<V id=\"range\" value=\"3\"/>" + repeated ("<N/>", 1000000)), 5.0f },
        { "a root with 60000 attributes", [] (const juce::XmlElement& saved)
          {
              auto own = bytesOf (saved.toString (juce::XmlElement::TextFormat().singleLine()));
              std::string attributes;
              for (int i = 0; i < 60000; ++i)
                  attributes += " a" + std::to_string (i) + "=\"\"";
              return hoststate::wrapText (own.insert (own.find ("<Sorvane ") + 8, attributes));
          }, 5.0f },
        { "500000 distinct tag names in descending order", children ([] {
              std::string all;
              for (int i = 500000; i > 0; --i)
                  all += "<t" + std::to_string (1000000 + i).substr (1) + "/>";
              return juce::String (all); }()), 5.0f },
        { "2000000 references in one attribute", children ("<NOTE v=\"" + repeated ("&amp;", 2000000) + "\"/>"), 5.0f },
        { "20 MB of small elements", children (repeated ("<N/>", 5000000)), 5.0f },
        { "a reference with leading zeros, which JUCE reads as U+0001 and text",
          children ("<NOTE v=\"&#x000000010041;\"/>"), 5.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        survives::expectSurvives ([&c]() -> std::string
        {
            auto plugin = hostfixture::loadPrepared();
            if (plugin == nullptr)
                return "no plug-in";
            testhost::findParameter (*plugin, "Range")->setValueNotifyingHost (5.0f / 12.0f);
            testhost::pumpMessages (20);

            const auto project = hoststate::save (*plugin);
            const auto saved = hoststate::pluginXml (project);
            if (saved == nullptr)
                return "no saved state";
            const auto damaged = hoststate::withPluginBlock (project, c.edit (*saved));
            plugin->setStateInformation (damaged.getData(), (int) damaged.getSize());
            testhost::pumpMessages (20);

            std::ostringstream problems;
            problems << parameterProblems (*plugin);
            const auto rangeDb = 12.0f * testhost::findParameter (*plugin, "Range")->getValue();
            if (std::abs (rangeDb - c.rangeDb) > 1e-3f)
                problems << "Range is " << rangeDb << " dB, not " << c.rangeDb << "; ";
            problems << audioProblems (*plugin) << savedStateProblems (*plugin);

            // What the plug-in saves now loads again, with the same Range.
            const auto next = hoststate::save (*plugin);
            testhost::findParameter (*plugin, "Range")->setValueNotifyingHost (1.0f / 12.0f);
            testhost::pumpMessages (20);
            plugin->setStateInformation (next.getData(), (int) next.getSize());
            testhost::pumpMessages (20);
            const auto reloadedDb = 12.0f * testhost::findParameter (*plugin, "Range")->getValue();
            if (std::abs (reloadedDb - rangeDb) > 1e-3f)
                problems << "the next save loads Range as " << reloadedDb << " dB; ";
            return problems.str();
        });
    }
}

// Feed texts, downloaded (the override address on the loopback) and cached (the settings file's
// "list", with the last attempt just now so that nothing is downloaded). A feed too deep for the
// parser, truncated or not UTF-8 is no feed: the window shows no newer version. Brackets inside
// strings are text.
TEST_F (HostOutsideInput, UpdateFeedTexts)
{
    const auto deepMember = [] (const char* open, int levels)
    { return std::string (R"({"Sorvane": "1.0.2", "download": "https://obrenta.example/downloads", "x": )") + bytesOf (repeated (open, levels)); };

    struct Case { const char* what; std::string feed; Shows shows; };
    const Case cases[] = {
        { "a feed", bytesOf (newerFeed), Shows::newerVersion },
        { "a feed whose strings hold brackets",
          R"({"Sorvane": "1.0.2", "download": "https://obrenta.example/downloads", "note": "[[[{{{ ]] [[[[["})", Shows::newerVersion },
        { "a feed whose strings hold 60000 brackets",
          R"({"Sorvane": "1.0.2", "download": "https://obrenta.example/downloads", "note": ")" + bytesOf (repeated ("[", 60000)) + "\"}",
          Shows::newerVersion },
        { "a feed past its bound, whose strings hold 100000 brackets",
          R"({"Sorvane": "1.0.2", "download": "https://obrenta.example/downloads", "note": ")" + bytesOf (repeated ("[", 100000)) + "\"}",
          Shows::noNewerVersion },
        { "130000 distinct member names in descending order (1 MB)", [] {
              std::string all = R"({"Sorvane": "1.0.2", "download": "https://obrenta.example/downloads")";
              for (int i = 130000; i > 0; --i)
                  all += ",\"m" + std::to_string (1000000 + i).substr (1) + "\":0";
              return all + "}"; }(), Shows::noNewerVersion },
        { "an escaped surrogate pair, which JUCE decodes half by half",
          R"({"Sorvane": "1.0.2", "download": "https://obrenta.example/downloads", "note": "\ud83d\ude00"})", Shows::noNewerVersion },
        { "a number past 64 bits, which JUCE's reader wraps",
          R"({"Sorvane": "1.0.2", "download": "https://obrenta.example/downloads", "n": 12345678901234567890})", Shows::noNewerVersion },
        { "arrays nested 100000 deep", deepMember ("[", 100000), Shows::noNewerVersion },
        { "objects nested 100000 deep", deepMember ("{\"a\":", 100000), Shows::noNewerVersion },
        { "arrays nested 300 deep and closed", deepMember ("[", 300) + bytesOf (repeated ("]", 300)) + "}", Shows::noNewerVersion },
        { "a version of 900000 digits", "{\"Sorvane\": \"1" + std::string (900000, '0') + "\", \"download\": \"https://obrenta.example/downloads\"}", Shows::noNewerVersion },
        { "truncated", R"({"Sorvane": "1.0.2", "download": "https://obre)", Shows::noNewerVersion },
        { "not UTF-8", "{\"Sorvane\": \"1.0.2\", \"download\": \"https://obrenta.example/\xc3\x28\"}", Shows::noNewerVersion },
        { "arrays left open behind '-', 15000 deep", deepMember ("[-],", 15000), Shows::noNewerVersion },
        { "arrays left open behind '-', 250000 deep", deepMember ("[-],", 250000), Shows::noNewerVersion },
        { "a feed with escapes and other members",
          R"({"note": "\" \\ \/ \b \f \n \r \t \u00e9 \u20ac )" "\xf0\x9f\x98\x80" R"(", "list": [1, -0.5e3, true, null, {"a": []}], "Sorvane": "1.0.2", "download": "https://obrenta.example/downloads"})",
          Shows::newerVersion },
    };

    for (const auto& c : cases)
    {
        for (const bool cached : { false, true })
        {
            SCOPED_TRACE (std::string (c.what) + (cached ? ", cached" : ", downloaded"));
            if (cached && ! juce::CharPointer_UTF8::isValidString (c.feed.data(), (int) c.feed.size()))
                continue; // the settings file is what the settings test damages

            survives::expectSurvives ([&c, cached]() -> std::string
            {
                UpdateCheckSandbox sandbox;
                LoopbackServer server (LoopbackServer::json (c.feed));
                if (cached)
                    sandbox.writeSettingsAt (juce::Time::currentTimeMillis(), juce::String::fromUTF8 (c.feed.data(), (int) c.feed.size()));
                else
                    sandbox.setOverride (server.url());

                auto plugin = hostfixture::loadPrepared();
                if (plugin == nullptr)
                    return "no plug-in";
                auto problems = windowProblems (*plugin, c.shows);
                if (cached && server.requestCount() != 0)
                    problems += "a download although the last attempt was just now; ";
                return problems + audioProblems (*plugin);
            });
        }
    }
}

// Damaged settings files count as missing ones: the window opens, the check still downloads and
// shows the newer version it finds, and the plug-in works on. The check's address is overridden (the
// file is still opened then).
TEST_F (HostOutsideInput, SettingsFiles)
{
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";
    const std::string binaryHugeCount = std::string ("PROP") + "\xff\xff\xff\x7f";

    struct Case { const char* what; std::string bytes; };
    const Case cases[] = {
        { "200000 levels inside PROPERTIES", header + bytesOf (repeated ("<VALUE>", 200000)) },
        { "nested deep behind '/>' in values", header + bytesOf (repeated ("<VALUE name=\"/>\">", 200000)) },
        { "truncated", header + R"(  <VALUE name="lastAttempt" val="17)" },
        { "not UTF-8", header + "  <VALUE name=\"list\" val=\"\xc3\x28\xa0\xa1\"/>\n</PROPERTIES>\n" },
        { "JUCE's binary format with a huge count", binaryHugeCount },
        { "a self-referential entity", "<?xml version=\"1.0\"?><!DOCTYPE PROPERTIES [<!ENTITY a \"&a;&a;\">]>"
                                       "<PROPERTIES><VALUE name=\"list\" val=\"&a;\"/></PROPERTIES>" },
        { "9 MB of spaces", header + std::string (9u << 20, ' ') + "</PROPERTIES>\n" },
        { "empty", "" },
        { "150000 levels behind a zero byte after &#x", header + "&#x" + std::string (1, '\0') + bytesOf (repeated ("<A>", 150000)) },
        { "150000 levels behind a quote that follows no '='", header + "<VALUE \"/>" + bytesOf (repeated ("<VALUE>", 150000)) },
        { "a processing instruction followed by text", header + "<?p x?>text</PROPERTIES>\n" },
        { "a settings file as JUCE writes it", header + "  <VALUE name=\"lastAttempt\" val=\"1765870000000\"/>\n</PROPERTIES>\n" },
        // Well-formed, but not the check's own file: JUCE's writer would parse a markup value on the
        // save that records the attempt, search 100000 keys one by one, or read every reference.
        { "a value holding markup 30000 levels deep",
          header + "  <VALUE name=\"x\" val=\"" + bytesOf (repeated ("&lt;a&gt;", 30000)) + "\"/>\n</PROPERTIES>\n" },
        { "a value holding a processing instruction followed by text",
          header + "  <VALUE name=\"x\" val=\"&lt;r&gt;&lt;?p x?&gt;text&lt;/r&gt;\"/>\n</PROPERTIES>\n" },
        { "100000 distinct values", header + [] {
              std::string all;
              for (int i = 100000; i > 0; --i)
                  all += "  <VALUE name=\"k" + std::to_string (i) + "\" val=\"1\"/>\n";
              return all; }() + "</PROPERTIES>\n" },
        { "a value of 2000000 references", header + "  <VALUE name=\"x\" val=\"" + bytesOf (repeated ("&lt;", 2000000)) + "\"/>\n</PROPERTIES>\n" },
        { "a cached list of 1 MB", header + "  <VALUE name=\"list\" val=\"{" + bytesOf (repeated ("&quot;m&quot;:0,", 70000)) + "&quot;n&quot;:0}\"/>\n</PROPERTIES>\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        survives::expectSurvives ([&c]() -> std::string
        {
            UpdateCheckSandbox sandbox;
            LoopbackServer server (LoopbackServer::json (newerFeed.toStdString()));
            sandbox.setOverride (server.url());
            sandbox.settingsFile().getParentDirectory().createDirectory();
            sandbox.settingsFile().replaceWithData (c.bytes.data(), c.bytes.size());

            auto plugin = hostfixture::loadPrepared();
            if (plugin == nullptr)
                return "no plug-in";
            auto problems = windowProblems (*plugin, Shows::newerVersion);
            if (server.requestCount() != 1)
                problems += "the overridden address was asked " + std::to_string (server.requestCount()) + " times; ";
            return problems + audioProblems (*plugin) + parameterProblems (*plugin);
        });
    }
}

// Without the override the check records its attempt in the settings file before it downloads, and
// JUCE's writer then reads every stored value that looks like markup again, on the check's thread:
// such a file is not the check's own and is removed when the window opens. The built-in address is
// not reachable from the tests, so no newer version shows; the attempt is recorded all the same.
TEST_F (HostOutsideInput, SettingsFilesSavedWhenTheCheckRecordsItsAttempt)
{
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";
    const std::string longAgo = "  <VALUE name=\"lastAttempt\" val=\"1\"/>\n";
    const auto withValue = [&] (const std::string& val)
    { return header + longAgo + "  <VALUE name=\"x\" val=\"" + val + "\"/>\n</PROPERTIES>\n"; };

    struct Case { const char* what; std::string bytes; };
    const Case cases[] = {
        { "a value holding markup 30000 levels deep", withValue (bytesOf (repeated ("&lt;a&gt;", 30000))) },
        { "a value holding a processing instruction followed by text", withValue ("&lt;r&gt;&lt;?p x?&gt;text&lt;/r&gt;") },
        { "a value of text", withValue ("a &lt; b") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        survives::expectSurvives ([&c]() -> std::string
        {
            UpdateCheckSandbox sandbox;
            sandbox.settingsFile().getParentDirectory().createDirectory();
            sandbox.settingsFile().replaceWithData (c.bytes.data(), c.bytes.size());
            const auto opened = juce::Time::currentTimeMillis();

            auto plugin = hostfixture::loadPrepared();
            if (plugin == nullptr)
                return "no plug-in";
            auto problems = windowProblems (*plugin, Shows::noNewerVersion);
            const auto recorded = sandbox.readSetting ("lastAttempt");
            if (! recorded || recorded->getLargeIntValue() < opened)
                problems += "the attempt was not recorded; ";
            return problems + audioProblems (*plugin);
        });
    }
}
