#include "processor/Filters.h"
#include "processor/OutputLimiter.h"
#include "tests/support/AllocationGuard.h"
#include "tests/support/SameBits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
struct Window { double rate; int normal; int low; };
// The limiter window (look-ahead + 1) at each rate, normal and low-latency mode.
const Window windows[] = { { 44100.0, 177, 45 }, { 48000.0, 193, 49 }, { 96000.0, 385, 97 } };

float dbToGain (float db) { return std::pow (10.0f, db / 20.0f); }

// The limiter with the engine's stereo limiter lines: each sample is stored, and the one stored
// window - 1 samples before it leaves, multiplied by the limiter's gain.
struct LimiterRig
{
    OutputLimiter limiter;
    std::vector<float> lines[2];
    std::vector<float> entryCeilings;   // ceiling in force when each sample entered the lines
    int position = 0;
    int window = 1;
    float lastGain = 1.0f;              // gain the limiter gave the last sample

    void prepare (double rate, int normalWindow, int modeWindow)
    {
        limiter.prepare (rate, normalWindow);
        limiter.setWindow (modeWindow);
        limiter.reset();
        window = modeWindow;
        for (auto& line : lines)
            line.assign ((size_t) normalWindow + 8, 0.0f);
        entryCeilings.assign ((size_t) normalWindow + 8, 1.0f);
        position = 0;
    }

    // Returns the limited outputs and the ceiling that was in force when they entered.
    float step (float left, float right, float& outLeft, float& outRight)
    {
        const int size = (int) lines[0].size();
        lines[0][(size_t) position] = left;
        lines[1][(size_t) position] = right;
        entryCeilings[(size_t) position] = limiter.getCeiling();
        if (++position == size)
            position = 0;

        const float gain = lastGain = limiter.process (std::max (std::abs (left), std::abs (right)));

        int leaving = position - window;
        if (leaving < 0)
            leaving += size;
        outLeft = gain * lines[0][(size_t) leaving];
        outRight = gain * lines[1][(size_t) leaving];
        return entryCeilings[(size_t) leaving];
    }

    // One call of `n` samples of a steady (DC) input; returns the last output.
    float runSteady (int n, float level, float peaks, float targetDb)
    {
        limiter.beginCall (peaks, targetDb);
        float left = 0.0f, right = 0.0f;
        for (int i = 0; i < n; ++i)
            step (level, level, left, right);
        limiter.endCall (n, targetDb);
        return left;
    }
};

// The limiter as its steps read, one sample at a time: the minimum taken afresh over the whole
// window, the average's running sum with its exact re-summation, the line a plain record of the input.
struct PlainLimiter
{
    double fs;
    float release;
    int window = 1;
    std::deque<float> needs;                 // this sample's need and the window - 1 before it
    std::vector<double> buffer;
    double sum = 0.0;
    int position = 0, pushesSinceResum = 0;
    float gain = 1.0f, minGain = 1.0f, hold = 0.0f, peaks = 0.0f, ceiling = 1.0f;
    bool on = false;
    std::vector<float> lines[2];             // every sample that entered

    PlainLimiter (double sampleRate, int lookAhead) : fs (sampleRate), release (onePoleCoefficient (0.08, sampleRate))
    {
        prepareWindow (lookAhead + 1);
    }

    static float ceilingFor (float effTarget, float amount)
    {
        return std::pow (10.0f, std::min (effTarget + 20.0f - 14.0f * amount, -0.5f) / 20.0f);
    }

    static float reductionDb (float linear)
    {
        return linear <= 0.0f ? -60.0f : std::max (20.0f * std::log10 (linear), -60.0f);
    }

    void prepareWindow (int length)
    {
        window = std::max (1, length);
        needs.clear();
        buffer.assign ((size_t) window, 1.0);
        sum = window * 1.0;
        position = 0;
        pushesSinceResum = 0;
    }

    void reset()
    {
        prepareWindow (window);
        gain = 1.0f;
        minGain = 1.0f;
    }

    void beginCall (float amount, float effTarget)
    {
        on = amount > 0.001f;
        peaks = amount;
        ceiling = ceilingFor (effTarget, peaks);
    }

