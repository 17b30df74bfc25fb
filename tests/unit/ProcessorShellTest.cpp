/*
 * Tests the processor shell around the processing stages: the latency it reports for each rate and
 * mode, the output equalling the input delayed by that latency when every stage is idle, host
 * block sizes and bus layouts, what a second prepare keeps and clears, and plain pass-through
 * before any prepare. allocguard checks that processing after prepare never allocates on the audio
 * thread, and it is itself tested first. The last tests give prepare every host maximum in
 * hostMaxima and check that buffers are sized from LatencyBypassMixer::maxChunk and that long host
 * blocks are cut into chunks of the clamped maximum. The fixture, render, vocals and samebits
 * helpers build, prepare and drive the processors and compare their output.
 */
#include "tests/support/AllocationGuard.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/SameBits.h"
#include "tests/support/Vocals.h"

#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <thread>

using fixture::makeProcessor;
using fixture::prepare;

namespace
{
// The largest chunk the processor works in; host maxima above it are clamped to it.
constexpr int chunkBound = LatencyBypassMixer::maxChunk;
constexpr int intMax = std::numeric_limits<int>::max();

// The maxima a host can announce, from the largest int down to nonsense.
const int hostMaxima[] = { intMax, intMax - 1, 1 << 30, (1 << 20) + 1, chunkBound + 1, chunkBound,
                           4096, 512, 1, 0, -1 };
}

TEST (ProcessorShell, LatencyFollowsRateAndMode)
{
    // Normal mode is 64 ms rounded to the nearest sample and low latency is rate / 1000 rounded
    // down: at 88200 Hz, 0.064 * 88200 = 5644.8 gives 5645, and 22050 / 1000 = 22.05 gives 22.
    struct Case { double rate; bool low; int latency; };
    const Case cases[] = {
        { 22050.0, false, 1411 }, { 22050.0, true, 22 },
        { 44100.0, false, 2822 }, { 44100.0, true, 44 },
        { 48000.0, false, 3072 }, { 48000.0, true, 48 },
        { 88200.0, false, 5645 }, { 88200.0, true, 88 },
        { 96000.0, false, 6144 }, { 96000.0, true, 96 },
        { 192000.0, false, 12288 }, { 192000.0, true, 192 },
    };
    auto processor = makeProcessor();
    // Before any prepare the reported latency is 0, while getTotalLatency already gives 1152.
    EXPECT_EQ (processor->getLatencySamples(), 0) << "nothing is reported before the first prepare";
    EXPECT_EQ (processor->getTotalLatency(), 1152);

    for (const auto& c : cases)
    {
        // Set before prepare, so each prepare computes the latency for the mode in force.
        fixture::setParameter (*processor, ParamIDs::lowLatency, c.low ? 1.0f : 0.0f);
        prepare (*processor, c.rate, 512);
        EXPECT_EQ (processor->getLatencySamples(), c.latency) << c.rate << (c.low ? " low" : " normal");
        EXPECT_EQ (processor->getTotalLatency(), c.latency);
    }
}

// Every stage idle: the output is the input delayed by exactly the reported latency.
TEST (ProcessorShell, OutputIsInputDelayedByReportedLatencyAtEveryRate)
{
    for (double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (bool low : { false, true })
        {
            auto processor = makeProcessor();
            // With grab, peaks and smooth at 0 no stage changes the signal, so any difference
            // would come from the delay path.
            fixture::setParameter (*processor, ParamIDs::grab, 0.0f);
            fixture::setParameter (*processor, ParamIDs::peaks, 0.0f);
            fixture::setParameter (*processor, ParamIDs::smooth, 0.0f);
            fixture::setParameter (*processor, ParamIDs::lowLatency, low ? 1.0f : 0.0f);
            prepare (*processor, rate, 512);
            // Latency plus 4000 samples, so 4000 delayed samples are compared after the latency.
            const auto input = render::noise (2, processor->getLatencySamples() + 4000, 0.001f);
            const auto out = render::run (*processor, input, { { 512 } });
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ (render::maxDifferenceDelayed (out, c, input, c, processor->getLatencySamples()), 0.0f)
                    << rate << (low ? " low" : " normal") << " channel " << c;
        }
    }
}

