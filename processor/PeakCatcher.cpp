#include "processor/PeakCatcher.h"
#include "processor/Filters.h"
#include "processor/SoftKnee.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float onThreshold = 0.001f;
constexpr float thresholdAbovePivotDb = 7.5f;
constexpr float ratio = 3.0f;
constexpr float kneeDb = 12.0f;
constexpr float hardWorkDb = -1.0f;
constexpr float largestMeanSquare = 1.0e30f;   // +300 dB
}

void PeakCatcher::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    detectorCoefficient = onePoleCoefficient (0.0005, sampleRate);
    attackCoefficient = onePoleCoefficient (0.00025, sampleRate);
    activityCoefficient = onePoleCoefficient (8.0, sampleRate);
}

void PeakCatcher::reset() noexcept
{
    peakCatcherEnvelope = 0.0f;
    peakCatcherActivity = 0.0f;
    peakCatcherGainDb = 0.0f;
    peakCatcherMinDb = 0.0f;
}

float PeakCatcher::kneeStartMeanSquare (float pivotDb) noexcept
{
    if (pivotDb != kneeStartPivotDb)
    {
        // the knee starts knee/2 under the threshold; a hair lower so rounding never decides
        kneeStartPivotDb = pivotDb;
        kneeStart = 0.999f * std::pow (10.0f, (pivotDb + thresholdAbovePivotDb - 0.5f * kneeDb) / 10.0f);
    }
    return kneeStart;
}

float PeakCatcher::process (float meanSquare, float grab, bool learned, float pivotDb) noexcept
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

    // Settled at 0 dB and clearly under the knee: the gain stays exactly 0 dB, so the logarithm,
    // release time and power below would only confirm it.
    if (peakCatcherGainDb == 0.0f && peakCatcherEnvelope + 1e-12f < kneeStartMeanSquare (pivotDb))
    {
        peakCatcherActivity -= activityCoefficient * peakCatcherActivity;
        peakCatcherMinDb = std::min (peakCatcherMinDb, peakCatcherGainDb);
        return 1.0f;
    }

    const float levelDb = 10.0f * std::log10 (peakCatcherEnvelope + 1e-12f);
    const float over = levelDb - (pivotDb + thresholdAbovePivotDb);
    const float target = grab * softKneeGainDb (over, ratio, kneeDb);

    peakCatcherActivity += activityCoefficient * ((target < hardWorkDb ? 1.0f : 0.0f) - peakCatcherActivity);

    const float coefficient = peakCatcherGainDb > target
                                ? attackCoefficient
                                : onePoleCoefficient (0.08 + 0.22 * peakCatcherActivity, sampleRate);
    peakCatcherGainDb += coefficient * (target - peakCatcherGainDb);

    peakCatcherMinDb = std::min (peakCatcherMinDb, peakCatcherGainDb);
    return std::pow (10.0f, peakCatcherGainDb / 20.0f);
}
