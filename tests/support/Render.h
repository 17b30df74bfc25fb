#pragma once

// Helpers shared by the unit tests (processor in-process) and the host tests (the loaded bundle):
// both drive a juce::AudioProcessor, each through its own copy of JUCE, so this stays header-only.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <functional>
#include <vector>

namespace render
{
// Deterministic white noise in [-amplitude, amplitude] on every channel (channels differ).
inline juce::AudioBuffer<float> noise (int channels, int samples, float amplitude, juce::int64 seed = 1)
{
    juce::AudioBuffer<float> audio (channels, samples);
    juce::Random random (seed);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            audio.setSample (c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
    return audio;
}

struct Options
{
    std::vector<int> blockSizes { 512 };          // cycled
    int outputChannels = 2;
    int sidechainChannels = 0;                     // extra channels after the main ones
    const juce::AudioBuffer<float>* sidechain = nullptr;
    std::function<void (int blockIndex, int start)> beforeBlock;
    std::function<bool (int blockIndex)> bypassed; // processBlockBypassed instead of processBlock
};

// Runs `input` through the processor block by block. The buffer is laid out as JUCE lays out a
// process block: the input buses one after the other from channel 0 (main input, then the sidechain),
// the outputs from channel 0 too, max(inputs, outputs) channels in all. Returns the main outputs.
inline juce::AudioBuffer<float> run (juce::AudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                     const Options& options)
{
    const int inputChannels = input.getNumChannels();
    const int sidechainStart = inputChannels;
    const int total = input.getNumSamples();
    int largest = 1;
    for (int size : options.blockSizes)
        largest = juce::jmax (largest, size);

    juce::AudioBuffer<float> block (juce::jmax (inputChannels + options.sidechainChannels, options.outputChannels), largest);
    juce::AudioBuffer<float> output (options.outputChannels, total);
    juce::MidiBuffer midi;

    int start = 0;
    for (int index = 0; start < total; ++index)
    {
        const int n = juce::jmin (options.blockSizes[(size_t) index % options.blockSizes.size()], total - start);
        if (options.beforeBlock)
            options.beforeBlock (index, start);
        block.setSize (block.getNumChannels(), n, false, false, true);
        block.clear();
        for (int c = 0; c < inputChannels; ++c)
            block.copyFrom (c, 0, input, c, start, n);
        if (const auto* music = options.sidechain)
            for (int c = 0; c < options.sidechainChannels; ++c)
                block.copyFrom (sidechainStart + c, 0, *music, juce::jmin (c, music->getNumChannels() - 1), start, n);

        if (options.bypassed && options.bypassed (index))
            processor.processBlockBypassed (block, midi);
        else
            processor.processBlock (block, midi);

        for (int c = 0; c < options.outputChannels; ++c)
            output.copyFrom (c, start, block, c, 0, n);
        start += n;
    }
    return output;
}

// Largest |a - b| over the first `samples` samples of one channel, with b shifted by `delay`.
inline float maxDifferenceDelayed (const juce::AudioBuffer<float>& output, int outChannel,
                                   const juce::AudioBuffer<float>& input, int inChannel, int delay,
                                   int from = 0, int to = -1)
{
    if (to < 0)
        to = output.getNumSamples();
    float worst = 0.0f;
    for (int i = from; i < to; ++i)
    {
        const float expected = (i - delay >= 0 && i - delay < input.getNumSamples()) ? input.getSample (inChannel, i - delay) : 0.0f;
        worst = juce::jmax (worst, std::abs (output.getSample (outChannel, i) - expected));
    }
    return worst;
}

inline bool allFinite (const juce::AudioBuffer<float>& audio)
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (audio.getSample (c, i)))
                return false;
    return true;
}
}
