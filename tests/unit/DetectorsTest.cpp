/*
 * Tests the voice and music detectors. VoiceDetectors is fed one sample at a time, and its public
 * mean squares and periodicity() are checked for time constants, the air band's frequency split,
 * telling a vowel from a breath, decay in silence and reset. MusicDetector is driven as the engine
 * drives it: beginCall once per block with sidechain and main input pointers, then process for
 * each index, after which its bleed flags, energies and mono mix are read. Material builds 16 s of
 * signals once, and BandSession replays them so that successive runs continue one another. A final
 * test checks that both detectors allocate nothing once prepared.
 */
#include "processor/Detectors.h"
#include "tests/support/AllocationGuard.h"
#include "tests/support/Stimuli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

// Takes `a` by value so it can append `b` and return the result without touching the caller's
// vector.
std::vector<float> concatenate (std::vector<float> a, const std::vector<float>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// Produces white noise at 0.3 through a high-pass biquad at `frequency`. It serves as the
// aperiodic, high-lying signal in the breath and reset tests, and a fixed seed makes each call
// repeatable.
std::vector<float> highPassedNoise (double frequency, int samples, unsigned seed)
{
    auto noise = stimuli::whiteNoise (samples, 0.3f, seed);
    Biquad filter = makeHighPass (frequency, rate);
    for (auto& s : noise)
        s = filter.process (s);
    return noise;
}
}

// Each mean square is a one-pole smoother of the squared (filtered) signal: switched on from
// silence, it covers 63.2 % of the way to its steady value after its time constant.
TEST (VoiceDetectorsTest, MeanSquaresFollowWithTheirTimeConstants)
{
    // The pointer to member picks which of the three public mean squares a case reads, so one loop
    // covers all of them.
    struct Case { const char* name; double frequency; double seconds; float VoiceDetectors::* level; };
    const Case cases[] = {
        { "voice", 2000.0, 0.04, &VoiceDetectors::voiceMeanSquare },
        { "full", 2000.0, 0.02, &VoiceDetectors::fullMeanSquare },
        { "air", 9000.0, 0.02, &VoiceDetectors::airMeanSquare },
    };
    for (const auto& c : cases)
    {
        const auto tone = stimuli::sine (c.frequency, rate, (int) rate);
        VoiceDetectors detectors;
        detectors.prepare (rate);
        // Converts a time constant to samples: 0.04 s gives 1920 samples and 0.02 s gives 960 at
        // 48 kHz.
        const int atTimeConstant = (int) std::lround (c.seconds * rate);
        float early = 0.0f;
        for (int i = 0; i < (int) tone.size(); ++i)
        {
            detectors.process (tone[(std::size_t) i]);
            // Reads the level once exactly that many samples have been processed, because i counts
            // from 0.
            if (i + 1 == atTimeConstant)
                early = detectors.*c.level;
        }
        const float steady = detectors.*c.level;
        EXPECT_GT (steady, 0.05f) << c.name;
        // A one-pole smoother reaches 1 - e^-1 ≈ 0.632 of its steady value after one time
        // constant; the 0.02 tolerance absorbs the ripple of the squared sine.
        EXPECT_NEAR (early / steady, 0.632f, 0.02f) << c.name;
    }
}

TEST (VoiceDetectorsTest, AirBandHoldsOnlyWhatLiesAbove4kHz)
{
    struct Case { double frequency; float lowestShare, highestShare; };
    // Expected air shares: a 500 Hz tone leaves almost nothing, 2 kHz leaves 2 to 10 %, and 12 kHz
    // leaves nearly all. The 1.01 ceiling allows the ratio of two separately smoothed levels to
    // exceed 1 slightly.
    const Case cases[] = { { 500.0, 0.0f, 0.001f }, { 2000.0, 0.02f, 0.1f }, { 8000.0, 0.9f, 1.0f },
                           { 12000.0, 0.98f, 1.01f } };
    for (const auto& c : cases)
    {
        VoiceDetectors detectors;
        detectors.prepare (rate);
        for (const float s : stimuli::sine (c.frequency, rate, (int) (0.5 * rate)))
            detectors.process (s);
        // The ratio of the air mean square to the full mean square, taken after 0.5 s of settling.
        const float share = detectors.airMeanSquare / detectors.fullMeanSquare;
        EXPECT_GE (share, c.lowestShare) << c.frequency;
        EXPECT_LE (share, c.highestShare) << c.frequency;
    }
}

