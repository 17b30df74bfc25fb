#include "processor/SorvaneProcessor.h"

// The levelling engine: one pass over one chunk, in place, on the audio thread.
void SorvaneProcessor::processSamples (juce::AudioBuffer<float>& buffer)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    if (n == 0)
        return;

    // Before the first prepare nothing has storage: the input passes through unchanged.
    if (channelStates[0].lookAheadLine.empty())
        return;

    const int mainInputs = getMainBusNumInputChannels();
    const int mainOutputs = getMainBusNumOutputChannels();

    if (mainInputs == 1 && mainOutputs == 2 && buffer.getNumChannels() >= 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    const int numChannels = juce::jmin (mainOutputs, 2, buffer.getNumChannels());
    if (numChannels == 0)
        return;

    stepLatencySwitch();
    runDelayPath (buffer, numChannels);

    for (int c = numChannels; c < mainOutputs && c < buffer.getNumChannels(); ++c)
        buffer.clear (c, 0, n);
}

// A change of lowLatency fades the output out; once silent the mode switches and the host is told.
bool SorvaneProcessor::stepLatencySwitch()
{
    const bool want = rawLowLatency->load() > 0.5f;
    if (want == lowLatencyActive)
    {
        fadeTarget = 1.0f;
        return false;
    }
    if (fadeGain > 0.0f)
    {
        fadeTarget = 0.0f;
        return false;
    }
    lowLatencyActive = want;
    setLatencyMode (want);
    triggerAsyncUpdate();
    fadeHold = limiterWindow;
    fadeTarget = 1.0f;
    return true;
}

void SorvaneProcessor::runDelayPath (juce::AudioBuffer<float>& buffer, int numChannels)
{
    const int n = buffer.getNumSamples();
    const int latency = totalLatency.load();
    juce::ignoreUnused (latency);

    for (int i = 0; i < n; ++i)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            auto& ch = channelStates[c];
            float* samples = buffer.getWritePointer (c);
            const int lookSize = (int) ch.lookAheadLine.size();
            ch.lookAheadLine[(size_t) ch.lookAheadPos] = samples[i];
            if (++ch.lookAheadPos == lookSize)
                ch.lookAheadPos = 0;
            int readPos = ch.lookAheadPos - lookAhead - 1;
            if (readPos < 0)
                readPos += lookSize;
            float y = ch.lookAheadLine[(size_t) readPos];
            y = ch.toneHigh.process (ch.toneLow.process (y));

            const int limSize = (int) ch.limiterLine.size();
            ch.limiterLine[(size_t) ch.limiterPos] = y;
            if (++ch.limiterPos == limSize)
                ch.limiterPos = 0;
            int limRead = ch.limiterPos - limiterWindow;
            if (limRead < 0)
                limRead += limSize;
            samples[i] = ch.limiterLine[(size_t) limRead];
        }

        if (fadeHold > 0)
            --fadeHold;
        else if (fadeGain != fadeTarget)
            fadeGain = fadeTarget > fadeGain ? juce::jmin (fadeGain + fadeStep, fadeTarget)
                                             : juce::jmax (fadeGain - fadeStep, fadeTarget);
        for (int c = 0; c < numChannels; ++c)
            buffer.getWritePointer (c)[i] *= fadeGain;
    }
}
