#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// A labelled rotary control bound to one parameter: its name above, the parameter's own value text
// below. The slider is drawn by the window's look-and-feel, in the colour of its "accent" property.
class Knob : public juce::Component
{
public:
    enum class Size
    {
        small = 0,
        large = 1
    };

    Knob (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId,
          const juce::String& label, Size size, juce::Colour colour);
    ~Knob() override;

    void resized() override;
    void updateValueText();

    // Open to the owner, which sets its tooltip.
    juce::Slider slider;

private:
    void onKnobValueChange();

    juce::RangedAudioParameter* parameter = nullptr;
    juce::Label nameLabel;
    juce::Label valueLabel;
    Size size;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};
