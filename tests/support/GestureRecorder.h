#pragma once

// Records what a host hears from a processor, in order: gesture begins and ends and value changes,
// by parameter index. Works on the processor itself and on a hosted instance.
#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>
#include <vector>

struct GestureRecorder : juce::AudioProcessorListener
{
    enum class Kind { begin, change, end };
    struct Event
    {
        Kind kind;
        int index;
        float value; // normalised; changes only
    };

    explicit GestureRecorder (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~GestureRecorder() override { processor.removeListener (this); }

    std::vector<Event> take()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return std::exchange (events, {});
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { add ({ Kind::change, index, value }); }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { add ({ Kind::begin, index, 0.0f }); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { add ({ Kind::end, index, 0.0f }); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

private:
    void add (const Event& e)
    {
        std::lock_guard<std::mutex> lock (mutex);
        events.push_back (e);
    }

    juce::AudioProcessor& processor;
    std::mutex mutex;
    std::vector<Event> events;
};