// Host blocks of any size, the prepared size or larger, and odd layouts: always the delayed input.
TEST (ProcessorShell, BlocksOfEverySizeAndLayout)
{
    // `music` is the sidechain channel count (0 for none), `prepared` the block size given to
    // prepare, and `blocks` the host block sizes handed to render::run.
    struct Case { const char* what; int inputs; int outputs; int music; int prepared; std::vector<int> blocks; };
    const Case cases[] = {
        { "stereo, prepared size", 2, 2, 0, 512, { 512 } },
        { "1-sample blocks", 2, 2, 0, 512, { 1 } },
        { "empty blocks between", 2, 2, 0, 512, { 0, 300, 0, 212 } },
        { "odd sizes", 2, 2, 0, 512, { 17, 511, 3, 129 } },
        { "larger than prepared", 2, 2, 0, 512, { 1541, 2048, 513 } },
        { "prepared with block size 0", 2, 2, 0, 0, { 64, 1, 7 } },
        { "mono", 1, 1, 0, 256, { 256, 100 } },
        { "mono in, stereo out", 1, 2, 0, 256, { 256 } },
        { "stereo sidechain", 2, 2, 2, 512, { 512, 333 } },
        { "mono sidechain", 1, 2, 1, 512, { 480 } },
    };
    for (const auto& c : cases)
    {
        auto processor = makeProcessor (c.inputs, c.outputs, c.music);
        fixture::setParameter (*processor, ParamIDs::grab, 0.0f);
        fixture::setParameter (*processor, ParamIDs::peaks, 0.0f);
        fixture::setParameter (*processor, ParamIDs::smooth, 0.0f);
        prepare (*processor, 48000.0, c.prepared);
        // 3072 is the normal-mode latency at 48 kHz, so 6000 samples are compared after it.
        const auto input = render::noise (c.inputs, 3072 + 6000, 0.001f);
        // The sidechain buffer has at least one channel even when no sidechain bus is used.
        const auto music = render::noise (juce::jmax (1, c.music), input.getNumSamples(), 0.01f, 7);
        render::Options options;
        options.blockSizes = c.blocks;
        options.outputChannels = c.outputs;
        options.sidechainChannels = c.music;
        options.sidechain = &music;
        const auto out = render::run (*processor, input, options);
        ASSERT_TRUE (render::allFinite (out)) << c.what;
        for (int ch = 0; ch < c.outputs; ++ch)
            EXPECT_EQ (render::maxDifferenceDelayed (out, ch, input, juce::jmin (ch, c.inputs - 1), 3072), 0.0f)
                << c.what << ", channel " << ch;
    }
}

