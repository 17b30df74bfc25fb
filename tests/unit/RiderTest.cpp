#include "processor/Filters.h"
#include "processor/Rider.h"
#include "tests/support/AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <optional>

// The rider driven alone with synthetic detector values. Levels are given in dB and turned into the
// mean squares the detectors would hold; voicing is given as the analyser's periodicity. Unless a
// test says otherwise the knobs sit at their defaults: target -18 dB, range 8 dB, speed 0.5,
// breath 0.5, tone 0.35, floor -50 dB, follow 0.

namespace
{
float meanSquareOf (float levelDb)
{
    return std::pow (10.0f, levelDb / 10.0f);
}

struct RiderRig
{
    explicit RiderRig (double rate = 48000.0) : sampleRate (rate)
    {
        rider.prepare (rate);
        rider.reset (in.target, in.tone, channels);
    }

    // A sung vocal: periodicity 0.95 (fully voiced), air band 12 dB under the full band.
    void sing (float levelDb) { voice (levelDb, 0.95f, 12.0f); }
    // Breaths, sibilants, noise: periodicity 0.2 (unvoiced), with the given air band.
    void unvoiced (float levelDb, float airBelowFullDb) { voice (levelDb, 0.2f, airBelowFullDb); }
    void silence() { voice (-200.0f, 0.0f, 0.0f); }

    void voice (float levelDb, float periodicity, float airBelowFullDb)
    {
        in.voiceMeanSquare = meanSquareOf (levelDb);
        in.fullMeanSquare = meanSquareOf (levelDb);
        in.airMeanSquare = meanSquareOf (levelDb - airBelowFullDb);
        in.periodicity = periodicity;
    }

    void band (float levelDb) { in.musicMeanSquare = meanSquareOf (levelDb); }

    void tick() { rider.tick (in, exchange, channels); }

    void run (double seconds)
    {
        for (auto n = std::lround (seconds * sampleRate / 16.0); n > 0; --n)
            tick();
    }

    // Ticks until the condition holds; the seconds taken, or -1 when it did not within maxSeconds.
    double runUntil (const std::function<bool (const RiderState&)>& condition, double maxSeconds)
    {
        const auto limit = std::lround (maxSeconds * sampleRate / 16.0);
        for (long n = 1; n <= limit; ++n)
        {
            tick();
            if (condition (state()))
                return (double) n * 16.0 / sampleRate;
        }
        return -1.0;
    }

    // 35 s of steady singing: the singer's average is learned and final.
    void learnSinger (float levelDb)
    {
        sing (levelDb);
        run (35.0);
    }

    const RiderState& state() const { return rider.state(); }

    double sampleRate;
    Rider rider;
    ChannelPair channels;
    LearnedValueExchange exchange;
    RiderInputs in;
};

bool isLearned (const RiderState& s) { return s.learned; }

// Magnitude in dB of a section's response at a frequency.
double responseDb (const Biquad& f, double frequency, double sampleRate)
{
    const std::complex<double> z1 = std::polar (1.0, -6.283185307179586 * frequency / sampleRate);
    const auto numerator = f.b0 + f.b1 * z1 + f.b2 * z1 * z1;
    const auto denominator = 1.0 + f.a1 * z1 + f.a2 * z1 * z1;
    return 20.0 * std::log10 (std::abs (numerator / denominator));
}

bool sameCoefficients (const Biquad& a, const Biquad& b)
{
    return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
}
}

TEST (Rider, DigitalSilenceLearnsNothing)
{
    RiderRig rig;
    rig.silence();
    rig.run (10.0);

    const auto& s = rig.state();
    EXPECT_NEAR (s.fastLevel, -120.0f, 1e-3f);
    EXPECT_EQ (s.presence, 0.0f);
    EXPECT_FALSE (s.learned);
    EXPECT_FALSE (s.hasPhrase);
    EXPECT_EQ (s.belowFloorTime, 0.0f);
    EXPECT_EQ (s.learnProgress, 0.0f);
    EXPECT_EQ (s.makeup, 0.0f);
    EXPECT_EQ (s.gainTarget, 1.0f);
    EXPECT_TRUE (std::isnan (rig.rider.learnedPivotDb()));
    EXPECT_FALSE (rig.rider.inputTooQuiet());
}

// 10 s at -20 dB and 20 s at -26 dB with a pause between: the pivot is the time-weighted mean of
// the sung levels, (10 * -20 + 20 * -26) / 30 = -24 dB; the pause does not count, and once 30 s of
// singing have added up the pivot no longer moves.
TEST (Rider, PivotIsTheMeanOfTheFirstThirtySecondsOfSinging)
{
    RiderRig rig;
    rig.sing (-20.0f);
    rig.run (10.0);
    EXPECT_NEAR (rig.state().learnProgress, 10.0f / 30.0f, 0.005f);

    rig.silence();
    rig.run (5.0);
    EXPECT_NEAR (rig.state().learnProgress, 10.0f / 30.0f, 0.005f) << "a pause adds no learning time";

    rig.sing (-26.0f);
    rig.run (20.5);
    EXPECT_NEAR (rig.state().pivot, -24.0f, 0.15f);
    EXPECT_EQ (rig.state().learnProgress, 1.0f);
    EXPECT_NEAR (rig.rider.learnedPivotDb(), -24.0f, 0.15f);

    const float finalPivot = rig.state().pivot;
    rig.sing (-10.0f);
    rig.run (10.0);
    EXPECT_EQ (rig.state().pivot, finalPivot);
}

// In the first second the running mean's divisor is held at one second, so the seed weighs as a full
// second: 0.2 s at -20 dB, then 0.3 s at -30 dB, with the fast level falling with 250 ms, leaves
// the pivot at -30 + (40/3 e^-0.3 - 10/3 e^-1.2) = -21.13 dB (a plain running mean would be at -22.5).
TEST (Rider, PivotSeedWeighsAsOneSecond)
{
    RiderRig rig;
    rig.sing (-20.0f);
    rig.run (0.2);
    rig.sing (-30.0f);
    rig.run (0.3);
    EXPECT_NEAR (rig.state().pivot, -21.13f, 0.1f);
}

