/*
 * Runs the plugin's lifecycle and audio entry points. The constructor declares stereo main buses
 * and an optional music sidechain input, then caches raw parameter pointers. prepareToPlay limits
 * the host rate, sizes the delay lines, prepares each stage and ends with resetState. Both process
 * calls differ only in the mix target they give bypassMixer, and both cut host blocks into chunks
 * that the mixer passes to processSamples. Latency is kept in totalLatency and reported to the
 * host directly or through handleAsyncUpdate.
 */
#include "processor/SorvaneProcessor.h"

SorvaneProcessor::SorvaneProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Music", juce::AudioChannelSet::stereo(), false)),
      parameters (*this, nullptr, juce::Identifier ("Sorvane"), createLayout())
{
    // The pointers are fetched once here, so the audio path reads each value without looking its
    // ID up again.
    rawFollow = parameters.getRawParameterValue (ParamIDs::follow);
    rawSmooth = parameters.getRawParameterValue (ParamIDs::smooth);
    rawGrab = parameters.getRawParameterValue (ParamIDs::grab);
    rawTarget = parameters.getRawParameterValue (ParamIDs::target);
    rawRange = parameters.getRawParameterValue (ParamIDs::range);
    rawSpeed = parameters.getRawParameterValue (ParamIDs::speed);
    rawTone = parameters.getRawParameterValue (ParamIDs::tone);
    rawBreath = parameters.getRawParameterValue (ParamIDs::breath);
    rawPeaks = parameters.getRawParameterValue (ParamIDs::peaks);
    rawFloor = parameters.getRawParameterValue (ParamIDs::floor);
    rawLowLatency = parameters.getRawParameterValue (ParamIDs::lowLatency);
}

SorvaneProcessor::~SorvaneProcessor()
{
    // A pending async update must not reach handleAsyncUpdate on an object being destroyed.
    cancelPendingUpdate();
}

bool SorvaneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    // Output is mono or stereo, and input must match it, except that mono in with stereo out is
    // accepted; stereo in with mono out is refused.
    if (out != mono && out != stereo)
        return false;
    if (in != out && ! (in == mono && out == stereo))
        return false;
    // A music bus with no channels passes, so the sidechain can stay disconnected.
    if (layouts.inputBuses.size() > 1)
    {
        const auto music = layouts.getChannelSet (true, 1);
        if (music.size() > 0 && music != mono && music != stereo)
            return false;
    }
    return true;
}

void SorvaneProcessor::setLatencyMode (bool low)
{
    // At 48 kHz, low mode gives a limiter look-ahead of 48 samples and lookAhead 0, for a total of
    // 48; normal mode gives 192 and 2880, for a total of 3072. The limiter window is one longer
    // than its look-ahead.
    const int limiterLookAhead = low ? (int) std::lround (0.001 * sampleRate)
                                     : (int) std::lround ((4 * 0.001) * sampleRate);
    lookAhead = low ? 0 : (int) std::lround (0.06 * sampleRate);
    limiterWindow = limiterLookAhead + 1;
    totalLatency = lookAhead + limiterLookAhead;
    outputLimiter.setWindow (limiterWindow);
}

void SorvaneProcessor::reportLatency()
{
    setLatencySamples (totalLatency.load());
}

void SorvaneProcessor::handleAsyncUpdate()
{
    reportLatency();
}

// The rates the engine is designed for: below 8 kHz its 4 kHz band lies past Nyquist and its
// filters run away; far above 10 MHz the delay lines no longer fit in memory or in an int. A host's
// rate outside them runs the engine as at the nearest one; one that is no number as at 48 kHz.
static double designRate (double hostRate) noexcept
{
    // NaN or infinity falls back to 48 kHz; any finite rate is limited to the 8 kHz to 10 MHz
    // span.
    if (! std::isfinite (hostRate))
        return 48000.0;
    return juce::jlimit (8000.0, 1.0e7, hostRate);
}

