#include "processor/LevelHistory.h"
#include "processor/PublishedValues.h"
#include "processor/SorvaneProcessor.h"
#include "tests/support/EditorFixture.h"
#include "tests/support/Vocals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
constexpr int fields = 11;

// The fields in their documented order.
constexpr float HistoryEntry::* field[fields] = {
    &HistoryEntry::inputLevelDb, &HistoryEntry::outputLevelDb, &HistoryEntry::rideDb,
    &HistoryEntry::limiterReductionDb, &HistoryEntry::voicePresence, &HistoryEntry::effectiveTargetDb,
    &HistoryEntry::musicLevelDb, &HistoryEntry::smoothReductionDb, &HistoryEntry::peakCatcherReductionDb,
    &HistoryEntry::toneLowDb, &HistoryEntry::toneHighDb,
};

// Entry number `sequence`: field k holds 11 * sequence + k (exact in float below 2^24), so an entry
// put together from two different writes shows.
HistoryEntry numberedEntry (int sequence)
{
    HistoryEntry entry;
    for (int k = 0; k < fields; ++k)
        entry.*field[k] = (float) (fields * sequence + k);
    return entry;
}

// The sequence number of a whole entry, or -1 when its fields disagree.
int sequenceOf (const HistoryEntry& entry)
{
    const int first = (int) (entry.*field[0]);
    if ((float) first != entry.*field[0] || first % fields != 0)
        return -1;
    for (int k = 1; k < fields; ++k)
        if (entry.*field[k] != (float) (first + k))
            return -1;
    return first / fields;
}

std::vector<int> drainSequences (juce::AbstractFifo& fifo, const HistoryBuffer& buffer)
{
    std::vector<int> sequences;
    drainHistory (fifo, buffer, [&] (const HistoryEntry& entry) { sequences.push_back (sequenceOf (entry)); });
    return sequences;
}

bool sameEntry (const HistoryEntry& a, const HistoryEntry& b)
{
    return std::memcmp (&a, &b, sizeof (HistoryEntry)) == 0;
}

std::vector<int> range (int first, int count)
{
    std::vector<int> values ((std::size_t) count);
    for (int i = 0; i < count; ++i)
        values[(std::size_t) i] = first + i;
    return values;
}
}

static_assert (sizeof (HistoryEntry) == fields * sizeof (float), "HistoryEntry is eleven floats");

TEST (PublishedValuesTest, StartAtZeroWithNoLearnedLevel)
{
    const PublishedValues published;
    for (const auto* value : { &published.rideDb, &published.smoothReductionDb, &published.peakCatcherReductionDb,
                               &published.limiterReductionDb, &published.voicePresence, &published.outputMeter,
                               &published.followOffsetDb, &published.learnProgress })
        EXPECT_EQ (value->load(), 0.0f);
    EXPECT_FALSE (published.musicActive.load());
    EXPECT_FALSE (published.tooHot.load());
    EXPECT_FALSE (published.inputTooQuiet.load());
    EXPECT_TRUE (std::isnan (published.learnedPivotDb.load()));
}

TEST (HistoryQueueTest, ANewProcessorHasAnEmptyQueueOfInitialSlots)
{
    SorvaneProcessor processor;
    EXPECT_EQ (processor.historyFifo.getTotalSize(), 1024);
    EXPECT_EQ (processor.historyFifo.getNumReady(), 0);
    EXPECT_EQ (processor.historyFifo.getFreeSpace(), 1023);
    EXPECT_TRUE (std::isnan (processor.published.learnedPivotDb.load()));
    EXPECT_TRUE (std::isnan (processor.learnedValues.autoMusicRefDb.load()));

    const float initial[fields] = { -100.0f, -100.0f, 0.0f, 0.0f, 0.0f, -18.0f, -100.0f, 0.0f, 0.0f, 0.0f, 0.0f };
    for (const auto& slot : processor.historyBuffer)
        for (int k = 0; k < fields; ++k)
            ASSERT_EQ (slot.*field[k], initial[k]) << "field " << k;
}

