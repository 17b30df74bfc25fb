#include "tests/support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

// Reference renderings: a long, varied programme through the processor in-process, with every bit of
// the output, the history and the published values folded into one hash per case. Work on the
// engine's speed must leave these exactly as they are; a change in what is heard shows up here even
// when every behaviour test still passes.
//
// The figures were rendered with GCC and glibc's maths library on x86-64. Another maths library
// rounds log10, exp and pow differently in the last bit, so elsewhere the hashes are not compared.
namespace
{
using fixture::makeProcessor;
using fixture::prepare;
using fixture::setParameter;

constexpr double twoPi = 6.283185307179586476925286766559;
constexpr double programmeSeconds = 40.0;

float dbToGain (double db) { return (float) std::pow (10.0, db / 20.0); }

// One-pole filtered noise: `lowHz` > 0 keeps the band under it, `highHz` > 0 the band above it.
void addNoise (juce::AudioBuffer<float>& out, double rate, double start, double seconds, double levelDb,
               double lowHz, double highHz, juce::int64 seed)
{
    juce::Random random (seed);
    const double aLow = lowHz > 0.0 ? 1.0 - std::exp (-twoPi * lowHz / rate) : 1.0;
    const double aHigh = highHz > 0.0 ? 1.0 - std::exp (-twoPi * highHz / rate) : 0.0;
    const float gain = dbToGain (levelDb) * 2.0f;
    double low = 0.0, slow = 0.0;
    const int first = (int) (start * rate);
    const int n = (int) (seconds * rate);
    for (int i = 0; i < n && first + i < out.getNumSamples(); ++i)
    {
        low += aLow * ((2.0 * random.nextDouble() - 1.0) - low);
        slow += aHigh * (low - slow);
        const double v = highHz > 0.0 ? low - slow : low;
        const double fade = juce::jlimit (0.0, 1.0, juce::jmin (i, n - i) / (0.01 * rate));
        for (int c = 0; c < out.getNumChannels(); ++c)
            out.addSample (c, first + i, (float) (gain * fade * v) * (c == 0 ? 1.0f : 0.8f));
    }
}

// A sung line: phrases at levels 20 dB apart with swelling words, a breath before and a sibilant
// after each phrase, and now and then a click far over full scale. The second channel is a little quieter
// and carries its own room noise, so the channels differ.
juce::AudioBuffer<float> vocalLine (double rate, int channels)
{
    juce::AudioBuffer<float> out (channels, (int) (programmeSeconds * rate));
    out.clear();
    const double levels[] = { -26.0, -14.0, -22.0, -9.0, -30.0, -18.0, -12.0, -24.0 };
    const double pitches[] = { 196.0, 262.0, 220.0, 330.0, 147.0, 247.0, 294.0, 175.0 };

    int k = 0;
    for (double t = 0.4; t + 2.4 < programmeSeconds; t += 2.7, ++k)
    {
        const double levelDb = levels[k % 8];
        const double f0 = pitches[k % 8];
        addNoise (out, rate, t - 0.3, 0.25, levelDb - 20.0, 900.0, 0.0, 100 + k);   // breath
        const int first = (int) (t * rate);
        const int n = (int) (2.2 * rate);
        const float amplitude = dbToGain (levelDb) * 1.6f;
        double phase = 0.0;
        for (int i = 0; i < n && first + i < out.getNumSamples(); ++i)
        {
            const double s = (double) i / rate;
            phase += twoPi * f0 * (1.0 + 0.012 * std::sin (twoPi * 5.3 * s)) / rate;
            double v = 0.0;
            for (int h = 1; h <= 8 && f0 * h < 0.45 * rate; ++h)
                v += std::sin (phase * h) * (h == 3 || h == 4 ? 1.2 : 1.0) / h;
            const double word = 1.0 + 1.5 * std::pow (std::max (0.0, std::sin (twoPi * 1.4 * s)), 6.0);
            const double envelope = juce::jlimit (0.0, 1.0, juce::jmin (s / 0.04, (2.2 - s) / 0.05));
            const float sample = (float) (amplitude * envelope * word * v);
            for (int c = 0; c < channels; ++c)
                out.addSample (c, first + i, c == 0 ? sample : 0.85f * sample);
        }
        addNoise (out, rate, t + 2.2, 0.12, levelDb - 6.0, 0.0, 5000.0, 200 + k);    // sibilant
    }

    for (double t = 5.05; t < programmeSeconds; t += 7.0)
        for (int c = 0; c < channels; ++c)
            out.setSample (c, (int) (t * rate), c == 0 ? 3.0f : -2.5f);

    if (channels > 1)
        addNoise (out, rate, 0.0, programmeSeconds, -62.0, 3000.0, 0.0, 7);
    return out;
}

// The band on the sidechain: a low chord with some noise, changing level every 8 s and silent from
// 24 s to 31 s, so that the band comes, follows, goes and returns.
juce::AudioBuffer<float> bandLine (double rate, int channels)
{
    juce::AudioBuffer<float> out (channels, (int) (programmeSeconds * rate));
    out.clear();
    const double levels[] = { -28.0, -18.0, -24.0, -14.0, -22.0 };
    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        const double t = (double) i / rate;
        if (t > 24.0 && t < 31.0)
            continue;
        const double v = std::sin (twoPi * 110.0 * t) + 0.7 * std::sin (twoPi * 164.8 * t) + 0.5 * std::sin (twoPi * 220.0 * t);
        const float sample = (float) (dbToGain (levels[(int) (t / 8.0) % 5]) * 0.7 * v);
        for (int c = 0; c < channels; ++c)
            out.setSample (c, i, c == 0 ? sample : -sample);
    }
    addNoise (out, rate, 0.0, 24.0, -40.0, 2000.0, 0.0, 9);
    return out;
}

