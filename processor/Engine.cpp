#include "processor/SorvaneProcessor.h"

// The levelling engine: one pass over one chunk, in place, on the audio thread. Each step of the
// per-sample loop is a call of its own, in the fixed order the signal takes.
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
    const int mainOutputs = juce::jmin (getMainBusNumOutputChannels(), buffer.getNumChannels());

    beginSidechain (buffer, mainInputs, n);

    if (mainInputs == 1 && mainOutputs >= 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    const int numChannels = juce::jmin (mainOutputs, 2);
    if (numChannels == 0)
        return;

    stepLatencySwitch();
    checkTransportStart();

    const CallParameters call = readParameters();
    outputLimiter.beginCall (call.peaks, rider.state().effTarget);
    const int alignedDelay = totalLatency.load (std::memory_order_relaxed);  // changes only at the switch above

    float* channels[2] = { buffer.getWritePointer (0), numChannels > 1 ? buffer.getWritePointer (1) : nullptr };
    const float invC = 1.0f / (float) numChannels;
    float blockPeak = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        catchPeaks (channels, numChannels, i, call.grab);                            // A
        voiceDetectors.process (mixToMono (channels, numChannels, i, invC));         // B
        musicDetector.process (i);
        if (++controlCounter == 16)                                                  // C
            controlTick (call);
        const float gain = interpolatedGain();                                       // D
        const DelayedSample delayed = runDelayLines (channels, numChannels, i, gain, alignedDelay); // E
        const float limiterGain = outputLimiter.process (delayed.limiterPeak);       // F
        stepLatencyFade();                                                           // G
        const OutputSample out = writeOutput (channels, numChannels, i, limiterGain, invC); // H
        blockPeak = juce::jmax (blockPeak, out.peak);
        smoothingStage.process (out.limitedMeanSquare, call.smooth, rider.state().effTarget); // I
        meterAndRecord (delayed.alignedInputSum * invC, out.sum * invC);             // J
    }

    for (int c = numChannels; c < mainOutputs; ++c)
        buffer.clear (c, 0, n);

    // Finite input too large for the arithmetic can still overflow a stage; a non-finite result is
    // silenced and the engine starts again from a clean signal state (learned values kept).
    if (! isFinite (buffer, numChannels, n))
    {
        for (int c = 0; c < numChannels; ++c)
            buffer.clear (c, 0, n);
        rider.discardNonFiniteLearning();
        resetState();
        blockPeak = 0.0f;
    }

    meters.updatePeakMeter (blockPeak, n, sampleRate);
    outputLimiter.endCall (n, rider.state().effTarget);
    publish (call);
}

bool SorvaneProcessor::isFinite (const juce::AudioBuffer<float>& buffer, int numChannels, int n) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        // x * 0 is 0 for every finite x and NaN otherwise, so one sum checks the whole channel
        const float* samples = buffer.getReadPointer (c);
        float sum = 0.0f;
        for (int i = 0; i < n; ++i)
            sum += samples[i] * 0.0f;
        if (sum != 0.0f)
            return false;
    }
    return true;
}

