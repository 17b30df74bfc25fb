/*
 * Keeps a ring of dry input per output channel and mixes the engine's output with it, delayed by
 * the latency. prepare sizes the rings and the ramp, and must run before process. process copies
 * the dry input before the engine overwrites the chunk, then crossfades. The write position and
 * the mix are shared by both channels, so they advance once per chunk.
 */
#include "processor/BypassMixer.h"

#include <algorithm>

void LatencyBypassMixer::prepare (double sampleRate, int hostMaxBlock, int latency)
{
    maxBlock = juce::jlimit (1, maxChunk, hostMaxBlock);

    // Smallest power of two above maxBlock + latency + 1, so positions wrap with a mask.
    int n = maxBlock + juce::jmax (latency, 0) + 1;
    for (int shift : { 1, 2, 4, 8, 16 })
        n |= n >> shift;
    mask = n;

    for (auto& line : dryLines)
        line.assign ((size_t) mask + 1, 0.0f);

    if (dryBuffer.getNumChannels() != 2 || dryBuffer.getNumSamples() != maxBlock)
        dryBuffer.setSize (2, maxBlock, false, false, false);

    writePos = 0;
    // At 48 kHz this is 960 samples, a step of about 0.00104 per sample.
    const int rampSamples = juce::jmax (1, juce::roundToInt (0.02 * sampleRate));
    // A prepare jumps straight to the target instead of ramping.
    mix = mixTarget;
    mixStep = 1.0f / (float) rampSamples;
}

void LatencyBypassMixer::copyDry (const juce::AudioBuffer<float>& chunk, int inChannels, int outChannels, int n) noexcept
{
    for (int c = 0; c < outChannels; ++c)
    {
        // An output past the last input channel repeats that channel, so a mono input feeds both
        // dry lines.
        if (inChannels > 0)
            dryBuffer.copyFrom (c, 0, chunk, juce::jmin (c, inChannels - 1), 0, n);
        else
            dryBuffer.clear (c, 0, n);
    }
}

void LatencyBypassMixer::crossfade (juce::AudioBuffer<float>& chunk, int outChannels, int n, int latency) noexcept
{
    const bool atTarget = (mix == mixTarget);

    // Fully processed: the output stays as the engine left it, and the dry lines only take the input.
    if (atTarget && mix == 1.0f)
    {
        // Splits the copy where the ring wraps; the second copy is empty unless it wraps.
        const int first = juce::jmin (n, mask + 1 - writePos);
        for (int c = 0; c < outChannels; ++c)
        {
            const float* dry = dryBuffer.getReadPointer (c);
            std::copy (dry, dry + first, dryLines[c].begin() + writePos);
            std::copy (dry + first, dry + n, dryLines[c].begin());
        }
        if (outChannels > 0)
            writePos = (writePos + n) & mask;
        return;
    }

    float m = mix;
    int w = writePos;

    for (int c = 0; c < outChannels; ++c)
    {
        // Each channel starts from the same mix and position, so both ramp alike; the last
        // channel's values are kept.
        m = mix;
        w = writePos;
        auto& line = dryLines[c];
        const float* dry = dryBuffer.getReadPointer (c);
        float* out = chunk.getWritePointer (c);

        for (int i = 0; i < n; ++i)
        {
            line[(size_t) w] = dry[i];
            // Read after the write, so a latency of 0 gives the sample just written.
            const float d = line[(size_t) ((w - latency) & mask)];
            w = (w + 1) & mask;

            if (atTarget)
            {
                if (m != 1.0f)
                    out[i] = (out[i] - d) * m + d;
            }
            else
            {
                m = (mixTarget > m) ? juce::jmin (m + mixStep, mixTarget) : juce::jmax (m - mixStep, mixTarget);
                out[i] = (out[i] - d) * m + d;
            }
        }
    }

    // With no output channels the position and mix stay as they were.
    if (outChannels > 0)
    {
        mix = m;
        writePos = w;
    }
}
