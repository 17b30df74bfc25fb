#include "processor/PeakCatcher.h"
#include "processor/Filters.h"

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

void PeakCatcher::setKneeStart (float pivotDb) noexcept
{
    // the knee starts knee/2 under the threshold; a hair lower so rounding never decides
    kneeStartPivotDb = pivotDb;
    kneeStart = 0.999f * std::pow (10.0f, (pivotDb + thresholdAbovePivotDb - 0.5f * kneeDb) / 10.0f);
}

float PeakCatcher::targetGainDb (float grab, float pivotDb) const noexcept
{
    const float levelDb = 10.0f * std::log10 (peakCatcherEnvelope + 1e-12f);
    const float over = levelDb - (pivotDb + thresholdAbovePivotDb);
    return grab * softKneeGainDb (over, ratio, kneeDb);
}

float PeakCatcher::followTarget (float target) noexcept
{
    peakCatcherActivity += activityCoefficient * ((target < hardWorkDb ? 1.0f : 0.0f) - peakCatcherActivity);

    const float coefficient = peakCatcherGainDb > target
                                ? attackCoefficient
                                : onePoleCoefficient (0.08 + 0.22 * peakCatcherActivity, sampleRate);
    peakCatcherGainDb += coefficient * (target - peakCatcherGainDb);
    peakCatcherMinDb = std::min (peakCatcherMinDb, peakCatcherGainDb);

    // A gain change that has not moved needs no new power.
    if (peakCatcherGainDb != gainForDb)
    {
        gainForDb = peakCatcherGainDb;
        gain = std::pow (10.0f, peakCatcherGainDb / 20.0f);
    }
    return gain;
}