// What the rider tells apart between the lines: a sung vowel is periodic with little air, a breath
// is aperiodic and its energy lies high.
TEST (VoiceDetectorsTest, TellsAVowelFromABreath)
{
    const int samples = (int) rate;
    const auto vowel = stimuli::sungTone (220.0, rate, samples);
    const auto breath = highPassedNoise (1500.0, samples, 7);

    struct Reading { float periodicity = 0.0f; float airShare = 0.0f; };
    const auto measure = [samples] (const std::vector<float>& signal)
    {
        VoiceDetectors detectors;
        detectors.prepare (rate);
        Reading sum;
        int readings = 0;
        for (int i = 0; i < samples; ++i)
        {
            detectors.process (signal[(std::size_t) i]);
            // Skips the first quarter second while the detectors settle, then samples every 16th
            // step. That gives i from 12016 to 47984, which is 2249 readings averaged.
            if (i > samples / 4 && i % 16 == 0)
            {
                sum.periodicity += detectors.periodicity();
                sum.airShare += detectors.airMeanSquare / detectors.fullMeanSquare;
                ++readings;
            }
        }
        return Reading { sum.periodicity / (float) readings, sum.airShare / (float) readings };
    };

    const auto voiced = measure (vowel);
    const auto unvoiced = measure (breath);
    EXPECT_GT (voiced.periodicity, 0.95f);
    EXPECT_LT (unvoiced.periodicity, 0.4f);
    EXPECT_LT (voiced.airShare, 0.01f);
    EXPECT_GT (unvoiced.airShare, 0.5f);
}

TEST (VoiceDetectorsTest, SilenceDecaysEverythingToNothing)
{
    VoiceDetectors detectors;
    detectors.prepare (44100.0);
    // Half a second of tone at 44.1 kHz, then 2 s of silence for every level and the periodicity
    // to decay.
    const auto signal = concatenate (stimuli::sungTone (180.0, 44100.0, 22050),
                                     std::vector<float> ((std::size_t) 2 * 44100, 0.0f));
    for (const float s : signal)
        detectors.process (s);
    EXPECT_EQ (detectors.periodicity(), 0.0f);
    for (const float level : { detectors.voiceMeanSquare, detectors.fullMeanSquare, detectors.airMeanSquare })
        EXPECT_LT (10.0 * std::log10 (level + 1e-12), -119.9);
}

TEST (VoiceDetectorsTest, ResetMakesThemBehaveLikeNewOnes)
{
    VoiceDetectors used, fresh;
    used.prepare (rate);
    fresh.prepare (rate);
    for (const float s : highPassedNoise (2000.0, 10000, 3))
        used.process (s);
    used.reset();
    for (const float s : stimuli::sungTone (300.0, rate, 20000))
    {
        used.process (s);
        fresh.process (s);
    }
    // These are exact comparisons, so reset must leave every filter and smoother state identical
    // to a freshly prepared object, not merely close to it.
    EXPECT_EQ (used.voiceMeanSquare, fresh.voiceMeanSquare);
    EXPECT_EQ (used.airMeanSquare, fresh.airMeanSquare);
    EXPECT_EQ (used.fullMeanSquare, fresh.fullMeanSquare);
    EXPECT_EQ (used.periodicity(), fresh.periodicity());
}

namespace
{
// A stereo vocal (the channels differ) and an independent stereo band, long enough for every case.
struct Material
{
    // 16 s is 768000 samples, which covers the longest case sequence of 13 s plus the rounding up
    // to whole blocks.
    static constexpr int length = (int) (16 * rate);
    std::vector<float> vocal[2], band[2];
    float mixScale = 0.0f;  // share of the band added to the copy of the vocal for a residual of 3 %

    Material()
    {
        vocal[0] = stimuli::sungTone (196.0, rate, length);
        vocal[1] = stimuli::sungTone (196.0, rate, length, 0.2f);
        band[0] = stimuli::pinkNoise (length, 0.3f, 11);
        band[1] = stimuli::sine (523.0, rate, length, 0.2f);

        // The band gets the energy of the half-level copy of the vocal that the cases use.
        const double vocalEnergy = monoEnergy (vocal), bandEnergy = monoEnergy (band);
        const auto bandScale = (float) std::sqrt (0.25 * vocalEnergy / bandEnergy);
        for (auto& channel : band)
            for (auto& s : channel)
                s *= bandScale;
        // residual = e^2 B / (B + e^2 B) for the band scaled by e beside the copy.
        mixScale = (float) std::sqrt (0.03 / 0.97);
    }

