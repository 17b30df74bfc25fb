#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace testhost
{
// A hosted plug-in's view opened in a window on the X display, as a DAW shows it: the host's window
// with the plug-in's own window embedded in it. Needs xdisplay::prepare() at the start of main. One at
// a time per instance: it owns the view it opens.
class HostedWindow
{
public:
    explicit HostedWindow (juce::AudioPluginInstance& plugin);
    ~HostedWindow();

    // The host's side of the view; null when the plug-in gave none.
    juce::AudioProcessorEditor* view() const noexcept { return editor.get(); }

    // The window's pixels as the X server holds them, once the plug-in has painted (a view that is
    // still the host's black after `timeoutMs` comes back as it is); invalid without a display.
    juce::Image capture (int timeoutMs = 3000);

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
}
