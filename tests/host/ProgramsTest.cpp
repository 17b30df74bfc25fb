#include "tests/support/ProgramTable.h"
#include "tests/support/HostFixture.h"
#include "tests/support/HostState.h"

#include <vector>

namespace
{
using programtable::presetIds;
using programtable::programs;

// The plug-in's own values, as the host saves them with the project.
double savedValue (juce::AudioPluginInstance& plugin, const char* id)
{
    return hoststate::parameterValue (*hoststate::pluginXml (hoststate::save (plugin)), id);
}
}

TEST (HostPrograms, TheFourFactoryPresetsAreListed)
{
    auto plugin = hostfixture::load();
    ASSERT_NE (plugin, nullptr);
    ASSERT_EQ (plugin->getNumPrograms(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (plugin->getProgramName (i), programs[i].name);
    EXPECT_EQ (plugin->getCurrentProgram(), 0);

    auto* program = testhost::findParameter (*plugin, "Program");
    ASSERT_NE (program, nullptr);
    EXPECT_EQ (program->getNumSteps(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (program->getText ((float) i / 3.0f, 100), programs[i].name);
}

// A host's program change reaches the plug-in through its program parameter and sets the program's
// eight values, and nothing else. (Here the values are read back from the saved project: without a
// plug-in window, JUCE's VST3 client on Linux runs its message loop on a thread of its own, so the
// plug-in's changes on the host's thread do not come back to the host's parameter cache, nor as
// gestures. The gesture of each value is proven on the processor itself, in the unit tests.)
TEST (HostPrograms, ChoosingAProgramSetsItsEightValues)
{
    auto plugin = hostfixture::load();
    ASSERT_NE (plugin, nullptr);
    hostfixture::prepare (*plugin, 48000.0, 512);
    testhost::setNormalised (*plugin, "Output Level", 0.8f);
    testhost::setNormalised (*plugin, "Follow", 0.5f);
    testhost::setNormalised (*plugin, "Low Latency", 1.0f);

    for (int index : { 1, 2, 3, 0, 2 })
    {
        plugin->setCurrentProgram (index);
        const auto& program = programs[index];
        const auto saved = hoststate::pluginXml (hoststate::save (*plugin));
        ASSERT_NE (saved, nullptr);
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR (hoststate::parameterValue (*saved, presetIds[i]), program.values[i], 1e-5) << program.name << ", " << presetIds[i];
        EXPECT_NEAR (hoststate::parameterValue (*saved, "target"), -14.0, 1e-5) << program.name;
        EXPECT_NEAR (hoststate::parameterValue (*saved, "follow"), 0.5, 1e-5) << program.name;
        EXPECT_EQ (hoststate::parameterValue (*saved, "lowLatency"), 1.0) << program.name;
        EXPECT_EQ (plugin->getCurrentProgram(), index);
    }
}

// Settings that match no program report program 0, so a host choosing program 0 then changes nothing.
TEST (HostPrograms, ProgramZeroWhileNothingMatchesChangesNothing)
{
    auto plugin = hostfixture::load();
    ASSERT_NE (plugin, nullptr);
    plugin->setCurrentProgram (2);
    testhost::setNormalised (*plugin, "Range", 8.1f / 12.0f);

    plugin->setCurrentProgram (0);
    EXPECT_NEAR (savedValue (*plugin, "range"), 8.1, 1e-5);
    EXPECT_NEAR (savedValue (*plugin, "speed"), 0.95, 1e-5) << "still Tight's";

    plugin->setCurrentProgram (1);
    EXPECT_NEAR (savedValue (*plugin, "range"), 12.0, 1e-5);
    EXPECT_NEAR (savedValue (*plugin, "speed"), 0.75, 1e-5);
}