TEST (HistoryQueueTest, HoldsAtMost1023AndDropsWhatComesWhileFull)
{
    juce::AbstractFifo fifo (historyCapacity);
    HistoryBuffer buffer {};
    int next = 0;
    const auto push = [&] { return pushHistoryEntry (fifo, buffer, numberedEntry (next++)); };

    for (int i = 0; i < 1023; ++i)
        ASSERT_TRUE (push()) << i;
    EXPECT_FALSE (push());  // entry 1023 is lost
    EXPECT_FALSE (push());  // and 1024
    EXPECT_EQ (fifo.getNumReady(), 1023);

    // A reader taking some makes room again; the dropped entries are gone, not delayed.
    EXPECT_EQ (drainSequences (fifo, buffer), range (0, 1023));
    for (int i = 0; i < 700; ++i)
        ASSERT_TRUE (push());
    EXPECT_EQ (drainSequences (fifo, buffer), range (1025, 700));

    // Waiting entries that wrap past the end of the slots come out oldest first.
    for (int i = 0; i < 1023; ++i)
        ASSERT_TRUE (push());
    EXPECT_FALSE (push());
    EXPECT_EQ (drainSequences (fifo, buffer), range (1725, 1023));
    EXPECT_TRUE (drainSequences (fifo, buffer).empty());
}

// Real audio with no window open for 12 s: the queue keeps the first 1023 periods in order and drops
// the rest, each dropped period restarting as usual. A window opened then takes those 1023 (its display
// keeps the newest 600 of them), and as the audio goes on it gets live entries again, right after the
// old ones, with nothing of the dropped periods in between. Every entry is compared with the same audio
// through a processor whose queue is read after every block.
TEST (HistoryQueueTest, AWindowOpenedLateGetsTheFirst1023ThenLiveEntries)
{
    using editorfixture::rate;
    const double unreadSeconds = 12.0, watchedSeconds = 2.0;
    const int unreadPeriods = (int) (unreadSeconds * 100.0), watchedPeriods = (int) (watchedSeconds * 100.0);
    juce::AudioBuffer<float> unread (2, (int) (unreadSeconds * rate)), watched (2, (int) (watchedSeconds * rate));
    unread.clear();
    watched.clear();
    for (double t = 0.1; t < unreadSeconds; t += 1.5)
        vocals::addSungPhrase (unread, rate, (int) (t * rate), 1.3, 196.0 + 20.0 * t, -30.0 + t, (juce::int64) (t * 10));
    vocals::addSungPhrase (watched, rate, 0, watchedSeconds, 262.0, -16.0, 99);

    // The reference: the same processor setup and blocks, every entry taken as soon as it is written.
    std::vector<HistoryEntry> reference;
    {
        auto processor = fixture::makeProcessor (2, 2, 2);
        fixture::prepare (*processor, rate, editorfixture::block);
        const auto take = [&] { drainHistory (processor->historyFifo, processor->historyBuffer, [&] (const HistoryEntry& e) { reference.push_back (e); }); };
        render::Options options;
        options.beforeBlock = [&] (int, int) { take(); };
        options.blockSizes = { editorfixture::block };
        render::run (*processor, unread, options);
        take();
        options.blockSizes = { 400 };
        render::run (*processor, watched, options);
        take();
    }
    ASSERT_EQ ((int) reference.size(), unreadPeriods + watchedPeriods);
    ASSERT_FALSE (sameEntry (reference[1023], reference[(size_t) unreadPeriods])) << "a dropped period would pass for a live one";

    editorfixture::Window window;
    window.process (unread);
    auto& fifo = window.processor->historyFifo;
    ASSERT_EQ (fifo.getNumReady(), 1023);
    for (int i = 0; i < 1023; ++i)
        ASSERT_TRUE (sameEntry (window.processor->historyBuffer[(size_t) i], reference[(size_t) i])) << "slot " << i;

    auto* display = editorfixture::findChild<LevelDisplay> (window.open());
    ASSERT_NE (display, nullptr);
    EXPECT_EQ (fifo.getNumReady(), 0) << "the window's first tick takes them all";
    constexpr int shown = LevelDisplay::historyLength;
    for (int age = 0; age < shown; ++age)
        ASSERT_TRUE (sameEntry (display->entryAt (age), reference[(size_t) (1023 - shown + age)])) << "age " << age;

    window.play (watched);
    EXPECT_EQ (fifo.getNumReady(), 0);
    const int old = shown - watchedPeriods;
    for (int age = 0; age < old; ++age)
        ASSERT_TRUE (sameEntry (display->entryAt (age), reference[(size_t) (1023 - old + age)])) << "age " << age;
    for (int age = old; age < shown; ++age)
        ASSERT_TRUE (sameEntry (display->entryAt (age), reference[(size_t) (unreadPeriods + age - old)])) << "age " << age;
}

