// Values and texts a hostile or buggy host may send, through the VST3 host. Each case runs in a child
// process, so a crash or a hang fails its case. After any of them every parameter must hold a finite
// value in its range, the host's texts must be numbers, and the audio must come through.
#include "tests/support/HostFixture.h"
#include "tests/support/HostState.h"
#include "tests/support/Survives.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

struct Range { const char* id; const char* name; double start, end; };
const Range ranges[] = {
    { "target", "Output Level", -30, -10 }, { "range", "Range", 0, 12 }, { "speed", "Speed", 0, 1 },
    { "tone", "Tone", 0, 1 }, { "breath", "Breath", 0, 1 }, { "peaks", "Limit", 0, 1 },
    { "floor", "Floor", -70, -30 }, { "lowLatency", "Low Latency", 0, 1 }, { "follow", "Follow", 0, 1 },
    { "smooth", "Smooth", 0, 1 }, { "grab", "Peaks", 0, 1 },
};

// The plug-in's own values, from the project the host saves: "" when all are finite and in range.
std::string checkSavedValues (juce::AudioPluginInstance& plugin)
{
    const auto xml = hoststate::pluginXml (hoststate::save (plugin));
    if (xml == nullptr)
        return "no saved state";
    std::string failure;
    for (const auto& r : ranges)
    {
        const double value = hoststate::parameterValue (*xml, r.id);
        if (! (value >= r.start && value <= r.end))
            failure += std::string (r.id) + " saved as " + juce::String (value).toStdString() + "; ";
    }
    return failure;
}

// The texts the host shows for what it holds: "" when none of them reads as no number.
std::string checkTexts (juce::AudioPluginInstance& plugin)
{
    std::string failure;
    for (auto* p : plugin.getParameters())
    {
        const auto text = p->getText (p->getValue(), 100);
        if (text.containsIgnoreCase ("nan") || text.containsIgnoreCase ("inf"))
            failure += (p->getName (100) + " reads \"" + text + "\"; ").toStdString();
    }
    return failure;
}

// Renders `samples` of noise at 0.1 in blocks of `block`; "" when the output is finite and its last
// quarter is not silent.
std::string checkSound (juce::AudioPluginInstance& plugin, int samples, int block, const char* when)
{
    const auto out = render::run (plugin, render::noise (2, samples, 0.1f), { { block } });
    if (! render::allFinite (out))
        return std::string ("output not finite ") + when + "; ";
    const float level = out.getMagnitude (0, samples * 3 / 4, samples / 4);
    if (level < 0.05f)
        return std::string ("output silent ") + when + " (peak " + std::to_string (level) + "); ";
    return {};
}
}

// Normalised values out of every range, set through the hosted parameter: JUCE passes them to the edit
// controller at once and to the processor with the next block; its clamps let NaN through.
TEST (HostInput, ParameterValues)
{
    struct Case { const char* name; float normalised; };
    const Case cases[] = {
        { "Output Level", notANumber }, { "Range", notANumber }, { "Speed", notANumber }, { "Tone", notANumber }, { "Breath", notANumber },
        { "Limit", notANumber }, { "Floor", notANumber }, { "Low Latency", notANumber }, { "Follow", notANumber }, { "Smooth", notANumber },
        { "Peaks", notANumber }, { "Bypass", notANumber }, { "Program", notANumber },
        { "Output Level", -notANumber }, { "Tone", infinity }, { "Floor", -infinity }, { "Range", -0.5f }, { "Breath", 1.5f },
        { "Speed", 1e-40f }, { "Follow", -1e-40f }, { "Smooth", 1e30f }, { "Low Latency", 1.5f },
        { "Low Latency", -infinity }, { "Program", -1.0f }, { "Program", 2.0f }, { "Program", infinity },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + " at " + std::to_string (c.normalised));
        survives::expectSurvives ([c]
        {
            auto plugin = hostfixture::loadPrepared();
            if (plugin == nullptr)
                return std::string ("not loaded");
            auto* parameter = testhost::findParameter (*plugin, c.name);
            if (parameter == nullptr)
                return std::string ("no parameter");

            parameter->setValueNotifyingHost (c.normalised);
            testhost::pumpMessages (20);
            auto failure = checkSound (*plugin, 24000, 512, "while the value stands");
            failure += checkSavedValues (*plugin) + checkTexts (*plugin);

            parameter->setValueNotifyingHost (parameter->getDefaultValue());
            testhost::pumpMessages (20);
            failure += checkSound (*plugin, 24000, 512, "after the default came back");
            return failure + checkSavedValues (*plugin);
        }, 60);
    }
}

