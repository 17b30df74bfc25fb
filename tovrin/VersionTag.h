#pragma once

#include "tovrin/UpdateCheck.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace tovrin
{
// The plug-in's version in a corner of the window; once the update check knows a newer one it
// shows that, and with a downloads-page address it becomes a link to it.
class VersionTag : public juce::Component,
                   public juce::SettableTooltipClient,
                   public juce::Timer
{
public:
    VersionTag (juce::Colour normalColour, juce::Colour highlightColour, juce::Font font);
    ~VersionTag() override;

    juce::String availableText() const;
    bool isClickable() const noexcept { return shownVersion.isNotEmpty() && downloadUrl.isNotEmpty(); }

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

private:
    float availableTextWidth() const;

    std::shared_ptr<UpdateCheck> updateCheck;
    juce::Colour normalColour;
    juce::Colour highlightColour;
    juce::Font font;
    juce::String shownVersion;
    juce::String downloadUrl;
    bool hover = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VersionTag)
};
}
