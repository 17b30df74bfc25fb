/*
 * Checks each parameter's range, step, skew and version hint against a table, then pins the text
 * formatting and parsing helpers at edge cases.
 */
#include "processor/SorvaneProcessor.h"

#include <gtest/gtest.h>

// What the host view cannot show: ranges with their steps, and the text functions at their edges.
TEST (ParameterLayout, RangesAndSteps)
{
    struct Case { const char* id; float start, end, interval; };
    const Case cases[] = {
        { "target", -30, -10, 0.1f }, { "range", 0, 12, 0.1f }, { "floor", -70, -30, 0.1f },
        { "speed", 0, 1, 0 }, { "tone", 0, 1, 0 }, { "breath", 0, 1, 0 }, { "peaks", 0, 1, 0 },
        { "follow", 0, 1, 0 }, { "smooth", 0, 1, 0 }, { "grab", 0, 1, 0 },
    };
    SorvaneProcessor processor;
    for (const auto& c : cases)
    {
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (processor.parameters.getParameter (c.id));
        ASSERT_NE (p, nullptr) << c.id;
        EXPECT_EQ (p->range.start, c.start) << c.id;
        EXPECT_EQ (p->range.end, c.end) << c.id;
        // An interval of 0 expects a continuous range with no snapping.
        EXPECT_FLOAT_EQ (p->range.interval, c.interval) << c.id;
        EXPECT_EQ (p->range.skew, 1.0f) << c.id;
        EXPECT_EQ (p->getVersionHint(), 1) << c.id;
    }
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (processor.parameters.getParameter ("lowLatency")), nullptr);
    // a value between two steps snaps to a tenth of a dB
    auto* target = processor.parameters.getParameter ("target");
    // -17.96 lies 0.04 from -18.0 and 0.06 from -17.9, so the 0.1 step must land on -18.0.
    target->setValueNotifyingHost (target->convertTo0to1 (-17.96f));
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("target")->load(), -18.0f);
}

TEST (ParameterLayout, TextFunctions)
{
    EXPECT_EQ (decibelText (-18.0f, 2), "-18.0 dB");
    EXPECT_EQ (decibelText (-50.0f, 0), "-50.0 dB");
    EXPECT_EQ (rangeText (0.0f, 0), juce::String (juce::CharPointer_UTF8 ("\xc2\xb1" "0.0 dB")));
    EXPECT_EQ (rangeText (8.0f, 0).toStdString(), "\xc2\xb1" "8.0 dB");
    // The exact ties 12.5 and 37.5 expect 12 and 38, the even neighbour each time.
    EXPECT_EQ (percentText (0.125f, 0), "12%");
    EXPECT_EQ (percentText (0.375f, 0), "38%");
    EXPECT_EQ (percentText (0.005f, 0), "0%");
    // The comma is dropped rather than read as a decimal point, so "8,5" reads as 85.
    EXPECT_EQ (parseRange ("8,5"), 85.0f);
    EXPECT_EQ (parsePercent ("0.5"), 0.005f);
    // A leading unit stops the decibel parser at 0, while the range parser still finds the 5.
    EXPECT_EQ (parseDecibels ("dB 5"), 0.0f);
    EXPECT_EQ (parseRange ("dB 5"), 5.0f);
}
