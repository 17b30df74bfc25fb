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

    // Finds a hosted parameter by its identifier ("byps" for the host's bypass).
    juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& id);

    // Sets a parameter by its normalised value and lets the host pass it on with the next block.
    void setNormalised (juce::AudioPluginInstance& plugin, const juce::String& id, float normalised);

    // Runs the plug-in's message-thread work (async latency reports, parameter flushes) for a moment.
    void pumpMessages (int milliseconds = 50);
}