    // Takes one stereo sample; returns the gain a and the limited samples that leave the line.
    float process (float left, float right, float& outLeft, float& outRight)
    {
        lines[0].push_back (left);
        lines[1].push_back (right);
        const float p = std::max (std::abs (left), std::abs (right));
        const float need = on && p > ceiling ? ceiling / p : 1.0f;                              // 1
        needs.push_back (need);
        if ((int) needs.size() > window)
            needs.pop_front();
        const float m = *std::min_element (needs.begin(), needs.end());                        // 2
        if (on)                                                                                 // 3
            gain = gain > m ? m : gain + release * (m - gain);
        else
            gain += release * (1.0f - gain);
        sum += gain - buffer[(size_t) position];                                                // 4
        buffer[(size_t) position] = gain;
        if (++position == window)
            position = 0;
        if (++pushesSinceResum == 4096)
        {
            pushesSinceResum = 0;
            sum = 0.0;
            for (double v : buffer)
                sum += v;
        }
        const float a = (float) (sum / window);
        minGain = std::min (minGain, a);                                                        // 5

        // The sample written L = window - 1 samples before this one leaves the line.
        const long leaving = (long) lines[0].size() - window;
        outLeft = leaving < 0 ? 0.0f : a * lines[0][(size_t) leaving];
        outRight = leaving < 0 ? 0.0f : a * lines[1][(size_t) leaving];
        return a;
    }

    void endCall (int n, float effTarget)
    {
        const bool hot = on && effTarget + 20.0f - 14.0f * peaks > -0.5f;
        hold = hot && gain < 0.89f ? 1.5f : std::max (hold - (float) (n / fs), 0.0f);
    }
};

enum class Signal { silence, steady, noise, clicks };
enum class Before { nothing, reset, switchMode };

// A stretch of programme at overDb against the ceiling of its target and amount; the target moves
// at random by up to wobbleDb at every control tick (16 samples).
struct Stretch { const char* what; Before before; double seconds; Signal signal; float overDb; float peaks; float targetDb; float wobbleDb; };

const Stretch programme[] = {
    { "off, loud noise", Before::nothing, 0.05, Signal::noise, 10.0f, 0.0f, -18.0f, 0.0f },
    { "off at 0.001, loud noise", Before::nothing, 0.05, Signal::noise, 10.0f, 0.001f, -18.0f, 0.0f },
    { "just on, loud noise", Before::nothing, 0.05, Signal::noise, 10.0f, 0.0011f, -18.0f, 0.0f },
    { "released by silence", Before::nothing, 0.3, Signal::silence, 0.0f, 0.3f, -18.0f, 0.0f },
    { "steady just under the ceiling", Before::nothing, 0.05, Signal::steady, -0.0001f, 0.3f, -18.0f, 0.0f },
    { "steady at the ceiling", Before::nothing, 0.05, Signal::steady, 0.0f, 0.3f, -18.0f, 0.0f },
    { "steady just over the ceiling", Before::nothing, 0.05, Signal::steady, 0.0001f, 0.3f, -18.0f, 0.0f },
    { "steady 6 dB over", Before::nothing, 0.2, Signal::steady, 6.0f, 0.3f, -18.0f, 0.0f },
    { "clicks after silence", Before::nothing, 0.3, Signal::clicks, 12.0f, 0.3f, -18.0f, 0.0f },
    { "noise about the moving ceiling", Before::nothing, 0.5, Signal::noise, 2.0f, 0.5f, -20.0f, 1.0f },
    { "switched off mid-reduction", Before::nothing, 0.2, Signal::noise, 6.0f, 0.0f, -18.0f, 0.0f },
    { "on again", Before::nothing, 0.1, Signal::noise, 6.0f, 1.0f, -18.0f, 0.0f },
    { "hot at the cap", Before::nothing, 0.2, Signal::steady, 3.0f, 0.5f, -10.0f, 0.0f },
    { "at the cap, gain over 0.89", Before::nothing, 0.1, Signal::steady, 0.5f, 0.5f, -10.0f, 0.0f },
    { "hot again", Before::nothing, 0.1, Signal::steady, 3.0f, 0.5f, -10.0f, 0.0f },
    { "hard, ceiling under the cap: the warning runs out", Before::nothing, 1.7, Signal::noise, 6.0f, 0.5f, -30.0f, 0.5f },
    { "clicks 80 dB over", Before::nothing, 0.2, Signal::clicks, 80.0f, 0.3f, -18.0f, 0.0f },
    { "latency switch, then clicks", Before::switchMode, 0.3, Signal::clicks, 12.0f, 0.3f, -18.0f, 0.0f },
    { "noise in the other mode", Before::nothing, 0.3, Signal::noise, 4.0f, 0.4f, -16.0f, 0.5f },
    { "switched back mid-reduction", Before::switchMode, 0.3, Signal::noise, 4.0f, 0.4f, -16.0f, 0.5f },
    { "reset mid-reduction", Before::reset, 0.3, Signal::noise, 4.0f, 0.4f, -16.0f, 0.5f },
};
}