// A second prepare keeps what was learned and clears every signal state: after it the processor
// publishes and records what a freshly prepared one does, learned values aside. Before it: 40 s of
// singing over a band, ending in a 0 dBFS burst that every stage, meter and envelope reacts to, and
// part way into a history period.
TEST (ProcessorShell, SecondPrepareClearsTheSignalAndKeepsWhatWasLearned)
{
    constexpr double rate = 48000.0;
    const int length = (int) (40.0 * rate) + 250;
    juce::AudioBuffer<float> take (2, length);
    take.clear();
    // Thirteen 2.5 s phrases starting every 3 s from 0.25 s, alternating 220 and 262 Hz; the last
    // one ends at 38.75 s, before the burst.
    for (int k = 0; k < 13; ++k)
        vocals::addSungPhrase (take, rate, (int) ((0.25 + 3.0 * k) * rate), 2.5, k % 2 ? 220.0 : 262.0, -26.0, 3 + k);
    const int burst = (int) (0.3 * rate);
    // 0.3 s of full-scale noise on each channel, with a different seed per channel, fills the last
    // 14400 samples.
    for (int c = 0; c < 2; ++c)
        take.addFrom (c, length - burst, render::noise (1, burst, 1.0f, 40 + c), 0, 0, burst);
    const auto band = render::noise (2, length, 0.03f, 21);

    auto processor = makeProcessor (2, 2, 2);
    prepare (*processor, rate, 512);
    render::Options options;
    options.sidechainChannels = 2;
    options.sidechain = &band;
    render::run (*processor, take, options);
    // Drains the history so that only entries written after the second prepare are read later.
    drainHistory (processor->historyFifo, processor->historyBuffer, [] (const HistoryEntry&) {});
    const float pivot = processor->published.learnedPivotDb.load();
    const float musicRef = processor->learnedValues.autoMusicRefDb.load();
    ASSERT_TRUE (std::isfinite (pivot) && std::isfinite (musicRef));
    // Learning must be complete, so the kept values below are final ones.
    ASSERT_EQ (processor->published.learnProgress.load(), 1.0f);
    // Limiter, meter and envelopes must hold large values here, or the second prepare would have
    // nothing to clear.
    ASSERT_LT (processor->published.limiterReductionDb.load(), -1.0f) << "the burst must reach the limiter";
    ASSERT_GT (processor->published.outputMeter.load(), 0.5f);

    // The second prepare on the used processor, and a fresh one prepared the same way to compare
    // it with.
    prepare (*processor, rate, 512);
    auto fresh = makeProcessor (2, 2, 2);
    prepare (*fresh, rate, 512);

    // silence on both buses, one sample short of a history period, then its last sample
    juce::AudioBuffer<float> silence (2, 480);
    silence.clear();
    options.sidechain = &silence;
    std::vector<HistoryEntry> entries[2];
    int index = 0;
    for (auto* p : { processor.get(), fresh.get() })
    {
        options.blockSizes = { 479, 1 };
        options.beforeBlock = [&] (int block, int) {
            // At the start of the one-sample block, after 479 samples, no entry may be ready yet,
            // which shows the period restarted at the prepare.
            if (block == 1)
            {
                EXPECT_EQ (p->historyFifo.getNumReady(), 0) << "the period starts again at the prepare";
            }
        };
        const auto out = render::run (*p, silence, options);
        // Silence in must give silence out, so nothing of the burst remains in any delay line.
        EXPECT_EQ (out.getMagnitude (0, 480), 0.0f);
        drainHistory (p->historyFifo, p->historyBuffer, [&] (const HistoryEntry& e) { entries[index].push_back (e); });
        ++index;
    }

    // Learned values must survive the prepare bit for bit.
    EXPECT_EQ (processor->published.learnedPivotDb.load(), pivot);
    EXPECT_EQ (processor->learnedValues.autoMusicRefDb.load(), musicRef);
    EXPECT_EQ (processor->published.learnProgress.load(), 1.0f);

    struct Published { const char* name; std::function<float (const SorvaneProcessor&)> get; };
    const Published published[] = {
        { "rideDb", [] (const SorvaneProcessor& p) { return p.published.rideDb.load(); } },
        { "smoothReductionDb", [] (const SorvaneProcessor& p) { return p.published.smoothReductionDb.load(); } },
        { "peakCatcherReductionDb", [] (const SorvaneProcessor& p) { return p.published.peakCatcherReductionDb.load(); } },
        { "limiterReductionDb", [] (const SorvaneProcessor& p) { return p.published.limiterReductionDb.load(); } },
        { "voicePresence", [] (const SorvaneProcessor& p) { return p.published.voicePresence.load(); } },
        { "outputMeter", [] (const SorvaneProcessor& p) { return p.published.outputMeter.load(); } },
        { "followOffsetDb", [] (const SorvaneProcessor& p) { return p.published.followOffsetDb.load(); } },
        { "musicActive", [] (const SorvaneProcessor& p) { return (float) p.published.musicActive.load(); } },
        { "inputTooQuiet", [] (const SorvaneProcessor& p) { return (float) p.published.inputTooQuiet.load(); } },
    };
    // Exact equality: each published value must be what a fresh processor gives for the same
    // silence.
    for (const auto& value : published)
        EXPECT_EQ (value.get (*processor), value.get (*fresh)) << value.name;

    // Exactly one entry each, written at the 480th sample.
    ASSERT_EQ (entries[0].size(), 1u);
    ASSERT_EQ (entries[1].size(), 1u);
    const auto& a = entries[0][0];
    const auto& b = entries[1][0];
    // Pointers to members, so one loop compares every float field of the two entries.
    const std::pair<const char*, float HistoryEntry::*> fields[] = {
        { "inputLevelDb", &HistoryEntry::inputLevelDb }, { "outputLevelDb", &HistoryEntry::outputLevelDb },
        { "rideDb", &HistoryEntry::rideDb }, { "limiterReductionDb", &HistoryEntry::limiterReductionDb },
        { "voicePresence", &HistoryEntry::voicePresence }, { "effectiveTargetDb", &HistoryEntry::effectiveTargetDb },
        { "musicLevelDb", &HistoryEntry::musicLevelDb }, { "smoothReductionDb", &HistoryEntry::smoothReductionDb },
        { "peakCatcherReductionDb", &HistoryEntry::peakCatcherReductionDb }, { "toneLowDb", &HistoryEntry::toneLowDb },
        { "toneHighDb", &HistoryEntry::toneHighDb },
    };
    for (const auto& [name, field] : fields)
        EXPECT_EQ (a.*field, b.*field) << "history " << name;
}

