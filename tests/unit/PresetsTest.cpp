/*
 * Checks the processor's four fixed programs: which program the eight preset parameters match, how
 * switching programs sets them, and that indices outside the four change nothing. settingsOf turns
 * a program from the programtable into id and value pairs, and operator+ joins such lists. Each
 * case applies its list in order with setParameter to a new processor from fixture::makeProcessor,
 * so a later entry for the same id wins. The results are read back through findMatchingPreset,
 * getCurrentProgram and the plain values in the parameter tree.
 */
#include "tests/support/ProgramTable.h"
#include "tests/support/GestureRecorder.h"
#include "tests/support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using fixture::setParameter;

namespace
{
// One parameter id with the plain (not normalised) value the test sets it to.
struct Setting
{
    const char* id;
    float value;
};

using programtable::presetIds;
using programtable::programs;

// Pairs presetIds[i] with programs[program].values[i] for the eight preset parameters; `program`
// is not checked, so it must index one of the entries in programs.
std::vector<Setting> settingsOf (int program)
{
    std::vector<Setting> settings;
    for (int i = 0; i < 8; ++i)
        settings.push_back ({ presetIds[i], programs[program].values[i] });
    return settings;
}

// Takes the left list by value and appends the right one; since settings are applied in order,
// settingsOf (3) + settingsOf (0) leaves every preset parameter on program 0's value.
std::vector<Setting> operator+ (std::vector<Setting> settings, const std::vector<Setting>& more)
{
    settings.insert (settings.end(), more.begin(), more.end());
    return settings;
}

// Reads the plain value the parameter tree holds, in the parameter's own units rather than 0 to 1.
float raw (const SorvaneProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

// Gesture events name parameters by index, so expected events are looked up through this.
int indexOf (const SorvaneProcessor& processor, const char* id)
{
    return processor.parameters.getParameter (id)->getParameterIndex();
}
}

// Which program the settings match, and which the host is told is current.
TEST (Presets, MatchingFollowsTheEightValuesWithinTheirTolerances)
{
    // `match` is the program findMatchingPreset should return, with -1 for none; a fresh instance
    // matching 0 means the defaults are program 0's values, and target, follow and lowLatency
    // never affect the match.
    struct Case { const char* what; std::vector<Setting> settings; int match; };
    const std::vector<Case> cases = {
        { "fresh instance", {}, 0 },
        { "target moved", { { "target", -12.0f } }, 0 },
        { "follow moved", { { "follow", 0.8f } }, 0 },
        { "low latency on", { { "lowLatency", 1.0f } }, 0 },
        { "range 8.1", { { "range", 8.1f } }, -1 },
        { "range 7.9", { { "range", 7.9f } }, -1 },
        { "floor -50.1", { { "floor", -50.1f } }, -1 },
        { "speed half a percent up less a hair", { { "speed", 0.5049f } }, 0 },
        { "speed half a percent down less a hair", { { "speed", 0.4951f } }, 0 },
        { "speed 0.506", { { "speed", 0.506f } }, -1 },
        { "tone 0.344", { { "tone", 0.344f } }, -1 },
        { "breath 0.51", { { "breath", 0.51f } }, -1 },
        { "limit 0.29", { { "peaks", 0.29f } }, -1 },
        { "smooth 0.26", { { "smooth", 0.26f } }, -1 },
        { "peak catcher 0.31", { { "grab", 0.31f } }, -1 },
        { "Upfront", settingsOf (1), 1 },
        { "Tight", settingsOf (2), 2 },
        { "Bus", settingsOf (3), 3 },
        { "Natural after Bus", settingsOf (3) + settingsOf (0), 0 },
        { "Upfront with target, follow and low latency moved",
          settingsOf (1) + std::vector<Setting> { { "target", -25.0f }, { "follow", 1.0f }, { "lowLatency", 1.0f } }, 1 },
        { "Bus, peak catcher off by 0.004", settingsOf (3) + std::vector<Setting> { { "grab", 0.354f } }, 3 },
        { "Bus, floor -40.1", settingsOf (3) + std::vector<Setting> { { "floor", -40.1f } }, -1 },
        { "Tight, range 11.9", settingsOf (2) + std::vector<Setting> { { "range", 11.9f } }, -1 },
        { "Tight, speed 0.5 as in Natural", settingsOf (2) + std::vector<Setting> { { "speed", 0.5f } }, -1 },
    };
    for (const auto& c : cases)
    {
        auto processor = fixture::makeProcessor();
        for (const auto& s : c.settings)
            setParameter (*processor, s.id, s.value);
        // The same processor answers both queries, so the current program is derived from the
        // match rather than stored apart.
        EXPECT_EQ (processor->findMatchingPreset(), c.match) << c.what;
        // jmax (0, -1) is 0, so a state matching nothing still reports program 0 to the host.
        EXPECT_EQ (processor->getCurrentProgram(), juce::jmax (0, c.match)) << c.what << ": no match reports program 0";
    }
}

// From every program to every other: the eight values are set, each inside a gesture of its own, in
// the documented order; nothing else moves.
TEST (Presets, ApplyingSetsEachValueAsAGestureOfItsOwn)
{
    // All sixteen pairs, including switching to the program already in force.
    for (int from = 0; from < 4; ++from)
    {
        for (int to = 0; to < 4; ++to)
        {
            auto processor = fixture::makeProcessor();
            processor->applyPreset (from);
            // Target, follow and lowLatency are not among the eight preset values; setting them
            // after applyPreset lets the test show the switch leaves them alone.
            setParameter (*processor, "target", -14.0f);
            setParameter (*processor, "follow", 0.4f);
            setParameter (*processor, "lowLatency", 1.0f);
            // Learned values are seeded with distinct numbers so that any reset or overwrite by
            // the switch would show.
            processor->learnedValues.storedPivotDb = -22.0f;
            processor->learnedValues.storedMusicAutoDb = -31.0f;
            processor->published.learnedPivotDb = -21.0f;

            // Recording starts only now, so only the events of setCurrentProgram are counted.
            GestureRecorder recorder (*processor);
            processor->setCurrentProgram (to);
            const auto events = recorder.take();

            const auto what = juce::String (programs[from].name) + " -> " + programs[to].name;
            // 24 is eight parameters times begin, change and end, even when from equals to.
            ASSERT_EQ (events.size(), 24u) << what;
            for (int i = 0; i < 8; ++i)
            {
                const int index = indexOf (*processor, presetIds[i]);
                const auto* parameter = processor->parameters.getParameter (presetIds[i]);
                const float expected = programs[to].values[i];
                // Parameter i owns events i*3 to i*3+2, so the order of the events follows
                // presetIds.
                EXPECT_EQ (events[(size_t) i * 3].kind, GestureRecorder::Kind::begin) << what;
                EXPECT_EQ (events[(size_t) i * 3 + 1].kind, GestureRecorder::Kind::change) << what;
                EXPECT_EQ (events[(size_t) i * 3 + 2].kind, GestureRecorder::Kind::end) << what;
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ (events[(size_t) i * 3 + (size_t) k].index, index) << what << ", " << presetIds[i];
                // Gesture values are normalised; convertFrom0to1 maps them back to plain units
                // before comparing.
                EXPECT_NEAR (parameter->convertFrom0to1 (events[(size_t) i * 3 + 1].value), expected, 1e-5f) << what;
                EXPECT_NEAR (raw (*processor, presetIds[i]), expected, 1e-5f) << what << ", " << presetIds[i];
            }
            EXPECT_EQ (processor->findMatchingPreset(), to) << what;
            EXPECT_EQ (processor->getCurrentProgram(), to) << what;

            EXPECT_FLOAT_EQ (raw (*processor, "target"), -14.0f) << what;
            EXPECT_FLOAT_EQ (raw (*processor, "follow"), 0.4f) << what;
            EXPECT_EQ (raw (*processor, "lowLatency"), 1.0f) << what;
            EXPECT_EQ (processor->learnedValues.storedPivotDb.load(), -22.0f) << what;
            EXPECT_EQ (processor->learnedValues.storedMusicAutoDb.load(), -31.0f) << what;
            EXPECT_EQ (processor->published.learnedPivotDb.load(), -21.0f) << what;
            // A program change must not ask for a relearn, either now or after a load.
            EXPECT_FALSE (processor->learnedValues.relearnRequested.load()) << what;
            EXPECT_FALSE (processor->learnedValues.relearnAfterLoad.load()) << what;
        }
    }
}

TEST (Presets, ProgramsAreTheFourPresetsAndOtherIndicesChangeNothing)
{
    auto processor = fixture::makeProcessor();
    ASSERT_EQ (processor->getNumPrograms(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (processor->getProgramName (i), programs[i].name);
    // Indices outside 0 to 3 give an empty name rather than failing.
    EXPECT_EQ (processor->getProgramName (4), juce::String());
    EXPECT_EQ (processor->getProgramName (-1), juce::String());

    processor->changeProgramName (1, "Mine");
    // changeProgramName is accepted but has no effect.
    EXPECT_EQ (processor->getProgramName (1), "Upfront") << "the names are fixed";

    // Moving range and speed away from program 0 makes the state match no program, so a stray
    // preset application would show in the values.
    setParameter (*processor, "range", 8.1f);
    setParameter (*processor, "speed", 0.9f);
    GestureRecorder recorder (*processor);
    // Indices below 0 and at or above 4, including the smallest int, go to both applyPreset and
    // setCurrentProgram.
    for (int index : { 4, -1, 100, std::numeric_limits<int>::min() })
    {
        processor->applyPreset (index);
        processor->setCurrentProgram (index);
    }
    // No begin, change or end was sent for any of them.
    EXPECT_TRUE (recorder.take().empty());
    EXPECT_FLOAT_EQ (raw (*processor, "range"), 8.1f);
    EXPECT_FLOAT_EQ (raw (*processor, "speed"), 0.9f);
    // The state is untouched, so there is still no match and program 0 is reported.
    EXPECT_EQ (processor->findMatchingPreset(), -1);
    EXPECT_EQ (processor->getCurrentProgram(), 0);

    // the editor's "Natural" button applies the preset from a state that matches none
    processor->applyPreset (0);
    EXPECT_EQ (processor->findMatchingPreset(), 0);
    // Program 0's range is 8, replacing the 8.1 set above.
    EXPECT_FLOAT_EQ (raw (*processor, "range"), 8.0f);
}
