#pragma once

#include <juce_core/juce_core.h>
#include <array>

// One 10 ms period of the level history. Reductions are the period's minima, presence its mean.
struct HistoryEntry
{
    float inputLevelDb = -100.0f;
    float outputLevelDb = -100.0f;
    float rideDb = 0.0f;
    float limiterReductionDb = 0.0f;
    float voicePresence = 0.0f;
    float effectiveTargetDb = -18.0f;
    float musicLevelDb = -100.0f;
    float smoothReductionDb = 0.0f;
    float peakCatcherReductionDb = 0.0f;
    float toneLowDb = 0.0f;
    float toneHighDb = 0.0f;
};

inline constexpr int historyCapacity = 1024;
using HistoryBuffer = std::array<HistoryEntry, historyCapacity>;

// Audio thread: queue one entry; dropped when 1023 are already waiting.
inline bool pushHistoryEntry (juce::AbstractFifo& fifo, HistoryBuffer& buffer, const HistoryEntry& entry) noexcept
{
    int start1, size1, start2, size2;
    fifo.prepareToWrite (1, start1, size1, start2, size2);
    if (size1 < 1)
        return false;
    buffer[(size_t) start1] = entry;
    fifo.finishedWrite (1);
    return true;
}

// Reader: hands every waiting entry, oldest first, to `take` and frees their slots.
template <typename Take>
int drainHistory (juce::AbstractFifo& fifo, const HistoryBuffer& buffer, Take&& take)
{
    const int ready = fifo.getNumReady();
    if (ready <= 0)
        return 0;
    int start1, size1, start2, size2;
    fifo.prepareToRead (ready, start1, size1, start2, size2);
    for (int i = 0; i < size1; ++i)
        take (buffer[(size_t) (start1 + i)]);
    for (int i = 0; i < size2; ++i)
        take (buffer[(size_t) (start2 + i)]);
    fifo.finishedRead (size1 + size2);
    return size1 + size2;
}
