#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The window's drawing style: rotary knobs, text buttons with their lamp, labels and tooltips.
// Per-control styling arrives as component properties: "accent" (ARGB as an int) on a slider,
// "noLamp" (presence counts) and "labelSize" (caption size in pixels) on a text button.
class SorvaneLookAndFeel : public juce::LookAndFeel_V4
{
public:
    SorvaneLookAndFeel();
    ~SorvaneLookAndFeel() override;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Font getLabelFont (juce::Label& label) override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height) override;
};

// A knob: value arc over a track, a shaded round body and a pointer dot. Angles are JUCE's rotary
// angles, in radians clockwise from twelve o'clock; position is 0..1.
void drawKnob (juce::Graphics& g, juce::Rectangle<float> bounds, float position, float startAngle,
               float endAngle, juce::Colour accent, juce::Colour trackColour, juce::Colour bodyColour);

// A text button's body: fill, hover and press overlay, outline and, when asked, the lamp dot.
void drawButtonShape (juce::Graphics& g, juce::Rectangle<float> bounds, bool isOn, bool isHighlighted,
                      bool isDown, juce::Colour accent, float cornerSize, bool showLamp);

// The tooltip text, wrapped by word at maxWidth.
juce::TextLayout layoutTooltipText (const juce::String& text, float maxWidth);
