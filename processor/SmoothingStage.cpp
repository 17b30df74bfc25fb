#include "processor/SmoothingStage.h"
#include "processor/Filters.h"
#include "processor/SoftKnee.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float thresholdBelowTargetDb = 0.5f;
constexpr float ratio = 3.5f;
constexpr float kneeDb = 12.0f;
constexpr float hardWorkDb = -1.0f;
constexpr float stepSamples = 4.0f;   // samples per gain step

// One-pole coefficient of a time constant for a step every 4 samples.
float stepCoefficient (float seconds, float sampleRate) noexcept
{
    return 1.0f - std::exp (-stepSamples / (seconds * sampleRate));
}
}

void SmoothingStage::prepare (double newSampleRate) noexcept
{
    sampleRate = (float) newSampleRate;
    detectorCoefficient = onePoleCoefficient (0.001, newSampleRate);
    attackCoefficient = stepCoefficient (0.002f, sampleRate);
    activityCoefficient = stepCoefficient (2.0f, sampleRate);
}

void SmoothingStage::reset() noexcept
{
    smoothEnvelope = 0.0f;
    smoothActivity = 0.0f;
    smoothGainDb = 0.0f;
    smoothGain = 1.0f;
    smoothCounter = 0;
    smoothMinDb = 0.0f;
}

void SmoothingStage::step (float smooth, float effectiveTargetDb) noexcept
{
    // Clearly under the knee the target is exactly 0 dB, so the logarithm would only confirm it;
    // once the gain has settled there, the release time and the power would too.
    const float thresholdDb = effectiveTargetDb - thresholdBelowTargetDb;
    const bool underKnee = smoothEnvelope + 1e-12f < kneeStart.meanSquare (thresholdDb, kneeDb);
    if (underKnee && smoothGainDb == 0.0f)
    {
        smoothActivity -= activityCoefficient * smoothActivity;
        smoothGain = 1.0f;
        return;
    }

    float target = 0.0f;
    if (! underKnee)
    {
        const float levelDb = 10.0f * std::log10 (smoothEnvelope + 1e-12f);
        const float over = levelDb - thresholdDb;
        target = smooth * softKneeGainDb (over, ratio, kneeDb);
    }

    smoothActivity += activityCoefficient * ((target < hardWorkDb ? 1.0f : 0.0f) - smoothActivity);

    const float coefficient = smoothGainDb > target
                                ? attackCoefficient
                                : stepCoefficient (0.05f + 0.25f * smoothActivity, sampleRate);
    smoothGainDb += coefficient * (target - smoothGainDb);
    smoothGain = std::pow (10.0f, smoothGainDb / 20.0f);
}