TEST (ProcessorShell, BlockBeforeFirstPreparePassesInputUnchanged)
{
    auto processor = makeProcessor();
    auto block = render::noise (2, 700, 0.5f);
    const auto original = block;
    juce::MidiBuffer midi;
    // Neither call may alter the buffer before the first prepare; the compare uses a delay of 0.
    processor->processBlock (block, midi);
    processor->processBlockBypassed (block, midi);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (render::maxDifferenceDelayed (block, c, original, c, 0), 0.0f);
}

TEST (ProcessorShell, LayoutsAcceptedExactly)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in; Set out; Set music; bool accepted; };
    // Accepted: mono or stereo main buses with at least as many outputs as inputs, and a sidechain
    // that is disabled, mono or stereo; a disabled main input, LCR or quad is refused.
    const Case cases[] = {
        { Set::mono(), Set::mono(), Set::disabled(), true },
        { Set::stereo(), Set::stereo(), Set::disabled(), true },
        { Set::mono(), Set::stereo(), Set::disabled(), true },
        { Set::stereo(), Set::mono(), Set::disabled(), false },
        { Set::disabled(), Set::mono(), Set::disabled(), false },
        { Set::disabled(), Set::stereo(), Set::disabled(), false },
        { Set::createLCR(), Set::createLCR(), Set::disabled(), false },
        { Set::quadraphonic(), Set::quadraphonic(), Set::disabled(), false },
        { Set::stereo(), Set::stereo(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), Set::createLCR(), false },
    };
    // Layout checks need no prepare, so one processor serves every case.
    SorvaneProcessor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.inputBuses.add (c.music);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription() << " music " << c.music.getDescription();
    }
}

namespace
{
void* volatile escaped = nullptr; // keeps the optimiser from removing a new/delete pair
}

// Only the thread that called arm is counted.
TEST (AllocationGuard, CatchesAnAllocationOnTheArmedThreadOnly)
{
    if (! allocguard::available())
        GTEST_SKIP() << "allocation counting is off in this build";

    allocguard::arm();
    // Storing into `escaped` keeps each allocation from being optimised away, so one counted call
    // is expected.
    escaped = new int (1);
    EXPECT_EQ (allocguard::disarm(), 1u);
    delete (int*) escaped;

    allocguard::arm();
    escaped = std::malloc (16);
    EXPECT_EQ (allocguard::disarm(), 1u);
    std::free (escaped);

    std::atomic<bool> go { false }, done { false };
    // The other thread waits until `go`, which is set after arm, allocates and frees, then sets
    // `done`; the main thread only spins and yields meanwhile.
    std::thread other ([&] {
        while (! go) std::this_thread::yield();
        escaped = new std::vector<int> (1000);
        delete (std::vector<int>*) escaped;
        done = true;
    });
    allocguard::arm();
    go = true;
    while (! done) std::this_thread::yield();
    EXPECT_EQ (allocguard::disarm(), 0u) << "another thread's allocations are not counted";
    // Joined after disarm, so the thread's own exit is not counted either.
    other.join();
}