TEST (SlidingMinimum, MatchesBruteForceOnRandomDataAfterReprepare)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> uniform (0.0f, 1.0f);
    std::uniform_int_distribution<int> coarse (0, 5);

    for (int window : { 0, 1, 2, 3, 7, 49, 193, 385 })
    {
        SlidingMinimum minimum;
        minimum.prepare (400);
        for (int i = 0; i < 1000; ++i)
            minimum.push (uniform (random) - 0.5f);   // older, lower values must not leak through

        minimum.prepare (window);
        const size_t span = (size_t) std::max (window, 1);
        std::deque<float> recent;
        for (int i = 0; i < 20000; ++i)
        {
            // Many ties from a coarse grid, some continuous values, long falling and rising runs.
            float value = (i / 500) % 3 == 0 ? (float) coarse (random) * 0.2f
                        : (i / 500) % 3 == 1 ? uniform (random)
                                             : 1.0f - (float) (i % 500) / 500.0f;
            recent.push_back (value);
            if (recent.size() > span)
                recent.pop_front();
            const float expected = *std::min_element (recent.begin(), recent.end());
            ASSERT_EQ (minimum.push (value), expected) << "window " << window << " push " << i;
        }

        minimum.clear();
        EXPECT_EQ (minimum.push (0.9f), 0.9f) << "cleared queue forgets what it held";
        EXPECT_EQ (minimum.getWindow(), std::max (window, 1));
    }
}

TEST (MovingAverage, MatchesBruteForceOnRandomDataAfterReprepare)
{
    std::mt19937 random (11);
    std::uniform_real_distribution<double> uniform (0.0, 1.0);

    for (int length : { 0, 1, 2, 3, 49, 193, 385 })
    {
        MovingAverage average;
        average.prepare (385, 0.25);
        for (int i = 0; i < 300; ++i)
            average.push (uniform (random));

        average.prepare (length, 1.0);
        const size_t span = (size_t) std::max (length, 1);
        std::deque<double> recent (span, 1.0);
        for (int i = 0; i < 10000; ++i)
        {
            const double value = uniform (random);
            recent.pop_front();
            recent.push_back (value);
            double exact = 0.0;
            for (double v : recent)
                exact += v;
            ASSERT_NEAR (average.push (value), exact / (double) span, 1e-12) << "length " << length << " push " << i;
        }
    }
}

// A huge value swallows the small ones in the running sum; after it has left, the sum is wrong
// until the exact re-summation at the 4096th push restores it.
TEST (MovingAverage, ExactResummationEvery4096PushesRemovesDrift)
{
    MovingAverage average;
    average.prepare (4, 1.0);
    average.push (1e17);
    double mean = 0.0;
    for (int i = 1; i < 4095; ++i)
        mean = average.push (1.0);
    EXPECT_NE (mean, 1.0) << "the fixture should make the running sum drift";
    EXPECT_EQ (average.push (1.0), 1.0);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ (average.push (1.0), 1.0);
}

