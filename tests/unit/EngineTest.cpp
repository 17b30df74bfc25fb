#include "tests/support/AllocationGuard.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/Vocals.h"

#include <gtest/gtest.h>

// The engine in-process, where a test must read what the host cannot see (published values, the
// history) or drive what a VST3 host cannot (blocks longer than prepared, a scripted play head).
namespace
{
using fixture::makeProcessor;
using fixture::prepare;
using fixture::setParameter;

constexpr double rate = 48000.0;

// Sung phrases of 2.5 s every 3 s at alternating levels (stimulus documented in Vocals.h).
juce::AudioBuffer<float> singing (double seconds, double quietDb = -30.0, double loudDb = -20.0, int channels = 2)
{
    juce::AudioBuffer<float> audio (channels, (int) (seconds * rate));
    audio.clear();
    int k = 0;
    for (double t = 0.25; t + 2.5 < seconds; t += 3.0, ++k)
        vocals::addSungPhrase (audio, rate, (int) (t * rate), 2.5, k % 2 ? 220.0 : 262.0, k % 2 ? loudDb : quietDb, 3 + k);
    return audio;
}

using fixture::ScriptedPlayHead;
}

// With static settings, how a block is cut into calls changes nothing of the audio.
TEST (Engine, AnySplitIntoChunksGivesTheSameOutput)
{
    const auto input = singing (14.0, -34.0, -14.0);
    const std::vector<std::vector<int>> splits { { 2048 }, { 1 }, { 16 }, { 7, 300, 1, 2048, 33 }, { 512 }, { 4096 }, { 1541 } };
    juce::AudioBuffer<float> reference;
    for (const auto& split : splits)
    {
        auto processor = makeProcessor();
        prepare (*processor, rate, 2048);
        render::Options options;
        options.blockSizes = split;
        const auto out = render::run (*processor, input, options);
        ASSERT_TRUE (render::allFinite (out));
        if (reference.getNumSamples() == 0)
        {
            reference = out;
            EXPECT_GT (processor->published.learnProgress.load(), 0.2f) << "the stimulus must get the rider working";
            continue;
        }
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ (render::maxDifferenceDelayed (out, c, reference, c, 0), 0.0f) << "split starting " << split[0] << ", channel " << c;
    }
}

// With every stage idle the engine is a pure delay of the reported latency.
TEST (Engine, IdleStagesAreAnExactDelay)
{
    for (bool low : { false, true })
    {
        auto processor = makeProcessor();
        setParameter (*processor, ParamIDs::grab, 0.0f);
        setParameter (*processor, ParamIDs::peaks, 0.0f);
        setParameter (*processor, ParamIDs::smooth, 0.0f);
        setParameter (*processor, ParamIDs::lowLatency, low ? 1.0f : 0.0f);
        prepare (*processor, rate, 512);
        const int latency = processor->getLatencySamples();
        EXPECT_EQ (latency, low ? 48 : 3072);
        const auto input = render::noise (2, latency + 9000, 0.002f); // under the floor: nothing is learned
        const auto out = render::run (*processor, input, {});
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (render::maxDifferenceDelayed (out, c, input, c, latency), 0.0f);
    }
}

// Driven hot, nothing leaves the plug-in above the limiter's ceiling.
TEST (Engine, LimiterHoldsTheCeilingOnHotMaterial)
{
    struct Case { float target; float peaks; bool low; };
    for (const auto c : { Case { -18.0f, 0.3f, false }, Case { -10.0f, 1.0f, false }, Case { -30.0f, 0.5f, true },
                          Case { -10.0f, 0.01f, true }, Case { -24.0f, 0.8f, false } })
    {
        auto processor = makeProcessor();
        setParameter (*processor, ParamIDs::target, c.target);
        setParameter (*processor, ParamIDs::peaks, c.peaks);
        setParameter (*processor, ParamIDs::lowLatency, c.low ? 1.0f : 0.0f);
        prepare (*processor, rate, 512);
        auto input = singing (12.0, -6.0, 0.0);
        input.addFrom (0, 0, render::noise (1, input.getNumSamples(), 0.9f, 4), 0, 0, input.getNumSamples());
        input.addFrom (1, 0, render::noise (1, input.getNumSamples(), 1.5f, 5), 0, 0, input.getNumSamples());
        float deepest = 0.0f;
        render::Options options;
        options.beforeBlock = [&] (int, int) { deepest = std::min (deepest, processor->published.limiterReductionDb.load()); };
        const auto out = render::run (*processor, input, options);
        const float ceiling = std::pow (10.0f, std::min (c.target + 20.0f - 14.0f * c.peaks, -0.5f) / 20.0f);
        EXPECT_LE (out.getMagnitude (0, out.getNumSamples()), ceiling * 1.000001f) << "target " << c.target << ", peaks " << c.peaks;
        EXPECT_LT (deepest, -3.0f) << "the limiter must have worked";
    }
}