// FNV-1a over the bit patterns of what the engine produced.
struct Hash
{
    std::uint64_t value = 14695981039346656037ull;

    void add (float x)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        for (int b = 0; b < 4; ++b)
        {
            value ^= (bits >> (8 * b)) & 0xffu;
            value *= 1099511628211ull;
        }
    }
    void add (bool b) { add (b ? 1.0f : 0.0f); }
};

using fixture::ScriptedPlayHead;

enum class Band { none, music, vocal };

struct ReferenceCase
{
    const char* name;
    double rate;
    int inputs, outputs, music;
    Band band;
    std::vector<int> blocks;
    std::vector<std::pair<const char*, float>> settings;
    bool scripted;        // latency switch, bypass, transport start and relearn while running
    bool stagesAct;       // the peak catcher, limiter and smoothing stage each reduce by over 1 dB
    std::uint64_t expected;
};

// The deepest reductions seen, so a case is known to exercise the stages it is meant to.
struct Activity
{
    float peakCatcherDb = 0.0f, limiterDb = 0.0f, smoothDb = 0.0f;
    bool learned = false, musicActive = false;
};

void addPublished (Hash& hash, Activity& activity, const SorvaneProcessor& processor)
{
    const auto& p = processor.published;
    for (float x : { p.rideDb.load(), p.smoothReductionDb.load(), p.peakCatcherReductionDb.load(),
                     p.limiterReductionDb.load(), p.voicePresence.load(), p.outputMeter.load(),
                     p.followOffsetDb.load(), p.learnedPivotDb.load(), p.learnProgress.load(),
                     processor.learnedValues.autoMusicRefDb.load() })
        hash.add (x);
    hash.add (p.musicActive.load());
    hash.add (p.tooHot.load());
    hash.add (p.inputTooQuiet.load());
    activity.learned = activity.learned || std::isfinite (p.learnedPivotDb.load());
    activity.musicActive = activity.musicActive || p.musicActive.load();
}

void addHistory (Hash& hash, Activity& activity, SorvaneProcessor& processor)
{
    drainHistory (processor.historyFifo, processor.historyBuffer, [&] (const HistoryEntry& e)
    {
        for (float x : { e.inputLevelDb, e.outputLevelDb, e.rideDb, e.limiterReductionDb, e.voicePresence,
                         e.effectiveTargetDb, e.musicLevelDb, e.smoothReductionDb, e.peakCatcherReductionDb,
                         e.toneLowDb, e.toneHighDb })
            hash.add (x);
        activity.peakCatcherDb = std::min (activity.peakCatcherDb, e.peakCatcherReductionDb);
        activity.limiterDb = std::min (activity.limiterDb, e.limiterReductionDb);
        activity.smoothDb = std::min (activity.smoothDb, e.smoothReductionDb);
    });
}