// Text the host asks to turn into a value (the edit controller's getParamValueByString): the value
// must be a normalised number in range, and setting it must leave the parameter finite.
TEST (HostInput, ParameterTexts)
{
    struct Case { const char* name; juce::String text; float expected; }; // parameter units; NaN: any in range
    const auto utf8 = [] (const char* bytes) { return juce::String (juce::CharPointer_UTF8 (bytes)); };
    const Case cases[] = {
        { "Output Level", "nan", -10.0f /* 0, clamped */ }, { "Output Level", "-nan dB", -10.0f }, { "Floor", "NaN", -30.0f },
        { "Speed", "nan", 0.0f }, { "Tone", "NaN %", 0.0f }, { "Range", "nan", 0.0f },
        { "Output Level", "", -10.0f }, { "Speed", "-0", 0.0f }, { "Floor", "inf", notANumber }, { "Peaks", "1e999", notANumber },
        { "Limit", "-1e999", notANumber }, { "Output Level", "-25 dB", -25.0f }, { "Smooth", "12 %", 0.12f },
        { "Tone", utf8 ("\xff\xfe\xc3(\x80" "5"), notANumber }, { "Low Latency", "nan", notANumber }, { "Program", "nan", notANumber },
        { "Range", juce::String::repeatedString ("9", 4 << 20), 12.0f },
        { "Output Level", juce::String::repeatedString ("-", 4 << 20), -10.0f },
        { "Speed", "0." + juce::String::repeatedString ("0", 1 << 20) + "1", 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + " from \"" + c.text.substring (0, 20).toStdString() + "\"");
        survives::expectSurvives ([&c]
        {
            auto plugin = hostfixture::load();
            if (plugin == nullptr)
                return std::string ("not loaded");
            auto* parameter = testhost::findParameter (*plugin, c.name);
            if (parameter == nullptr)
                return std::string ("no parameter");

            const float normalised = parameter->getValueForText (c.text);
            std::string failure;
            if (! (normalised >= 0.0f && normalised <= 1.0f))
                return "gave " + std::to_string (normalised);
            const auto* r = std::find_if (std::begin (ranges), std::end (ranges),
                                          [&] (const Range& x) { return juce::String (x.name) == c.name; });
            if (r != std::end (ranges) && ! std::isnan (c.expected))
            {
                const double value = r->start + normalised * (r->end - r->start);
                if (std::abs (value - c.expected) > 1e-4)
                    failure += "gave " + std::to_string (value) + "; ";
            }
            parameter->setValueNotifyingHost (normalised);
            testhost::pumpMessages (20);
            return failure + checkSavedValues (*plugin) + checkTexts (*plugin);
        }, 60);
    }
}

// Program changes the host may make with indices no program has.
TEST (HostInput, Programs)
{
    const int indices[] = { -1, 4, 1000, std::numeric_limits<int>::max(), std::numeric_limits<int>::min() };
    for (int index : indices)
    {
        SCOPED_TRACE ("program " + std::to_string (index));
        survives::expectSurvives ([index]
        {
            auto plugin = hostfixture::loadPrepared();
            if (plugin == nullptr)
                return std::string ("not loaded");
            plugin->setCurrentProgram (index);
            plugin->changeProgramName (index, juce::String::repeatedString ("x", 1 << 20));
            std::string failure;
            if (index < 0 || index > 3)
                if (plugin->getProgramName (index).isNotEmpty())
                    failure += "a name for it; ";
            testhost::pumpMessages (20);
            return failure + checkSavedValues (*plugin) + checkSound (*plugin, 24000, 512, "after it");
        }, 60);
    }
}

// Sample rates and block sizes the host may prepare with, then an empty block and audio. A rate the
// engine is not designed for runs it as at the nearest rate it is (no number: as at 48 kHz).
TEST (HostInput, SetUp)
{
    struct Case { double rate; int block; int expectedLatency; };
    const Case cases[] = {
        { 1.0, 512, 512 }, { 1000.0, 512, 512 }, { 7000.0, 512, 512 }, { 8000.0, 512, 512 },
        { 0.0, 512, 512 }, { -48000.0, 512, 512 }, { 1e-300, 512, 512 },
        { std::numeric_limits<double>::quiet_NaN(), 512, 3072 }, { std::numeric_limits<double>::infinity(), 512, 3072 },
        { 44100.5, 512, 2822 }, { 2822400.0, 512, 180634 }, { 1e12, 512, 640000 },
        { 48000.0, 1, 3072 }, { 48000.0, 0, 3072 }, { 48000.0, -1, 3072 }, { 48000.0, 65536, 3072 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("rate " + std::to_string (c.rate) + ", block " + std::to_string (c.block));
        survives::expectSurvives ([c]
        {
            auto plugin = hostfixture::load();
            if (plugin == nullptr)
                return std::string ("not loaded");
            hostfixture::prepare (*plugin, c.rate, c.block);
            std::string failure;
            if (plugin->getLatencySamples() != c.expectedLatency)
                failure += "latency " + std::to_string (plugin->getLatencySamples()) + "; ";

            juce::AudioBuffer<float> empty (2, 0);
            juce::MidiBuffer midi;
            plugin->processBlock (empty, midi);
            const int block = juce::jmax (1, c.block);
            const int samples = juce::jmax (4 * c.expectedLatency, 8 * block);
            return failure + checkSound (*plugin, samples, block, "after the set-up");
        }, 60);
    }
}
