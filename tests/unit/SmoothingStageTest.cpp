#include "processor/Filters.h"
#include "processor/SmoothingStage.h"
#include "processor/SoftKnee.h"
#include "tests/support/AllocationGuard.h"
#include "tests/support/SameBits.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr float targetDb = -18.0f;   // threshold at -18.5 dB

float meanSquareAt (float levelDb) { return std::pow (10.0f, levelDb / 10.0f); }

struct Smoother
{
    SmoothingStage stage;

    Smoother() { stage.prepare (rate); stage.reset(); }

    void run (double seconds, float meanSquare, float smooth = 1.0f)
    {
        for (long i = 0, n = std::lround (seconds * rate); i < n; ++i)
            stage.process (meanSquare, smooth, targetDb);
    }

    // Seconds of silence until the reduction has fallen to 1/e of what it was at the start.
    double secondsToFallByE()
    {
        const float start = stage.gainDb();
        for (long i = 1; i < (long) rate * 5; ++i)
        {
            stage.process (0.0f, 1.0f, targetDb);
            if (stage.gainDb() > start * std::exp (-1.0f))
                return (double) i / rate;
        }
        return 5.0;
    }
};

// The stage as its steps read, one sample at a time, with the logarithm, the knee, the release
// exponential and the power on every fourth sample of its count.
struct PlainSmoother
{
    float fs, detector, attack, activityCoefficient;
    float envelope = 0.0f, activity = 0.0f, gainDb = 0.0f, gain = 1.0f, minDb = 0.0f;
    int counter = 0;

    explicit PlainSmoother (double sampleRate)
        : fs ((float) sampleRate), detector (onePoleCoefficient (0.001, sampleRate)),
          attack (1.0f - std::exp (-4.0f / (0.002f * fs))), activityCoefficient (1.0f - std::exp (-4.0f / (2.0f * fs)))
    {
    }

    // Returns the gain that applies to this sample: the one the previous sample left.
    float process (float e, float smooth, float effTarget)
    {
        const float applied = gain;
        if (smooth > 0.001f)
        {
            envelope += detector * (e - envelope);                                                 // 2
            if (++counter == 4)                                                                    // 3
            {
                counter = 0;
                const float over = 10.0f * std::log10 (envelope + 1e-12f) - (effTarget - 0.5f);    // a
                const float t = smooth * softKneeGainDb (over, 3.5f, 12.0f);                       // b
                activity += activityCoefficient * ((t < -1.0f ? 1.0f : 0.0f) - activity);          // c
                const float release = 1.0f - std::exp (-4.0f / (fs * (0.05f + 0.25f * activity)));
                gainDb += (gainDb > t ? attack : release) * (t - gainDb);                          // d
                gain = std::pow (10.0f, gainDb / 20.0f);                                          // e
            }
        }
        else
        {
            gainDb = 0.0f;                                                                         // 1
            gain = 1.0f;
        }
        minDb = std::min (minDb, gainDb);                                                          // 4
        return applied;
    }
};

constexpr float silence = -std::numeric_limits<float>::infinity();

// A stretch of programme: mean squares at levelDb, each sample spread at random by up to spreadDb;
// the effective target moves at random by up to wobbleDb from one run to the next.
struct Stretch { const char* what; double seconds; float levelDb; float spreadDb; float smooth; float targetDb; float wobbleDb; };

