#include "processor/Filters.h"
#include "processor/PeakCatcher.h"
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

// The stage as its steps read, one sample at a time: the logarithm, the knee, the release
// exponential and the power on every sample, nothing kept from one sample to the next but the state.
struct PlainPeakCatcher
{
    double fs;
    float detector, attack, activityCoefficient;
    float envelope = 0.0f, activity = 0.0f, gainDb = 0.0f, minDb = 0.0f;

    explicit PlainPeakCatcher (double sampleRate)
        : fs (sampleRate), detector (onePoleCoefficient (0.0005, sampleRate)),
          attack (onePoleCoefficient (0.00025, sampleRate)), activityCoefficient (onePoleCoefficient (8.0, sampleRate))
    {
    }

    // Returns the gain for the sample's channels.
    float process (float e, float grab, bool learned, float pivot)
    {
        float gain = 1.0f;
        if (grab > 0.001f && learned)
        {
            envelope += detector * (e - envelope);                                                 // 2
            const float level = 10.0f * std::log10 (envelope + 1e-12f);                            // 3
            const float over = level - (pivot + 7.5f);                                             // 4
            const float t = grab * softKneeGainDb (over, 3.0f, 12.0f);                             // 5
            activity += activityCoefficient * ((t < -1.0f ? 1.0f : 0.0f) - activity);              // 6
            const float release = onePoleCoefficient (0.08 + 0.22 * activity, fs);                 // 7
            gainDb += (gainDb > t ? attack : release) * (t - gainDb);
            gain = std::pow (10.0f, gainDb / 20.0f);                                              // 8
        }
        else
        {
            gainDb = 0.0f;                                                                         // 1
        }
        minDb = std::min (minDb, gainDb);                                                          // 9
        return gain;
    }
};

constexpr float silence = -std::numeric_limits<float>::infinity();

// A stretch of programme: mean squares at levelDb, each sample spread at random by up to spreadDb.
struct Stretch { const char* what; double seconds; float levelDb; float spreadDb; float grab; bool learned; float pivotDb; };

// Pivot -20 dB puts the threshold at -12.5 dB and the knee start at -18.5 dB; pivot -26 dB at -24.5 dB.
const Stretch programme[] = {
    { "not learned, loud", 0.05, 0.0f, 6.0f, 1.0f, false, -20.0f },
    { "grab 0.001, loud", 0.05, 0.0f, 6.0f, 0.001f, true, -20.0f },
    { "on, silence", 0.02, silence, 0.0f, 1.0f, true, -20.0f },
    { "0.1 dB under the knee start", 0.05, -18.6f, 0.0f, 1.0f, true, -20.0f },
    { "0.01 dB under the knee start", 0.05, -18.51f, 0.0f, 1.0f, true, -20.0f },
    { "0.002 dB under the knee start", 0.05, -18.502f, 0.0f, 1.0f, true, -20.0f },
    { "at the knee start", 0.05, -18.5f, 0.0f, 1.0f, true, -20.0f },
    { "0.002 dB over the knee start", 0.05, -18.498f, 0.0f, 1.0f, true, -20.0f },
    { "0.01 dB over the knee start", 0.05, -18.49f, 0.0f, 1.0f, true, -20.0f },
    { "silence before a step", 0.01, silence, 0.0f, 1.0f, true, -20.0f },
    { "step to 0.2 dB over the knee start", 0.05, -18.3f, 0.0f, 1.0f, true, -20.0f },
    { "0.2 dB under the knee start", 0.05, -18.7f, 0.0f, 1.0f, true, -20.0f },
    { "step to 1 dB over the knee start", 0.05, -17.5f, 0.0f, 1.0f, true, -20.0f },
    { "silence again", 0.05, silence, 0.0f, 1.0f, true, -20.0f },
    { "attack", 0.05, 7.5f, 0.0f, 1.0f, true, -20.0f },
    { "idle release", 0.4, -40.0f, 0.0f, 1.0f, true, -20.0f },
    { "wandering about the threshold", 1.0, -12.5f, 8.0f, 1.0f, true, -20.0f },
    { "busy: activity builds up", 12.0, -2.0f, 12.0f, 1.0f, true, -20.0f },
    { "busy release", 1.0, silence, 0.0f, 1.0f, true, -20.0f },
    { "loud again", 0.1, 0.0f, 3.0f, 1.0f, true, -20.0f },
    { "switched off mid-reduction", 0.05, 0.0f, 3.0f, 0.0f, true, -20.0f },
    { "on again from 0 dB", 0.1, 0.0f, 3.0f, 1.0f, true, -20.0f },
    { "level forgotten mid-reduction", 0.05, 0.0f, 3.0f, 1.0f, false, -20.0f },
    { "learned again, just on", 0.1, 0.0f, 3.0f, 0.0011f, true, -20.0f },
    { "grab 0.3, over the knee start", 0.2, -18.3f, 1.0f, 0.3f, true, -20.0f },
    { "off a moment", 0.01, -18.3f, 1.0f, 0.0f, true, -20.0f },
    { "lower pivot, under its knee start", 0.05, -24.51f, 0.0f, 1.0f, true, -26.0f },
    { "lower pivot, over its knee start", 0.05, -24.3f, 0.0f, 1.0f, true, -26.0f },
    { "back to the first pivot: under the knee", 3.0, -19.0f, 0.3f, 1.0f, true, -20.0f },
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

// The stage takes its samples in runs and skips the logarithm, the release time and the power where
// they cannot change anything; what it gives and reports must still be, bit for bit, what its
// steps give one sample at a time. Runs as in the engine (denormals flushed) and without the flush.
TEST (PeakCatcher, MatchesThePlainSampleBySampleStepsBitForBit)
{
    for (double sampleRate : { 48000.0, 44100.0 })
    {
        for (bool flushDenormals : { true, false })
        {
            std::optional<juce::ScopedNoDenormals> noDenormals;
            if (flushDenormals)
                noDenormals.emplace();

            PeakCatcher stage;
            stage.prepare (sampleRate);
            stage.reset();
            PlainPeakCatcher plain (sampleRate);
            std::mt19937 random (5);
            std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
            std::uniform_int_distribution<int> runLength (1, 40);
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
                    float meanSquares[40], gains[40];
                    for (int i = 0; i < count; ++i)
                        meanSquares[i] = std::pow (10.0f, (row.levelDb + row.spreadDb * uniform (random)) / 10.0f);
                    stage.processRun (meanSquares, gains, count, row.grab, row.learned, row.pivotDb);

                    for (int i = 0; i < count; ++i)
                    {
                        const float expected = plain.process (meanSquares[i], row.grab, row.learned, row.pivotDb);
                        ASSERT_TRUE (samebits::same (gains[i], expected))
                            << where << ", sample " << done + i << ": gain " << samebits::show (gains[i], expected);
                    }
                    done += count;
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
