#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

// Soft bypass that keeps the plug-in's timing: the engine always runs, and its output is crossfaded
// linearly over 20 ms with the dry input delayed by the reported latency.
class LatencyBypassMixer
{
public:
    // The longest chunk the plug-in processes at a time, whatever maximum block the host announces:
    // 1.4 s at 48 kHz, above the maxima hosts usually announce (8192 or 16384), and small enough
    // that a chunk of floats is 256 kB. Longer host blocks are taken in chunks of it.
    static constexpr int maxChunk = 65536;

    // The chunk size becomes the host's maximum block within [1, maxChunk]; latency is the
    // processor's, at most 640000 samples (64 ms at its highest rate), so the sizes fit an int.
    void prepare (double sampleRate, int hostMaxBlock, int latency);

    // Runs `engine` on the chunk in place, then mixes with the delayed dry signal.
    // The chunk is at most maxBlock samples; latency is within [0, mask - maxBlock].
    template <typename Engine>
    void process (juce::AudioBuffer<float>& chunk, int mainInputs, int mainOutputs, int latency, Engine&& engine)
    {
        const int n = chunk.getNumSamples();
        const int outChannels = juce::jmin (mainOutputs, 2, chunk.getNumChannels());
        const int inChannels = juce::jmin (mainInputs, 2, chunk.getNumChannels());
        copyDry (chunk, inChannels, outChannels, n);
        engine (chunk);
        crossfade (chunk, outChannels, n, latency);
    }

    bool isPrepared() const noexcept { return ! dryLines[0].empty(); }

    float mixTarget = 1.0f;

    int getMaxBlock() const noexcept { return maxBlock; }
    int getMask() const noexcept { return mask; }
    float getMix() const noexcept { return mix; }

private:
    void copyDry (const juce::AudioBuffer<float>& chunk, int inChannels, int outChannels, int n) noexcept;
    void crossfade (juce::AudioBuffer<float>& chunk, int outChannels, int n, int latency) noexcept;

    std::vector<float> dryLines[2];
    juce::AudioBuffer<float> dryBuffer;
    int maxBlock = 512;
    int mask = 0;
    int writePos = 0;
    float mix = 1.0f;
    float mixStep = 0.001f;
};
