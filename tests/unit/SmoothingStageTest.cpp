#include "processor/SmoothingStage.h"
#include "tests/support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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