// Target -18 dB puts the threshold at -18.5 dB and the knee start at -24.5 dB; -12 dB at -18.5 dB.
const Stretch programme[] = {
    { "off, loud", 0.05, 0.0f, 6.0f, 0.0f, -18.0f, 0.0f },
    { "smooth 0.001, loud", 0.05, 0.0f, 6.0f, 0.001f, -18.0f, 0.0f },
    { "on, silence", 0.02, silence, 0.0f, 1.0f, -18.0f, 0.0f },
    { "0.1 dB under the knee start", 0.05, -24.6f, 0.0f, 1.0f, -18.0f, 0.0f },
    { "0.01 dB under the knee start", 0.05, -24.51f, 0.0f, 1.0f, -18.0f, 0.0f },
    { "0.002 dB under the knee start", 0.05, -24.502f, 0.0f, 1.0f, -18.0f, 0.0f },
    { "at the knee start", 0.05, -24.5f, 0.0f, 1.0f, -18.0f, 0.0f },
    { "0.002 dB over the knee start", 0.05, -24.498f, 0.0f, 1.0f, -18.0f, 0.0f },
    { "0.01 dB over the knee start", 0.05, -24.49f, 0.0f, 1.0f, -18.0f, 0.0f },
    { "silence before a step", 0.01, silence, 0.0f, 1.0f, -18.0f, 0.0f },
    { "step to 0.2 dB over the knee start", 0.05, -24.3f, 0.0f, 1.0f, -18.0f, 0.0f },
    { "0.2 dB under the knee start", 0.05, -24.7f, 0.0f, 1.0f, -18.0f, 0.0f },
    { "step to 1 dB over the knee start", 0.05, -23.5f, 0.0f, 1.0f, -18.0f, 0.0f },
    { "silence again", 0.05, silence, 0.0f, 1.0f, -18.0f, 0.0f },
    { "attack", 0.05, 0.0f, 0.0f, 1.0f, -18.0f, 0.0f },
    { "idle release", 0.3, -40.0f, 0.0f, 1.0f, -18.0f, 0.0f },
    { "wandering about the threshold, target moving", 1.0, -18.5f, 8.0f, 1.0f, -18.0f, 0.3f },
    { "knee start under a moving target", 0.5, -24.5f, 0.0f, 1.0f, -18.0f, 0.05f },
    { "busy: activity builds up", 6.0, -10.0f, 10.0f, 1.0f, -18.0f, 0.3f },
    { "busy release", 0.5, silence, 0.0f, 1.0f, -18.0f, 0.0f },
    { "loud again", 0.1, -6.0f, 3.0f, 1.0f, -18.0f, 0.0f },
    { "switched off mid-reduction", 0.05, -6.0f, 3.0f, 0.0f, -18.0f, 0.0f },
    { "on again from 0 dB", 0.1, -6.0f, 3.0f, 1.0f, -18.0f, 0.0f },
    { "just on", 0.1, -6.0f, 3.0f, 0.0011f, -18.0f, 0.0f },
    { "smooth 0.5, over the knee start", 0.2, -24.3f, 1.0f, 0.5f, -18.0f, 0.0f },
    { "off a moment", 0.01, -24.3f, 1.0f, 0.0f, -18.0f, 0.0f },
    { "higher target, under its knee start", 0.05, -18.51f, 0.0f, 1.0f, -12.0f, 0.0f },
    { "higher target, over its knee start", 0.05, -18.3f, 0.0f, 1.0f, -12.0f, 0.0f },
    { "back to the first target: under the knee", 2.0, -25.0f, 0.3f, 1.0f, -18.0f, 0.0f },
};
}

TEST (SmoothingStage, OffAtZeroLeavesUnityGain)
{
    for (float smooth : { 0.0f, 0.001f })
    {
        Smoother smoother;
        for (int i = 0; i < 4800; ++i)
        {
            smoother.stage.process (meanSquareAt (0.0f), smooth, targetDb);
            ASSERT_EQ (smoother.stage.gain(), 1.0f);
            ASSERT_EQ (smoother.stage.gainDb(), 0.0f);
        }
        EXPECT_EQ (smoother.stage.periodMinDb(), 0.0f) << "a period without reduction records 0";
    }

    Smoother working;
    working.run (0.2, meanSquareAt (0.0f));
    ASSERT_LT (working.stage.gain(), 0.5f);
    working.stage.process (meanSquareAt (0.0f), 0.0f, targetDb);
    EXPECT_EQ (working.stage.gain(), 1.0f) << "switching off drops the reduction at once";
}

// A loud passage settles on the 3.5:1 knee just under the target, scaled by the amount.
TEST (SmoothingStage, LoudPassageSettlesOnTheSoftKnee)
{
    struct Case { float levelDb; float fullGainDb; };
    const Case cases[] = {
        { -40.0f, 0.0f }, { -24.5f, 0.0f }, { -18.5f, -1.071429f }, { -12.5f, -4.285714f }, { 1.5f, -14.285714f },
    };
    for (float smooth : { 1.0f, 0.5f })
    {
        for (const auto& c : cases)
        {
            Smoother smoother;
            smoother.run (0.5, meanSquareAt (c.levelDb), smooth);
            const float expected = smooth * c.fullGainDb;
            EXPECT_NEAR (smoother.stage.gainDb(), expected, 2e-3f) << c.levelDb << " dB, smooth " << smooth;
            EXPECT_NEAR (smoother.stage.gain(), std::pow (10.0f, expected / 20.0f), 2e-4f);
            EXPECT_NEAR (smoother.stage.periodMinDb(), expected, 2e-3f);
        }
    }
}

