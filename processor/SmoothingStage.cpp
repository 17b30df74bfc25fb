#include "processor/SmoothingStage.h"
#include "processor/Filters.h"
#include "processor/SoftKnee.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float onThreshold = 0.001f;
constexpr float thresholdBelowTargetDb = 0.5f;
constexpr float ratio = 3.5f;
constexpr float kneeDb = 12.0f;
constexpr float hardWorkDb = -1.0f;
constexpr float largestMeanSquare = 1.0e30f;   // +300 dB
constexpr int samplesPerStep = 4;
constexpr float stepSamples = (float) samplesPerStep;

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

void SmoothingStage::process (float meanSquare, float smooth, float effectiveTargetDb) noexcept
{
    // Off: unity at once; envelope, step count and activity wait where they are.
    if (! (smooth > onThreshold))
    {
        smoothGainDb = 0.0f;
        smoothGain = 1.0f;
    }
    else
    {
        // A NaN or an overflowing square must not leave the envelope stuck.
        const float input = std::isnan (meanSquare) ? 0.0f : std::min (meanSquare, largestMeanSquare);
        smoothEnvelope += detectorCoefficient * (input - smoothEnvelope);
        if (++smoothCounter == samplesPerStep)
        {
            smoothCounter = 0;
            step (smooth, effectiveTargetDb);
        }
    }
    smoothMinDb = std::min (smoothMinDb, smoothGainDb);
}

float SmoothingStage::kneeStartMeanSquare (float effectiveTargetDb) noexcept
{
    if (effectiveTargetDb != kneeStartTargetDb)
    {
        // the knee starts knee/2 under the threshold; a hair lower so rounding never decides
        kneeStartTargetDb = effectiveTargetDb;
        kneeStart = 0.999f * std::pow (10.0f, (effectiveTargetDb - thresholdBelowTargetDb - 0.5f * kneeDb) / 10.0f);
    }
    return kneeStart;
}

void SmoothingStage::step (float smooth, float effectiveTargetDb) noexcept
{
    // Settled at 0 dB and clearly under the knee: the gain stays exactly 0 dB.
    if (smoothGainDb == 0.0f && smoothEnvelope + 1e-12f < kneeStartMeanSquare (effectiveTargetDb))
    {
        smoothActivity -= activityCoefficient * smoothActivity;
        smoothGain = 1.0f;
        return;
    }

    const float levelDb = 10.0f * std::log10 (smoothEnvelope + 1e-12f);
    const float over = levelDb - (effectiveTargetDb - thresholdBelowTargetDb);
    const float target = smooth * softKneeGainDb (over, ratio, kneeDb);

    smoothActivity += activityCoefficient * ((target < hardWorkDb ? 1.0f : 0.0f) - smoothActivity);

    const float coefficient = smoothGainDb > target
                                ? attackCoefficient
                                : stepCoefficient (0.05f + 0.25f * smoothActivity, sampleRate);
    smoothGainDb += coefficient * (target - smoothGainDb);
    smoothGain = std::pow (10.0f, smoothGainDb / 20.0f);
}
