#pragma once

// The built bundle loaded through the VST3 host, prepared as a DAW prepares it.
#include "tools/PluginHost.h"
#include "tests/support/Render.h"

#include <gtest/gtest.h>

namespace hostfixture
{
inline std::unique_ptr<juce::AudioPluginInstance> load (double rate = 48000.0, int block = 512)
{
    juce::String error;
    auto plugin = testhost::loadSorvane (rate, block, error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}

// Deactivated first, as a DAW does before it sets up again: JUCE's VST3 host skips the set-up of an
// active plug-in whose rate and block size it already holds, and setting them is what it compares.
inline void prepare (juce::AudioPluginInstance& plugin, double rate, int block)
{
    plugin.releaseResources();
    plugin.setRateAndBufferSizeDetails (rate, block);
    plugin.prepareToPlay (rate, block);
    testhost::pumpMessages (20);
}

// A fresh instance prepared at 48 kHz with 512-sample blocks; null (and a failure) when none loads.
inline std::unique_ptr<juce::AudioPluginInstance> loadPrepared()
{
    auto plugin = load (48000.0, 512);
    if (plugin != nullptr)
        prepare (*plugin, 48000.0, 512);
    return plugin;
}

// Runs the message loop (the plug-in's timers come through the host's run loop) for a while.
inline void showFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        testhost::pumpMessages (20);
}

// Parameter in its own units, through the hosted parameter's normalised value.
inline void setValue (juce::AudioPluginInstance& plugin, const juce::String& name, float value,
                      float start, float end)
{
    auto* p = testhost::findParameter (plugin, name);
    ASSERT_NE (p, nullptr) << name;
    p->setValueNotifyingHost ((value - start) / (end - start));
}
}
