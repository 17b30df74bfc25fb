/*
 * Checks, through the VST3 host, that the plug-in lists its eleven parameters in a fixed order
 * with the expected ids, names, labels, defaults and value texts, followed by the host's Bypass
 * and Program. It also checks that each parameter turns values into text and text back into values
 * as expected. The parameters table is the shared reference. Tests find a row by index or by
 * display name and turn normalised values into real units with start + v * (end - start).
 */
#include "tests/support/HostFixture.h"

namespace
{
// One row per plug-in parameter. start and end bound the real-unit range, and these tests map the
// normalised 0..1 value linearly onto it.
struct Expected
{
    const char* id;
    const char* name;
    float start, end;
    float defaultValue;
    const char* defaultText;
    const char* label;
};

// In the order the host must list them; the host's own Bypass and Program follow.
const Expected parameters[] = {
    { "target", "Output Level", -30.0f, -10.0f, -18.0f, "-18.0 dB", "dB" },
    { "range", "Range", 0.0f, 12.0f, 8.0f, "\xc2\xb1" "8.0 dB", "dB" },
    { "speed", "Speed", 0.0f, 1.0f, 0.5f, "50%", "" },
    { "tone", "Tone", 0.0f, 1.0f, 0.35f, "35%", "" },
    { "breath", "Breath", 0.0f, 1.0f, 0.5f, "50%", "" },
    { "peaks", "Limit", 0.0f, 1.0f, 0.3f, "30%", "" },
    { "floor", "Floor", -70.0f, -30.0f, -50.0f, "-50.0 dB", "dB" },
    { "lowLatency", "Low Latency", 0.0f, 1.0f, 0.0f, "Off", "" },
    { "follow", "Follow", 0.0f, 1.0f, 0.0f, "0%", "" },
    { "smooth", "Smooth", 0.0f, 1.0f, 0.25f, "25%", "" },
    { "grab", "Peaks", 0.0f, 1.0f, 0.3f, "30%", "" },
};

// Reads the bytes as UTF-8, so that the ± prefix (bytes C2 B1) in the Range texts compares equal
// to what the plug-in reports.
juce::String text (const char* utf8) { return juce::String (juce::CharPointer_UTF8 (utf8)); }
}

TEST (Parameters, ListedInOrderWithIdsNamesDefaultsAndLabels)
{
    auto plugin = hostfixture::load();
    ASSERT_NE (plugin, nullptr);
    const auto& all = plugin->getParameters();
    // The 11 plug-in parameters plus the host's Bypass and Program make 13.
    ASSERT_EQ (all.size(), 13);

    for (int i = 0; i < 11; ++i)
    {
        const auto& e = parameters[i];
        auto* p = all[i];
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        ASSERT_NE (hosted, nullptr);
        EXPECT_EQ (hosted->getParameterID(), testhost::vst3IdFor (e.id)) << e.id;
        EXPECT_EQ (p->getName (100), e.name);
        EXPECT_EQ (p->getLabel(), e.label) << e.id;
        EXPECT_EQ (p->getCurrentValueAsText(), text (e.defaultText)) << e.id;
        // Defaults are compared in normalised form. Output Level's -18 dB in -30..-10 gives (-18 +
        // 30) / 20 = 0.6.
        EXPECT_NEAR (p->getDefaultValue(), (e.defaultValue - e.start) / (e.end - e.start), 1e-6f) << e.id;
        EXPECT_NEAR (p->getValue(), p->getDefaultValue(), 1e-6f) << e.id;
        EXPECT_TRUE (p->isAutomatable()) << e.id;
    }
    EXPECT_EQ (all[11]->getName (100), "Bypass");
    // The host reports the bypass parameter's ID as the decimal text of that four-character code.
    EXPECT_EQ (dynamic_cast<juce::HostedAudioProcessorParameter*> (all[11])->getParameterID(),
               juce::String (0x62797073)) << "the host's bypass is 'byps'";
    EXPECT_EQ (all[12]->getName (100), "Program");
}

