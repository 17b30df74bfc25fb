#include "processor/SorvaneProcessor.h"

#include <algorithm>

// The levelling engine: one pass over one chunk, in place, on the audio thread. The steps of each
// sample keep their fixed order; each is a call of its own that takes a short run of samples.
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

    EngineCall call;
    call.parameters = readParameters();
    outputLimiter.beginCall (call.parameters.peaks, rider.state().effTarget);
    call.channels[0] = buffer.getWritePointer (0);
    call.channels[1] = numChannels > 1 ? buffer.getWritePointer (1) : nullptr;
    call.alignedDelay = totalLatency.load (std::memory_order_relaxed);  // changes only at the switch above
    call.firstCounter = controlCounter;
    call.inputPeriodCount = meters.periodCount();

    if (numChannels == 2)
        processRuns<2> (call, n);
    else
        processRuns<1> (call, n);
    float blockPeak = call.blockPeak;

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
    publish (call.parameters);
}

bool SorvaneProcessor::isFinite (const juce::AudioBuffer<float>& buffer, int numChannels, int n) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        // x * 0 is 0 for every finite x and NaN otherwise, so sums of them check the whole channel;
        // the answer does not depend on their order, so eight sums run side by side
        const float* samples = buffer.getReadPointer (c);
        float sums[8] = {};
        int i = 0;
        for (; i + 8 <= n; i += 8)
            for (int k = 0; k < 8; ++k)
                sums[k] += samples[i + k] * 0.0f;
        for (; i < n; ++i)
            sums[0] += samples[i] * 0.0f;
        float sum = 0.0f;
        for (float partial : sums)
            sum += partial;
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

// The stages take the samples in runs over which the rider's values stay fixed. The input side
// (peak catcher and detectors, steps A and B) runs up to and including the sample of the next
// control tick (C); the output side (D to J) then follows up to the sample before it, because the
// tick's own sample is already ridden with the new values.
template <int numChannels>
void SorvaneProcessor::processRuns (EngineCall& call, int n) noexcept
{
    int measured = 0;
    int rendered = 0;
    while (measured < n)
    {
        const int end = std::min ({ n, measured + (16 - controlCounter),
                                    measured + (historyPeriod - call.inputPeriodCount) });
        measureInput<numChannels> (call, measured, end);
        controlCounter += end - measured;
        measured = end;
        if (controlCounter == 16)
        {
            renderOutput<numChannels> (call, rendered, end - 1);
            rendered = end - 1;
            controlTick (call.parameters);
        }
    }
    renderOutput<numChannels> (call, rendered, n);
}

// Steps A and B for samples [from, to), which end at the latest on a control tick or on the last
// sample of a history period. At the period's end the peak catcher's deepest reduction waits for the
// output side, which records the period later.
template <int numChannels>
void SorvaneProcessor::measureInput (EngineCall& call, int from, int to) noexcept
{
    catchPeaks<numChannels> (call, from, to - from);
    detect<numChannels> (call, from, to - from);

    call.inputPeriodCount += to - from;
    if (call.inputPeriodCount >= historyPeriod)
    {
        call.pendingPeakCatcherMinDb[call.periodsMeasured++ % EngineCall::pendingCapacity] = peakCatcher.periodMinDb();
        peakCatcher.startPeriod();
        call.inputPeriodCount = 0;
    }
}

template <int numChannels>
void SorvaneProcessor::catchPeaks (EngineCall& call, int from, int count) noexcept
{
    float meanSquare[maxRun] = {};
    for (int k = 0; k < count; ++k)
    {
        float sum = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            sum += call.channels[c][from + k] * call.channels[c][from + k];
        meanSquare[k] = sum / (float) numChannels;
    }

    const auto& riderState = rider.state();
    float gain[maxRun];
    peakCatcher.processRun (meanSquare, gain, count, call.parameters.grab, riderState.learned, riderState.pivot);

    for (int k = 0; k < count; ++k)
        if (gain[k] != 1.0f)
            for (int c = 0; c < numChannels; ++c)
                call.channels[c][from + k] *= gain[k];
}

