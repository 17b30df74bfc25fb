#pragma once

#include "processor/SoftKnee.h"

#include <algorithm>
#include <cmath>

// Slow opto-style compressor on the limiter's output, just under the effective target: 3.5:1 with a
// 12 dB soft knee, scaled by the `smooth` amount. Its gain is recomputed every 4 samples; the release
// lengthens from 50 ms to 300 ms with the share of steps in which it works hard.
class SmoothingStage
{
public:
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    // The linear gain for the current sample's output: the value the previous sample left.
    float gain() const noexcept { return smoothGain; }

    // One sample. `meanSquare` is the mean over the channels of the squared limiter output of this
    // sample, before the smoothing gain. A new gain takes effect from the next sample.
    void process (float meanSquare, float smooth, float effectiveTargetDb) noexcept
    {
        float before;
        processRun (&meanSquare, &before, 1, smooth, effectiveTargetDb);
    }

    // `count` samples in turn, as process() takes them; gainsBefore[i] is gain() just before
    // meanSquares[i] is taken, the gain that applies to that sample.
    void processRun (const float* meanSquares, float* gainsBefore, int count, float smooth, float effectiveTargetDb) noexcept
    {
        // Off: unity at once; envelope, step count and activity wait where they are.
        if (! (smooth > onThreshold))
        {
            for (int i = 0; i < count; ++i)
            {
                gainsBefore[i] = smoothGain;
                smoothGainDb = 0.0f;
                smoothGain = 1.0f;
            }
            smoothMinDb = std::min (smoothMinDb, smoothGainDb);
            return;
        }

        float envelope = smoothEnvelope;
        float lowest = smoothMinDb;
        for (int i = 0; i < count; ++i)
        {
            gainsBefore[i] = smoothGain;
            // A NaN or an overflowing square must not leave the envelope stuck.
            const float input = std::isnan (meanSquares[i]) ? 0.0f : std::min (meanSquares[i], largestMeanSquare);
            envelope += detectorCoefficient * (input - envelope);
            if (++smoothCounter == samplesPerStep)
            {
                smoothCounter = 0;
                smoothEnvelope = envelope;
                step (smooth, effectiveTargetDb);
            }
            lowest = std::min (lowest, smoothGainDb);
        }
        smoothEnvelope = envelope;
        smoothMinDb = lowest;
    }

    // The history period restarts: its deepest reduction starts again at 0 dB.
    void startPeriod() noexcept { smoothMinDb = 0.0f; }

    float gainDb() const noexcept { return smoothGainDb; }
    float periodMinDb() const noexcept { return smoothMinDb; }
    float activity() const noexcept { return smoothActivity; }

private:
    static constexpr float onThreshold = 0.001f;
    static constexpr float largestMeanSquare = 1.0e30f;   // +300 dB
    static constexpr int samplesPerStep = 4;

    void step (float smooth, float effectiveTargetDb) noexcept;

    KneeStart kneeStart;

    float smoothEnvelope = 0.0f;
    float smoothActivity = 0.0f;
    float smoothGainDb = 0.0f;
    float smoothGain = 1.0f;
    int smoothCounter = 0;
    float smoothMinDb = 0.0f;

    float detectorCoefficient = 0.0f;
    float attackCoefficient = 0.0f;
    float activityCoefficient = 0.0f;
    float sampleRate = 48000.0f;
};
