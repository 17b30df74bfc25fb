/*
 * Checks the voicing analyser's rate-dependent setup and its periodicity against a plain
 * derivation kept here. plainSearch copies the newest frame out of the analyser's ring and
 * computes each lag's normaliser and overlap sum directly. referencePeriodicity turns these into
 * 2·overlap/normaliser and picks one value from them. The tests read analyser fields directly and
 * take a result only when decimationPhase and hopCounter are both zero. Other tests cover tones,
 * noise, silence, reset, unprepared use and allocation.
 */
#include "processor/Filters.h"
#include "processor/VoicingAnalyser.h"
#include "tests/support/AllocationGuard.h"
#include "tests/support/Stimuli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

namespace
{
// The behavioural tests loop over these rates; the table test below lists the same seven.
const double supportedRates[] = { 8000.0, 22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0 };

// The periodicity search written out plainly, one running sum per lag, straight from the ring: the
// normaliser and the overlap sum of every examined lag, indexed by lag.
struct PlainSearch
{
    // Set from the frame's energy; the sums are filled in either way, and each caller decides what
    // a silent frame yields.
    bool silent = true;
    // Sized maxLag + 1 so a lag indexes its own slot; slots below minLag stay zero.
    std::vector<double> normaliser;
    std::vector<double> overlap;
};

PlainSearch plainSearch (const VoicingAnalyser& analyser)
{
    const int w = analyser.window;
    std::vector<float> frame ((size_t) w);
    double energy = 0.0;
    for (int i = 0; i < w; ++i)
    {
        // Takes the last w samples written, oldest first. The mask wraps the index into the
        // 2048-slot ring, and also works when writePosition - w + i is negative, since & 2047 on a
        // two's-complement int picks the same slot as a true modulo.
        frame[(size_t) i] = analyser.ring[(size_t) ((analyser.writePosition - w + i) & 2047)];
        energy += (double) frame[(size_t) i] * frame[(size_t) i];
    }

    PlainSearch plain;
    // A mean square below 1e-9 counts as silence; with w = 384 the energy threshold is 3.84e-7.
    plain.silent = energy < w * 1e-9;
    plain.normaliser.assign ((size_t) std::max (analyser.maxLag + 1, 0), 0.0);
    plain.overlap = plain.normaliser;

    const auto square = [&frame] (int i) { return (double) frame[(size_t) i] * frame[(size_t) i]; };
    // At lag 0 the normaliser, the sum of x[i]² + x[i+tau]² over i = 0..w-1-tau, is twice the
    // energy. Each step to the next lag drops x[w-tau] and x[tau-1]. For example, w = 4 and tau =
    // 1 leave x0²+x1²+x2² plus x1²+x2²+x3².
    double m = 2.0 * energy;
    // Walks m from lag 0 up to minLag - 1 without storing it: step k removes the two terms that
    // lag k + 1 drops.
    for (int k = 0; k <= analyser.minLag - 2; ++k)
        m -= square (w - 1 - k) + square (k);
    for (int tau = analyser.minLag; tau <= analyser.maxLag; ++tau)
    {
        m -= square (w - tau) + square (tau - 1);
        double r = 0.0;
        // Recomputes the overlap sum from scratch at each lag, reusing nothing, so the result does
        // not depend on any incremental scheme.
        for (int i = 0; i <= w - 1 - tau; ++i)
            r += (double) frame[(size_t) i] * frame[(size_t) (i + tau)];
        plain.normaliser[(size_t) tau] = m;
        plain.overlap[(size_t) tau] = r;
    }
    return plain;
}

float nsdf (double overlap, double normaliser)
{
    // By Cauchy–Schwarz, 2r/m lies in [-1, 1]. A normaliser at or below 1e-12 gives 0 instead of a
    // division by almost nothing.
    return normaliser > 1e-12 ? (float) (2.0 * overlap / normaliser) : 0.0f;
}

float referencePeriodicity (const VoicingAnalyser& analyser)
{
    const auto plain = plainSearch (analyser);
    if (plain.silent)
        return 0.0f;

    // Lags before the first negative value are skipped, which passes over the high values near lag
    // 0. After that, the largest non-negative value at any later lag is kept.
    bool negativeSeen = false;
    bool kept = false;
    float best = 0.0f;
    for (int tau = analyser.minLag; tau <= analyser.maxLag; ++tau)
    {
        const float n = nsdf (plain.overlap[(size_t) tau], plain.normaliser[(size_t) tau]);
        if (n < 0.0f)
        {
            negativeSeen = true;
            continue;
        }
        // kept lets the first candidate in even when it is exactly 0.
        if (negativeSeen && (! kept || n > best))
        {
            best = n;
            kept = true;
        }
    }
    // Clamped because rounding can leave 2r/m just above 1. If no lag went negative, or nothing
    // non-negative followed, the result is 0.
    return kept ? std::min (best, 1.0f) : 0.0f;
}

// Compares doubles by bit pattern, so a NaN left in a slot matches the NaN written there, which ==
// would reject.
std::uint64_t bitsOf (double value)
{
    std::uint64_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

// Runs `signal` through a prepared analyser and returns the periodicity of every analysis that
// starts after `settleSeconds`.
std::vector<float> periodicities (const std::vector<float>& signal, double rate, double settleSeconds = 0.1)
{
    VoicingAnalyser analyser;
    analyser.prepare (rate);
    std::vector<float> results;
    // Samples before settle are pushed but not recorded; 0.1 s at 48000 Hz skips the first 4800.
    const int settle = (int) (settleSeconds * rate);
    for (int i = 0; i < (int) signal.size(); ++i)
    {
        analyser.push (signal[(size_t) i]);
        if (i >= settle && analyser.decimationPhase == 0 && analyser.hopCounter == 0)
            results.push_back (analyser.periodicity);
    }
    return results;
}

// The signal the analyser is given in the engine: after the 80 Hz detector high-pass.
std::vector<float> highPassed (std::vector<float> signal, double rate)
{
    Biquad filter = makeHighPass (80.0, rate);
    for (auto& s : signal)
        s = filter.process (s);
    return signal;
}

// Both dereference the element found, so they need a non-empty vector.
float minimum (const std::vector<float>& values) { return *std::min_element (values.begin(), values.end()); }
float maximum (const std::vector<float>& values) { return *std::max_element (values.begin(), values.end()); }
float mean (const std::vector<float>& values)
{
    return std::accumulate (values.begin(), values.end(), 0.0f) / (float) values.size();
}
}

TEST (VoicingAnalyserTest, DecimationFrameAndLagsFollowTheRate)
{
    struct Row { double rate; int decimation; double decimatedRate; int window, minLag, maxLag, hop; };
    // Non-integer decimated rates such as 32000 / 3 are written as the same division, so
    // EXPECT_DOUBLE_EQ compares like with like. The ring stays 2048 at every rate, while the frame
    // follows the window.
    const Row rows[] = {
        { 8000.0, 1, 8000.0, 256, 8, 115, 40 },
        { 22050.0, 2, 11025.0, 353, 11, 158, 55 },
        { 32000.0, 3, 32000.0 / 3.0, 341, 10, 153, 53 },
        { 44100.0, 4, 11025.0, 353, 11, 158, 55 },
        { 48000.0, 4, 12000.0, 384, 12, 172, 60 },
        { 96000.0, 9, 96000.0 / 9.0, 341, 10, 153, 53 },
        { 192000.0, 17, 192000.0 / 17.0, 361, 11, 162, 56 },
    };
    for (const auto& row : rows)
    {
        VoicingAnalyser analyser;
        analyser.prepare (row.rate);
        EXPECT_EQ (analyser.decimation, row.decimation) << row.rate;
        EXPECT_DOUBLE_EQ (analyser.decimatedRate, row.decimatedRate) << row.rate;
        EXPECT_EQ (analyser.window, row.window) << row.rate;
        EXPECT_EQ (analyser.minLag, row.minLag) << row.rate;
        EXPECT_EQ (analyser.maxLag, row.maxLag) << row.rate;
        EXPECT_EQ (analyser.hop, row.hop) << row.rate;
        EXPECT_EQ (analyser.ring.size(), 2048u) << row.rate;
        EXPECT_EQ ((int) analyser.frame.size(), row.window) << row.rate;
    }
}

TEST (VoicingAnalyserTest, FastSearchMatchesThePlainOne)
{
    struct Signal { double rate; std::vector<float> samples; };
    const double rate = 48000.0;
    const int length = (int) rate;
    std::vector<Signal> signals {
        { rate, stimuli::sungTone (70.0, rate, length) }, { rate, stimuli::sungTone (330.0, rate, length) },
        { rate, stimuli::sine (997.0, rate, length) }, { rate, stimuli::whiteNoise (length) },
        { rate, stimuli::pinkNoise (length) },
    };
    // Adds a one-second 150 Hz sung tone at a low, a middle and the highest rate.
    for (const double other : { 8000.0, 44100.0, 192000.0 })
        signals.push_back ({ other, stimuli::sungTone (150.0, other, (int) other) });

    int compared = 0;
    for (const auto& signal : signals)
    {
        VoicingAnalyser analyser;
        analyser.prepare (signal.rate);
        for (const float s : signal.samples)
        {
            analyser.push (s);
            if (analyser.decimationPhase == 0 && analyser.hopCounter == 0)
            {
                // Checked at every analysis, so a divergence is reported where it first appears.
                ASSERT_NEAR (analyser.periodicity, referencePeriodicity (analyser), 1e-6f) << signal.rate;
                ++compared;
            }
        }
    }
    // Fails a run that made too few comparisons to show anything.
    EXPECT_GT (compared, 1000);
}

// Every copy of the lag sums this processor runs, on the analyser's own frames of sung tones, noise,
// quiet noise, silence and the turns between them, at rates from frames with no lag to examine, or
// too few lags for one vector group, up to the largest. The copies agree to the last bit and write
// nothing outside the lag range; at every lag each gives the plain search's value within the
// tolerance above.
TEST (VoicingAnalyserTest, EveryCopyOfTheLagSumsGivesTheSameSums)
{
    using Copy = VoicingAnalyser::LagSumsCopy;
    const auto copies = VoicingAnalyser::supportedLagSumsCopies();
    ASSERT_FALSE (copies.empty());
    // Must hold because the loop below compares every copy with sums[0].
    EXPECT_EQ (copies.front(), Copy::baseline);
    const auto name = [] (Copy copy) { return copy == Copy::baseline ? "baseline" : copy == Copy::avx2 ? "AVX2" : "AVX-512"; };

    const double rates[] = { 250.0, 300.0, 500.0, 1000.0, 2000.0, 8000.0, 11025.0, 16000.0, 22050.0,
                             32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
    // Every slot starts as this NaN, so a write outside minLag..maxLag changes its bits.
    const double unset = std::numeric_limits<double>::quiet_NaN();
    int framesWithLags = 0;
    for (const double rate : rates)
    {
        // Quarter-second pieces make 1.25 s in all. The sung tones are capped at rate / 8 and rate
        // / 6, for example 31.25 Hz and about 41.7 Hz at 250 Hz, which keeps them below half the
        // rate.
        const int part = (int) (0.25 * rate);
        std::vector<float> signal;
        for (const auto& piece : { stimuli::sungTone (std::min (220.0, rate / 8.0), rate, part), stimuli::whiteNoise (part),
                                   stimuli::pinkNoise (part, 1e-4f), std::vector<float> ((size_t) part, 0.0f),
                                   stimuli::sungTone (std::min (330.0, rate / 6.0), rate, part, 0.9f) })
            signal.insert (signal.end(), piece.begin(), piece.end());

        VoicingAnalyser analyser;
        analyser.prepare (rate);
        // room for every lag and past the frame's end, so that a stray write shows
        const std::size_t slots = (std::size_t) std::max (analyser.maxLag + 1, analyser.window) + 16;
        std::vector<std::vector<double>> sums (copies.size(), std::vector<double> (slots));

        for (const float s : highPassed (signal, rate))
        {
            analyser.push (s);
            if (analyser.decimationPhase != 0 || analyser.hopCounter != 0)
                continue;

            const auto plain = plainSearch (analyser);
            for (std::size_t c = 0; c < copies.size(); ++c)
            {
                // Refilled for each copy and frame, so a value left from an earlier frame cannot
                // pass for a fresh write.
                std::fill (sums[c].begin(), sums[c].end(), unset);
                analyser.runLagSums (copies[c], sums[c].data());
                for (int lag = 0; lag < (int) slots; ++lag)
                {
                    const double sum = sums[c][(size_t) lag];
                    if (lag < analyser.minLag || lag > analyser.maxLag)
                    {
                        ASSERT_EQ (bitsOf (sum), bitsOf (unset)) << name (copies[c]) << " wrote lag " << lag << " at " << rate;
                        continue;
                    }
                    // sums[0] already holds this frame's baseline values, because c runs in order
                    // from 0.
                    ASSERT_EQ (bitsOf (sum), bitsOf (sums[0][(size_t) lag])) << name (copies[c]) << ", lag " << lag << " at " << rate;
                    // Both sides use the plain normaliser, so only the overlap sums are compared.
                    const double m = plain.normaliser[(size_t) lag];
                    ASSERT_NEAR (nsdf (sum, m), nsdf (plain.overlap[(size_t) lag], m), 1e-6f)
                        << name (copies[c]) << ", lag " << lag << " at " << rate;
                }
            }
            // Silent frames and empty lag ranges are still checked above but not counted, so the
            // final bound requires real lag work.
            framesWithLags += (! plain.silent && analyser.maxLag >= analyser.minLag) ? 1 : 0;
        }
    }
    EXPECT_GT (framesWithLags, 2000);
}

TEST (VoicingAnalyserTest, SteadyAndSungTonesAreVoicedAtEveryRate)
{
    for (const double rate : supportedRates)
        for (const double frequency : { 70.0, 110.0, 220.0, 440.0, 700.0, 1000.0 })
        {
            const int samples = (int) (0.3 * rate);
            const auto sine = periodicities (highPassed (stimuli::sine (frequency, rate, samples), rate), rate);
            const auto sung = periodicities (highPassed (stimuli::sungTone (frequency, rate, samples), rate), rate);
            // Bounds the minimum, so every analysis after 0.1 s must read as voiced.
            EXPECT_GT (minimum (sine), 0.99f) << frequency << " Hz sine at " << rate;
            EXPECT_GT (minimum (sung), 0.95f) << frequency << " Hz sung tone at " << rate;
            EXPECT_LE (maximum (sung), 1.0f);
        }
}

TEST (VoicingAnalyserTest, NoiseIsUnvoicedAndSilenceIsZero)
{
    for (const double rate : supportedRates)
    {
        const int samples = (int) rate;
        const auto white = periodicities (highPassed (stimuli::whiteNoise (samples), rate), rate);
        const auto pink = periodicities (highPassed (stimuli::pinkNoise (samples), rate), rate);
        // Silence skips the high-pass and uses no settle time, so every analysis from the first
        // must be exactly zero.
        const auto silence = periodicities (std::vector<float> ((size_t) samples, 0.0f), rate, 0.0);
        // The bounds apply to the mean, which leaves room for single high frames.
        EXPECT_LT (mean (white), 0.25f) << rate;
        EXPECT_LT (mean (pink), 0.35f) << rate;
        EXPECT_EQ (maximum (silence), 0.0f) << rate;
    }
}

TEST (VoicingAnalyserTest, SilenceAfterAToneBringsPeriodicityToZero)
{
    const double rate = 44100.0;
    VoicingAnalyser analyser;
    analyser.prepare (rate);
    for (const float s : stimuli::sine (200.0, rate, (int) rate / 2))
        analyser.push (s);
    // An ASSERT, so the zero check below runs only after the tone was recognised.
    ASSERT_GT (analyser.periodicity, 0.9f);
    for (int i = 0; i < (int) (0.1 * rate); ++i)
        analyser.push (0.0f);
    // Exact equality: 4410 zeros must bring the result to 0, not merely near it.
    EXPECT_EQ (analyser.periodicity, 0.0f);
}

TEST (VoicingAnalyserTest, ResetMakesItBehaveLikeANewOne)
{
    const double rate = 48000.0;
    VoicingAnalyser used, fresh;
    used.prepare (rate);
    fresh.prepare (rate);
    // 10007 = 4 × 2501 + 3 is not a multiple of this rate's decimation of 4. Unless reset clears
    // the per-sample state, the two analysers would analyse on different samples.
    for (const float s : stimuli::sine (200.0, rate, 10007))
        used.push (s);
    used.reset();
    EXPECT_EQ (used.periodicity, 0.0f);

    const auto vowel = stimuli::sungTone (300.0, rate, (int) (0.2 * rate));
    for (const float s : vowel)
    {
        used.push (s);
        fresh.push (s);
        // Equal after every push, so reset must restore the history and the counters that decide
        // when an analysis runs.
        ASSERT_EQ (used.periodicity, fresh.periodicity);
    }
    EXPECT_GT (fresh.periodicity, 0.9f);
}

TEST (VoicingAnalyserTest, UnpreparedAnalyserIgnoresSamples)
{
    VoicingAnalyser analyser;
    for (int i = 0; i < 1000; ++i)
        analyser.push (std::sin (0.1f * (float) i));
    analyser.analyse();
    EXPECT_EQ (analyser.periodicity, 0.0f);
    // Without prepare, the ring is never sized and push leaves it empty.
    EXPECT_TRUE (analyser.ring.empty());
}

TEST (VoicingAnalyserTest, AllocatesNothingOncePrepared)
{
    if (! allocguard::available())
        GTEST_SKIP() << "allocation guard off in this build";

    VoicingAnalyser analyser;
    analyser.prepare (96000.0);
    const auto signal = stimuli::sungTone (220.0, 96000.0, 96000);
    // Only push, reset and analyse run while the guard is armed; prepare and the stimulus allocate
    // before it.
    allocguard::arm();
    for (const float s : signal)
        analyser.push (s);
    analyser.reset();
    analyser.analyse();
    EXPECT_EQ (allocguard::disarm(), 0u);
}