TEST (AllocationGuard, CountsTheBytesAskedFor)
{
    if (! allocguard::available())
        GTEST_SKIP() << "allocation counting is off in this build";

    struct Case { const char* what; std::size_t bytes; std::function<void()> allocateAndFree; };
    // calloc (10, 30) asks for 300 bytes, realloc of nullptr behaves like malloc (64), and new
    // char[5000] asks for 5000.
    const Case cases[] = {
        { "malloc", 100, [] { escaped = std::malloc (100); std::free (escaped); } },
        { "calloc", 300, [] { escaped = std::calloc (10, 30); std::free (escaped); } },
        { "realloc", 64, [] { escaped = std::realloc (nullptr, 64); std::free (escaped); } },
        { "new[]", 5000, [] { escaped = new char[5000]; delete[] (char*) escaped; } },
    };
    for (const auto& c : cases)
    {
        allocguard::arm();
        c.allocateAndFree();
        EXPECT_EQ (allocguard::disarm(), 1u) << c.what;
        // bytes() gives the total asked for in the period just disarmed.
        EXPECT_EQ (allocguard::bytes(), c.bytes) << c.what;
    }
}

// Once prepared, nothing of ours allocates on the audio thread: blocks of every size, bypass
// switches, latency switches, sample-rate changes with a new prepare in between.
TEST (AllocationGuard, ProcessingAllocatesNothingAfterPrepare)
{
    if (! allocguard::available())
        GTEST_SKIP() << "allocation counting is off in this build";
    // One main input plus a stereo sidechain makes three input channels in each block.
    auto processor = makeProcessor (1, 2, 2);
    const auto input = render::noise (3, 48000, 0.2f);
    juce::Random random (3);
    for (double rate : { 44100.0, 96000.0, 48000.0 })
    {
        prepare (*processor, rate, 512);
        // Sizes include 0 and 1541, three times the prepared 512.
        const std::vector<int> sizes { 512, 1, 77, 1541, 0, 256 };
        std::size_t total = 0;
        juce::AudioBuffer<float> block (3, 1541);
        juce::MidiBuffer midi;
        int start = 0;
        // Stops while a full 1541-sample block still fits in the input.
        for (int index = 0; start + 1541 < input.getNumSamples(); ++index)
        {
            const int n = sizes[(size_t) index % sizes.size()];
            // Blocks 5, 16, 27 and so on may switch the latency mode; the switch is made before
            // arm, so only the processing after it is counted.
            if (index % 11 == 5)
                fixture::setParameter (*processor, ParamIDs::lowLatency, random.nextBool() ? 1.0f : 0.0f);
            // avoidReallocating keeps the 1541-sample storage, so resizing the test's own buffer
            // allocates nothing.
            block.setSize (3, n, false, false, true);
            for (int c = 0; c < 3; ++c)
                block.copyFrom (c, 0, input, c, start, n);
            allocguard::arm();
            // Runs of seven blocks alternate: 0 to 6 processed, 7 to 13 bypassed, and so on.
            if ((index / 7) % 2 == 1)
                processor->processBlockBypassed (block, midi);
            else
                processor->processBlock (block, midi);
            total += allocguard::disarm();
            start += n;
        }
        EXPECT_EQ (total, 0u) << "at " << rate;
    }
}

// Bypassed, a latency switch that happens inside a host block (here in its second chunk): the dry
// delay keeps the latency read at the start of that block and follows the new one from the next
// block on, so the output is the input delayed by exactly the latency in force for each block.
TEST (ProcessorShell, BypassedDryDelayFollowsALatencySwitchFromTheNextBlock)
{
    for (bool toLow : { true, false })
    {
        auto processor = makeProcessor();
        // Start in the mode opposite to the one switched to.
        fixture::setParameter (*processor, ParamIDs::lowLatency, toLow ? 0.0f : 1.0f);
        prepare (*processor, 48000.0, 512);
        const int hostBlock = 1541, switchBlock = 5;
        const auto input = render::noise (2, hostBlock * 12, 0.1f);
        std::vector<int> latencyAtStart;
        render::Options options;
        options.blockSizes = { hostBlock };
        options.bypassed = [] (int) { return true; };
        options.beforeBlock = [&] (int index, int) {
            if (index == switchBlock)
                fixture::setParameter (*processor, ParamIDs::lowLatency, toLow ? 1.0f : 0.0f);
            // Recorded after the switch for block 5 is set, yet it still holds the old latency,
            // which takes effect inside that block.
            latencyAtStart.push_back (processor->getTotalLatency());
        };
        const auto out = render::run (*processor, input, options);
        const int ramp = 960; // bypassed from the first block: the first 20 ms fade from the engine's output
        ASSERT_EQ (latencyAtStart[switchBlock], toLow ? 3072 : 48);
        ASSERT_EQ (latencyAtStart[switchBlock + 1], toLow ? 48 : 3072) << "the switch falls inside the block";
        // Block b is compared from max (ramp, b * 1541) to its end, delayed by the latency read at
        // its start, so block 5 must keep the old delay all the way through.
        for (size_t b = 0; b < latencyAtStart.size(); ++b)
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ (render::maxDifferenceDelayed (out, c, input, c, latencyAtStart[b],
                                                       juce::jmax (ramp, (int) b * hostBlock), (int) (b + 1) * hostBlock), 0.0f)
                    << (toLow ? "to low" : "to normal") << ", block " << b << ", channel " << c;
    }
}

