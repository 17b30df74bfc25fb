#include "processor/PeakCatcher.h"
#include "processor/SoftKnee.h"
#include "tests/support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr double rate = 48000.0;
constexpr float pivotDb = -20.0f;   // threshold at -12.5 dB

float meanSquareAt (float levelDb) { return std::pow (10.0f, levelDb / 10.0f); }

struct Catcher
{
    PeakCatcher stage;
    float lastGain = 1.0f;

    Catcher() { stage.prepare (rate); stage.reset(); }

    void run (double seconds, float meanSquare, float grab = 1.0f, bool learned = true)
    {
        for (long i = 0, n = std::lround (seconds * rate); i < n; ++i)
            lastGain = stage.process (meanSquare, grab, learned, pivotDb);
    }

    // Seconds of silence until the reduction has fallen to 1/e of what it was at the start.
    double secondsToFallByE()
    {
        const float start = stage.gainDb();
        for (long i = 1; i < (long) rate * 5; ++i)
        {
            stage.process (0.0f, 1.0f, true, pivotDb);
            if (stage.gainDb() > start * std::exp (-1.0f))
                return (double) i / rate;
        }
        return 5.0;
    }
};
}

TEST (SoftKnee, GainFollowsTheKneeAndTheRatio)
{
    struct Case { float over; float ratio; float gainDb; };
    const Case cases[] = {
        { -20.0f, 3.0f, 0.0f }, { -6.0f, 3.0f, 0.0f }, { -3.0f, 3.0f, -0.25f }, { 0.0f, 3.0f, -1.0f },
        { 3.0f, 3.0f, -2.25f }, { 6.0f, 3.0f, -4.0f }, { 20.0f, 3.0f, -13.3333f },
        { -6.0f, 3.5f, 0.0f }, { -3.0f, 3.5f, -0.267857f }, { 0.0f, 3.5f, -1.071429f },
        { 6.0f, 3.5f, -4.285714f }, { 20.0f, 3.5f, -14.285714f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (softKneeGainDb (c.over, c.ratio, 12.0f), c.gainDb, 1e-4f) << c.over << " at " << c.ratio;

    // The knee meets both straight parts without a step.
    for (float ratio : { 3.0f, 3.5f })
    {
        EXPECT_NEAR (softKneeGainDb (5.999f, ratio, 12.0f), softKneeGainDb (6.001f, ratio, 12.0f), 2e-3f);
        EXPECT_NEAR (softKneeGainDb (-5.999f, ratio, 12.0f), 0.0f, 1e-6f);
    }
}

// Learned pivot -20 dB: a steady input settles at the knee's gain, scaled by the amount.
TEST (PeakCatcher, SteadyInputSettlesOnTheSoftKnee)
{
    struct Case { float levelDb; float fullGainDb; };
    const Case cases[] = {
        { -40.0f, 0.0f }, { -18.5f, 0.0f }, { -12.5f, -1.0f }, { -6.5f, -4.0f }, { 7.5f, -13.3333f },
    };
    for (float grab : { 1.0f, 0.3f })
    {
        for (const auto& c : cases)
        {
            Catcher catcher;
            catcher.run (0.5, meanSquareAt (c.levelDb), grab);
            const float expected = grab * c.fullGainDb;
            EXPECT_NEAR (catcher.stage.gainDb(), expected, 2e-3f) << c.levelDb << " dB, grab " << grab;
            EXPECT_NEAR (catcher.lastGain, std::pow (10.0f, expected / 20.0f), 2e-4f);
            EXPECT_NEAR (catcher.stage.periodMinDb(), expected, 2e-3f);
        }
    }
}

TEST (PeakCatcher, OffWithoutAmountOrLearnedLevel)
{
    struct Case { float grab; bool learned; };
    for (const auto& c : { Case { 0.0f, true }, Case { 0.001f, true }, Case { 1.0f, false } })
    {
        Catcher catcher;
        for (int i = 0; i < 4800; ++i)
        {
            ASSERT_EQ (catcher.stage.process (meanSquareAt (10.0f), c.grab, c.learned, pivotDb), 1.0f);
            ASSERT_EQ (catcher.stage.gainDb(), 0.0f);
        }
        EXPECT_EQ (catcher.stage.periodMinDb(), 0.0f) << "a period without reduction records 0";
    }
}

// Off drops the reduction at once; on again starts from 0 dB, with the envelope where it was left:
// the first sample moves by one attack step toward the full target.
TEST (PeakCatcher, SwitchingOffAndOnKeepsTheEnvelope)
{
    Catcher catcher;
    catcher.run (0.2, meanSquareAt (7.5f));
    ASSERT_NEAR (catcher.stage.gainDb(), -13.3333f, 2e-3f);

    EXPECT_EQ (catcher.stage.process (meanSquareAt (7.5f), 0.0f, true, pivotDb), 1.0f);
    EXPECT_EQ (catcher.stage.gainDb(), 0.0f);

    catcher.stage.process (meanSquareAt (7.5f), 1.0f, true, pivotDb);
    const double attackStep = 1.0 - std::exp (-1.0 / (0.00025 * rate));
    EXPECT_NEAR (catcher.stage.gainDb(), -13.3333 * attackStep, 2e-3);
}

// The release lengthens with the share of time the stage has pulled more than 1 dB over the last
// seconds: 80 ms idle, 300 ms when it works all the time, in between for a part of the time.
TEST (PeakCatcher, ReleaseLengthensWithActivity)
{
    struct Case { float busyLevelDb; double busyShare; double activity; double releaseSeconds; };
    const Case cases[] = {
        { -40.0f, 1.0, 0.0, 0.080 },   // never over the threshold
        { -14.5f, 1.0, 0.0, 0.080 },   // pulled 0.44 dB: not working hard
        { -10.5f, 1.0, 1.0, 0.293 },   // pulled 1.78 dB all the time; the activity decays during the release
        { 7.5f, 0.5, 0.5, 0.189 },     // pulled 13 dB half of the time
        { 7.5f, 1.0, 1.0, 0.293 },
    };
    for (const auto& c : cases)
    {
        Catcher catcher;
        for (int cycle = 0; cycle < 300; ++cycle)
        {
            catcher.run (0.2 * c.busyShare, meanSquareAt (c.busyLevelDb));
            catcher.run (0.2 * (1.0 - c.busyShare), 0.0f);
        }
        // With an 8 s time constant the single-precision follower stops about 1 % short of 1.
        EXPECT_NEAR (catcher.stage.activity(), c.activity, 0.015) << c.busyLevelDb << " " << c.busyShare;

        catcher.run (0.01, meanSquareAt (7.5f));
        catcher.run (0.02, 0.0f);   // the envelope falls under the knee within a few ms
        EXPECT_NEAR (catcher.secondsToFallByE(), c.releaseSeconds, 0.02 * c.releaseSeconds)
            << c.busyLevelDb << " " << c.busyShare;
    }
}

TEST (PeakCatcher, PeriodMinimumRestartsAtZero)
{
    Catcher catcher;
    catcher.run (0.05, meanSquareAt (-6.5f));
    catcher.run (0.5, 0.0f);
    EXPECT_GT (catcher.stage.gainDb(), -0.01f);
    EXPECT_NEAR (catcher.stage.periodMinDb(), -4.0f, 2e-3f) << "the deepest reduction of the period";
    catcher.stage.startPeriod();
    catcher.run (0.01, 0.0f);
    EXPECT_GT (catcher.stage.periodMinDb(), -0.01f) << "the new period forgets the earlier reduction";

    catcher.run (0.05, meanSquareAt (7.5f));
    catcher.stage.reset();
    EXPECT_EQ (catcher.stage.gainDb(), 0.0f);
    EXPECT_EQ (catcher.stage.periodMinDb(), 0.0f);
    EXPECT_EQ (catcher.stage.activity(), 0.0f);
    catcher.run (0.001, 0.0f);
    EXPECT_EQ (catcher.stage.gainDb(), 0.0f) << "the envelope starts again from silence";
}

// A burst of NaN or overflowing samples from the host: the stage pulls hard while it lasts and comes
// back to its normal gain afterwards instead of staying broken.
TEST (PeakCatcher, NonFiniteInputDoesNotStick)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e38f };
    for (float meanSquare : bad)
    {
        Catcher catcher;
        catcher.run (0.1, meanSquareAt (-6.5f));
        catcher.run (0.001, meanSquare);
        EXPECT_TRUE (std::isfinite (catcher.lastGain));
        catcher.run (2.0, meanSquareAt (-6.5f));
        EXPECT_NEAR (catcher.stage.gainDb(), -4.0f, 2e-3f) << meanSquare;
    }
}

TEST (PeakCatcher, NothingAllocatesAfterPrepare)
{
    if (! allocguard::available())
        GTEST_SKIP() << "allocation counting is off in this build";
    PeakCatcher stage;
    stage.prepare (rate);
    allocguard::Scope guard;
    stage.reset();
    for (int i = 0; i < 20000; ++i)
    {
        stage.process (i % 1000 < 300 ? 3.0f : 0.001f, i % 5000 < 4000 ? 1.0f : 0.0f, true, pivotDb);
        if (i % 480 == 0)
            stage.startPeriod();
    }
    EXPECT_EQ (guard.finish(), 0u);
}