// The warning: the limiter working hard with its ceiling at the cap, held 1.5 s after it stops.
TEST (Engine, TooHotLightsAndHoldsForOneAndAHalfSeconds)
{
    auto processor = makeProcessor();
    setParameter (*processor, ParamIDs::target, -10.0f);
    setParameter (*processor, ParamIDs::peaks, 0.5f);
    prepare (*processor, rate, 480);
    EXPECT_FALSE (processor->published.tooHot.load());
    render::run (*processor, render::noise (2, (int) rate, 2.0f), { { 480 } });
    EXPECT_TRUE (processor->published.tooHot.load());
    EXPECT_LE (processor->published.limiterReductionDb.load(), -1.0f);

    juce::AudioBuffer<float> silence (2, 480);
    juce::MidiBuffer midi;
    int blocksLit = 0;
    for (int i = 0; i < 400 && processor->published.tooHot.load(); ++i, ++blocksLit)
    {
        silence.clear();
        processor->processBlock (silence, midi);
    }
    // 10 ms blocks: the limiter releases within a few blocks, then the hold runs 1.5 s
    EXPECT_GE (blocksLit, 150);
    EXPECT_LE (blocksLit, 175);
}

// The peak catcher works only once a singer level is learned and its amount is above 0.
TEST (Engine, PeakCatcherNeedsALearnedLevelAndAnAmount)
{
    for (float grab : { 0.0f, 0.3f, 1.0f })
    {
        auto processor = makeProcessor();
        setParameter (*processor, ParamIDs::grab, grab);
        prepare (*processor, rate, 512);
        auto input = singing (8.0, -24.0, -24.0);
        // sharp peaks: a click every 100 ms, 18 dB over the singing
        for (int i = (int) rate; i < input.getNumSamples(); i += 4800)
            for (int k = 0; k < 48; ++k)
                for (int c = 0; c < 2; ++c)
                    input.addSample (c, i + k, 0.5f * std::sin (0.3f * k));
        float deepest = 0.0f;
        render::Options options;
        options.beforeBlock = [&] (int, int) { deepest = std::min (deepest, processor->published.peakCatcherReductionDb.load()); };
        render::run (*processor, input, options);
        if (grab == 0.0f)
            EXPECT_EQ (deepest, 0.0f);
        else
            EXPECT_LT (deepest, grab == 1.0f ? -3.0f : -0.5f) << "grab " << grab;
    }
}

// Transport stop -> play: learning between 10 and 30 s becomes final and the signal state restarts.
TEST (Engine, TransportStartTakesLearningAsFinal)
{
    auto processor = makeProcessor();
    ScriptedPlayHead head;
    processor->setPlayHead (&head);
    prepare (*processor, rate, 512);
    render::run (*processor, singing (15.0), {});
    const float progress = processor->published.learnProgress.load();
    ASSERT_GT (progress, 10.0f / 30.0f);
    ASSERT_LT (progress, 0.99f);
    const float pivot = processor->published.learnedPivotDb.load();

    head.playing = true;
    auto block = singing (0.2);
    juce::MidiBuffer midi;
    processor->processBlock (block, midi);
    EXPECT_EQ (processor->published.learnProgress.load(), 1.0f) << "taken as final at the start";
    EXPECT_NEAR (processor->published.learnedPivotDb.load(), pivot, 0.5f);
    // the lines were cleared at that call: what leaves in the first latency samples is silence
    EXPECT_EQ (block.getMagnitude (0, 0, 3072), 0.0f);

    // play -> play does nothing more; learning stays final
    render::run (*processor, singing (3.0, -10.0, -10.0), {});
    EXPECT_EQ (processor->published.learnProgress.load(), 1.0f);
    processor->setPlayHead (nullptr);
}

