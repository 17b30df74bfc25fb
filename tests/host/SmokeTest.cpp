/*
 * Checks that the test host loads the plug-in and that it reports its name.
 */
#include "tools/PluginHost.h"
#include <gtest/gtest.h>

TEST (HostSmoke, Loads)
{
    juce::String error;
    // The host prepares the plug-in at 48 kHz with 512-sample blocks; on failure, error holds the
    // reason for the assertion's message.
    auto plugin = testhost::loadSorvane (48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    EXPECT_EQ (plugin->getName(), "Sorvane");
}
