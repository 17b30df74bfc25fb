/*
 * Builds a SorvaneProcessor the way a host would: makeProcessor sets the buses layout, and prepare
 * passes the rate and block size before prepareToPlay. ScriptedPlayHead reports only a play state
 * the test sets, and setParameter takes plain values.
 */
#pragma once

// A SorvaneProcessor set up as a host would: layout, play config, prepare.
#include "processor/SorvaneProcessor.h"
#include "tests/support/Render.h"

#include <memory>

namespace fixture
{
inline juce::AudioChannelSet channels (int count)
{
    // A count of 0 gives a disabled bus, so the second input bus still holds index 1 when it has
    // no channels.
    return count == 0 ? juce::AudioChannelSet::disabled() : juce::AudioChannelSet::canonicalChannelSet (count);
}

inline std::unique_ptr<SorvaneProcessor> makeProcessor (int inputs = 2, int outputs = 2, int music = 0)
{
    auto processor = std::make_unique<SorvaneProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channels (inputs));
    layout.inputBuses.add (channels (music));
    layout.outputBuses.add (channels (outputs));
    processor->setBusesLayout (layout);
    return processor;
}

inline void prepare (SorvaneProcessor& processor, double rate, int block)
{
    // The rate and block size are stored first, as a host does, then passed again to
    // prepareToPlay.
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);
}

// A host transport whose play state the test sets.
struct ScriptedPlayHead : juce::AudioPlayHead
{
    bool playing = false;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        return info;
    }
};

inline void setParameter (SorvaneProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    // convertTo0to1 turns the plain value into the normalised 0 to 1 value that
    // setValueNotifyingHost takes.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}
}