// Learning time is weighted by presence: partly voiced singing (periodicity 0.71, presence 0.75)
// needs 40 s to add up 30 s. The control rate follows the sample rate.
TEST (Rider, LearningTimeIsPresenceWeighted)
{
    struct Case { double rate; float periodicity; double seconds; float progress; };
    const Case cases[] = {
        { 48000.0, 0.95f, 15.0, 0.5f },
        { 48000.0, 0.71f, 20.0, 0.5f },
        { 48000.0, 0.71f, 30.0, 0.75f },
        { 48000.0, 0.71f, 40.5, 1.0f },
        { 44100.0, 0.95f, 15.0, 0.5f },
        { 96000.0, 0.95f, 15.0, 0.5f },
    };
    for (const auto& c : cases)
    {
        RiderRig rig (c.rate);
        rig.voice (-24.0f, c.periodicity, 12.0f);
        rig.run (c.seconds);
        EXPECT_NEAR (rig.state().learnProgress, c.progress, 0.005f) << c.rate << " Hz, periodicity " << c.periodicity;
        EXPECT_NEAR (rig.state().pivot, -24.0f, 0.01f);
    }
}

// Voiced input just above the floor (less than 1.2 dB over it) while nothing is learned: after 5 s
// in total, across pauses and resets, the input counts as too quiet; learning a pivot clears it.
TEST (Rider, VoicedInputJustAboveTheFloorAddsUpToTooQuiet)
{
    struct Case { const char* stimulus; float levelDb; float periodicity; bool counts; };
    const Case cases[] = {
        { "voiced, 0.5 dB over the floor", -49.5f, 0.95f, true },
        { "voiced, 3 dB over the floor", -47.0f, 0.95f, false },
        { "voiced, 46 dB under the floor", -96.0f, 0.95f, false },
        { "partly voiced (periodicity 0.7)", -49.5f, 0.70f, false },
        { "unvoiced", -49.5f, 0.2f, false },
    };
    for (const auto& c : cases)
    {
        RiderRig rig;
        rig.voice (c.levelDb, c.periodicity, 12.0f);
        rig.run (3.0);
        EXPECT_NEAR (rig.state().belowFloorTime, c.counts ? 3.0f : 0.0f, 0.01f) << c.stimulus;
        EXPECT_FALSE (rig.state().learned) << c.stimulus;
    }

    RiderRig rig;
    rig.voice (-49.5f, 0.95f, 12.0f);
    rig.run (3.0);
    rig.silence();
    rig.run (2.0);
    rig.rider.reset (rig.in.target, rig.in.tone, rig.channels);
    EXPECT_NEAR (rig.state().belowFloorTime, 3.0f, 0.01f) << "kept through pauses and resets";
    EXPECT_FALSE (rig.rider.inputTooQuiet());

    rig.voice (-49.5f, 0.95f, 12.0f);
    rig.run (2.1);
    EXPECT_TRUE (rig.rider.inputTooQuiet());

    rig.exchange.relearnRequested = true;
    rig.tick();
    EXPECT_EQ (rig.state().belowFloorTime, 0.0f) << "a relearn starts the count again";
    rig.run (2.0);

    rig.sing (-30.0f);
    rig.run (0.01);
    ASSERT_TRUE (rig.state().learned);
    EXPECT_EQ (rig.state().belowFloorTime, 0.0f);
    EXPECT_FALSE (rig.rider.inputTooQuiet());
}

// Singer learned at -24 dB, a pause (the phrase level returns to the pivot), then a line at -18 dB:
// at its onset the phrase level holds for 60 ms, then follows the line with the phrase time
// constant of the speed knob, 1.5 - 0.6 * speed seconds: after one time constant it has gone
// 1 - 1/e of the 6 dB, to -18 - 6/e = -20.207 dB.
TEST (Rider, PhraseLevelHoldsAfterAnOnsetThenFollowsWithTheSpeedTimeConstant)
{
    struct Case { float speed; double timeConstant; };
    for (const auto c : { Case { 0.0f, 1.5 }, Case { 0.5f, 1.2 }, Case { 1.0f, 0.9 } })
    {
        RiderRig rig;
        rig.in.speed = c.speed;
        rig.learnSinger (-24.0f);
        rig.silence();
        rig.run (1.0);
        ASSERT_NEAR (rig.state().phraseLevel, rig.state().pivot, 1e-4f) << "pauses return the phrase level to the pivot";

        rig.sing (-18.0f);
        ASSERT_GT (rig.runUntil ([] (const RiderState& s) { return s.onsetTime == 0.0f; }, 0.05), 0.0);
        const float held = rig.state().phraseLevel;
        rig.run (0.055);
        EXPECT_EQ (rig.state().phraseLevel, held) << "speed " << c.speed;

        rig.run (0.005 + c.timeConstant);
        EXPECT_NEAR (rig.state().phraseLevel, -20.207f, 0.02f) << "speed " << c.speed;
    }
}

// Within a line, a rise of more than 4 dB over the slow follower starts a new phrase; smaller rises
// and any fall do not.
TEST (Rider, OnsetOnARiseOfMoreThanFourDecibels)
{
    struct Case { float stepDb; bool onset; };
    for (const auto c : { Case { 5.0f, true }, Case { 3.0f, false }, Case { -6.0f, false }, Case { 10.0f, true } })
    {
        RiderRig rig;
        rig.learnSinger (-24.0f);
        rig.sing (-24.0f + c.stepDb);
        rig.run (0.01);
        EXPECT_EQ (rig.state().onsetTime < 0.02f, c.onset) << "step " << c.stepDb << " dB";
    }
}