TEST (OutputLimiter, CeilingFollowsTargetAndAmountUnderTheCap)
{
    struct Case { float targetDb; float peaks; float ceilingDb; };
    const Case cases[] = {
        { -18.0f, 0.3f, -2.2f }, { -18.0f, 0.0f, -0.5f }, { -18.0f, 1.0f, -12.0f },
        { -10.0f, 0.5f, -0.5f }, { -30.0f, 0.5f, -17.0f }, { -19.5f, 0.0f, -0.5f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (limiterCeilingDb (c.targetDb, c.peaks), c.ceilingDb, 1e-5f) << c.targetDb << " " << c.peaks;

    OutputLimiter limiter;
    limiter.prepare (48000.0, 193);
    limiter.beginCall (0.3f, -18.0f);
    EXPECT_TRUE (limiter.isOn());
    EXPECT_NEAR (limiter.getCeiling(), 0.776f, 5e-4f);
    limiter.updateCeiling (-30.0f);
    EXPECT_NEAR (limiter.getCeiling(), dbToGain (-14.2f), 1e-6f) << "a control tick keeps the call's amount";
    for (float off : { 0.0f, 0.001f })
    {
        limiter.beginCall (off, -18.0f);
        EXPECT_FALSE (limiter.isOn()) << off;
    }
}

// Random hot material with the ceiling moving at every control tick and the amount at every call:
// no output sample exceeds the ceiling that was in force when it entered the limiter line. The
// material switches between loud noise, clicks over silence and silences long enough for the gain
// to come back, so peaks also arrive while the gain is near unity.
TEST (OutputLimiter, DelayedOutputNeverExceedsItsCeiling)
{
    enum class Segment { noise, clicks, silence };
    for (const auto& w : windows)
    {
        for (bool low : { false, true })
        {
            LimiterRig rig;
            rig.prepare (w.rate, w.normal, low ? w.low : w.normal);
            std::mt19937 random (low ? 5u : 3u);
            std::uniform_real_distribution<float> uniform (0.0f, 1.0f);
            auto bipolar = [&] { return 2.0f * uniform (random) - 1.0f; };

            float targetDb = -18.0f;
            float worst = 0.0f;
            int peaksFromUnity = 0;
            long sampleCount = 0;
            Segment segment = Segment::silence;
            long segmentLeft = 0;
            float level = 1.0f;
            for (long call = 0; sampleCount < (long) (30 * w.rate); ++call)
            {
                const int n = 1 + (int) (uniform (random) * 511.0f);
                rig.limiter.beginCall (0.002f + uniform (random), targetDb);
                for (int i = 0; i < n; ++i, ++sampleCount)
                {
                    if (sampleCount % 16 == 0)
                    {
                        targetDb = std::clamp (targetDb + 4.0f * (uniform (random) - 0.5f), -40.0f, -4.0f);
                        rig.limiter.updateCeiling (targetDb);
                    }
                    if (--segmentLeft <= 0)
                    {
                        segment = (Segment) (int) (uniform (random) * 2.999f);
                        segmentLeft = (long) (w.rate * (0.01 + 0.8 * uniform (random)));
                        level = dbToGain (-40.0f + 50.0f * uniform (random));   // -40 .. +10 dBFS
                    }
                    float left = 0.0f, right = 0.0f;
                    if (segment == Segment::noise)
                    {
                        left = level * bipolar();
                        right = level * bipolar();
                    }
                    else if (segment == Segment::clicks && uniform (random) < 0.001f)
                    {
                        left = 4.0f * bipolar();
                    }

                    const bool nearUnity = rig.limiter.getGain() > 0.95f;
                    float outLeft, outRight;
                    const float entryCeiling = rig.step (left, right, outLeft, outRight);
                    if (nearUnity && rig.limiter.getGain() < 0.7f)
                        ++peaksFromUnity;
                    const float peak = std::max (std::abs (outLeft), std::abs (outRight));
                    worst = std::max (worst, peak / entryCeiling);
                }
                rig.limiter.endCall (n, targetDb);
            }
            EXPECT_LE (worst, 1.0f + 1e-6f) << w.rate << (low ? " low" : " normal");
            EXPECT_GT (worst, 0.99f) << "the material should drive the limiter to its ceiling";
            EXPECT_GE (peaksFromUnity, 5) << "the material should bring peaks while the gain is near 1";
        }
    }
}

// A full-scale click after silence: the gain falls from the moment the click enters the line,
// window - 1 samples before it leaves, and the click leaves at the ceiling.
TEST (OutputLimiter, ClickAfterSilenceIsCaughtAheadOfTime)
{
    for (const auto& w : windows)
    {
        for (bool low : { false, true })
        {
            const int window = low ? w.low : w.normal;
            LimiterRig rig;
            rig.prepare (w.rate, w.normal, window);
            rig.limiter.beginCall (0.3f, -18.0f);
            const float ceiling = rig.limiter.getCeiling();

            const int clickAt = 1000;
            std::vector<float> gains, outputs;
            for (int i = 0; i < clickAt + 2 * window; ++i)
            {
                float out, unused;
                rig.step (i == clickAt ? 1.0f : 0.0f, 0.0f, out, unused);
                outputs.push_back (out);
                gains.push_back (rig.lastGain);
            }
            const int leaves = clickAt + window - 1;
            EXPECT_EQ (gains[(size_t) clickAt - 1], 1.0f);
            EXPECT_LT (gains[(size_t) clickAt], 1.0f) << "the gain starts to fall as the click enters";
            EXPECT_NEAR (outputs[(size_t) leaves], ceiling, 1e-6f) << w.rate << " window " << window;
            EXPECT_LE (outputs[(size_t) leaves], ceiling * (1.0f + 1e-6f));
            outputs[(size_t) leaves] = 0.0f;
            EXPECT_EQ (*std::max_element (outputs.begin(), outputs.end()), 0.0f) << "nothing but the click comes out";
        }
    }
}

// Steady input a given amount over the ceiling: the gain settles at the inverse of that amount,
// reported in dB with a floor at -60.
TEST (OutputLimiter, ReductionOfSteadyInputIsReportedDownToMinus60)
{
    struct Case { float overDb; float reportedDb; };
    const Case cases[] = {
        { -10.0f, 0.0f }, { 0.0f, 0.0f }, { 6.0f, -6.0f }, { 20.0f, -20.0f },
        { 40.0f, -40.0f }, { 59.0f, -59.0f }, { 60.0f, -60.0f }, { 70.0f, -60.0f }, { 200.0f, -60.0f },
    };
    for (const auto& c : cases)
    {
        LimiterRig rig;
        rig.prepare (48000.0, 193, 193);
        rig.limiter.beginCall (0.3f, -18.0f);
        const float level = rig.limiter.getCeiling() * std::pow (10.0f, c.overDb / 20.0f);
        const float out = rig.runSteady (4800, level, 0.3f, -18.0f);
        EXPECT_NEAR (rig.limiter.reductionDb(), c.reportedDb, 1e-3f) << "over " << c.overDb;
        EXPECT_NEAR (rig.limiter.periodReductionDb(), c.reportedDb, 1e-3f) << "over " << c.overDb;
        if (c.overDb <= 0.0f)
        {
            EXPECT_EQ (out, level) << "under the ceiling the signal passes untouched";
        }
    }

    LimiterRig infinite;
    infinite.prepare (48000.0, 193, 193);
    infinite.runSteady (400, std::numeric_limits<float>::infinity(), 0.3f, -18.0f);
    EXPECT_EQ (infinite.limiter.getGain(), 0.0f);
    EXPECT_EQ (infinite.limiter.reductionDb(), -60.0f) << "a gain of 0 reports the floor";

    EXPECT_EQ (OutputLimiter::gainToReductionDb (0.0f), -60.0f);
    EXPECT_EQ (OutputLimiter::gainToReductionDb (-0.5f), -60.0f);
    EXPECT_EQ (OutputLimiter::gainToReductionDb (0.0005f), -60.0f);
    EXPECT_NEAR (OutputLimiter::gainToReductionDb (0.5f), -6.0206f, 1e-4f);
    EXPECT_EQ (OutputLimiter::gainToReductionDb (1.0f), 0.0f);
}

// The history's value is the deepest smoothed gain since the period started, not the current one.
TEST (OutputLimiter, PeriodMinimumHoldsTheDeepestGainUntilTheNextPeriod)
{
    LimiterRig rig;
    rig.prepare (48000.0, 193, 193);
    rig.runSteady (4800, 0.1f, 0.3f, -18.0f);
    EXPECT_EQ (rig.limiter.periodReductionDb(), 0.0f) << "a period without reduction records 0";

    rig.runSteady (1, 2.0f * rig.limiter.getCeiling(), 0.3f, -18.0f);   // click 6 dB over
    rig.runSteady (48000, 0.1f, 0.3f, -18.0f);                           // one second to recover
    EXPECT_GT (rig.limiter.reductionDb(), -0.01f);
    EXPECT_NEAR (rig.limiter.periodReductionDb(), -6.0206f, 1e-3f);

    rig.limiter.startPeriod();
    rig.runSteady (480, 0.1f, 0.3f, -18.0f);
    EXPECT_GT (rig.limiter.periodReductionDb(), -0.01f);
}

// Release over 80 ms, both after the input falls quiet and after the limiter is switched off
// (which keeps the line and feeds unity needs): 1 - gain falls to 1/e of its start in 80 ms.
TEST (OutputLimiter, ReleasesOver80Milliseconds)
{
    for (const auto& w : windows)
    {
        for (bool switchOff : { false, true })
        {
            LimiterRig rig;
            rig.prepare (w.rate, w.normal, w.normal);
            const float ceiling = dbToGain (-2.2f);
            rig.runSteady (4800, 2.0f * ceiling, 0.3f, -18.0f);
            const float peaks = switchOff ? 0.0f : 0.3f;
            const float input = switchOff ? 2.0f * ceiling : 0.1f;

            // While on, the window minimum holds the last loud sample for window - 1 more samples.
            if (! switchOff)
                rig.runSteady (w.normal - 1, input, peaks, -18.0f);
            const float start = 1.0f - rig.limiter.getGain();
            EXPECT_NEAR (start, 0.5f, 1e-3f);
            const int timeConstant = (int) std::lround (0.08 * w.rate);
            rig.runSteady (timeConstant, input, peaks, -18.0f);
            EXPECT_NEAR ((1.0f - rig.limiter.getGain()) / start, std::exp (-1.0f), 2e-3f) << w.rate;

            // In single precision the last steps of the release round away below about -0.002 dB.
            rig.runSteady ((int) w.rate, input, peaks, -18.0f);
            EXPECT_GT (rig.limiter.reductionDb(), -0.005f) << "the gain settles at 1";
        }
    }
}

TEST (OutputLimiter, SwitchedOffFromTheStartPassesTheDelayedSignal)
{
    for (float off : { 0.0f, 0.001f })
    {
        LimiterRig rig;
        rig.prepare (48000.0, 193, 193);
        rig.limiter.beginCall (off, -18.0f);
        std::mt19937 random (1);
        std::uniform_real_distribution<float> loud (-4.0f, 4.0f);
        std::vector<float> inputs;
        for (int i = 0; i < 2000; ++i)
        {
            inputs.push_back (loud (random));
            float out, unused;
            rig.step (inputs.back(), 0.0f, out, unused);
            const float expected = i >= 192 ? inputs[(size_t) i - 192] : 0.0f;
            ASSERT_EQ (out, expected) << "sample " << i;
        }
        EXPECT_EQ (rig.limiter.reductionDb(), 0.0f);
    }
}

// tooHot: the limiter works hard (gain under 0.89) while the target asks for a ceiling above the
// -0.5 dB cap; it stays lit for 1.5 s after the last call in which that held.
TEST (OutputLimiter, TooHotNeedsTheCapAndADeepGain)
{
    struct Case { float targetDb; float peaks; float overDb; bool lit; };
    const Case cases[] = {
        { -10.0f, 0.5f, 3.0f, true },     // requested +3 dB, capped; gain about 0.71
        { -10.0f, 0.5f, 0.5f, false },    // capped, but the gain stays above 0.89
        { -18.0f, 0.3f, 6.0f, false },    // hard at work, but the ceiling (-2.2 dB) is below the cap
        { -19.5f, 0.0f, 6.0f, false },    // limiter off
        { -19.0f, 0.05f, 6.0f, true },    // requested +0.3 dB, just above the cap
    };
    for (const auto& c : cases)
    {
        LimiterRig rig;
        rig.prepare (48000.0, 193, 193);
        const float level = dbToGain (limiterCeilingDb (c.targetDb, c.peaks) + c.overDb);
        for (int call = 0; call < 10; ++call)
            rig.runSteady (480, level, c.peaks, c.targetDb);
        EXPECT_EQ (rig.limiter.isTooHot(), c.lit) << c.targetDb << " " << c.peaks << " " << c.overDb;
    }
}

TEST (OutputLimiter, TooHotHoldsForOneAndAHalfSeconds)
{
    for (int callLength : { 512, 64, 1 })
    {
        LimiterRig rig;
        rig.prepare (48000.0, 193, 193);
        const float level = dbToGain (-0.5f + 3.0f);
        for (int call = 0; call < 20; ++call)
            rig.runSteady (512, level, 0.5f, -10.0f);
        ASSERT_TRUE (rig.limiter.isTooHot());

        // Still limiting hard, but with a target low enough that the ceiling is under the cap.
        const int holdSamples = 72000;
        int litFor = 0;
        for (int done = 0; done < 2 * holdSamples; done += callLength)
        {
            rig.runSteady (callLength, level, 0.5f, -30.0f);
            if (rig.limiter.isTooHot())
                litFor = done + callLength;
        }
        EXPECT_LT (rig.limiter.getGain(), 0.89f);
        // Single-sample calls take away the call's duration in many small float steps.
        EXPECT_NEAR (litFor, holdSamples, std::max (callLength, holdSamples / 100)) << "call length " << callLength;
    }
}

// A NaN peak asks for nothing and an infinite one for silence; either way the gain stays a number
// and comes back.
TEST (OutputLimiter, NonFinitePeaksDoNotStick)
{
    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        OutputLimiter limiter;
        limiter.prepare (48000.0, 193);
        limiter.beginCall (0.3f, -18.0f);
        const float ceiling = limiter.getCeiling();
        float gain = 1.0f;
        for (int i = 0; i < 48000; ++i)
            gain = limiter.process (i == 100 ? bad : 2.0f * ceiling);
        EXPECT_TRUE (std::isfinite (gain));
        EXPECT_NEAR (gain, 0.5f, 1e-3f) << bad;
    }
}

// The limiter runs its queue, average and gain in registers over a run; what it gives and reports
// must be, bit for bit, what its steps give one sample at a time, at the look-ahead of each latency
// mode (4 ms normal, 1 ms low) and across a switch between them and a reset.
TEST (OutputLimiter, MatchesThePlainSampleBySampleStepsBitForBit)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const int lookAhead[2] = { (int) std::lround (0.004 * rate), (int) std::lround (0.001 * rate) };
        for (int firstMode : { 0, 1 })
        {
            int mode = firstMode;
            LimiterRig rig;
            rig.prepare (rate, lookAhead[0] + 1, lookAhead[mode] + 1);
            PlainLimiter plain (rate, lookAhead[mode]);
            std::mt19937 random (3);
            std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
            std::uniform_int_distribution<int> callLength (1, 512);
            long sampleCount = 0;
            int periodCount = 0;
            bool wasHot = false;

            for (const auto& row : programme)
            {
                const std::string where = std::string (row.what) + " at " + std::to_string ((int) rate)
                                        + (mode == 0 ? ", normal" : ", low latency");
                if (row.before == Before::switchMode)
                {
                    mode = 1 - mode;
                    rig.limiter.setWindow (lookAhead[mode] + 1);
                    rig.window = lookAhead[mode] + 1;
                    plain.prepareWindow (lookAhead[mode] + 1);
                }
                else if (row.before == Before::reset)
                {
                    rig.limiter.reset();
                    plain.reset();
                }

                const float level = PlainLimiter::ceilingFor (row.targetDb, row.peaks) * std::pow (10.0f, row.overDb / 20.0f);
                const int n = (int) std::lround (row.seconds * rate);
                float effTarget = row.targetDb;
                for (int done = 0; done < n;)
                {
                    const int count = std::min (callLength (random), n - done);
                    rig.limiter.beginCall (row.peaks, effTarget);
                    plain.beginCall (row.peaks, effTarget);
                    for (int i = 0; i < count; ++i, ++sampleCount)
                    {
                        if (sampleCount % 16 == 0 && row.wobbleDb > 0.0f)
                        {
                            effTarget = row.targetDb + row.wobbleDb * uniform (random);
                            rig.limiter.updateCeiling (effTarget);
                            plain.ceiling = PlainLimiter::ceilingFor (effTarget, plain.peaks);
                        }
                        float left = 0.0f, right = 0.0f;
                        if (row.signal == Signal::steady)
                        {
                            left = level;
                            right = -0.5f * level;
                        }
                        else if (row.signal == Signal::noise)
                        {
                            left = level * uniform (random);
                            right = level * uniform (random);
                        }
                        else if (row.signal == Signal::clicks && uniform (random) > 0.998f)
                        {
                            (uniform (random) > 0.0f ? left : right) = uniform (random) > 0.0f ? level : -level;
                        }

                        float outLeft, outRight, expectedLeft, expectedRight;
                        rig.step (left, right, outLeft, outRight);
                        const float expected = plain.process (left, right, expectedLeft, expectedRight);
                        ASSERT_TRUE (samebits::same (rig.lastGain, expected))
                            << where << ", sample " << done + i << ": gain " << samebits::show (rig.lastGain, expected);
                        ASSERT_TRUE (samebits::same (outLeft, expectedLeft) && samebits::same (outRight, expectedRight))
                            << where << ", sample " << done + i << ": output " << samebits::show (outLeft, expectedLeft)
                            << ", " << samebits::show (outRight, expectedRight);
                    }
                    rig.limiter.endCall (count, effTarget);
                    plain.endCall (count, effTarget);
                    done += count;

                    ASSERT_TRUE (samebits::same (rig.limiter.getGain(), plain.gain))
                        << where << ", sample " << done << ": limiter gain " << samebits::show (rig.limiter.getGain(), plain.gain);
                    ASSERT_TRUE (samebits::same (rig.limiter.reductionDb(), PlainLimiter::reductionDb (plain.gain)))
                        << where << ", sample " << done << ": reduction";
                    ASSERT_TRUE (samebits::same (rig.limiter.periodReductionDb(), PlainLimiter::reductionDb (plain.minGain)))
                        << where << ", sample " << done << ": period reduction "
                        << samebits::show (rig.limiter.periodReductionDb(), PlainLimiter::reductionDb (plain.minGain));
                    ASSERT_EQ (rig.limiter.isTooHot(), plain.hold > 0.0f) << where << ", sample " << done << ": warning";
                    wasHot = wasHot || plain.hold > 0.0f;

                    if ((periodCount += count) >= 480)
                    {
                        periodCount = 0;
                        rig.limiter.startPeriod();
                        plain.minGain = 1.0f;
                    }
                }
            }
            EXPECT_TRUE (wasHot) << "the programme should light the warning";
            EXPECT_FALSE (rig.limiter.isTooHot()) << "and let it run out";
        }
    }
}

