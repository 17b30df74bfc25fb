#pragma once

#include "processor/SoftKnee.h"

// Fast compressor on the incoming vocal, before anything measures it: peaks above the learned
// singer level plus 7.5 dB are pulled down through a 12 dB soft knee at 3:1, scaled by the `grab`
// amount. The release lengthens from 80 ms to 300 ms with the share of time the stage works hard.
class PeakCatcher
{
public:
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;

    // One sample. `meanSquare` is the mean over the channels of the squared incoming samples;
    // `pivotDb` is read only when `learned`. Returns the linear gain for every channel's sample,
    // exactly 1 while the stage is off.
    float process (float meanSquare, float grab, bool learned, float pivotDb) noexcept
    {
        float gain;
        processRun (&meanSquare, &gain, 1, grab, learned, pivotDb);
        return gain;
    }

    // `count` samples one after the other, as process() takes them: gains[i] for meanSquares[i].
    void processRun (const float* meanSquares, float* gains, int count, float grab, bool learned, float pivotDb) noexcept;

    // The history period restarts: its deepest reduction starts again at 0 dB.
    void startPeriod() noexcept { peakCatcherMinDb = 0.0f; }

    float gainDb() const noexcept { return peakCatcherGainDb; }
    float periodMinDb() const noexcept { return peakCatcherMinDb; }
    float activity() const noexcept { return peakCatcherActivity; }

private:
    static constexpr int stepSamples = 16;   // samples taken per pass of processRun

    void processStep (const float* meanSquares, float* gains, int count, float grab, float pivotDb) noexcept;

    KneeStart kneeStart;

    // The last linear gain and the gain change it was computed from.
    float lastGainDb = 0.0f;
    float lastGain = 1.0f;

    float peakCatcherEnvelope = 0.0f;
    float peakCatcherActivity = 0.0f;
    float peakCatcherGainDb = 0.0f;
    float peakCatcherMinDb = 0.0f;

    float detectorCoefficient = 0.0f;
    float attackCoefficient = 0.0f;
    float activityCoefficient = 0.0f;
    double sampleRate = 48000.0;
};
