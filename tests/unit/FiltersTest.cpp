#include "processor/Filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// Steady-state gain of `filter` at `frequency`, measured by running a sine through it: half a second
// to settle, then one second (a whole number of periods for whole-hertz tones) correlated with the
// sine and cosine of the input.
template <typename Filter>
double measuredGainDb (Filter filter, double frequency, double rate)
{
    const int settle = (int) (0.5 * rate);
    const int measure = (int) rate;
    std::complex<double> sum;
    for (int i = 0; i < settle + measure; ++i)
    {
        const double phase = twoPi * frequency * i / rate;
        const float y = filter.process ((float) std::sin (phase));
        if (i >= settle)
            sum += (double) y * std::complex<double> (std::sin (phase), std::cos (phase));
    }
    return 20.0 * std::log10 (2.0 * std::abs (sum) / measure);
}

// The K-weighting curve of ITU-R BS.1770 from the coefficients the standard publishes for 48 kHz
// (its pre-filter shelf and RLB high-pass), evaluated on the unit circle.
double bs1770GainDb (double frequency)
{
    const auto section = [frequency] (double b0, double b1, double b2, double a1, double a2)
    {
        const auto z1 = std::polar (1.0, -twoPi * frequency / 48000.0);
        return std::abs ((b0 + b1 * z1 + b2 * z1 * z1) / (1.0 + a1 * z1 + a2 * z1 * z1));
    };
    const double shelf = section (1.53512485958697, -2.69169618940638, 1.19839281085285,
                                  -1.69065929318241, 0.73248077421585);
    const double rlb = section (1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621);
    return 20.0 * std::log10 (shelf * rlb);
}
}

// The shelf built from the rounded cookbook parameters sits a little apart from the standard's own
// shelf in its rise (up to about half a dB near 1.5 kHz); elsewhere the two agree within 0.1 dB.
TEST (KWeightingTest, FollowsTheBs1770CurveAtEachRate)
{
    struct Point { double frequency; double toleranceDb; };
    const Point points[] = {
        { 10.0, 0.1 }, { 20.0, 0.1 }, { 30.0, 0.1 }, { 38.0, 0.1 }, { 50.0, 0.1 }, { 60.0, 0.1 },
        { 100.0, 0.1 }, { 200.0, 0.1 }, { 500.0, 0.1 }, { 1000.0, 0.3 }, { 1500.0, 0.55 },
        { 2000.0, 0.5 }, { 3000.0, 0.25 }, { 5000.0, 0.1 }, { 10000.0, 0.1 }, { 15000.0, 0.1 },
    };

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        KWeighting weighting;
        makeKWeighting (weighting, rate);
        for (const auto& point : points)
            EXPECT_NEAR (measuredGainDb (weighting, point.frequency, rate), bs1770GainDb (point.frequency),
                         point.toleranceDb)
                << point.frequency << " Hz at " << rate << " Hz";
    }
}

TEST (KWeightingTest, ReferenceCurveHasTheKnownShape)
{
    // Guards the reference itself: about -6 dB at 38 Hz where the RLB high-pass has its corner
    // (Q 0.5), a fraction of a dB lost at 200 Hz, +0.7 dB at 1 kHz, +4 dB above a few kHz.
    EXPECT_NEAR (bs1770GainDb (38.0), -6.0, 0.1);
    EXPECT_NEAR (bs1770GainDb (200.0), -0.27, 0.05);
    EXPECT_NEAR (bs1770GainDb (1000.0), 0.70, 0.05);
    EXPECT_NEAR (bs1770GainDb (10000.0), 4.04, 0.05);
}

TEST (KWeightingTest, ResetMakesItBehaveLikeANewOne)
{
    KWeighting fresh, used;
    makeKWeighting (fresh, 48000.0);
    makeKWeighting (used, 48000.0);
    for (int i = 0; i < 100; ++i)
        used.process (1.0f);
    used.reset();
    for (int i = 0; i < 64; ++i)
    {
        const float x = i == 0 ? 1.0f : 0.0f;
        EXPECT_EQ (used.process (x), fresh.process (x)) << i;
    }
}