    // Sums the squared mid signal (the mean of both channels) over the whole length. It uses
    // double so that 768000 additions lose no precision.
    static double monoEnergy (const std::vector<float> (&channels)[2])
    {
        double energy = 0.0;
        for (int i = 0; i < length; ++i)
        {
            const double mono = 0.5 * (channels[0][(std::size_t) i] + channels[1][(std::size_t) i]);
            energy += mono * mono;
        }
        return energy;
    }
};

// A function-local static builds the 16 s of material once, on first use, and every test shares it
// afterwards.
const Material& material()
{
    static const Material m;
    return m;
}

enum class Sidechain { none, copy, band, mix, nearSilent };

// Feeds a MusicDetector call by call as the engine does, taking the vocal and the sidechain
// from the material at a running position.
struct BandSession
{
    static constexpr int block = 512;
    MusicDetector detector;
    int vocalChannels = 2;
    int sidechainChannels = 2;
    int position = 0;
    bool lastUsable = false;
    bool anyUsable = false;  // in the last run
    float smallestResidual = 1.0f, largestResidual = 0.0f;  // over the last second of a run

    BandSession() { detector.prepare (rate, block); }

    // `silentVocal` silences the main input and the sidechain together.
    void run (Sidechain kind, double seconds, bool silentVocal = false)
    {
        const auto& m = material();
        // Only the per-run statistics restart here. The detector and the material position carry
        // over, so each step in a case's history feeds the next.
        smallestResidual = 1.0f;
        largestResidual = 0.0f;
        anyUsable = false;
        std::vector<float> mainBuffers[2], sideBuffers[2];
        for (int c = 0; c < 2; ++c)
        {
            mainBuffers[c].resize (block);
            sideBuffers[c].resize (block);
        }
        // A fixed seed keeps the near-silent sidechain repeatable, with values within ±1e-6.
        std::mt19937 noise (5);
        std::uniform_real_distribution<float> faint (-1e-6f, 1e-6f);
        // Runs round up to whole blocks: oneCall is exactly one call, 0.1 s (4800 samples) takes
        // 10 calls, and 2 s (96000 samples) takes 188 calls.
        const int total = (int) (seconds * rate);
        for (int done = 0; done < total; done += block)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                {
                    const auto at = (std::size_t) (position + i);
                    const float v = silentVocal ? 0.0f : m.vocal[c][at];
                    mainBuffers[c][(std::size_t) i] = v;
                    float s = 0.0f;
                    switch (kind)
                    {
                        case Sidechain::none: break;
                        case Sidechain::copy: s = 0.5f * v; break;
                        case Sidechain::band: s = m.band[c][at]; break;
                        case Sidechain::mix: s = 0.5f * v + m.mixScale * m.band[c][at]; break;
                        case Sidechain::nearSilent: s = faint (noise); break;
                    }
                    sideBuffers[c][(std::size_t) i] = s;
                }
            const float* mainIn[] = { mainBuffers[0].data(), mainBuffers[1].data() };
            const float* music[] = { sideBuffers[0].data(), sideBuffers[1].data() };
            // With no sidechain, the detector receives a null pointer and zero channels rather
            // than silent buffers.
            lastUsable = detector.beginCall (kind == Sidechain::none ? nullptr : music,
                                             kind == Sidechain::none ? 0 : sidechainChannels,
                                             mainIn, vocalChannels, block, rate);
            anyUsable = anyUsable || lastUsable;
            for (int i = 0; i < block; ++i)
                detector.process (i);
            // Records the residual only for calls that end within the final second of the run.
            if (done + block >= total - (int) rate)
                noteResidual();
            position += block;
        }
    }

    void noteResidual()
    {
        const auto& d = detector;
        // Skips the measure while either energy is not positive, which also keeps the division
        // below defined.
        if (d.bleedVocalEnergy <= 0.0 || d.bleedMusicEnergy <= 0.0)
            return;
        // Gives the share of sidechain energy left after subtracting the best-scaled vocal: (M -
        // C²/V) / M. For the 0.5 × vocal copy, M = V/4 and C = V/2, so C²/V = M and the residual
        // is 0.
        const auto residual = (float) ((d.bleedMusicEnergy - d.bleedCrossEnergy * d.bleedCrossEnergy / d.bleedVocalEnergy)
                                       / d.bleedMusicEnergy);
        smallestResidual = std::min (smallestResidual, residual);
        largestResidual = std::max (largestResidual, residual);
    }
};