// The gain moves only on every fourth sample of the stage's running count; the count waits while the
// stage is off and goes on when it is switched on again.
TEST (SmoothingStage, GainStepsEveryFourthSample)
{
    Smoother smoother;
    float previous = smoother.stage.gain();
    auto step = [&] (float smooth) {
        smoother.stage.process (meanSquareAt (6.0f), smooth, targetDb);
        const bool changed = smoother.stage.gain() != previous;
        previous = smoother.stage.gain();
        return changed;
    };

    for (int i = 1; i <= 6; ++i)
        EXPECT_EQ (step (1.0f), i == 4) << "on, sample " << i;
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ (step (0.0f), i == 1) << "off, sample " << i << ": unity at once, then still";
    for (int i = 1; i <= 12; ++i)
        EXPECT_EQ (step (1.0f), i % 4 == 2) << "on again, sample " << i << " (count went on from 2)";

    step (1.0f);
    smoother.stage.reset();
    previous = smoother.stage.gain();
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ (step (1.0f), i % 4 == 0) << "after a reset the count starts again, sample " << i;
}

// The attack takes 2 ms per step of 4 samples; the release 50 ms when idle, up to 300 ms when the
// stage has worked hard (more than 1 dB) through the last seconds.
TEST (SmoothingStage, AttackAndActivityDependentRelease)
{
    // Settled at half the amount, then the full amount: the target doubles with the envelope steady.
    Smoother attack;
    attack.run (0.5, meanSquareAt (1.5f), 0.5f);
    ASSERT_NEAR (attack.stage.gainDb(), -7.142857f, 2e-3f);
    attack.run (0.002, meanSquareAt (1.5f), 1.0f);
    EXPECT_NEAR (attack.stage.gainDb(), -14.285714f + 7.142857f * std::exp (-1.0f), 5e-3f);

    struct Case { float busyLevelDb; double activity; double releaseSeconds; };
    const Case cases[] = {
        { -40.0f, 0.0, 0.050 },   // never over the threshold
        { -20.5f, 0.0, 0.050 },   // pulled 0.48 dB: not working hard
        { -16.5f, 1.0, 0.282 },   // pulled 1.9 dB all the time; the activity decays during the release
        { 0.0f, 1.0, 0.282 },
    };
    for (const auto& c : cases)
    {
        Smoother smoother;
        smoother.run (20.0, meanSquareAt (c.busyLevelDb));
        EXPECT_NEAR (smoother.stage.activity(), c.activity, 1e-3) << c.busyLevelDb;

        smoother.run (0.003, meanSquareAt (0.0f));   // short, so that it adds little activity
        smoother.run (0.01, 0.0f);                    // the 1 ms envelope falls under the knee
        EXPECT_NEAR (smoother.secondsToFallByE(), c.releaseSeconds, 0.03 * c.releaseSeconds) << c.busyLevelDb;
    }
}

TEST (SmoothingStage, ResetAndPeriodMinimum)
{
    Smoother smoother;
    smoother.run (0.05, meanSquareAt (-12.5f));
    smoother.run (1.0, 0.0f);
    EXPECT_NEAR (smoother.stage.periodMinDb(), -4.2857f, 2e-3f) << "the deepest reduction of the period";
    smoother.stage.startPeriod();
    smoother.run (0.01, 0.0f);
    EXPECT_GT (smoother.stage.periodMinDb(), -0.01f) << "the new period forgets the earlier reduction";

    smoother.run (1.0, meanSquareAt (0.0f));
    smoother.stage.reset();
    EXPECT_EQ (smoother.stage.gain(), 1.0f);
    EXPECT_EQ (smoother.stage.gainDb(), 0.0f);
    EXPECT_EQ (smoother.stage.periodMinDb(), 0.0f);
    EXPECT_EQ (smoother.stage.activity(), 0.0f);
    smoother.run (8.0 / rate, 0.0f);
    EXPECT_EQ (smoother.stage.gain(), 1.0f) << "the envelope starts again from silence";
}