// The band on the sidechain: louder than its learned reference, it raises the effective target;
// a sidechain that carries the vocal itself is ignored.
TEST (Engine, SidechainFollowAndBleed)
{
    struct Case { const char* what; bool vocalOnSidechain; double bandStepDb; float follow; bool expectActive; float offsetLow, offsetHigh; };
    const Case cases[] = {
        { "band 6 dB up, follow 1", false, 6.0, 1.0f, true, 5.0f, 7.0f },
        { "band 6 dB up, follow 0.5", false, 6.0, 0.5f, true, 2.5f, 3.5f },
        { "band 6 dB down", false, -6.0, 1.0f, true, -6.5f, -4.5f },
        { "band steady", false, 0.0, 1.0f, true, -1.0f, 1.0f },
        { "vocal on the sidechain", true, 6.0, 1.0f, false, -0.01f, 0.01f },
    };
    for (const auto& c : cases)
    {
        auto processor = makeProcessor (2, 2, 2);
        setParameter (*processor, ParamIDs::follow, c.follow);
        prepare (*processor, rate, 512);
        const double seconds = 50.0;
        const auto vocal = singing (seconds, -26.0, -22.0);
        juce::AudioBuffer<float> band (2, vocal.getNumSamples());
        band.clear();
        if (c.vocalOnSidechain)
        {
            for (int ch = 0; ch < 2; ++ch)
                band.addFrom (ch, 0, vocal, ch, 0, vocal.getNumSamples(), 0.7f);
        }
        else
        {
            const int step = (int) (40.0 * rate);
            vocals::addNoise (band, rate, 0, 40.0, -30.0, 2000.0, 0.0, 77);
            vocals::addNoise (band, rate, step, seconds - 40.0, -30.0 + c.bandStepDb, 2000.0, 0.0, 78);
        }
        render::Options options;
        options.sidechainChannels = 2;
        options.sidechain = &band;
        render::run (*processor, vocal, options);
        EXPECT_EQ (processor->published.musicActive.load(), c.expectActive) << c.what;
        const float offset = processor->published.followOffsetDb.load();
        EXPECT_GE (offset, c.offsetLow) << c.what;
        EXPECT_LE (offset, c.offsetHigh) << c.what;
    }
}

// A NaN, an infinity or denormals in the input never come out, and nothing stays poisoned.
TEST (Engine, NonFiniteInputNeverPoisonsTheEngine)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 1.0e-42f, 3.0e38f };
    for (float value : bad)
    {
        auto processor = makeProcessor();
        prepare (*processor, rate, 512);
        auto input = singing (12.0, -26.0, -18.0);
        const int at = (int) (6.0 * rate);
        for (int k = 0; k < 100; ++k)
            input.setSample (k % 2, at + k * 7, value);
        const auto out = render::run (*processor, input, {});
        ASSERT_TRUE (render::allFinite (out)) << value;
        // singing is heard again after the latency and a short settle
        const double after = vocals::rmsDb (out, 0, at + (int) (1.0 * rate), at + (int) (2.0 * rate));
        EXPECT_GT (after, -40.0) << value;
        EXPECT_TRUE (std::isfinite (processor->published.rideDb.load())) << value;
        EXPECT_FALSE (std::isinf (processor->published.learnedPivotDb.load())) << value;
        // and the rider goes on: a learned singer level comes back
        render::run (*processor, singing (4.0, -22.0, -22.0), {});
        EXPECT_TRUE (std::isfinite (processor->published.learnedPivotDb.load())) << value;
    }
}