TEST (Parameters, ValueTextsAtChosenValues)
{
    struct Case { const char* name; float normalised; const char* text; };
    // Cases are given as normalised values. Output Level at 0.5 is -30 + 0.5 * 20 = -20 dB. Tone
    // at 0.125 and 0.375 pins how half percents round (12% and 38%).
    const Case cases[] = {
        { "Output Level", 0.0f, "-30.0 dB" }, { "Output Level", 1.0f, "-10.0 dB" },
        { "Output Level", 0.6f, "-18.0 dB" }, { "Output Level", 0.5f, "-20.0 dB" },
        { "Range", 1.0f, "\xc2\xb1" "12.0 dB" }, { "Range", 0.0f, "\xc2\xb1" "0.0 dB" },
        { "Floor", 0.0f, "-70.0 dB" }, { "Floor", 1.0f, "-30.0 dB" },
        { "Tone", 0.125f, "12%" }, { "Tone", 0.375f, "38%" }, { "Tone", 0.005f, "0%" }, { "Tone", 1.0f, "100%" },
        { "Follow", 0.0f, "0%" }, { "Peaks", 0.35f, "35%" }, { "Limit", 0.3f, "30%" },
        { "Low Latency", 1.0f, "On" }, { "Low Latency", 0.0f, "Off" },
    };
    auto plugin = hostfixture::load();
    ASSERT_NE (plugin, nullptr);
    for (const auto& c : cases)
    {
        auto* p = testhost::findParameter (*plugin, c.name);
        ASSERT_NE (p, nullptr) << c.name;
        EXPECT_EQ (p->getText (c.normalised, 100), text (c.text)) << c.name << " at " << c.normalised;
    }
}

TEST (Parameters, TextParsers)
{
    struct Case { const char* name; const char* input; float value; };
    const Case cases[] = {
        { "Output Level", "-18.0 dB", -18.0f }, { "Output Level", "-12", -12.0f }, { "Output Level", "dB 5", -10.0f /* 0, clamped */ },
        { "Floor", "-41.5 dB", -41.5f },
        { "Range", "\xc2\xb1" "8.0 dB", 8.0f }, { "Range", "-3 dB", 3.0f }, { "Range", "dB 5", 5.0f },
        { "Range", "8,5", 12.0f /* 85, clamped */ }, { "Range", "none", 0.0f },
        { "Tone", "35%", 0.35f }, { "Tone", "35", 0.35f }, { "Speed", "50", 0.5f }, { "Speed", "0.5", 0.005f },
        { "Peaks", "x", 0.0f },
    };
    auto plugin = hostfixture::load();
    ASSERT_NE (plugin, nullptr);
    for (const auto& c : cases)
    {
        auto* p = testhost::findParameter (*plugin, c.name);
        ASSERT_NE (p, nullptr) << c.name;
        // Finds the table row by display name, so every case name must match some row's name.
        const auto& e = *std::find_if (std::begin (parameters), std::end (parameters),
                                       [&] (const Expected& x) { return juce::String (x.name) == c.name; });
        // The parser returns a normalised value, which is turned back into real units for the
        // comparison. Speed "0.5" gives 0.005, so a bare number is read as a percent.
        const float normalised = p->getValueForText (text (c.input));
        EXPECT_NEAR (e.start + normalised * (e.end - e.start), c.value, 1e-4f) << c.name << " \"" << c.input << "\"";
    }
}

TEST (Parameters, LowLatencyIsASwitch)
{
    auto plugin = hostfixture::load();
    ASSERT_NE (plugin, nullptr);
    auto* p = testhost::findParameter (*plugin, "Low Latency");
    // Two steps, Off and On, matching the texts checked above.
    EXPECT_EQ (p->getNumSteps(), 2);
    EXPECT_TRUE (p->isDiscrete());
}