// Whatever maximum the host announces, prepare sizes its buffers from the chunk size, so it never
// throws and never asks for more memory than a prepare at the chunk bound (itself under 8 MB).
TEST (ProcessorShell, PrepareForAnyHostMaximumAllocatesNoMoreThanAtTheChunkBound)
{
    // Each call builds a new processor outside the counting scope, so only prepare's own
    // allocations are measured.
    const auto bytesToPrepare = [] (int hostMaximum) -> std::size_t {
        auto processor = makeProcessor (2, 2, 2);
        allocguard::Scope guard;
        EXPECT_NO_THROW (prepare (*processor, 48000.0, hostMaximum)) << "host maximum " << hostMaximum;
        guard.finish();
        return allocguard::bytes();
    };
    bytesToPrepare (512);   // any one-off set-up lands here, not in a case below

    const std::size_t atBound = bytesToPrepare (chunkBound);
    // Without allocation counting only the no-throw checks run.
    if (allocguard::available())
    {
        // 8 << 20 is 8 MB.
        EXPECT_LT (atBound, (std::size_t) 8 << 20);
    }
    for (int hostMaximum : hostMaxima)
    {
        const std::size_t bytes = bytesToPrepare (hostMaximum);
        if (allocguard::available())
        {
            EXPECT_LE (bytes, atBound) << "host maximum " << hostMaximum;
        }
    }
}

namespace
{
// The first sample where two renderings differ in any bit, or -1 when they are the same.
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Samples are the outer loop, so the earliest differing sample is returned whichever channel
    // it is in; `b` needs at least the channels and samples of `a`.
    for (int i = 0; i < a.getNumSamples(); ++i)
        for (int c = 0; c < a.getNumChannels(); ++c)
            if (! samebits::same (a.getSample (c, i), b.getSample (c, i)))
                return i;
    return -1;
}
}

