#pragma once

#include "processor/MovingAverage.h"
#include "processor/SlidingMinimum.h"

#include <algorithm>

// The limiter's ceiling in dB for an effective target and the `peaks` amount: it follows the target
// and comes down as the amount grows, never above -0.5 dB.
float limiterCeilingDb (float effectiveTargetDb, float peaks) noexcept;

// Look-ahead output limiter. The engine delays each channel by the window minus one sample; the gain
// for the sample leaving that line is the moving average, over the window, of a gain that never
// exceeds the smallest need of the window ending at its own sample, so the delayed sample stays
// under the ceiling that was in force when it entered the line.
class OutputLimiter
{
public:
    // Sizes the queue and the average for the largest (normal-mode) window and sets the release.
    void prepare (double sampleRate, int normalModeWindow);

    // Prepares queue and average again for a window no larger than the prepared one, without
    // allocating; does nothing before the first prepare.
    void setWindow (int window);

    // Empties the queue, fills the average with unity gain and sets the gain back to 1.
    // The warning hold runs on.
    void reset();

    // Start of a call: the switch and the ceiling for this call's `peaks`.
    void beginCall (float peaks, float effectiveTargetDb) noexcept;

    // After a control tick: the ceiling from the new effective target and the call's `peaks`.
    void updateCeiling (float effectiveTargetDb) noexcept;

    // One sample: `limiterPeak` is the largest magnitude over the channels of the sample just written
    // into the limiter lines. Returns the gain for the sample leaving the lines.
    float process (float limiterPeak) noexcept
    {
        Run run (*this);
        return run.process (limiterPeak);
    }

    // The limiter over a run of samples, its state in registers; stored back when the run ends.
    // Nothing else may use the limiter meanwhile.
    class Run
    {
    public:
        explicit Run (OutputLimiter& limiter) noexcept
            : owner (limiter), minimum (limiter.slidingMinimum), average (limiter.movingAverage),
              on (limiter.on), ceiling (limiter.ceiling), release (limiter.limiterRelease),
              gain (limiter.limiterGain), lowest (limiter.limiterMinGain)
        {
        }

        ~Run()
        {
            owner.limiterGain = gain;
            owner.limiterMinGain = lowest;
        }

        float process (float limiterPeak) noexcept
        {
            const float need = (on && limiterPeak > ceiling) ? ceiling / limiterPeak : 1.0f;
            const float windowMinimum = minimum.push (need);

            // Attack at once so the gain is already down when the peak leaves the line; release over 80 ms.
            if (on && gain > windowMinimum)
                gain = windowMinimum;
            else
                gain += release * ((on ? windowMinimum : 1.0f) - gain);

            const float smoothed = (float) average.push (gain);
            lowest = std::min (lowest, smoothed);
            return smoothed;
        }

        Run (const Run&) = delete;
        Run& operator= (const Run&) = delete;

    private:
        OutputLimiter& owner;
        SlidingMinimum::Run minimum;
        MovingAverage::Run average;
        const bool on;
        const float ceiling, release;
        float gain, lowest;
    };

    // After the last sample of a call of `numSamples`: the too-hot warning and its 1.5 s hold.
    void endCall (int numSamples, float effectiveTargetDb) noexcept;

    // The history period restarts: its lowest gain starts again at 1.
    void startPeriod() noexcept { limiterMinGain = 1.0f; }

    float reductionDb() const noexcept { return gainToReductionDb (limiterGain); }
    float periodReductionDb() const noexcept { return gainToReductionDb (limiterMinGain); }
    bool isTooHot() const noexcept { return tooHotHold > 0.0f; }

    bool isOn() const noexcept { return on; }
    float getCeiling() const noexcept { return ceiling; }
    float getGain() const noexcept { return limiterGain; }
    int getWindow() const noexcept { return slidingMinimum.getWindow(); }

    static float gainToReductionDb (float gain) noexcept;

private:
    SlidingMinimum slidingMinimum;
    MovingAverage movingAverage;
    float limiterGain = 1.0f;
    float limiterRelease = 0.0f;
    float limiterMinGain = 1.0f;
    float tooHotHold = 0.0f;

    double sampleRate = 48000.0;
    bool on = false;
    float peaksAmount = 0.0f;
    float ceiling = 1.0f;
};
