#pragma once

#include "processor/LevelHistory.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class SorvaneProcessor;

// The six-second history: level graph (input, output, Level line with its Range corridor, band, Floor),
// the singing strip and the ride graph with the limiter's bars. Keeps the last 600 entries of the
// processor's history queue; all geometry is worked out from the current size on every paint.
class LevelDisplay : public juce::Component,
                     public juce::SettableTooltipClient
{
public:
    static constexpr int historyLength = 600;

    explicit LevelDisplay (SorvaneProcessor& processor);
    ~LevelDisplay() override;

    void paint (juce::Graphics& g) override;

    // Moves every entry waiting in the processor's history queue into the ring; allocates nothing.
    void pullHistory();

    // Age 0 is the oldest entry, historyLength - 1 the newest.
    const HistoryEntry& entryAt (int age) const noexcept;

private:
    void appendEntry (const HistoryEntry& entry) noexcept;

    SorvaneProcessor& processor;
    std::array<HistoryEntry, historyLength> history {};
    int writeIndex = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelDisplay)
};