// Every parameter automated to random values every block, rates and layouts changing with a new
// prepare: no allocation on the audio thread and nothing non-finite. The one exception is JUCE's own:
// the call that switches the latency mode posts the report to the message thread, and on Linux
// JUCE's message queue allocates its storage again when it was empty.
TEST (Engine, ExtremeAutomationAllocatesNothingAndStaysFinite)
{
    const char* ids[] = { "target", "range", "speed", "tone", "breath", "peaks", "floor", "lowLatency", "follow", "smooth", "grab" };
    juce::Random random (42);
    struct Layout { int in, out, music; };
    for (const auto layout : { Layout { 2, 2, 2 }, Layout { 1, 2, 0 }, Layout { 1, 1, 1 } })
    {
        auto processor = makeProcessor (layout.in, layout.out, layout.music);
        for (double r : { 44100.0, 96000.0 })
        {
            prepare (*processor, r, 256);
            const auto input = singing (4.0, -12.0, 0.0, 3);
            const auto music = render::noise (2, input.getNumSamples(), 0.3f, 9);
            juce::AudioBuffer<float> block (juce::jmax (layout.in + layout.music, layout.out), 256);
            juce::MidiBuffer midi;
            std::size_t allocations = 0, allocationsAtSwitches = 0;
            int switches = 0;
            bool finite = true;
            for (int start = 0; start + 256 <= input.getNumSamples(); start += 256)
            {
                for (auto* id : ids)
                    processor->parameters.getParameter (id)->setValueNotifyingHost (random.nextFloat());
                const int n = 1 + random.nextInt (256);
                block.setSize (block.getNumChannels(), n, false, false, true);
                for (int c = 0; c < layout.in; ++c)
                    block.copyFrom (c, 0, input, c, start, n);
                for (int c = 0; c < layout.music; ++c)
                    block.copyFrom (layout.in + c, 0, music, c, start, n);
                const int latencyBefore = processor->getTotalLatency();
                allocguard::arm();
                if (random.nextInt (10) == 0)
                    processor->processBlockBypassed (block, midi);
                else
                    processor->processBlock (block, midi);
                const std::size_t allocated = allocguard::disarm();
                if (processor->getTotalLatency() != latencyBefore)
                {
                    ++switches;
                    allocationsAtSwitches += allocated;
                }
                else
                {
                    allocations += allocated;
                }
                for (int c = 0; c < layout.out; ++c)
                    finite = finite && std::isfinite (block.getMagnitude (c, 0, n));
            }
            if (allocguard::available())
            {
                EXPECT_EQ (allocations, 0u) << layout.in << "/" << layout.out << "/" << layout.music << " at " << r;
                EXPECT_LE (allocationsAtSwitches, (std::size_t) switches);
            }
            EXPECT_TRUE (finite);
        }
    }
}

// A history entry for every 10 ms of audio, however the calls fall; the published values are stored
// by every call that processed samples and by no other.
TEST (Engine, HistoryEveryTenMillisecondsAndPublicationPerCall)
{
    for (double r : { 44100.0, 48000.0, 96000.0 })
    {
        auto processor = makeProcessor();
        prepare (*processor, r, 512);
        const int period = (int) std::lround (0.01 * r);
        const auto input = singing (3.0);
        render::Options options;
        options.blockSizes = { 1, 333, 0, 512, 7 };
        render::run (*processor, input, options);
        EXPECT_EQ (processor->historyFifo.getNumReady(), input.getNumSamples() / period) << r;

        processor->published.rideDb = 123.0f;
        juce::AudioBuffer<float> empty (2, 0);
        juce::MidiBuffer midi;
        processor->processBlock (empty, midi);
        EXPECT_EQ (processor->published.rideDb.load(), 123.0f) << "an empty call publishes nothing";
        juce::AudioBuffer<float> one (2, 1);
        one.clear();
        processor->processBlock (one, midi);
        EXPECT_NE (processor->published.rideDb.load(), 123.0f) << "a 1-sample call publishes";
    }
}