// A phrase closes on its first tick with presence under 0.3 (here the line goes on unvoiced at the
// same level, so the phrase's mean power is exactly the line's level): the phrase level moves half
// the way to that level, at most 2.5 dB, and less for phrases shorter than 0.4 s.
TEST (Rider, EndOfAPhraseMovesThePhraseLevelTowardItsMeanPower)
{
    struct Case { float lineDb; double seconds; float shareLow; float shareHigh; bool capped; };
    const Case cases[] = {
        { -12.0f, 0.5, 1.0f, 1.0f, true },      // 8 dB away: half would be 4, capped at 2.5
        { -22.0f, 3.0, 1.0f, 1.0f, false },     // almost there: half the small gap
        { -26.0f, 3.0, 1.0f, 1.0f, false },
        { -12.0f, 0.1, 0.25f, 0.40f, false },   // about 0.13 s of presence against 0.4 s
    };
    for (const auto& c : cases)
    {
        RiderRig rig;
        rig.learnSinger (-24.0f);
        rig.silence();
        rig.run (1.0);
        rig.sing (c.lineDb);
        rig.run (c.seconds);

        rig.unvoiced (c.lineDb, 12.0f);
        float before = rig.state().phraseLevel;
        while (rig.state().presence >= 0.3f)
        {
            before = rig.state().phraseLevel;
            rig.tick();
        }
        const float jump = rig.state().phraseLevel - before;
        const float halfGap = 0.5f * (c.lineDb - before);
        if (c.capped)
            EXPECT_NEAR (jump, 2.5f, 0.005f) << c.lineDb;
        else
        {
            EXPECT_GE (jump / halfGap, c.shareLow - 0.01f) << c.lineDb << " dB for " << c.seconds << " s";
            EXPECT_LE (jump / halfGap, c.shareHigh + 0.01f) << c.lineDb << " dB for " << c.seconds << " s";
        }

        rig.run (0.3);
        EXPECT_NEAR (rig.state().phraseLevel, rig.state().pivot, 1e-3f) << "a pause of 0.25 s returns it to the pivot";
    }
}

