#pragma once

// A desktop window that needs no display, standing in for the host's window around a plug-in's
// editor: the test moves and clicks the mouse through JUCE's own mouse handling (hit tests, the
// component under the mouse, button states), and the window records every area JUCE asks it to
// repaint.
#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>
#include <vector>

namespace headless
{
class RecordingPeer : public juce::ComponentPeer
{
public:
    RecordingPeer (juce::Component& owner, int flags) : juce::ComponentPeer (owner, flags) {}

    void* getNativeHandle() const override { return nullptr; }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>& newBounds, bool) override { bounds = newBounds; }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
    using juce::ComponentPeer::globalToLocal;
    using juce::ComponentPeer::localToGlobal;
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> localPos, bool) const override { return bounds.withZeroOrigin().contains (localPos); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return OptionalBorderSize { juce::BorderSize<int>() }; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return false; }
    void toFront (bool) override {}
    void toBehind (juce::ComponentPeer*) override {}
    bool isFocused() const override { return true; }
    void grabFocus() override {}
    void repaint (const juce::Rectangle<int>& area) override { repainted.push_back (area); }
    void performAnyPendingRepaintsNow() override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return { "Software Renderer" }; }

    std::vector<juce::Rectangle<int>> repainted;

private:
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}

    juce::Rectangle<int> bounds;
};

// Holds one child (the editor) at its own size, on the desktop through a RecordingPeer.
class Window : public juce::Component
{
public:
    explicit Window (juce::Component& content)
    {
        setSize (content.getWidth(), content.getHeight());
        addAndMakeVisible (content);
        setVisible (true);
        addToDesktop (0);
    }

    ~Window() override
    {
        removeFromDesktop();
        removeAllChildren();
    }

    RecordingPeer& peer() { return *static_cast<RecordingPeer*> (getPeer()); }

    // Repainted areas since the last call.
    std::vector<juce::Rectangle<int>> takeRepaints() { return std::exchange (peer().repainted, {}); }

    void moveTo (juce::Point<float> at) { send (at, {}); }

    // A press and release at the same spot, with optional modifier keys held.
    void click (juce::Point<float> at, juce::ModifierKeys keys = {})
    {
        moveTo (at);
        send (at, keys.withFlags (juce::ModifierKeys::leftButtonModifier));
        send (at, keys.withoutMouseButtons());
        moveTo ({ -10.0f, -10.0f }); // the mouse leaves, as a real one would before the next test
    }

protected:
    juce::ComponentPeer* createNewPeer (int styleFlags, void*) override { return new RecordingPeer (*this, styleFlags); }

private:
    void send (juce::Point<float> at, juce::ModifierKeys keys)
    {
        time += 300; // far enough apart that two clicks never make a double click
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, keys,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    }

    juce::int64 time = juce::Time::currentTimeMillis();
};
}
