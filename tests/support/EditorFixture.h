#pragma once

// The plug-in window on a real, prepared processor, for the in-process editor tests. The update check
// that the window's version tag starts is kept off the network: HOME is a temporary folder and the feed
// address points at a loopback port where nothing listens (or at a test's own loopback server).
#include "editor/Knob.h"
#include "editor/SorvaneEditor.h"
#include "processor/SorvaneProcessor.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ProcessorFixture.h"
#include "tests/support/UpdateCheckSandbox.h"

#include <memory>

namespace editorfixture
{
constexpr double rate = 48000.0;
constexpr int block = 480;

struct Window
{
    explicit Window (const juce::String& feedUrl = LoopbackServer::refusedUrl())
    {
        sandbox.setOverride (feedUrl);
        processor = fixture::makeProcessor (2, 2, 2);
        fixture::prepare (*processor, rate, block);
    }

    ~Window()
    {
        editor.reset(); // the window goes before the processor it reads
    }

    SorvaneEditor& open()
    {
        editor = std::make_unique<SorvaneEditor> (*processor);
        return *editor;
    }

    void close() { editor.reset(); }

    // Runs vocal (and band) through the processor as a host would, in 10 ms blocks.
    void process (const juce::AudioBuffer<float>& vocal, const juce::AudioBuffer<float>* band = nullptr)
    {
        render::Options options;
        options.blockSizes = { block };
        options.sidechainChannels = band != nullptr ? 2 : 0;
        options.sidechain = band;
        render::run (*processor, vocal, options);
    }

    // The same with the window open, as a user watches it: one tick of its timer per 25 ms of audio.
    void play (const juce::AudioBuffer<float>& vocal, const juce::AudioBuffer<float>* band = nullptr)
    {
        render::Options options;
        options.blockSizes = { 400 };
        options.sidechainChannels = band != nullptr ? 2 : 0;
        options.sidechain = band;
        options.beforeBlock = [this] (int index, int) { if (index > 0 && index % 3 == 0) tick(); };
        render::run (*processor, vocal, options);
        tick();
    }

    void set (const char* id, float value) { fixture::setParameter (*processor, id, value); }

    float raw (const char* id) const { return processor->parameters.getRawParameterValue (id)->load(); }

    void tick (int times = 1)
    {
        for (int i = 0; i < times; ++i)
            editor->timerCallback();
    }

    UpdateCheckSandbox sandbox;
    std::unique_ptr<SorvaneProcessor> processor;
    std::unique_ptr<SorvaneEditor> editor;
};

// The knob whose name label reads `label` in capitals, as the user sees it.
inline Knob* findKnob (juce::Component& editor, const juce::String& label)
{
    for (auto* child : editor.getChildren())
        if (auto* knob = dynamic_cast<Knob*> (child))
            for (auto* part : knob->getChildren())
                if (auto* name = dynamic_cast<juce::Label*> (part); name != nullptr && name->getText() == label.toUpperCase())
                    return knob;
    return nullptr;
}

// The text button whose text is `text`.
inline juce::TextButton* findButton (juce::Component& editor, const juce::String& text)
{
    for (auto* child : editor.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
            return button;
    return nullptr;
}

template <typename Type>
Type* findChild (juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* found = dynamic_cast<Type*> (child))
            return found;
    return nullptr;
}
}