TEST (SmoothingStage, NonFiniteInputDoesNotStick)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e38f };
    for (float meanSquare : bad)
    {
        Smoother smoother;
        smoother.run (0.1, meanSquareAt (-12.5f));
        smoother.run (0.001, meanSquare);
        EXPECT_TRUE (std::isfinite (smoother.stage.gain()));
        smoother.run (3.0, meanSquareAt (-12.5f));
        EXPECT_NEAR (smoother.stage.gainDb(), -4.285714f, 2e-3f) << meanSquare;
    }
}

// The stage skips the logarithm, the release time and the power where they cannot change anything;
// the gains it applies and the values it reports must still be, bit for bit, those of its steps
// taken one sample at a time. Runs as in the engine (denormals flushed) and without the flush.
TEST (SmoothingStage, MatchesThePlainSampleBySampleStepsBitForBit)
{
    for (double sampleRate : { 48000.0, 44100.0 })
    {
        for (bool flushDenormals : { true, false })
        {
            std::optional<juce::ScopedNoDenormals> noDenormals;
            if (flushDenormals)
                noDenormals.emplace();

            SmoothingStage stage;
            stage.prepare (sampleRate);
            stage.reset();
            PlainSmoother plain (sampleRate);
            std::mt19937 random (9);
            std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
            std::uniform_int_distribution<int> runLength (1, 24);
            int periodCount = 0;
            float busiest = 0.0f;

            for (const auto& row : programme)
            {
                const std::string where = std::string (row.what) + " at " + std::to_string ((int) sampleRate)
                                        + (flushDenormals ? ", flushed" : "");
                const int n = (int) std::lround (row.seconds * sampleRate);
                for (int done = 0; done < n;)
                {
                    const int count = std::min (runLength (random), n - done);
                    const float effTarget = row.targetDb + row.wobbleDb * uniform (random);
                    float meanSquares[24], gains[24];
                    for (int i = 0; i < count; ++i)
                        meanSquares[i] = std::pow (10.0f, (row.levelDb + row.spreadDb * uniform (random)) / 10.0f);
                    stage.processRun (meanSquares, gains, count, row.smooth, effTarget);

                    for (int i = 0; i < count; ++i)
                    {
                        const float expected = plain.process (meanSquares[i], row.smooth, effTarget);
                        ASSERT_TRUE (samebits::same (gains[i], expected))
                            << where << ", sample " << done + i << ": gain " << samebits::show (gains[i], expected);
                    }
                    done += count;
                    ASSERT_TRUE (samebits::same (stage.gain(), plain.gain))
                        << where << ", sample " << done << ": gain " << samebits::show (stage.gain(), plain.gain);
                    ASSERT_TRUE (samebits::same (stage.gainDb(), plain.gainDb))
                        << where << ", sample " << done << ": gain change " << samebits::show (stage.gainDb(), plain.gainDb);
                    ASSERT_TRUE (samebits::same (stage.activity(), plain.activity))
                        << where << ", sample " << done << ": activity " << samebits::show (stage.activity(), plain.activity);
                    ASSERT_TRUE (samebits::same (stage.periodMinDb(), plain.minDb))
                        << where << ", sample " << done << ": period minimum " << samebits::show (stage.periodMinDb(), plain.minDb);

                    if ((periodCount += count) >= 480)
                    {
                        periodCount = 0;
                        stage.startPeriod();
                        plain.minDb = 0.0f;
                    }
                    busiest = std::max (busiest, plain.activity);
                }
            }
            EXPECT_GT (busiest, 0.7f) << "the programme should keep the stage busy long enough";
        }
    }
}

TEST (SmoothingStage, NothingAllocatesAfterPrepare)
{
    if (! allocguard::available())
        GTEST_SKIP() << "allocation counting is off in this build";
    SmoothingStage stage;
    stage.prepare (rate);
    allocguard::Scope guard;
    stage.reset();
    for (int i = 0; i < 20000; ++i)
    {
        stage.process (i % 1000 < 300 ? 3.0f : 0.001f, i % 5000 < 4000 ? 1.0f : 0.0f, targetDb);
        if (i % 480 == 0)
            stage.startPeriod();
    }
    EXPECT_EQ (guard.finish(), 0u);
}