// With the band present the rider centres on the pivot (-24 dB). A long line d dB off the pivot is
// levelled by -softDeadband(d, 0.5), clamped to +-range:
//   d +6:  -(6 - 3/sqrt(36.25))   = -5.502        d +10, range 8: -9.50 -> -8
//   d -3:  +(3 - 1.5/sqrt(9.25))  = +2.507        d -10, range 4: +9.50 -> +4
//   d +0.2: -(0.2 - 0.1/sqrt(0.29)) = -0.0143     any d with range 0: 0
// (The single-precision phrase level settles a few thousandths of a dB short of the line.)
TEST (Rider, GainLawLevelsLinesAroundTheCentreWithinTheRange)
{
    struct Case { float offsetDb; float range; float riderGain; };
    const Case cases[] = {
        { 6.0f, 8.0f, -5.502f }, { 10.0f, 8.0f, -8.0f }, { -3.0f, 12.0f, 2.507f },
        { -10.0f, 4.0f, 4.0f }, { 0.2f, 8.0f, -0.0143f }, { 6.0f, 0.0f, 0.0f }, { -10.0f, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        RiderRig rig;
        rig.in.range = c.range;
        rig.band (-30.0f);
        rig.learnSinger (-24.0f);
        rig.silence();
        rig.run (1.0);
        rig.sing (-24.0f + c.offsetDb);
        rig.run (20.0);
        EXPECT_NEAR (rig.state().riderGain, c.riderGain, 0.01f) << c.offsetDb << " dB, range " << c.range;
        EXPECT_NEAR (rig.state().ride, rig.state().riderGain, 1e-4f) << "sung material keeps the rider gain";
    }
}

// A line 10 dB off the pivot held at a range of 2 dB, then the range opened to 8 dB: the ride
// target steps by 6 dB and the rider gain follows it with 0.25 s upward and 2 s downward, so after
// one time constant it has gone 1 - 1/e of the step, to +-(2 + 6 * 0.632) = +-5.79 dB.
TEST (Rider, GainRisesEightTimesFasterThanItFalls)
{
    struct Case { float offsetDb; float heldGain; double timeConstant; float riderGain; };
    for (const auto c : { Case { -10.0f, 2.0f, 0.25, 5.79f }, Case { 10.0f, -2.0f, 2.0, -5.79f } })
    {
        RiderRig rig;
        rig.in.range = 2.0f;
        rig.band (-30.0f);
        rig.learnSinger (-24.0f);
        rig.sing (-24.0f + c.offsetDb);
        rig.run (20.0);
        ASSERT_NEAR (rig.state().riderGain, c.heldGain, 1e-3f);

        rig.in.range = 8.0f;
        rig.run (c.timeConstant);
        EXPECT_NEAR (rig.state().riderGain, c.riderGain, 0.01f) << c.offsetDb << " dB";
    }
}

// Without a band the centre leans 60 % toward the voice's long-term level: after a minute 6 dB over
// the pivot the centre sits at +3.6 dB and the line is turned down by softDeadband(2.4, 0.5) =
// 2.4 - 1.2/sqrt(6.01) = 1.911 dB instead of 5.502 dB. (The slow single-precision long-term level
// settles a few hundredths of a dB short of the line.)
TEST (Rider, WithoutTheBandTheCentreFollowsTheLongTermLevel)
{
    RiderRig rig;
    rig.learnSinger (-24.0f);
    rig.sing (-18.0f);
    rig.run (90.0);
    EXPECT_NEAR (rig.state().centre, -20.4f, 0.05f);
    EXPECT_NEAR (rig.state().riderGain, -1.911f, 0.04f);
}

// Within 60 ms of an onset the rider takes the new phrase at once. The phrase level still holds
// the pivot, so only the word term acts on the 6 dB rise: -fastWeight * softDeadband(6, deadband):
//   speed 0:   -0.2 * (6 - 18/sqrt(45)) = -0.663
//   speed 0.5: -0.5 * (6 - 12/sqrt(40)) = -2.051
//   speed 1:   -0.8 * (6 - 6/sqrt(37))  = -4.011
// (In the few ms before the onset the phrase level drifts a few hundredths of a dB toward the still
// rising fast level, which widens the step a little.)
TEST (Rider, AtAnOnsetTheRiderTakesTheWordTermAtOnce)
{
    struct Case { float speed; float riderGain; };
    for (const auto c : { Case { 0.0f, -0.663f }, Case { 0.5f, -2.051f }, Case { 1.0f, -4.011f } })
    {
        RiderRig rig;
        rig.in.speed = c.speed;
        rig.learnSinger (-24.0f);
        rig.silence();
        rig.run (1.0);
        rig.sing (-18.0f);
        rig.run (0.05);
        EXPECT_NEAR (rig.state().riderGain, c.riderGain, 0.05f) << "speed " << c.speed;
    }
}

// A line 10 dB under or over the pivot holds the rider gain at +range or -range (the gain law
// asks for 9.5 dB). Then material with presence 0 (unvoiced) follows. With little energy above 4 kHz
// the breath knob fades the boost out up to 0.5 and adds a cut of up to min(range, 4) dB toward 1;
// cuts stay. Material with energy above 4 kHz (air band 4 dB or less under the full band) keeps the
// singing's gain, and between the two the air ratio blends.
TEST (Rider, BreathLogicBetweenLines)
{
    constexpr float sameLevel = 1000.0f;
    struct Case { float range; float lineOffsetDb; float breath; float airBelowFullDb; float levelDb; float ride; };
    const Case cases[] = {
        { 4.0f, -10.0f, 0.0f, 12.0f, sameLevel, 4.0f },    // breath 0: the ride is the rider gain
        { 4.0f, -10.0f, 0.25f, 12.0f, sameLevel, 2.0f },
        { 4.0f, -10.0f, 0.5f, 12.0f, sameLevel, 0.0f },
        { 4.0f, -10.0f, 0.75f, 12.0f, sameLevel, -2.0f },
        { 4.0f, -10.0f, 1.0f, 12.0f, sameLevel, -4.0f },
        { 4.0f, -10.0f, 0.5f, 12.0f, -45.0f, 0.0f },       // a quiet breath is not lifted
        { 4.0f, -10.0f, 1.0f, 12.0f, -45.0f, -4.0f },      // ... or is turned down
        { 4.0f, -10.0f, 1.0f, 2.0f, sameLevel, 4.0f },     // sibilant: keeps the gain
        { 4.0f, -10.0f, 1.0f, 6.0f, sameLevel, 0.0f },     // air ratio 0.5: halfway between -4 and +4
        { 4.0f, 10.0f, 0.5f, 12.0f, sameLevel, -4.0f },    // cuts stay
        { 4.0f, 10.0f, 1.0f, 12.0f, sameLevel, -8.0f },
        { 4.0f, 10.0f, 1.0f, 2.0f, sameLevel, -4.0f },
        { 8.0f, -10.0f, 0.5f, 12.0f, sameLevel, 0.0f },
        { 8.0f, -10.0f, 1.0f, 12.0f, sameLevel, -4.0f },   // the extra cut is at most 4 dB
        { 8.0f, 10.0f, 1.0f, 12.0f, sameLevel, -12.0f },
        { 0.0f, -10.0f, 1.0f, 12.0f, sameLevel, 0.0f },    // range 0: no extra cut either
    };
    for (const auto& c : cases)
    {
        RiderRig rig;
        rig.in.range = c.range;
        rig.in.breath = c.breath;
        rig.band (-30.0f);
        rig.learnSinger (-24.0f);
        rig.silence();
        rig.run (1.0);
        const float lineDb = -24.0f + c.lineOffsetDb;
        const float heldGain = c.lineOffsetDb < 0.0f ? c.range : -c.range;
        rig.sing (lineDb);
        rig.run (20.0);
        ASSERT_NEAR (rig.state().riderGain, heldGain, 0.005f);
        EXPECT_NEAR (rig.state().ride, heldGain, 0.005f) << "sung: breath " << c.breath;

        rig.unvoiced (c.levelDb == sameLevel ? lineDb : c.levelDb, c.airBelowFullDb);
        rig.run (1.0);
        EXPECT_NEAR (rig.state().ride, c.ride, 0.02f)
            << "gain " << heldGain << ", breath " << c.breath << ", air " << -c.airBelowFullDb << " dB";
        EXPECT_NEAR (rig.state().makeup, 6.0f, 1e-3f) << "the breath logic leaves the makeup alone";
    }
}

// The makeup brings the learned average to the target, within +-30 dB. At the first learned tick
// after a reset it lands at once; a boost counts only 35 % at the start of learning and fully from
// 8 s on.
TEST (Rider, MakeupBringsThePivotToTheTarget)
{
    struct Case { float singerDb; float target; float atFirstTick; float final; };
    const Case cases[] = {
        { -24.0f, -18.0f, 2.1f, 6.0f },
        { -10.0f, -18.0f, -8.0f, -8.0f },
        { -60.0f, -10.0f, 10.5f, 30.0f },
        { 0.0f, -30.0f, -30.0f, -30.0f },
    };
    for (const auto& c : cases)
    {
        RiderRig rig;
        rig.in.floor = -70.0f;
        rig.in.target = c.target;
        rig.rider.reset (c.target, rig.in.tone, rig.channels);
        rig.sing (c.singerDb);
        rig.runUntil (isLearned, 1.0);
        EXPECT_NEAR (rig.state().makeup, c.atFirstTick, 0.01f) << c.singerDb << " dB to " << c.target;
        rig.run (35.0);
        EXPECT_NEAR (rig.state().makeup, c.final, 0.01f) << c.singerDb << " dB to " << c.target;
    }
}

// Early in learning the working pivot leans toward the loudest phrase less 6 dB, fading out
// quadratically over the 30 s. 8.5 s at -30 dB, 1.5 s at -10 dB, then -30 dB again: the loud
// phrase climbs to about -16 dB; at 13 s the pivot is near -27.3 dB, so the makeup stays short of
// target - pivot by about (-16 - 6 + 27.3) * (1 - 13/30)^2 = 1.7 dB (plus its 0.3 s lag); from
// 30 s on the lean is gone.
TEST (Rider, LoudPhraseEarlyInLearningHoldsTheMakeupBack)
{
    RiderRig rig;
    const auto shortfall = [&rig] { return rig.state().effTarget - rig.state().pivot - rig.state().makeup; };
    rig.sing (-30.0f);
    rig.run (8.5);
    rig.sing (-10.0f);
    rig.run (1.5);
    rig.sing (-30.0f);
    rig.run (3.0);
    EXPECT_NEAR (shortfall(), 1.8f, 0.25f);
    rig.run (20.0);
    EXPECT_NEAR (shortfall(), 0.0f, 0.01f);
}

// The engine interpolates from the previous tick's gain target to the new one, 10^((makeup + ride) / 20).
TEST (Rider, GainTargetCarriesMakeupAndRide)
{
    RiderRig rig;
    rig.band (-30.0f);
    rig.learnSinger (-24.0f);
    EXPECT_NEAR (rig.state().gainTarget, 1.9953f, 0.001f) << "+6 dB of makeup, no ride";

    rig.in.range = 4.0f;
    rig.sing (-32.0f);
    rig.run (20.0);
    EXPECT_NEAR (rig.state().gainTarget, 3.1623f, 0.002f) << "+6 dB of makeup and +4 dB of ride";

    const float last = rig.state().gainTarget;
    rig.silence();
    rig.tick();
    EXPECT_EQ (rig.state().previousGainTarget, last);
}

// After a reset the makeup lands on its new value at the first learned tick. A target changed while
// running makes it slide: target and makeup follow in cascade with 0.2 s and 0.3 s, so after 0.3 s
// the makeup has gone 1 - (0.3 e^-1 - 0.2 e^-1.5) / 0.1 = 34.3 % of a 6 dB step, to 8.06 dB.
TEST (Rider, MakeupJumpsOnlyAfterAReset)
{
    RiderRig rig;
    rig.learnSinger (-24.0f);
    rig.silence();
    rig.run (1.0);
    ASSERT_NEAR (rig.state().makeup, 6.0f, 1e-3f);

    rig.in.target = -12.0f;
    rig.tick();
    EXPECT_LT (rig.state().makeup, 6.1f) << "slides";
    rig.run (0.3);
    EXPECT_NEAR (rig.state().makeup, 8.06f, 0.03f);

    rig.in.target = -18.0f;
    rig.run (5.0);
    rig.rider.reset (-12.0f, rig.in.tone, rig.channels);
    rig.in.target = -12.0f;
    rig.tick();
    EXPECT_EQ (rig.state().effTarget, -12.0f);
    EXPECT_NEAR (rig.state().makeup, 12.0f, 1e-3f) << "lands at once, even in a pause";
}

// Follow moves the effective target by the band's level over its learned reference, at most 8 dB;
// a rise counts only in part while the reference is still learning (15 s of 30: half).
TEST (Rider, FollowMovesTheTargetWithTheBand)
{
    struct Case { double learnSeconds; float bandStepDb; float follow; float offset; };
    const Case cases[] = {
        { 15.0, 4.0f, 1.0f, 2.0f }, { 15.0, -4.0f, 1.0f, -4.0f }, { 40.0, 12.0f, 1.0f, 8.0f },
        { 40.0, 4.0f, 0.5f, 2.0f }, { 40.0, -12.0f, 1.0f, -8.0f }, { 40.0, 4.0f, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        RiderRig rig;
        rig.in.follow = c.follow;
        rig.band (-30.0f);
        rig.sing (-24.0f);
        rig.run (c.learnSeconds);
        EXPECT_NEAR (rig.rider.learnedMusicRefDb(), -30.0f, 0.01f);
        EXPECT_NEAR (rig.state().effTarget, -18.0f, 0.01f);

        rig.silence();   // no singing, so the reference stops learning
        rig.band (-30.0f + c.bandStepDb);
        rig.run (10.0);
        EXPECT_NEAR (rig.state().effTarget, -18.0f + c.offset, 0.02f)
            << "band " << c.bandStepDb << " dB after " << c.learnSeconds << " s, follow " << c.follow;
        EXPECT_NEAR (rig.rider.followOffsetDb (rig.in.target), c.offset, 0.02f);
        EXPECT_NEAR (rig.rider.historyMusicLevelDb(), -30.0f + c.bandStepDb, 0.01f);
    }
}

// A band that goes silent, drops under -60 dB or lies 15 dB or more under its envelope still counts
// as present for 5 s; then the effective target returns to the target and the history shows -100.
TEST (Rider, BandAbsentForFiveSecondsEndsTheFollow)
{
    struct Case { float bandDb; bool ends; };
    const Case cases[] = { { -200.0f, true }, { -65.0f, true }, { -50.0f, true }, { -40.0f, false } };
    for (const auto& c : cases)
    {
        RiderRig rig;
        rig.in.follow = 1.0f;
        rig.band (-30.0f);
        rig.learnSinger (-24.0f);
        rig.silence();
        rig.band (-26.0f);
        rig.run (10.0);
        ASSERT_NEAR (rig.state().effTarget, -14.0f, 0.01f);

        rig.band (c.bandDb);
        rig.run (4.9);
        EXPECT_TRUE (rig.state().musicActive) << c.bandDb;
        rig.run (0.2);
        EXPECT_EQ (rig.state().musicActive, ! c.ends) << c.bandDb;
        if (c.ends)
        {
            EXPECT_EQ (rig.rider.historyMusicLevelDb(), -100.0f);
            rig.run (1.5);
            EXPECT_NEAR (rig.state().effTarget, -18.0f, 0.01f);
        }
    }
}

// The tone law, checked on the designed filters' response: at 240 Hz a boost of 0.15 dB per dB of
// positive ride (at most 1.5 dB), at 2800 Hz a cut of 0.75 dB per dB the voice lies more than 1 dB
// over the pivot (at most 6 dB), both scaled by tone. Both channels get the design; their filter
// memory is left alone.
TEST (Rider, ToneFiltersFollowRideAndRelativeLevel)
{
    struct Case { float ride; float relative; float tone; float lowDb; float highDb; };
    const Case cases[] = {
        { 5.0f, 0.0f, 1.0f, 0.75f, 0.0f }, { 20.0f, 0.0f, 1.0f, 1.5f, 0.0f }, { -5.0f, 0.0f, 1.0f, 0.0f, 0.0f },
        { 5.0f, 0.0f, 0.5f, 0.375f, 0.0f }, { 0.0f, 5.0f, 1.0f, 0.0f, -3.0f }, { 0.0f, 9.0f, 1.0f, 0.0f, -6.0f },
        { 0.0f, 12.0f, 1.0f, 0.0f, -6.0f }, { 0.0f, 1.0f, 1.0f, 0.0f, 0.0f }, { 0.0f, -3.0f, 1.0f, 0.0f, 0.0f },
        { 5.0f, 5.0f, 0.35f, 0.2625f, -1.05f },
    };
    for (const auto& c : cases)
    {
        RiderRig rig;
        for (auto& channel : rig.channels)
        {
            channel.toneLow.s1 = 0.25;
            channel.toneHigh.s2 = -0.5;
        }
        rig.rider.updateToneFilters (c.ride, c.relative, c.tone, false, rig.channels);
        EXPECT_NEAR (rig.state().toneLowDb, c.lowDb, 1e-5f);
        EXPECT_NEAR (rig.state().toneHighDb, c.highDb, 1e-5f);
        for (const auto& channel : rig.channels)
        {
            EXPECT_NEAR (responseDb (channel.toneLow, 240.0, 48000.0), c.lowDb, 1e-4) << c.ride;
            EXPECT_NEAR (responseDb (channel.toneHigh, 2800.0, 48000.0), c.highDb, 1e-4) << c.relative;
            EXPECT_NEAR (responseDb (channel.toneLow, 20000.0, 48000.0), 0.0, 0.05);
            EXPECT_NEAR (responseDb (channel.toneHigh, 30.0, 48000.0), 0.0, 0.05);
            EXPECT_EQ (channel.toneLow.s1, 0.25);
            EXPECT_EQ (channel.toneHigh.s2, -0.5);
        }
    }
}

// A redesign happens only when a gain moved by more than 0.01 dB, or when forced.
TEST (Rider, ToneFiltersAreRedesignedOnlyWhenAGainMoves)
{
    RiderRig rig;
    rig.rider.updateToneFilters (5.0f, 0.0f, 1.0f, false, rig.channels);
    const Biquad designed = rig.channels[0].toneLow;

    rig.rider.updateToneFilters (5.05f, 0.0f, 1.0f, false, rig.channels);   // 0.7575 dB
    EXPECT_EQ (rig.state().toneLowDb, 0.75f);
    EXPECT_TRUE (sameCoefficients (rig.channels[1].toneLow, designed));

    rig.rider.updateToneFilters (5.1f, 0.0f, 1.0f, false, rig.channels);    // 0.765 dB
    EXPECT_NEAR (rig.state().toneLowDb, 0.765f, 1e-5f);
    EXPECT_NEAR (responseDb (rig.channels[1].toneLow, 240.0, 48000.0), 0.765, 1e-4);

    rig.channels[0].toneHigh.b0 = 123.0;
    rig.rider.updateToneFilters (5.1f, 0.0f, 1.0f, true, rig.channels);
    EXPECT_NEAR (responseDb (rig.channels[0].toneHigh, 2800.0, 48000.0), 0.0, 1e-6) << "forced";
}

// Through the ticks: a line 5 dB over the pivot at full presence is cut 3 dB at 2800 Hz, 10 dB over
// by the full 6 dB; a quiet line ridden up +7.50 dB (range 12) gets 0.15 * 7.50 = 1.125 dB at 240 Hz.
// Without voice the cut releases. With tone at 0 both filters stay flat and are never redesigned.
TEST (Rider, ToneThroughTheTicks)
{
    struct Case { float offsetDb; float tone; float lowDb; float highDb; };
    const Case cases[] = {
        { 5.0f, 1.0f, 0.0f, -3.0f }, { 10.0f, 1.0f, 0.0f, -6.0f }, { -8.0f, 1.0f, 1.125f, 0.0f },
        { 10.0f, 0.0f, 0.0f, 0.0f }, { -8.0f, 0.0f, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        RiderRig rig;
        rig.in.range = 12.0f;
        rig.in.tone = c.tone;
        rig.band (-30.0f);
        rig.rider.reset (rig.in.target, c.tone, rig.channels);
        const Biquad flatLow = rig.channels[0].toneLow, flatHigh = rig.channels[0].toneHigh;

        rig.learnSinger (-24.0f);
        rig.sing (-24.0f + c.offsetDb);
        rig.run (20.0);
        EXPECT_NEAR (rig.state().toneLowDb, c.lowDb, 0.011f) << c.offsetDb << " dB, tone " << c.tone;
        EXPECT_NEAR (rig.state().toneHighDb, c.highDb, 0.011f) << c.offsetDb << " dB, tone " << c.tone;
        rig.unvoiced (-24.0f + c.offsetDb, 12.0f);
        rig.run (2.0);
        EXPECT_NEAR (rig.state().toneHighDb, 0.0f, 0.011f) << "the cut releases without voice";

        if (c.tone == 0.0f)
        {
            EXPECT_EQ (rig.state().toneLowDb, 0.0f);
            EXPECT_EQ (rig.state().toneHighDb, 0.0f);
            EXPECT_TRUE (sameCoefficients (rig.channels[0].toneLow, flatLow));
            EXPECT_TRUE (sameCoefficients (rig.channels[1].toneHigh, flatHigh));
        }
    }
}

// A loaded state leaves its levels in the exchange and raises relearnAfterLoad: the next voiced tick
// takes a stored pivot over as final (progress 1, no lean, full makeup), and the next voiced tick
// with the band does the same with a stored band reference.
TEST (Rider, RestoredLevelsAreFinalAtTheFirstVoicedTick)
{
    RiderRig rig;
    rig.in.follow = 1.0f;
    rig.exchange.storedPivotDb = -21.5f;
    rig.exchange.storedMusicAutoDb = -35.0f;
    rig.exchange.relearnAfterLoad = true;
    rig.silence();
    rig.tick();
    EXPECT_FALSE (rig.exchange.relearnAfterLoad.load());

    rig.band (-30.0f);
    rig.sing (-30.0f);
    rig.runUntil (isLearned, 1.0);
    const auto& s = rig.state();
    EXPECT_EQ (s.pivot, -21.5f);
    EXPECT_EQ (s.learnTime, 180.0f);
    EXPECT_EQ (s.learnProgress, 1.0f);
    EXPECT_EQ (s.autoMusicRef, -35.0f);
    EXPECT_EQ (s.autoLearnTime, 180.0f);
    EXPECT_NEAR (s.makeup, 3.5f, 1e-4f) << "-18 - (-21.5), applied in full";

    rig.run (10.0);
    EXPECT_EQ (s.pivot, -21.5f);
    EXPECT_NEAR (s.effTarget, -13.0f, 0.01f) << "band 5 dB over a final reference: +5 dB at once";
}

// Relearn while singing: at the next tick the pivot restarts from the current level with learning
// time 0, and the makeup slides to its new value instead of jumping.
TEST (Rider, RelearnWhileSingingStartsAgainFromTheCurrentLevel)
{
    RiderRig rig;
    rig.learnSinger (-24.0f);
    rig.sing (-30.0f);
    rig.run (3.0);
    ASSERT_EQ (rig.state().learnProgress, 1.0f);
    ASSERT_NEAR (rig.state().makeup, 6.0f, 1e-3f);

    rig.exchange.relearnRequested = true;
    rig.tick();
    EXPECT_FALSE (rig.exchange.relearnRequested.load());
    EXPECT_TRUE (rig.state().learned);
    EXPECT_NEAR (rig.state().pivot, -30.0f, 0.01f);
    EXPECT_LT (rig.state().learnProgress, 0.001f);
    EXPECT_NEAR (rig.state().makeup, 6.0f, 0.01f) << "slides";

    rig.run (10.0);
    EXPECT_NEAR (rig.state().pivot, -30.0f, 0.01f);
    EXPECT_NEAR (rig.state().makeup, 12.0f, 0.05f);
}

// Relearn in a pause: nothing is learned until singing resumes, the makeup returns to 0 dB with
// 0.3 s, and the old pivot stays in place until it is replaced. Both requests are taken at once.
TEST (Rider, RelearnInAPauseForgetsUntilSingingResumes)
{
    RiderRig rig;
    rig.band (-30.0f);
    rig.learnSinger (-24.0f);
    rig.silence();
    rig.run (1.0);

    rig.exchange.relearnRequested = true;
    rig.exchange.relearnAfterLoad = true;
    rig.tick();
    EXPECT_FALSE (rig.exchange.relearnRequested.load());
    EXPECT_FALSE (rig.exchange.relearnAfterLoad.load());
    EXPECT_FALSE (rig.state().learned);
    EXPECT_FALSE (rig.state().autoLearned);
    EXPECT_EQ (rig.state().learnTime, 0.0f);
    EXPECT_EQ (rig.state().maxPhrase, -120.0f);
    EXPECT_EQ (rig.state().learnProgress, 0.0f);
    EXPECT_TRUE (std::isnan (rig.rider.learnedPivotDb()));
    EXPECT_TRUE (std::isnan (rig.rider.learnedMusicRefDb()));
    EXPECT_NEAR (rig.state().pivot, -24.0f, 0.01f);

    rig.run (2.0);
    EXPECT_NEAR (rig.state().makeup, 6.0f * std::exp (-2.0f / 0.3f), 0.005f);

    rig.band (-36.0f);
    rig.run (10.0);
    rig.sing (-33.0f);
    rig.run (35.0);
    EXPECT_NEAR (rig.state().pivot, -33.0f, 0.01f);
    EXPECT_NEAR (rig.rider.learnedMusicRefDb(), -36.0f, 0.01f);
}

// At a transport start, learning that has run 10 s or more becomes final with what it has reached;
// shorter learning goes on, final learning is left alone. The band reference alike.
TEST (Rider, TransportStartEndsLearningEarly)
{
    struct Case { double seconds; bool becomesFinal; };
    for (const auto c : { Case { 5.0, false }, Case { 12.0, true }, Case { 29.0, true }, Case { 35.0, false } })
    {
        RiderRig rig;
        rig.band (-30.0f);
        rig.sing (-24.0f);
        rig.run (c.seconds);
        const float learnTime = rig.state().learnTime, autoLearnTime = rig.state().autoLearnTime;

        rig.rider.endLearningEarly();
        EXPECT_EQ (rig.state().learnTime, c.becomesFinal ? 30.0f : learnTime) << c.seconds << " s";
        EXPECT_EQ (rig.state().autoLearnTime, c.becomesFinal ? 30.0f : autoLearnTime) << c.seconds << " s";
    }

    RiderRig rig;
    rig.sing (-24.0f);
    rig.run (12.0);
    rig.rider.endLearningEarly();
    rig.rider.reset (rig.in.target, rig.in.tone, rig.channels);
    rig.sing (-12.0f);
    rig.run (10.0);
    EXPECT_NEAR (rig.state().pivot, -24.0f, 0.01f) << "the pivot reached so far is final";
    EXPECT_EQ (rig.state().learnProgress, 1.0f);

    RiderRig fresh;
    fresh.rider.endLearningEarly();
    EXPECT_FALSE (fresh.state().learned);
    EXPECT_EQ (fresh.state().learnTime, 0.0f);
}

// A reset clears the signal state and keeps what was learned, the makeup, the phrase accumulators,
// the long-term level and centre, and the presence coefficients. Then the first voiced tick is an
// onset again.
TEST (Rider, ResetKeepsWhatWasLearned)
{
    RiderRig rig;
    rig.in.follow = 1.0f;
    rig.in.tone = 1.0f;
    rig.band (-30.0f);
    rig.sing (-24.0f);
    rig.run (12.0);
    rig.band (-26.0f);
    rig.sing (-19.0f);
    rig.run (2.0);
    const RiderState before = rig.state();
    ASSERT_TRUE (before.musicActive && before.autoLearned && before.learned && before.hasPhrase && before.voiceOn);
    ASSERT_LT (before.toneHighDb, -1.0f);

    rig.rider.reset (-22.0f, 1.0f, rig.channels);
    const RiderState& after = rig.state();

    struct Field { const char* name; std::function<double (const RiderState&)> get; std::optional<double> resetTo; };
    const Field fields[] = {
        { "musicEnvelope", [] (auto& s) { return s.musicEnvelope; }, -100.0 },
        { "musicLevel", [] (auto& s) { return s.musicLevel; }, -100.0 },
        { "musicActive", [] (auto& s) { return s.musicActive; }, 0.0 },
        { "musicSilence", [] (auto& s) { return s.musicSilence; }, 0.0 },
        { "effTarget", [] (auto& s) { return s.effTarget; }, -22.0 },
        { "autoMusicRef", [] (auto& s) { return s.autoMusicRef; }, std::nullopt },
        { "autoLearnTime", [] (auto& s) { return s.autoLearnTime; }, std::nullopt },
        { "autoLearned", [] (auto& s) { return s.autoLearned; }, std::nullopt },
        { "fastLevel", [] (auto& s) { return s.fastLevel; }, -120.0 },
        { "slowLevel", [] (auto& s) { return s.slowLevel; }, -120.0 },
        { "presence", [] (auto& s) { return s.presence; }, 0.0 },
        { "presenceAttack", [] (auto& s) { return s.presenceAttack; }, std::nullopt },
        { "presenceRelease", [] (auto& s) { return s.presenceRelease; }, std::nullopt },
        { "belowFloorTime", [] (auto& s) { return s.belowFloorTime; }, std::nullopt },
        { "voiceOn", [] (auto& s) { return s.voiceOn; }, 0.0 },
        { "onsetTime", [] (auto& s) { return s.onsetTime; }, 1.0 },
        { "phraseLevel", [] (auto& s) { return s.phraseLevel; }, -100.0 },
        { "hasPhrase", [] (auto& s) { return s.hasPhrase; }, 0.0 },
        { "phraseSilence", [] (auto& s) { return s.phraseSilence; }, 0.0 },
        { "phrasePower", [] (auto& s) { return s.phrasePower; }, std::nullopt },
        { "phraseWeight", [] (auto& s) { return s.phraseWeight; }, std::nullopt },
        { "pivot", [] (auto& s) { return s.pivot; }, std::nullopt },
        { "learnTime", [] (auto& s) { return s.learnTime; }, std::nullopt },
        { "learned", [] (auto& s) { return s.learned; }, std::nullopt },
        { "maxPhrase", [] (auto& s) { return s.maxPhrase; }, std::nullopt },
        { "longTermLevel", [] (auto& s) { return s.longTermLevel; }, std::nullopt },
        { "centre", [] (auto& s) { return s.centre; }, std::nullopt },
        { "centreSeeded", [] (auto& s) { return s.centreSeeded; }, 0.0 },
        { "riderGain", [] (auto& s) { return s.riderGain; }, 0.0 },
        { "makeup", [] (auto& s) { return s.makeup; }, std::nullopt },
        { "jumpMakeup", [] (auto& s) { return s.jumpMakeup; }, 1.0 },
        { "ride", [] (auto& s) { return s.ride; }, 0.0 },
        { "gainTarget", [] (auto& s) { return s.gainTarget; }, 1.0 },
        { "previousGainTarget", [] (auto& s) { return s.previousGainTarget; }, 1.0 },
        { "toneRelative", [] (auto& s) { return s.toneRelative; }, 0.0 },
        { "toneLowDb", [] (auto& s) { return s.toneLowDb; }, 0.0 },
        { "toneHighDb", [] (auto& s) { return s.toneHighDb; }, 0.0 },
        { "learnProgress", [] (auto& s) { return s.learnProgress; }, std::nullopt },
    };
    for (const auto& f : fields)
    {
        if (f.resetTo)
            EXPECT_EQ (f.get (after), *f.resetTo) << f.name << " is reset";
        else
            EXPECT_EQ (f.get (after), f.get (before)) << f.name << " is kept";
    }
    EXPECT_NE (before.phraseWeight, 0.0f);
    EXPECT_NE (before.riderGain, 0.0f);
    for (const auto& channel : rig.channels)
        EXPECT_NEAR (responseDb (channel.toneHigh, 2800.0, 48000.0), 0.0, 1e-6) << "designed flat";

    const double firstVoiced = rig.runUntil ([] (const RiderState& s) { return s.presence > 0.5f; }, 0.1);
    ASSERT_GT (firstVoiced, 0.0);
    EXPECT_EQ (after.onsetTime, 0.0f) << "the first voiced tick is an onset";
    EXPECT_EQ (after.phraseWeight, after.presence) << "which cleared the accumulators";
    EXPECT_EQ (after.phraseLevel, after.fastLevel);
}

// Construction values before any prepare; the presence coefficients come with prepare.
TEST (Rider, ConstructionValues)
{
    Rider rider;
    const auto& s = rider.state();
    EXPECT_EQ (s.effTarget, -20.0f);
    EXPECT_EQ (s.pivot, -100.0f);
    EXPECT_EQ (s.maxPhrase, -120.0f);
    EXPECT_EQ (s.onsetTime, 1.0f);
    EXPECT_TRUE (s.jumpMakeup);
    EXPECT_EQ (s.presenceAttack, 0.0f);
    EXPECT_EQ (s.presenceRelease, 0.0f);
    EXPECT_TRUE (std::isnan (rider.learnedPivotDb()));
    EXPECT_EQ (rider.historyMusicLevelDb(), -100.0f);

    rider.prepare (48000.0);
    EXPECT_NEAR (rider.state().presenceAttack, 1.0f - std::exp (-1.0f / 18.0f), 1e-6f);     // 6 ms at 3 kHz
    EXPECT_NEAR (rider.state().presenceRelease, 1.0f - std::exp (-1.0f / 210.0f), 1e-6f);   // 70 ms
}

// The control tick runs on the audio thread: no allocation, whatever it goes through.
TEST (Rider, TickNeverAllocates)
{
    if (! allocguard::available())
        GTEST_SKIP() << "allocation counting is off in this build";

    RiderRig rig;
    rig.in.follow = 1.0f;
    rig.in.tone = 1.0f;
    const auto ticks = [&rig] (int n) { for (int i = 0; i < n; ++i) rig.tick(); };

    allocguard::arm();
    rig.band (-30.0f);
    rig.sing (-24.0f);
    ticks (40000);
    rig.sing (-16.0f);
    ticks (6000);
    rig.unvoiced (-40.0f, 2.0f);
    ticks (3000);
    rig.exchange.relearnRequested = true;
    rig.sing (-30.0f);
    ticks (3000);
    rig.rider.endLearningEarly();
    rig.rider.reset (-18.0f, 1.0f, rig.channels);
    ticks (3000);
    EXPECT_EQ (allocguard::disarm(), 0u);
}