// Host blocks longer than the chunk bound after a prepare for any maximum: the processor takes them
// in chunks of the maximum within [1, bound], and the output is bit for bit what host blocks of that
// chunk size give after a prepare for it. The second block switches to low latency, which happens at
// the start of a chunk, so a wrong chunk size shows; the third is bypassed.
TEST (ProcessorShell, LongBlocksAfterAnyHostMaximumAreTakenInChunksOfThePreparedSize)
{
    constexpr double rate = 48000.0;
    // Over three chunks at the bound and 17 more, so a long block is never a whole number of
    // bound-sized chunks.
    constexpr int length = 3 * chunkBound + 17;
    struct HostBlock { bool switchesToLowLatency; bool bypassed; };
    // Long block 0 plays normally, block 1 switches to low latency at its start, block 2 is
    // bypassed.
    constexpr HostBlock script[] = { { false, false }, { true, false }, { false, true } };
    constexpr int blocks = (int) std::size (script);

    auto vocal = render::noise (2, blocks * length, 0.001f, 3);
    for (int k = 0; k < 2 * blocks; ++k)
        vocals::addSungPhrase (vocal, rate, (int) (2.0 * k * rate), 1.8, k % 2 ? 220.0 : 262.0, -20.0, 5 + k);
    const auto band = render::noise (2, blocks * length, 0.05f, 21);

    // Host blocks of `chunk` samples after a prepare for it, cut as each long block would be.
    std::map<int, juce::AudioBuffer<float>> references;
    // Renderings are memoised per chunk size; returning a reference into the map holds because
    // std::map insertions leave existing elements in place.
    const auto reference = [&] (int chunk) -> const juce::AudioBuffer<float>& {
        if (auto found = references.find (chunk); found != references.end())
            return found->second;
        auto processor = makeProcessor (2, 2, 2);
        render::Options options;
        // Full chunks plus one shorter remainder, so each long block is cut as the processor would
        // cut it; with chunk 1 it is `length` blocks of one sample.
        options.blockSizes.assign ((size_t) (length / chunk), chunk);
        if (length % chunk != 0)
            options.blockSizes.push_back (length % chunk);
        // Used to map each reference block back to its long block in `script`.
        const int chunksPerBlock = (int) options.blockSizes.size();
        options.sidechainChannels = 2;
        options.sidechain = &band;
        options.beforeBlock = [&, chunksPerBlock] (int index, int) {
            // The switch comes only before the first chunk of a long block, as in the long-block
            // run.
            if (index % chunksPerBlock == 0 && script[index / chunksPerBlock].switchesToLowLatency)
                fixture::setParameter (*processor, ParamIDs::lowLatency, 1.0f);
        };
        options.bypassed = [chunksPerBlock, &script] (int index) { return script[index / chunksPerBlock].bypassed; };
        prepare (*processor, rate, chunk);
        // 3072 is the normal-mode latency at 48 kHz; the switch comes later.
        EXPECT_EQ (processor->getTotalLatency(), 3072);
        return references[chunk] = render::run (*processor, vocal, options);
    };
    const int shown[] = { 1, 512, 4096, chunkBound };
    // Each pair of neighbouring shown sizes must render differently, or a wrong chunk size could
    // pass unnoticed.
    for (size_t k = 1; k < std::size (shown); ++k)
        ASSERT_GE (firstDifference (reference (shown[k - 1]), reference (shown[k])), 0)
            << "the material must tell chunks of " << shown[k - 1] << " from chunks of " << shown[k];

    for (int hostMaximum : hostMaxima)
    {
        SCOPED_TRACE (testing::Message() << "host maximum " << hostMaximum);
        auto processor = makeProcessor (2, 2, 2);
        // Includes 0, -1 and the largest int, none of which may break prepare.
        prepare (*processor, rate, hostMaximum);
        EXPECT_EQ (processor->getTotalLatency(), 3072);

        juce::AudioBuffer<float> out (2, blocks * length);
        // Channels 0 and 1 carry the vocal and 2 and 3 the sidechain band.
        juce::AudioBuffer<float> block (4, length);
        juce::MidiBuffer midi;
        for (int index = 0; index < blocks; ++index)
        {
            for (int c = 0; c < 2; ++c)
            {
                block.copyFrom (c, 0, vocal, c, index * length, length);
                block.copyFrom (2 + c, 0, band, c, index * length, length);
            }
            if (script[index].switchesToLowLatency)
                fixture::setParameter (*processor, ParamIDs::lowLatency, 1.0f);

            // Not across the switch: it posts JUCE's asynchronous update, whose queue grows now and
            // then in a test that never runs the message loop.
            allocguard::Scope guard;
            if (script[index].bypassed)
                processor->processBlockBypassed (block, midi);
            else
                processor->processBlock (block, midi);
            const std::size_t allocations = guard.finish();
            if (! script[index].switchesToLowLatency)
            {
                // Blocks without a switch must not allocate at all.
                EXPECT_EQ (allocations, 0u) << "block " << index;
            }
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, index * length, block, c, 0, length);
        }

        ASSERT_TRUE (render::allFinite (out));
        // The expected chunk is the host maximum clamped to [1, bound]: 0 and -1 give 1, 4096
        // gives 4096, and the largest int gives the bound.
        const int chunk = juce::jlimit (1, chunkBound, hostMaximum);
        EXPECT_EQ (firstDifference (out, reference (chunk)), -1) << "against host blocks of " << chunk;
    }
}