// The tone law as the history records it: a 240 Hz lift of 0.15 dB per dB of boost (at most 1.5 dB)
// and a 2800 Hz cut once the voice lies over its average, both scaled by Tone; Tone 0 keeps both flat.
TEST (Engine, ToneFiltersFollowTheRideAndTheVoiceLevel)
{
    for (float tone : { 0.0f, 0.35f, 1.0f })
    {
        auto processor = makeProcessor();
        setParameter (*processor, ParamIDs::tone, tone);
        setParameter (*processor, ParamIDs::range, 12.0f);
        prepare (*processor, rate, 512);
        float lowest = 0.0f, highest = 0.0f;
        auto check = [&] (const HistoryEntry& e) {
            const float low = juce::jlimit (0.0f, 1.5f, 0.15f * e.rideDb) * tone;
            EXPECT_NEAR (e.toneLowDb, low, 0.05f + 0.15f * std::abs (e.rideDb) * 0.05f);
            EXPECT_LE (e.toneHighDb, 0.0f);
            EXPECT_GE (e.toneHighDb, -6.0f * tone);
            highest = std::max (highest, e.toneLowDb);
            lowest = std::min (lowest, e.toneHighDb);
        };
        // the history is read as the window would, while the audio runs
        render::Options options;
        options.beforeBlock = [&] (int, int) { drainHistory (processor->historyFifo, processor->historyBuffer, check); };
        render::run (*processor, singing (30.0, -40.0, -14.0), options);
        if (tone == 0.0f)
        {
            EXPECT_EQ (highest, 0.0f);
            EXPECT_EQ (lowest, 0.0f);
        }
        else
        {
            EXPECT_GT (highest, 0.5f * tone) << "quiet phrases are lifted, so the low filter lifts";
            EXPECT_LT (lowest, -1.0f * tone) << "loud phrases lie over the average, so the high filter cuts";
        }
    }
}

// Bypassed, the engine goes on exactly as when processing: the same learned levels, meters, published
// values and history entries, call for call. Singing over a band on the sidechain.
TEST (Engine, BypassedItLearnsMetersAndRecordsAsWhenProcessing)
{
    const auto vocal = singing (36.0, -30.0, -20.0);
    const auto band = render::noise (2, vocal.getNumSamples(), 0.03f, 21);
    std::unique_ptr<SorvaneProcessor> processors[2] = { makeProcessor (2, 2, 2), makeProcessor (2, 2, 2) };
    for (auto& p : processors)
        prepare (*p, rate, 512);

    auto publishedOf = [] (const SorvaneProcessor& p)
    {
        const auto& v = p.published;
        return std::vector<float> { v.rideDb, v.smoothReductionDb, v.peakCatcherReductionDb, v.limiterReductionDb,
                                    v.voicePresence, v.outputMeter, v.followOffsetDb, (float) v.musicActive,
                                    (float) v.tooHot, (float) v.inputTooQuiet, v.learnedPivotDb, v.learnProgress,
                                    p.learnedValues.autoMusicRefDb };
    };
    auto historyOf = [] (SorvaneProcessor& p)
    {
        std::vector<float> fields;
        drainHistory (p.historyFifo, p.historyBuffer, [&] (const HistoryEntry& e) {
            fields.insert (fields.end(), { e.inputLevelDb, e.outputLevelDb, e.rideDb, e.limiterReductionDb, e.voicePresence,
                                           e.effectiveTargetDb, e.musicLevelDb, e.smoothReductionDb,
                                           e.peakCatcherReductionDb, e.toneLowDb, e.toneHighDb });
        });
        return fields;
    };
    // NaN stands for "not learned" and must match too
    auto same = [] (const std::vector<float>& a, const std::vector<float>& b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (! (a[i] == b[i] || (std::isnan (a[i]) && std::isnan (b[i]))))
                return false;
        return true;
    };

    juce::AudioBuffer<float> block (4, 512);
    juce::MidiBuffer midi;
    int mismatchedCalls = 0, mismatchedHistory = 0;
    for (int start = 0; start + 512 <= vocal.getNumSamples(); start += 512)
    {
        for (int k = 0; k < 2; ++k)
        {
            for (int c = 0; c < 2; ++c)
            {
                block.copyFrom (c, 0, vocal, c, start, 512);
                block.copyFrom (2 + c, 0, band, c, start, 512);
            }
            if (k == 0)
                processors[k]->processBlock (block, midi);
            else
                processors[k]->processBlockBypassed (block, midi);
        }
        mismatchedCalls += same (publishedOf (*processors[0]), publishedOf (*processors[1])) ? 0 : 1;
        mismatchedHistory += same (historyOf (*processors[0]), historyOf (*processors[1])) ? 0 : 1;
    }
    EXPECT_EQ (mismatchedCalls, 0);
    EXPECT_EQ (mismatchedHistory, 0);
    EXPECT_EQ (processors[1]->published.learnProgress.load(), 1.0f) << "a singer level learned while bypassed";
    EXPECT_TRUE (std::isfinite (processors[1]->learnedValues.autoMusicRefDb.load())) << "and the band's";
    EXPECT_GT (processors[1]->published.outputMeter.load(), 0.0f);
}