TEST (PeakingEqTest, GainAtCentreAndFlatFarAway)
{
    struct Case { double frequency, q, gainDb, rate; };
    const Case cases[] = {
        { 240.0, 0.7, 6.0, 48000.0 },
        { 2800.0, 0.7, -6.0, 44100.0 },
        { 1000.0, 2.0, 12.0, 96000.0 },
        { 240.0, 1.0, -9.0, 8000.0 },
        { 2800.0, 0.7, 0.0, 48000.0 },
    };
    for (const auto& c : cases)
    {
        const Biquad eq = makePeakingEq (c.frequency, c.q, c.gainDb, c.rate);
        EXPECT_NEAR (measuredGainDb (eq, c.frequency, c.rate), c.gainDb, 0.01) << c.frequency << " Hz";
        EXPECT_NEAR (measuredGainDb (eq, std::round (c.frequency / 30.0), c.rate), 0.0, 0.05);
        if (c.frequency * 30.0 < 0.45 * c.rate)
        {
            EXPECT_NEAR (measuredGainDb (eq, c.frequency * 30.0, c.rate), 0.0, 0.05);
        }
    }
}

// Second-order Butterworth (Q 0.707): -3 dB at the corner, 0 dB a decade into the pass band and
// -40 dB a decade into the stop band.
TEST (PassFilterTest, CornerPassBandAndStopBand)
{
    struct Case { bool highPass; double frequency, rate; };
    const Case cases[] = {
        { true, 80.0, 44100.0 },  { true, 80.0, 48000.0 },  { true, 80.0, 96000.0 },
        { true, 400.0, 48000.0 }, { false, 4800.0, 48000.0 }, { false, 4410.0, 44100.0 },
        { false, 4266.0, 96000.0 }, { false, 200.0, 96000.0 },
    };
    for (const auto& c : cases)
    {
        const Biquad filter = c.highPass ? makeHighPass (c.frequency, c.rate) : makeLowPass (c.frequency, c.rate);
        const double passBand = c.highPass ? c.frequency * 10.0 : c.frequency / 10.0;
        const double stopBand = c.highPass ? c.frequency / 10.0 : c.frequency * 10.0;
        EXPECT_NEAR (measuredGainDb (filter, c.frequency, c.rate), -3.01, 0.05) << c.frequency << " Hz";
        if (passBand < 0.45 * c.rate)
        {
            EXPECT_NEAR (measuredGainDb (filter, passBand, c.rate), 0.0, 0.05) << c.frequency << " Hz";
        }
        if (stopBand < 0.05 * c.rate)
        {
            EXPECT_NEAR (measuredGainDb (filter, stopBand, c.rate), -40.0, 0.3) << c.frequency << " Hz";
        }
    }
}

TEST (PassFilterTest, HighPassBlocksDirectCurrent)
{
    Biquad filter = makeHighPass (80.0, 48000.0);
    float y = 0.0f;
    for (int i = 0; i < 48000; ++i)
        y = filter.process (1.0f);
    EXPECT_NEAR (y, 0.0f, 1e-5f);
}

TEST (OnePoleTest, StepResponseReaches63PercentAfterTheTimeConstant)
{
    struct Case { double seconds, rate; };
    const Case cases[] = { { 0.02, 48000.0 }, { 0.04, 44100.0 }, { 0.4, 96000.0 }, { 0.05, 8000.0 },
                           { 0.3, 3000.0 }, { 0.001, 192000.0 } };
    for (const auto& c : cases)
    {
        const float coefficient = onePoleCoefficient (c.seconds, c.rate);
        const int steps = (int) std::lround (c.seconds * c.rate);
        float state = 0.0f;
        for (int i = 0; i < steps; ++i)
            state += coefficient * (1.0f - state);
        EXPECT_NEAR (state, 1.0 - std::exp (-1.0), 1e-3) << c.seconds << " s at " << c.rate;
    }
}
