#pragma once

#include "processor/SoftKnee.h"

#include <algorithm>
#include <cmath>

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
        // Off (no amount, or no singer level to measure against): nothing changes, and switching on
        // again starts from 0 dB with the envelope and activity as they were.
        if (! (grab > onThreshold && learned))
        {
            peakCatcherGainDb = 0.0f;
            peakCatcherMinDb = std::min (peakCatcherMinDb, peakCatcherGainDb);
            return 1.0f;
        }

        // A NaN or an overflowing square from the host must not leave the envelope stuck.
        const float input = std::isnan (meanSquare) ? 0.0f : std::min (meanSquare, largestMeanSquare);
        peakCatcherEnvelope += detectorCoefficient * (input - peakCatcherEnvelope);

        // Clearly under the knee the target is exactly 0 dB: the logarithm would only confirm it,
        // and once the gain has settled there the release time and the power would too.
        const bool underKnee = peakCatcherEnvelope + 1e-12f < kneeStartMeanSquare (pivotDb);
        if (underKnee && peakCatcherGainDb == 0.0f)
        {
            peakCatcherActivity -= activityCoefficient * peakCatcherActivity;
            peakCatcherMinDb = std::min (peakCatcherMinDb, peakCatcherGainDb);
            return 1.0f;
        }
        return followTarget (underKnee ? 0.0f : targetGainDb (grab, pivotDb));
    }

    // The history period restarts: its deepest reduction starts again at 0 dB.
    void startPeriod() noexcept { peakCatcherMinDb = 0.0f; }

    float gainDb() const noexcept { return peakCatcherGainDb; }
    float periodMinDb() const noexcept { return peakCatcherMinDb; }
    float activity() const noexcept { return peakCatcherActivity; }

private:
    static constexpr float onThreshold = 0.001f;
    static constexpr float thresholdAbovePivotDb = 7.5f;
    static constexpr float ratio = 3.0f;
    static constexpr float kneeDb = 12.0f;
    static constexpr float hardWorkDb = -1.0f;
    static constexpr float largestMeanSquare = 1.0e30f;   // +300 dB

    float kneeStartMeanSquare (float pivotDb) noexcept
    {
        if (pivotDb != kneeStartPivotDb)
            setKneeStart (pivotDb);
        return kneeStart;
    }

    void setKneeStart (float pivotDb) noexcept;
    float targetGainDb (float grab, float pivotDb) const noexcept;
    float followTarget (float target) noexcept;

    // The envelope under which the knee is not reached for the last pivot seen.
    float kneeStartPivotDb = 1.0e9f;
    float kneeStart = 0.0f;

    // The last linear gain and the gain change it was computed from.
    float gainForDb = 0.0f;
    float gain = 1.0f;

    float peakCatcherEnvelope = 0.0f;
    float peakCatcherActivity = 0.0f;
    float peakCatcherGainDb = 0.0f;
    float peakCatcherMinDb = 0.0f;

    float detectorCoefficient = 0.0f;
    float attackCoefficient = 0.0f;
    float activityCoefficient = 0.0f;
    double sampleRate = 48000.0;
};