const std::vector<ReferenceCase>& referenceCases()
{
    static const std::vector<ReferenceCase> cases {
        { "defaults, stereo, 512", 48000.0, 2, 2, 0, Band::none, { 512 }, {}, false, true, 0xefcf3b18dcc9e82dull },
        { "defaults, low latency, 64", 48000.0, 2, 2, 0, Band::none, { 64 }, { { ParamIDs::lowLatency, 1.0f } }, false, true, 0xa7e912a0a6cc8ebull },
        { "every stage hard, fast rider", 48000.0, 2, 2, 0, Band::none, { 256 },
          { { ParamIDs::grab, 1.0f }, { ParamIDs::peaks, 1.0f }, { ParamIDs::smooth, 1.0f }, { ParamIDs::speed, 1.0f },
            { ParamIDs::breath, 1.0f }, { ParamIDs::tone, 1.0f }, { ParamIDs::range, 12.0f }, { ParamIDs::target, -10.0f } },
          false, true, 0xc3f8bf816c0ceeddull },
        { "stages off, slow rider", 48000.0, 2, 2, 0, Band::none, { 512 },
          { { ParamIDs::grab, 0.0f }, { ParamIDs::peaks, 0.0f }, { ParamIDs::smooth, 0.0f }, { ParamIDs::tone, 0.0f },
            { ParamIDs::breath, 0.0f }, { ParamIDs::speed, 0.0f }, { ParamIDs::floor, -70.0f } },
          false, false, 0x78cb421883621ea2ull },
        { "mono in, stereo out", 48000.0, 1, 2, 0, Band::none, { 480 }, {}, false, true, 0xb8936d5a4d0817e6ull },
        { "mono", 48000.0, 1, 1, 0, Band::none, { 512 }, { { ParamIDs::lowLatency, 1.0f } }, false, true, 0xfb546b3710bb4031ull },
        { "band on a stereo sidechain, full follow", 48000.0, 2, 2, 2, Band::music, { 512 },
          { { ParamIDs::follow, 1.0f } }, false, true, 0xcbe6177cd2384a75ull },
        { "vocal on a mono sidechain", 48000.0, 2, 2, 1, Band::vocal, { 128 }, { { ParamIDs::follow, 1.0f } }, false, true, 0x683787b66aaa1865ull },
        { "44.1 kHz, odd chunks, switches while running", 44100.0, 2, 2, 0, Band::none, { 1, 17, 333, 512, 96 },
          {}, true, true, 0x1557eab0eccfedc0ull },
        { "96 kHz, band, switches while running", 96000.0, 2, 2, 2, Band::music, { 1024 },
          { { ParamIDs::follow, 0.6f }, { ParamIDs::smooth, 0.8f } }, true, true, 0x2cc0d58de4075728ull },
    };
    return cases;
}

std::uint64_t renderReference (const ReferenceCase& c, Activity& activity)
{
    auto processor = makeProcessor (c.inputs, c.outputs, c.music);
    for (const auto& [id, value] : c.settings)
        setParameter (*processor, id, value);
    int largest = 1;
    for (int size : c.blocks)
        largest = std::max (largest, size);
    prepare (*processor, c.rate, largest);

    ScriptedPlayHead playHead;
    processor->setPlayHead (&playHead);

    const auto input = vocalLine (c.rate, c.inputs);
    const auto band = c.band == Band::music ? bandLine (c.rate, 2) : vocalLine (c.rate, 1);

    Hash hash;
    const auto at = [&] (double seconds) { return (int) (seconds * c.rate); };
    render::Options options;
    options.blockSizes = c.blocks;
    options.outputChannels = c.outputs;
    options.sidechainChannels = c.music;
    options.sidechain = c.band == Band::none ? nullptr : &band;
    int lastStart = 0;
    options.beforeBlock = [&] (int, int start)
    {
        addPublished (hash, activity, *processor);
        addHistory (hash, activity, *processor);
        if (c.scripted)
        {
            const auto crossed = [&] (double seconds) { return lastStart < at (seconds) && start >= at (seconds); };
            if (crossed (9.0))
                setParameter (*processor, ParamIDs::lowLatency, 1.0f);
            if (crossed (14.0))
                setParameter (*processor, ParamIDs::lowLatency, 0.0f);
            if (crossed (21.0))
                playHead.playing = true;
            if (crossed (33.0))
                processor->relearn();
        }
        lastStart = start;
    };
    if (c.scripted)
        options.bypassed = [&] (int) { return lastStart >= at (17.0) && lastStart < at (18.5); };

    const auto out = render::run (*processor, input, options);
    addPublished (hash, activity, *processor);
    addHistory (hash, activity, *processor);
    for (int ch = 0; ch < out.getNumChannels(); ++ch)
        for (int i = 0; i < out.getNumSamples(); ++i)
            hash.add (out.getSample (ch, i));
    processor->setPlayHead (nullptr);
    return hash.value;
}
}

TEST (EngineReference, RenderingsMatchTheStoredHashes)
{
#if ! (defined (__GLIBC__) && defined (__x86_64__))
    GTEST_SKIP() << "reference hashes were rendered with glibc's maths library on x86-64";
#endif
    for (const auto& c : referenceCases())
    {
        SCOPED_TRACE (c.name);
        Activity activity;
        const std::uint64_t hash = renderReference (c, activity);
        EXPECT_EQ (hash, c.expected) << "rendered 0x" << std::hex << hash << "ull";

        EXPECT_TRUE (activity.learned) << "the programme must get the rider learning";
        if (c.band != Band::vocal)
        {
            EXPECT_EQ (activity.musicActive, c.band == Band::music);
        }
        if (c.stagesAct)
        {
            EXPECT_LT (activity.peakCatcherDb, -1.0f);
            EXPECT_LT (activity.limiterDb, -1.0f);
            EXPECT_LT (activity.smoothDb, -1.0f);
        }
    }
}