void SorvaneProcessor::prepareToPlay (double newSampleRate, int maxBlock)
{
    sampleRate = designRate (newSampleRate);

    // Every line is sized for the normal mode, the larger latency, so a switch never resizes.
    setLatencyMode (false);
    for (auto& channel : channelStates)
    {
        // Eight spare slots beyond the latency, and jmax keeps every line at least one sample
        // long.
        channel.lookAheadLine.assign ((size_t) juce::jmax (totalLatency.load() + 8, 1), 0.0f);
        channel.limiterLine.assign ((size_t) juce::jmax (limiterWindow + 8, 1), 0.0f);
        channel.lookAheadPos = 0;
        channel.limiterPos = 0;
    }
    // The mixer decides the chunk size processInChunks cuts host blocks into; the sidechain's mono
    // mix holds one chunk.
    bypassMixer.prepare (sampleRate, maxBlock, totalLatency.load());
    musicDetector.prepare (sampleRate, bypassMixer.getMaxBlock());

    voiceDetectors.prepare (sampleRate);
    meters.prepare (sampleRate);
    rider.prepare (sampleRate);
    smoothingStage.prepare (sampleRate);
    peakCatcher.prepare (sampleRate);
    outputLimiter.prepare (sampleRate, limiterWindow);

    // The mode follows the parameter only after the lines are sized for the larger latency.
    lowLatencyActive = rawLowLatency->load() > 0.5f;
    setLatencyMode (lowLatencyActive);
    reportLatency();

    // 10 ms in samples, for example 480 at 48 kHz; jmax keeps a very low rate from giving 0.
    historyPeriod = juce::jmax (1, (int) std::lround (0.01 * sampleRate));
    fadeTarget = 1.0f;
    fadeGain = 1.0f;
    fadeHold = 0;
    // The reciprocal of 10 ms in samples: 1/480 at 48 kHz.
    fadeStep = (float) (1.0 / (0.01 * sampleRate));

    // This comes after every prepare, because the rider's reset takes the current target and tone,
    // and the other stages are reset once they are prepared.
    resetState();
}

void SorvaneProcessor::resetState()
{
    for (auto& channel : channelStates)
    {
        std::fill (channel.lookAheadLine.begin(), channel.lookAheadLine.end(), 0.0f);
        std::fill (channel.limiterLine.begin(), channel.limiterLine.end(), 0.0f);
        channel.lookAheadPos = 0;
        channel.limiterPos = 0;
        channel.toneLow.reset();
        channel.toneHigh.reset();
    }
    voiceDetectors.reset();
    musicDetector.reset();
    controlCounter = 0;
    rider.reset (rawTarget->load(), rawTone->load(), channelStates);
    outputLimiter.reset();
    smoothingStage.reset();
    peakCatcher.reset();
    meters.reset();
}

void SorvaneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    bypassMixer.mixTarget = 1.0f;
    processInChunks (buffer);
}

void SorvaneProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    bypassMixer.mixTarget = 0.0f;
    processInChunks (buffer);
}

void SorvaneProcessor::processInChunks (juce::AudioBuffer<float>& buffer)
{
    const int latency = totalLatency.load();
    const int mainInputs = getMainBusNumInputChannels();
    const int mainOutputs = getMainBusNumOutputChannels();
    const int n = buffer.getNumSamples();

    // Before prepareToPlay, or for an empty block, the buffer skips the mixer and chunking.
    if (! bypassMixer.isPrepared() || n == 0)
    {
        processSamples (buffer);
        return;
    }

    const int maxBlock = bypassMixer.getMaxBlock();
    // A latency above getMask() minus one chunk is cut to that value, so the dry path is never
    // asked for more delay.
    const int dryLatency = juce::jlimit (0, bypassMixer.getMask() - maxBlock, latency);
    auto* const* channels = buffer.getArrayOfWritePointers();

    for (int start = 0; start < n; start += maxBlock)
    {
        // The chunk points into the host's channels at `start`, so processing writes in place.
        // With n = 1000 and maxBlock = 512, it runs 512 samples and then 488.
        juce::AudioBuffer<float> chunk (channels, buffer.getNumChannels(), start, juce::jmin (n - start, maxBlock));
        // A NaN or infinity from the host becomes silence before it reaches the dry lines or a filter.
        replaceNonFinite (chunk, buffer.getNumChannels(), chunk.getNumSamples());
        bypassMixer.process (chunk, mainInputs, mainOutputs, dryLatency,
                             [this] (juce::AudioBuffer<float>& c) { processSamples (c); });
    }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new SorvaneProcessor();
}
