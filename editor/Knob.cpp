/*
 * Wraps one parameter of the value tree state in a rotary slider with a name label above and a
 * value label below. The constructor configures the slider from per-size metrics, creates the
 * attachment and only then installs the value-change callback, which refreshes the value label
 * through the parameter's own text conversion. resized reuses the same metrics to stack the name
 * row, the slider and the value row.
 */
#include "editor/Knob.h"
#include "editor/Palette.h"
#include "editor/Typefaces.h"

namespace
{
struct SizeMetrics
{
    // Height in pixels of the name row, which resized places at the top of the knob.
    int nameRowHeight;
    int valueRowHeight;
    float labelBaseSize;
    // A drag of this many pixels moves the slider from one end of its range to the other.
    int dragSensitivity; // pixels for the whole range
};

// Large knobs get taller rows, a bigger label font and a longer drag than small ones.
SizeMetrics metricsFor (Knob::Size size)
{
    return size == Knob::Size::large ? SizeMetrics { 20, 18, 9.5f, 260 }
                                     : SizeMetrics { 15, 14, 8.2f, 220 };
}
}

Knob::Knob (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterId,
            const juce::String& label, Size knobSize, juce::Colour colour)
    : size (knobSize)
{
    // Every later call dereferences this pointer, and the jassert only fires in debug builds, so
    // the ID must name an existing parameter.
    parameter = parameters.getParameter (parameterId);
    jassert (parameter != nullptr);
    const auto metrics = metricsFor (size);

    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // JUCE measures the angles clockwise from twelve o'clock, so 1.2π to 2.8π is a 288° sweep with
    // a 72° gap at the bottom. The final true stops a drag at either end instead of wrapping
    // round.
    slider.setRotaryParameters (1.2f * juce::MathConstants<float>::pi, 2.8f * juce::MathConstants<float>::pi, true);
    slider.setMouseDragSensitivity (metrics.dragSensitivity);
    slider.setVelocityBasedMode (false);
    // Double-clicking, or clicking with Alt held, resets the slider. The parameter's default is
    // stored normalised, so it is converted back into slider units first.
    slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()),
                                      juce::ModifierKeys::altModifier);
    slider.setPopupDisplayEnabled (false, false, nullptr, 2000);
    // The look-and-feel reads the colour from this property, stored as the ARGB value cast to int.
    slider.getProperties().set ("accent", (int) colour.getARGB());
    addAndMakeVisible (slider);

    nameLabel.setText (label.toUpperCase(), juce::dontSendNotification);
    nameLabel.setFont (makeFont (metrics.labelBaseSize * 1.14f, Medium, 0.056f));
    nameLabel.setJustificationType (juce::Justification::centred);
    // Knobs in the accent colour get the plain text colour for their name, so only knobs in other
    // colours show a tinted name.
    nameLabel.setColour (juce::Label::textColourId, colour == palette::accent ? palette::text : colour);
    nameLabel.setBorderSize ({ 0, 0, 0, 0 });
    nameLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (nameLabel);

    valueLabel.setFont (makeFont (metrics.labelBaseSize * 1.12f, Regular, 0.0f));
    valueLabel.setBorderSize ({ 0, 0, 0, 0 });
    valueLabel.setJustificationType (juce::Justification::centred);
    valueLabel.setColour (juce::Label::textColourId, palette::text.withAlpha ((juce::uint8) 0xe0));
    valueLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (valueLabel);

    // The attachment keeps the slider and the parameter in step both ways, and it sets the
    // slider's first value.
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (parameters, parameterId, slider);
    // Installed after the attachment, so setting the initial value does not call it.
    slider.onValueChange = [this] { onKnobValueChange(); };
    // The callback was not called for that first value, so the label is filled here.
    updateValueText();
}

Knob::~Knob() = default;

void Knob::resized()
{
    const auto metrics = metricsFor (size);
    const int w = getWidth(), h = getHeight();
    // Both rows are clamped so they never exceed the height, and the slider gets whatever is left,
    // possibly nothing. For a large knob 100 px tall this gives a 20 px name row, an 18 px value
    // row and a 62 px slider; at 30 px tall it gives 20, 10 and 0.
    const int nameHeight = juce::jmin (h, metrics.nameRowHeight);
    const int valueHeight = juce::jmin (h - nameHeight, metrics.valueRowHeight);

    nameLabel.setBounds (0, 0, w, nameHeight);
    valueLabel.setBounds (0, h - valueHeight, w, valueHeight);
    slider.setBounds (0, nameHeight, w, h - nameHeight - valueHeight);
}

void Knob::updateValueText()
{
    // getText expects a normalised value, so the slider's value is converted back first; 32 is the
    // longest text accepted.
    const float normalised = parameter->convertTo0to1 ((float) slider.getValue());
    valueLabel.setText (parameter->getText (normalised, 32), juce::dontSendNotification);
}

void Knob::onKnobValueChange()
{
    updateValueText();
}