// One writer at full speed against a history reader and a published-values reader, each on its own
// thread. No side waits for another: the writer drops what finds the queue full, and every entry
// the reader gets is one whole write, in the order written.
TEST (HistoryQueueTest, ConcurrentWriterAndReadersSeeWholeEntriesInOrder)
{
    constexpr int total = 1000000;
    juce::AbstractFifo fifo (historyCapacity);
    HistoryBuffer buffer {};
    PublishedValues published;
    std::vector<char> accepted ((std::size_t) total, 0);
    std::atomic<bool> firstDropSeen { false }, writerDone { false };

    std::thread writer ([&]
    {
        for (int sequence = 0; sequence < total; ++sequence)
        {
            const bool queued = pushHistoryEntry (fifo, buffer, numberedEntry (sequence));
            accepted[(std::size_t) sequence] = queued ? 1 : 0;
            if (! queued)
                firstDropSeen.store (true);
            published.rideDb.store ((float) sequence);
            published.voicePresence.store ((float) sequence);
            published.musicActive.store ((sequence & 1) != 0);
            published.outputMeter.store ((float) sequence);
        }
        writerDone.store (true);
    });

    std::vector<int> seen;
    seen.reserve ((std::size_t) total);
    int tornEntries = 0, outOfOrder = 0;
    std::thread historyReader ([&]
    {
        // Start only once the writer has met a full queue, so that dropping runs beside reading.
        while (! firstDropSeen.load())
            std::this_thread::yield();
        int last = -1;
        const auto take = [&] (const HistoryEntry& entry)
        {
            const int sequence = sequenceOf (entry);
            if (sequence < 0)
                ++tornEntries;
            else if (sequence <= last)
                ++outOfOrder;
            last = sequence;
            seen.push_back (sequence);
        };
        for (;;)
        {
            const bool finished = writerDone.load();
            drainHistory (fifo, buffer, take);
            if (finished)
                break;
        }
    });

    int publishedBackwards = 0, publishedReads = 0;
    std::thread valuesReader ([&]
    {
        float lastRide = -1.0f, lastPresence = -1.0f, lastMeter = -1.0f;
        do
        {
            // Each member on its own only ever moves forward; together they may come from two writes.
            const float ride = published.rideDb.load();
            const float presence = published.voicePresence.load();
            const float meter = published.outputMeter.load();
            publishedBackwards += (ride < lastRide) + (presence < lastPresence) + (meter < lastMeter);
            lastRide = ride;
            lastPresence = presence;
            lastMeter = meter;
            ++publishedReads;
        }
        while (! writerDone.load());
    });

    writer.join();
    historyReader.join();
    valuesReader.join();

    std::vector<int> expected;
    for (int sequence = 0; sequence < total; ++sequence)
        if (accepted[(std::size_t) sequence] != 0)
            expected.push_back (sequence);

    EXPECT_EQ (tornEntries, 0);
    EXPECT_EQ (outOfOrder, 0);
    EXPECT_EQ (seen, expected);          // every queued entry arrives once, none that was dropped
    EXPECT_GE (seen.size(), 1023u);
    EXPECT_LT (seen.size(), (std::size_t) total);  // the full queue really dropped entries
    EXPECT_EQ (publishedBackwards, 0);
    EXPECT_GT (publishedReads, 0);
    EXPECT_EQ (published.rideDb.load(), (float) (total - 1));
}
