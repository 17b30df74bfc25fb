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

void PeakCatcher::processRun (const float* meanSquares, float* gains, int count, float grab, bool learned, float pivotDb) noexcept
{
    // Off (no amount, or no singer level to measure against): nothing changes, and switching on
    // again starts from 0 dB with the envelope and activity as they were.
    if (! (grab > onThreshold && learned))
    {
        peakCatcherGainDb = 0.0f;
        peakCatcherMinDb = std::min (peakCatcherMinDb, peakCatcherGainDb);
        std::fill (gains, gains + count, 1.0f);
        return;
    }

    for (int done = 0; done < count; done += stepSamples)
        processStep (meanSquares + done, gains + done, std::min (stepSamples, count - done), grab, pivotDb);
}

// The envelope, the logarithms, the gain and the powers each go over all the samples before the
// next, so the calls of different samples overlap instead of waiting on each other. (Under the knee
// the target is 0, and there the activity's step toward 0 is the same number whichever way it is
// written.)
void PeakCatcher::processStep (const float* meanSquares, float* gains, int count, float grab, float pivotDb) noexcept
{
    const float threshold = pivotDb + thresholdAbovePivotDb;
    const float kneeStartEnvelope = kneeStart.meanSquare (threshold, kneeDb);

    // Clearly under the knee the target is exactly 0 dB: the logarithm would only confirm it.
    float envelope = peakCatcherEnvelope;
    bool underKnee[stepSamples];
    float target[stepSamples];
    bool allUnderKnee = true;
    for (int i = 0; i < count; ++i)
    {
        // A NaN or an overflowing square from the host must not leave the envelope stuck.
        const float input = std::isnan (meanSquares[i]) ? 0.0f : std::min (meanSquares[i], largestMeanSquare);
        envelope += detectorCoefficient * (input - envelope);
        underKnee[i] = envelope + 1e-12f < kneeStartEnvelope;
        allUnderKnee = allUnderKnee && underKnee[i];
        target[i] = envelope;
    }
    peakCatcherEnvelope = envelope;
    for (int i = 0; i < count; ++i)
        target[i] = underKnee[i] ? 0.0f : grab * softKneeGainDb (10.0f * std::log10 (target[i] + 1e-12f) - threshold, ratio, kneeDb);

    // Settled at 0 dB under the knee the gain stays exactly 0 dB, and its release time and power
    // would only confirm it.
    float activity = peakCatcherActivity;
    float gainDb = peakCatcherGainDb;
    if (allUnderKnee && gainDb == 0.0f)
    {
        for (int i = 0; i < count; ++i)
            activity -= activityCoefficient * activity;
        peakCatcherActivity = activity;
        peakCatcherMinDb = std::min (peakCatcherMinDb, gainDb);
        std::fill (gains, gains + count, 1.0f);
        return;
    }

    bool settled[stepSamples];
    float gainsDb[stepSamples];
    float minDb = peakCatcherMinDb;
    for (int i = 0; i < count; ++i)
    {
        activity += activityCoefficient * ((target[i] < hardWorkDb ? 1.0f : 0.0f) - activity);
        // the release time is taken for every sample, so that it does not wait on the gain
        const float release = onePoleCoefficient (0.08 + 0.22 * activity, sampleRate);
        settled[i] = underKnee[i] && gainDb == 0.0f;
        if (! settled[i])
            gainDb += (gainDb > target[i] ? attackCoefficient : release) * (target[i] - gainDb);
        minDb = std::min (minDb, gainDb);
        gainsDb[i] = gainDb;
    }
    peakCatcherActivity = activity;
    peakCatcherGainDb = gainDb;
    peakCatcherMinDb = minDb;

    // A gain change that has not moved needs no new power.
    for (int i = 0; i < count; ++i)
    {
        if (settled[i])
        {
            gains[i] = 1.0f;
            continue;
        }
        if (gainsDb[i] != lastGainDb)
        {
            lastGainDb = gainsDb[i];
            lastGain = std::pow (10.0f, gainsDb[i] / 20.0f);
        }
        gains[i] = lastGain;
    }
}