// Preparing sizes everything for the normal-mode window; switching windows, resetting and processing
// afterwards allocate nothing.
TEST (OutputLimiter, NothingAllocatesAfterPrepare)
{
    if (! allocguard::available())
        GTEST_SKIP() << "allocation counting is off in this build";
    for (const auto& w : windows)
    {
        OutputLimiter limiter;
        limiter.prepare (w.rate, w.normal);
        allocguard::Scope guard;
        for (int window : { w.normal, w.low, w.normal, w.low })
        {
            limiter.setWindow (window);
            limiter.reset();
            limiter.beginCall (0.5f, -10.0f);
            for (int i = 0; i < 5000; ++i)
            {
                if (i % 16 == 0)
                    limiter.updateCeiling (-10.0f - (float) (i % 7));
                limiter.process (i % 100 == 0 ? 3.0f : 0.2f);
            }
            limiter.endCall (5000, -10.0f);
            limiter.startPeriod();
        }
        EXPECT_EQ (guard.finish(), 0u) << w.rate;
        EXPECT_EQ (limiter.getWindow(), w.low);
    }
}

// The window switch keeps working inside the normal-mode storage: the low-latency window catches a
// click as early as a freshly prepared limiter would.
TEST (OutputLimiter, WindowSwitchBehavesLikeAFreshPrepare)
{
    LimiterRig switched, fresh;
    switched.prepare (48000.0, 193, 193);
    switched.runSteady (3000, 3.0f, 0.4f, -12.0f);
    switched.limiter.setWindow (49);
    switched.limiter.reset();
    switched.window = 49;
    for (auto& line : switched.lines)
        std::fill (line.begin(), line.end(), 0.0f);
    fresh.prepare (48000.0, 193, 49);

    switched.limiter.beginCall (0.4f, -12.0f);
    fresh.limiter.beginCall (0.4f, -12.0f);
    for (int i = 0; i < 3000; ++i)
    {
        const float x = (i / 300) % 2 == 0 ? 3.0f * std::sin (0.05f * (float) i) : 0.01f;
        float a, b, c, d;
        switched.step (x, 0.0f, a, b);
        fresh.step (x, 0.0f, c, d);
        ASSERT_EQ (a, c) << "sample " << i;
    }
}