// One 512-sample call lasts about 10.67 ms at 48 kHz.
constexpr double oneCall = BandSession::block / rate;
}

TEST (MusicDetectorTest, BleedCheckCases)
{
    struct Step { Sidechain kind; double seconds; bool silentVocal = false; };
    struct Case
    {
        const char* name;
        std::vector<Step> before;
        Step then;
        bool expectVocal;
        bool expectUsable;
        int vocalChannels = 2, sidechainChannels = 2;
    };
    // Each case plays its `before` steps, then the `then` step, and checks musicIsVocal, the
    // return of the last beginCall and sidechainUsable. Outside the no-sidechain case, the two
    // flags are expected to be opposite.
    const Case cases[] = {
        { "a scaled copy sets it at the first call after a reset", {}, { Sidechain::copy, oneCall }, true, false },
        { "a mono copy beside a mono input sets it", {}, { Sidechain::copy, oneCall }, true, false, 1, 1 },
        { "an independent band leaves it clear", {}, { Sidechain::band, 2.0 }, false, true },
        { "a copy after a band waits for the old band energy", { { Sidechain::band, 2.0 } },
          { Sidechain::copy, oneCall }, false, true },
        { "... and then sets it", { { Sidechain::band, 2.0 } }, { Sidechain::copy, 3.0 }, true, false },
        { "while the copy is ignored the band level fades", { { Sidechain::band, 2.0 }, { Sidechain::copy, 3.0 } },
          { Sidechain::copy, 1.0 }, true, false },
        { "a band after a copy clears it", { { Sidechain::copy, 1.0 } }, { Sidechain::band, 0.1 }, false, true },
        { "a residual between 1 and 5 % keeps it set", { { Sidechain::copy, 1.0 } }, { Sidechain::mix, 4.0 },
          true, false },
        { "a residual between 1 and 5 % keeps it clear", { { Sidechain::band, 2.0 } }, { Sidechain::mix, 4.0 },
          false, true },
        { "a nearly silent sidechain keeps it set", { { Sidechain::copy, 1.0 }, { Sidechain::copy, 10.0, true } },
          { Sidechain::nearSilent, 2.0 }, true, false },
        { "a nearly silent sidechain keeps it clear", {}, { Sidechain::nearSilent, 2.0 }, false, true },
        { "no sidechain keeps it set", { { Sidechain::copy, 1.0 } }, { Sidechain::none, 2.0 }, true, false },
        { "no sidechain is never usable", { { Sidechain::band, 1.0 } }, { Sidechain::none, 1.0 }, false, false },
    };

    for (const auto& c : cases)
    {
        BandSession session;
        session.vocalChannels = c.vocalChannels;
        session.sidechainChannels = c.sidechainChannels;
        for (const auto& step : c.before)
            session.run (step.kind, step.seconds, step.silentVocal);

        // A value copy of the detector's state, taken just before the final step, for comparing
        // energies and levels afterwards.
        const auto before = session.detector;
        session.run (c.then.kind, c.then.seconds, c.then.silentVocal);
        const auto& after = session.detector;

        EXPECT_EQ (after.musicIsVocal, c.expectVocal) << c.name;
        EXPECT_EQ (session.lastUsable, c.expectUsable) << c.name;
        EXPECT_EQ (after.sidechainUsable, c.expectUsable) << c.name;

        if (c.then.kind == Sidechain::mix)
        {
            EXPECT_GT (session.smallestResidual, 0.01f) << c.name;
            EXPECT_LT (session.largestResidual, 0.05f) << c.name;
        }
        if (c.then.kind == Sidechain::none)
        {
            // Without a sidechain the three bleed energies must stay exactly as they were.
            EXPECT_EQ (after.bleedVocalEnergy, before.bleedVocalEnergy) << c.name;
            EXPECT_EQ (after.bleedMusicEnergy, before.bleedMusicEnergy) << c.name;
            EXPECT_EQ (after.bleedCrossEnergy, before.bleedCrossEnergy) << c.name;
        }
        // Runs only when no call in the final step was usable and a band level existed before it.
        if (! session.anyUsable && before.musicMeanSquare > 0.0f)
        {
            // Ignored or missing, the band level fades as if the sidechain were silent (400 ms).
            const double fade = after.musicMeanSquare / before.musicMeanSquare;
            // Uses the run's true duration in whole calls: 0.1 s becomes 10 × 512 / 48000 ≈ 0.1067
            // s. The fade must then match exp(-t / 0.4), a decay rate of 2.5 per second.
            const double seconds = std::ceil (c.then.seconds / oneCall) * oneCall;
            EXPECT_NEAR (std::log (fade) / -seconds, 1.0 / 0.4, 0.01) << c.name;
        }
    }
}