bool SorvaneProcessor::replaceNonFinite (juce::AudioBuffer<float>& buffer, int numChannels, int n) noexcept
{
    if (isFinite (buffer, numChannels, n))
        return false;
    for (int c = 0; c < numChannels; ++c)
    {
        float* samples = buffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            if (! std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }
    return true;
}

void SorvaneProcessor::beginSidechain (const juce::AudioBuffer<float>& buffer, int mainInputs, int n)
{
    const float* music[2] = { nullptr, nullptr };
    int musicChannels = 0;
    if (getBusCount (true) > 1)
        if (auto* bus = getBus (true, 1); bus != nullptr && bus->isEnabled())
        {
            const int first = bus->getChannelIndexInProcessBlockBuffer (0);
            musicChannels = juce::jmin (bus->getNumberOfChannels(), 2, buffer.getNumChannels() - first);
            for (int c = 0; c < musicChannels; ++c)
                music[c] = buffer.getReadPointer (first + c);
        }

    const float* mainIn[2] = { nullptr, nullptr };
    const int inChannels = juce::jmin (mainInputs, 2, buffer.getNumChannels());
    for (int c = 0; c < inChannels; ++c)
        mainIn[c] = buffer.getReadPointer (c);

    musicDetector.beginCall (music, musicChannels, mainIn, inChannels, n, sampleRate);
}

// A change of lowLatency fades the output out; once silent the mode switches and the host is told.
void SorvaneProcessor::stepLatencySwitch()
{
    const bool want = rawLowLatency->load() > 0.5f;
    if (want == lowLatencyActive)
    {
        fadeTarget = 1.0f;
        return;
    }
    if (fadeGain > 0.0f)
    {
        fadeTarget = 0.0f;
        return;
    }
    lowLatencyActive = want;
    setLatencyMode (want);
    triggerAsyncUpdate();
    fadeHold = limiterWindow;
    fadeTarget = 1.0f;
}

// Stopped -> playing: learning that has run long enough becomes final, the signal state starts afresh.
void SorvaneProcessor::checkTransportStart()
{
    auto* head = getPlayHead();
    if (head == nullptr)
        return;
    const auto position = head->getPosition();
    if (! position.hasValue())
        return;
    const bool playing = position->getIsPlaying();
    if (playing && ! wasPlaying)
    {
        rider.endLearningEarly();
        resetState();
    }
    wasPlaying = playing;
}

SorvaneProcessor::CallParameters SorvaneProcessor::readParameters() const noexcept
{
    CallParameters call;
    call.follow = rawFollow->load();
    call.target = rawTarget->load();
    call.range = rawRange->load();
    call.speed = rawSpeed->load();
    call.tone = rawTone->load();
    call.breath = rawBreath->load();
    call.peaks = rawPeaks->load();
    call.smooth = rawSmooth->load();
    call.grab = rawGrab->load();
    call.floor = rawFloor->load();
    return call;
}

void SorvaneProcessor::catchPeaks (float* const* channels, int numChannels, int i, float grab) noexcept
{
    float meanSquare = 0.0f;
    for (int c = 0; c < numChannels; ++c)
        meanSquare += channels[c][i] * channels[c][i];
    meanSquare /= (float) numChannels;

    const auto& riderState = rider.state();
    const float gain = peakCatcher.process (meanSquare, grab, riderState.learned, riderState.pivot);
    if (gain != 1.0f)
        for (int c = 0; c < numChannels; ++c)
            channels[c][i] *= gain;
}

float SorvaneProcessor::mixToMono (float* const* channels, int numChannels, int i, float invC) noexcept
{
    float sum = 0.0f;
    for (int c = 0; c < numChannels; ++c)
        sum += channels[c][i];
    return sum * invC;
}

void SorvaneProcessor::controlTick (const CallParameters& call) noexcept
{
    controlCounter = 0;
    RiderInputs in;
    in.target = call.target;
    in.range = call.range;
    in.speed = call.speed;
    in.breath = call.breath;
    in.tone = call.tone;
    in.floor = call.floor;
    in.follow = call.follow;
    in.voiceMeanSquare = voiceDetectors.voiceMeanSquare;
    in.musicMeanSquare = musicDetector.musicMeanSquare;
    in.airMeanSquare = voiceDetectors.airMeanSquare;
    in.fullMeanSquare = voiceDetectors.fullMeanSquare;
    in.periodicity = voiceDetectors.periodicity();
    rider.tick (in, learnedValues, channelStates);
    outputLimiter.updateCeiling (rider.state().effTarget);
}

float SorvaneProcessor::interpolatedGain() const noexcept
{
    const auto& s = rider.state();
    return s.previousGainTarget + ((float) controlCounter * 0.0625f) * (s.gainTarget - s.previousGainTarget);
}

SorvaneProcessor::DelayedSample SorvaneProcessor::runDelayLines (float* const* channels, int numChannels, int i,
                                                                 float gain, int latency) noexcept
{
    DelayedSample result;
    for (int c = 0; c < numChannels; ++c)
    {
        auto& ch = channelStates[c];
        const int size = (int) ch.lookAheadLine.size();
        ch.lookAheadLine[(size_t) ch.lookAheadPos] = channels[c][i];
        if (++ch.lookAheadPos == size)
            ch.lookAheadPos = 0;

        int aligned = ch.lookAheadPos - latency - 1;
        if (aligned < 0)
            aligned += size;
        result.alignedInputSum += ch.lookAheadLine[(size_t) aligned];

        int ridden = ch.lookAheadPos - lookAhead - 1;
        if (ridden < 0)
            ridden += size;
        float y = gain * ch.lookAheadLine[(size_t) ridden];
        y = ch.toneHigh.process (ch.toneLow.process (y));

        ch.limiterLine[(size_t) ch.limiterPos] = y;
        if (++ch.limiterPos == (int) ch.limiterLine.size())
            ch.limiterPos = 0;
        result.limiterPeak = juce::jmax (result.limiterPeak, std::abs (y));
    }
    return result;
}

void SorvaneProcessor::stepLatencyFade() noexcept
{
    if (fadeHold > 0)
        --fadeHold;
    else if (fadeGain != fadeTarget)
        fadeGain = fadeTarget > fadeGain ? juce::jmin (fadeGain + fadeStep, fadeTarget)
                                         : juce::jmax (fadeGain - fadeStep, fadeTarget);
}

SorvaneProcessor::OutputSample SorvaneProcessor::writeOutput (float* const* channels, int numChannels, int i,
                                                              float limiterGain, float invC) noexcept
{
    OutputSample out;
    const float smoothGain = smoothingStage.gain();
    for (int c = 0; c < numChannels; ++c)
    {
        const auto& ch = channelStates[c];
        int position = ch.limiterPos - limiterWindow;
        if (position < 0)
            position += (int) ch.limiterLine.size();
        const float z = limiterGain * ch.limiterLine[(size_t) position];
        const float value = smoothGain * z * fadeGain;
        channels[c][i] = value;
        out.sum += value;
        out.peak = juce::jmax (out.peak, std::abs (value));
        out.limitedMeanSquare += z * z;
    }
    out.limitedMeanSquare *= invC;
    return out;
}

void SorvaneProcessor::meterAndRecord (float alignedInput, float output) noexcept
{
    const auto& s = rider.state();
    if (! meters.process (alignedInput, output, s.presence, historyPeriod))
        return;

    HistoryEntry entry;
    entry.inputLevelDb = meters.inputLevelDb();
    entry.outputLevelDb = meters.outputLevelDb();
    entry.rideDb = s.ride;
    entry.limiterReductionDb = outputLimiter.periodReductionDb();
    entry.voicePresence = meters.periodPresence();
    entry.effectiveTargetDb = s.effTarget;
    entry.musicLevelDb = rider.historyMusicLevelDb();
    entry.smoothReductionDb = smoothingStage.periodMinDb();
    entry.peakCatcherReductionDb = peakCatcher.periodMinDb();
    entry.toneLowDb = s.toneLowDb;
    entry.toneHighDb = s.toneHighDb;
    pushHistoryEntry (historyFifo, historyBuffer, entry);

    meters.startPeriod();
    outputLimiter.startPeriod();
    smoothingStage.startPeriod();
    peakCatcher.startPeriod();
}

void SorvaneProcessor::publish (const CallParameters& call) noexcept
{
    const auto& s = rider.state();
    published.rideDb = s.ride;
    published.smoothReductionDb = smoothingStage.gainDb();
    published.peakCatcherReductionDb = peakCatcher.gainDb();
    published.limiterReductionDb = outputLimiter.reductionDb();
    published.tooHot = outputLimiter.isTooHot();
    published.voicePresence = s.presence;
    published.followOffsetDb = rider.followOffsetDb (call.target);
    published.learnedPivotDb = rider.learnedPivotDb();
    published.learnProgress = s.learnProgress;
    published.inputTooQuiet = rider.inputTooQuiet();
    learnedValues.autoMusicRefDb = rider.learnedMusicRefDb();
    published.musicActive = s.musicActive;
    published.outputMeter = meters.outputMeter();
}
