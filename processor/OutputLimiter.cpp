/*
 * Computes the limiter's ceiling from the effective target and the peaks amount, and does the
 * per-call setup and bookkeeping around the per-sample Run declared in the header. A call goes
 * through beginCall, then updateCeiling after any control tick, then the samples, then endCall,
 * which keeps the too-hot warning alive for 1.5 s.
 */
#include "processor/OutputLimiter.h"
#include "processor/Filters.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float onThreshold = 0.001f;
constexpr float ceilingCapDb = -0.5f;
constexpr float hotGain = 0.89f;
constexpr float warningHoldSeconds = 1.5f;
constexpr float reductionFloorDb = -60.0f;

float requestedCeilingDb (float effectiveTargetDb, float peaks) noexcept
{
    // Example: a target of -18 dB with peaks 0.3 asks for -18 + 20 - 4.2 = -2.2 dB. A target of
    // -10 with peaks 0 asks for +10 dB, which the -0.5 dB cap then holds down.
    return effectiveTargetDb + 20.0f - 14.0f * peaks;
}
}

float limiterCeilingDb (float effectiveTargetDb, float peaks) noexcept
{
    return std::min (requestedCeilingDb (effectiveTargetDb, peaks), ceilingCapDb);
}

float OutputLimiter::gainToReductionDb (float gain) noexcept
{
    // Zero or negative gain has no logarithm, and anything below 0.001 (-60 dB) is clamped to the
    // same floor.
    if (gain <= 0.0f)
        return reductionFloorDb;
    return std::max (20.0f * std::log10 (gain), reductionFloorDb);
}

void OutputLimiter::prepare (double newSampleRate, int normalModeWindow)
{
    sampleRate = newSampleRate;
    limiterRelease = onePoleCoefficient (0.08, sampleRate);
    slidingMinimum.prepare (normalModeWindow);
    movingAverage.prepare (normalModeWindow, 1.0);
}

void OutputLimiter::setWindow (int window)
{
    if (! slidingMinimum.hasStorage())
        return;
    slidingMinimum.prepare (window);
    movingAverage.prepare (window, 1.0);
}

void OutputLimiter::reset()
{
    slidingMinimum.clear();
    // Refilled with 1.0 so that the first smoothed gains after a reset are unity rather than a
    // blend with the old window.
    movingAverage.prepare (slidingMinimum.getWindow(), 1.0);
    limiterGain = 1.0f;
    limiterMinGain = 1.0f;
}

void OutputLimiter::beginCall (float peaks, float effectiveTargetDb) noexcept
{
    // Peaks of 0.001 or less switch the limiter off, and process then lets the gain release back
    // toward 1.
    on = peaks > onThreshold;
    peaksAmount = peaks;
    updateCeiling (effectiveTargetDb);
}

void OutputLimiter::updateCeiling (float effectiveTargetDb) noexcept
{
    ceiling = std::pow (10.0f, limiterCeilingDb (effectiveTargetDb, peaksAmount) / 20.0f);
}

void OutputLimiter::endCall (int numSamples, float effectiveTargetDb) noexcept
{
    // Working hard while the ceiling sits at its cap: the target asks for more than the limiter allows.
    const bool hot = on && requestedCeilingDb (effectiveTargetDb, peaksAmount) > ceilingCapDb;
    // 0.89 is about -1 dB of gain. Otherwise the hold counts down by the call's duration and stops
    // at zero: for example, 480 samples at 48 kHz take 0.01 s off it.
    if (hot && limiterGain < hotGain)
        tooHotHold = warningHoldSeconds;
    else
        tooHotHold = std::max (tooHotHold - (float) (numSamples / sampleRate), 0.0f);
}
