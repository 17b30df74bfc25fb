#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Loads the built Sorvane.vst3 through JUCE's VST3 hosting, as a DAW does.
namespace testhost
{
    juce::File bundleFile();

    juce::PluginDescription describeBundle (juce::String& error);

    // A fresh instance; null with `error` set when the bundle cannot be loaded.
    std::unique_ptr<juce::AudioPluginInstance> loadSorvane (double sampleRate, int blockSize, juce::String& error);

    // Sets main in/out and the "Music" sidechain layouts; returns false when the plug-in refuses them.
    bool setLayout (juce::AudioPluginInstance& plugin,
                    const juce::AudioChannelSet& input,
                    const juce::AudioChannelSet& output,
                    const juce::AudioChannelSet& music);

    // Finds a hosted parameter by the name the host shows ("Bypass" for the host's own).
    juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name);

    // The VST3 parameter ID the plug-in derives from a parameter identifier string.
    juce::String vst3IdFor (const juce::String& identifier);

    // Sets a parameter by its normalised value; the host passes it on with the next block.
    void setNormalised (juce::AudioPluginInstance& plugin, const juce::String& name, float normalised);

    // Runs the plug-in's message-thread work (async latency reports, parameter flushes) for a moment.
    void pumpMessages (int milliseconds = 50);
}