TEST (MusicDetectorTest, MixesTheSidechainToMonoAndFollowsItsWeightedLevel)
{
    MusicDetector detector;
    detector.prepare (rate, 256);
    // Prepared for 256-sample calls, the mono buffer already holds 512 samples.
    ASSERT_EQ (detector.musicMono.size(), 512u);

    const int length = (int) (4 * rate);
    const auto left = stimuli::sine (2000.0, rate, length, 0.6f);
    const auto right = stimuli::whiteNoise (length, 0.1f, 9);
    const auto silent = std::vector<float> ((std::size_t) length, 0.0f);
    // A time constant of 0.4 s is 19200 samples.
    const int atTimeConstant = (int) std::lround (0.4 * rate);
    float early = 0.0f;
    // Only whole 256-sample calls are made, which is 750 of them over the 4 s.
    for (int start = 0; start + 256 <= length; start += 256)
    {
        const float* music[] = { left.data() + start, right.data() + start };
        const float* mainIn[] = { silent.data() + start };
        ASSERT_TRUE (detector.beginCall (music, 2, mainIn, 1, 256, rate));
        for (int i = 0; i < 256; ++i)
        {
            // The mono mix must be exactly the mean of the two channels, compared bit for bit
            // before each sample is processed.
            ASSERT_EQ (detector.musicMono[(std::size_t) i],
                       0.5f * (left[(std::size_t) (start + i)] + right[(std::size_t) (start + i)]));
            detector.process (i);
            if (start + i + 1 == atTimeConstant)
                early = detector.musicMeanSquare;
        }
    }
    // 0.3 sine mean square 0.045 plus a little noise, raised by the weighting's +3 dB at 2 kHz.
    EXPECT_GT (detector.musicMeanSquare, 0.07f);
    EXPECT_LT (detector.musicMeanSquare, 0.11f);
    EXPECT_NEAR (early / detector.musicMeanSquare, 0.632f, 0.02f);
    EXPECT_FALSE (detector.musicIsVocal);
}

TEST (MusicDetectorTest, MonoBufferGrowsOnlyForACallLongerThanIt)
{
    const auto signal = stimuli::sine (440.0, rate, 4096);
    const float* music[] = { signal.data() };

    MusicDetector unprepared;
    EXPECT_TRUE (unprepared.musicMono.empty());
    // An unprepared detector grows its buffer to exactly the call length of 1000. The main input
    // here is null with zero channels.
    unprepared.beginCall (music, 1, nullptr, 0, 1000, rate);
    EXPECT_EQ (unprepared.musicMono.size(), 1000u);

    MusicDetector prepared;
    prepared.prepare (rate, 4096);
    EXPECT_EQ (prepared.musicMono.size(), 4096u);
    // A call as long as the prepared buffer leaves its size at 4096.
    prepared.beginCall (music, 1, nullptr, 0, 4096, rate);
    EXPECT_EQ (prepared.musicMono.size(), 4096u);
}

TEST (DetectorsTest, AllocateNothingOncePrepared)
{
    // allocguard reports whether it can count allocations; without it the test is skipped rather
    // than passed.
    if (! allocguard::available())
        GTEST_SKIP() << "allocation guard off in this build";

    VoiceDetectors voice;
    MusicDetector band;
    voice.prepare (rate);
    band.prepare (rate, 512);
    const auto& m = material();

    allocguard::arm();
    // Alternates 512- and 37-sample calls until one second is used, so calls shorter than the
    // prepared block are covered too.
    for (int start = 0, n = 512; start + n <= (int) rate; start += n, n = n == 512 ? 37 : 512)
    {
        const float* mainIn[] = { m.vocal[0].data() + start, m.vocal[1].data() + start };
        const float* music[] = { m.band[0].data() + start, m.band[1].data() + start };
        band.beginCall (music, 2, mainIn, 2, n, rate);
        for (int i = 0; i < n; ++i)
        {
            // The voice detectors take the mono mean of the two vocal channels, one sample per
            // call.
            voice.process (0.5f * (mainIn[0][i] + mainIn[1][i]));
            band.process (i);
        }
    }
    // Reset runs while the guard is armed, so it must not allocate either.
    voice.reset();
    band.reset();
    EXPECT_EQ (allocguard::disarm(), 0u);
}