template <int numChannels>
void SorvaneProcessor::detect (EngineCall& call, int from, int count) noexcept
{
    constexpr float invC = 1.0f / (float) numChannels;
    float mono[maxRun];
    for (int k = 0; k < count; ++k)
    {
        float sum = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            sum += call.channels[c][from + k];
        mono[k] = sum * invC;
    }
    voiceDetectors.processRun (mono, count);
    musicDetector.processRun (from, count);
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

// Steps D to J for samples [from, to), cut where history periods end.
template <int numChannels>
void SorvaneProcessor::renderOutput (EngineCall& call, int from, int to) noexcept
{
    while (from < to)
    {
        const int count = std::min (to - from, std::max (1, historyPeriod - meters.periodCount()));
        renderRun<numChannels> (call, from, count);
        from += count;
    }
}

// Samples [from, from + count) of the output side, in three passes: D to H up to the limited
// samples, the smoothing stage (I), then the output with the meters (H, J). Every value reaches each
// stage in the order of the samples, so the result is that of taking the stages sample by sample.
template <int numChannels>
void SorvaneProcessor::renderRun (EngineCall& call, int from, int count) noexcept
{
    constexpr float invC = 1.0f / (float) numChannels;
    jassert (count <= maxRun);

    float alignedInput[maxRun], limited[2][maxRun], limitedMeanSquare[maxRun], fade[maxRun];
    rideAndLimit<numChannels> (call, from, count, alignedInput, limited, limitedMeanSquare, fade);   // D to H

    // The smoothing gain of a sample is the one the previous sample left.
    float smoothGain[maxRun];
    smoothingStage.processRun (limitedMeanSquare, smoothGain, count, call.parameters.smooth, rider.state().effTarget); // I

    float blockPeak = call.blockPeak;                                                  // H: the output
    {
        Meters::Run meterRun (meters, rider.state().presence);                         // J
        for (int k = 0; k < count; ++k)
        {
            float sum = 0.0f, peak = 0.0f;
            for (int c = 0; c < numChannels; ++c)
            {
                const float value = smoothGain[k] * limited[c][k] * fade[k];
                call.channels[c][from + k] = value;
                sum += value;
                peak = juce::jmax (peak, std::abs (value));
            }
            blockPeak = juce::jmax (blockPeak, peak);
            meterRun.take (alignedInput[k], sum * invC);
        }
    }
    call.blockPeak = blockPeak;

    if (meters.periodCount() >= historyPeriod)
        recordHistory (call);
}

// D to H, sample by sample with every state in registers: the interpolated ride gain, the look-ahead
// line, the tone filters, the limiter line and gain, the latency fade and the limited samples.
// Gives the latency-aligned input (mean over the channels), the limited samples with their mean
// square, and the fade gain of each sample.
template <int numChannels>
void SorvaneProcessor::rideAndLimit (EngineCall& call, int from, int count, float* alignedInput,
                                     float (&limited)[2][maxRun], float* limitedMeanSquare, float* fade) noexcept
{
    constexpr float invC = 1.0f / (float) numChannels;
    const auto& s = rider.state();
    const float previousGain = s.previousGainTarget;
    const float gainChange = s.gainTarget - s.previousGainTarget;

    float* lookAheadLines[2] = { channelStates[0].lookAheadLine.data(), channelStates[1].lookAheadLine.data() };
    float* limiterLines[2] = { channelStates[0].limiterLine.data(), channelStates[1].limiterLine.data() };
    int lookAheadPositions[2] = { channelStates[0].lookAheadPos, channelStates[1].lookAheadPos };
    int limiterPositions[2] = { channelStates[0].limiterPos, channelStates[1].limiterPos };
    const int lookAheadSize = (int) channelStates[0].lookAheadLine.size();
    const int limiterSize = (int) channelStates[0].limiterLine.size();

    // The tone filters: both channels side by side when there are two.
    BiquadPair tonePairLow, tonePairHigh;
    Biquad toneLow = channelStates[0].toneLow, toneHigh = channelStates[0].toneHigh;
    if constexpr (numChannels == 2)
    {
        tonePairLow.load (channelStates[0].toneLow, channelStates[1].toneLow);
        tonePairHigh.load (channelStates[0].toneHigh, channelStates[1].toneHigh);
    }

    OutputLimiter::Run limiter (outputLimiter);
    float fadeNow = fadeGain;
    int hold = fadeHold;

    for (int k = 0; k < count; ++k)
    {
        const int i = from + k;

        // D: the counter after step C of this sample, 0 on a tick's own sample
        const int counter = (call.firstCounter + i + 1) & 15;
        const float gain = previousGain + ((float) counter * 0.0625f) * gainChange;

        // E: look-ahead line, ride and tone filters
        float aligned = 0.0f;
        float ridden[2] = {};
        for (int c = 0; c < numChannels; ++c)
        {
            float* line = lookAheadLines[c];
            int& position = lookAheadPositions[c];
            line[position] = call.channels[c][i];
            if (++position == lookAheadSize)
                position = 0;

            int alignedFrom = position - call.alignedDelay - 1;
            if (alignedFrom < 0)
                alignedFrom += lookAheadSize;
            aligned += line[alignedFrom];

            int rideFrom = position - lookAhead - 1;
            if (rideFrom < 0)
                rideFrom += lookAheadSize;
            ridden[c] = gain * line[rideFrom];
        }
        alignedInput[k] = aligned * invC;

        if constexpr (numChannels == 2)
        {
            tonePairLow.process (ridden[0], ridden[1]);
            tonePairHigh.process (ridden[0], ridden[1]);
        }
        else
        {
            ridden[0] = toneHigh.process (toneLow.process (ridden[0]));
        }

        // E: limiter line; the sample written limiterWindow - 1 samples before this one leaves it now
        float limiterPeak = 0.0f;
        float leaving[2] = {};
        for (int c = 0; c < numChannels; ++c)
        {
            float* line = limiterLines[c];
            int& position = limiterPositions[c];
            line[position] = ridden[c];
            if (++position == limiterSize)
                position = 0;
            limiterPeak = juce::jmax (limiterPeak, std::abs (ridden[c]));

            int leavingFrom = position - limiterWindow;
            if (leavingFrom < 0)
                leavingFrom += limiterSize;
            leaving[c] = line[leavingFrom];
        }

        const float limiterGain = limiter.process (limiterPeak);                        // F

        if (hold > 0)                                                                  // G
            --hold;
        else if (fadeNow != fadeTarget)
            fadeNow = fadeTarget > fadeNow ? juce::jmin (fadeNow + fadeStep, fadeTarget)
                                           : juce::jmax (fadeNow - fadeStep, fadeTarget);
        fade[k] = fadeNow;

        float meanSquare = 0.0f;                                                       // H: the limited samples
        for (int c = 0; c < numChannels; ++c)
        {
            limited[c][k] = limiterGain * leaving[c];
            meanSquare += limited[c][k] * limited[c][k];
        }
        limitedMeanSquare[k] = meanSquare * invC;
    }

    fadeGain = fadeNow;
    fadeHold = hold;
    for (int c = 0; c < numChannels; ++c)
    {
        channelStates[c].lookAheadPos = lookAheadPositions[c];
        channelStates[c].limiterPos = limiterPositions[c];
    }
    if constexpr (numChannels == 2)
    {
        tonePairLow.storeStates (channelStates[0].toneLow, channelStates[1].toneLow);
        tonePairHigh.storeStates (channelStates[0].toneHigh, channelStates[1].toneHigh);
    }
    else
    {
        channelStates[0].toneLow = toneLow;
        channelStates[0].toneHigh = toneHigh;
    }
}

void SorvaneProcessor::recordHistory (EngineCall& call) noexcept
{
    const auto& s = rider.state();
    HistoryEntry entry;
    entry.inputLevelDb = meters.inputLevelDb();
    entry.outputLevelDb = meters.outputLevelDb();
    entry.rideDb = s.ride;
    entry.limiterReductionDb = outputLimiter.periodReductionDb();
    entry.voicePresence = meters.periodPresence();
    entry.effectiveTargetDb = s.effTarget;
    entry.musicLevelDb = rider.historyMusicLevelDb();
    entry.smoothReductionDb = smoothingStage.periodMinDb();
    entry.peakCatcherReductionDb = call.pendingPeakCatcherMinDb[call.periodsRecorded++ % EngineCall::pendingCapacity];
    entry.toneLowDb = s.toneLowDb;
    entry.toneHighDb = s.toneHighDb;
    pushHistoryEntry (historyFifo, historyBuffer, entry);

    meters.startPeriod();
    outputLimiter.startPeriod();
    smoothingStage.startPeriod();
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
