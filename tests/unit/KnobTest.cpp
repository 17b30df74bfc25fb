/*
 * Checks the Knob component against a real SorvaneProcessor: its row layout, slider settings,
 * label text and colours, how it follows host changes, and how clicks and drags turn its
 * parameter. Each test builds a KnobFixture, which owns the processor, the look and feel and a
 * Knob bound to one parameter id. The fixture feeds synthetic MouseEvents straight into the
 * slider's mouse handlers. A GestureCounter attached to the parameter counts gesture calls and
 * flags any value change that arrives with no gesture open. The last test renders the knob and
 * checks pixels and a stored reference image.
 */
#include "editor/Knob.h"
#include "editor/Palette.h"
#include "editor/SorvaneLookAndFeel.h"
#include "processor/SorvaneProcessor.h"
#include "tests/support/ImageCheck.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Rendered images are drawn over this colour, and ink searches look for pixels that stand out from
// it.
const auto background = palette::backgroundBottom;

// Counts change gestures and value changes of one parameter.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // begins and ends count gesture start and end calls; changes counts every value notification.
    int begins = 0, ends = 0, changes = 0;
    // open mirrors the last gesture call; changedOutsideGesture latches once a change arrives with
    // no gesture open and is never cleared.
    bool open = false, changedOutsideGesture = false;

    void parameterValueChanged (int, float) override
    {
        ++changes;
        // The OR keeps one stray change recorded even when every later change falls inside a
        // gesture.
        changedOutsideGesture = changedOutsideGesture || ! open;
    }
    void parameterGestureChanged (int, bool starting) override
    {
        (starting ? begins : ends) += 1;
        // Only the most recent call is kept, so nested begins are not told apart.
        open = starting;
    }
};

struct KnobFixture
{
    // Declared before knob so the processor and its parameter tree exist when knob and parameter
    // are initialised from them.
    SorvaneProcessor processor;
    SorvaneLookAndFeel lookAndFeel;
    Knob knob;
    // The id given to the constructor must exist in processor.parameters, as the pointer looked up
    // there is dereferenced at once.
    juce::RangedAudioParameter& parameter;

    KnobFixture (const char* id, const char* label, Knob::Size size, juce::Colour colour, int width, int height)
        : knob (processor.parameters, id, label, size, colour),
          parameter (*processor.parameters.getParameter (id))
    {
        knob.setLookAndFeel (&lookAndFeel);
        knob.setSize (width, height);
    }
    // Detaches the knob from lookAndFeel before the members are destroyed.
    ~KnobFixture() { knob.setLookAndFeel (nullptr); }

    // Index 0 is the name and 1 the value, which relies on the knob adding its name label before
    // its value label.
    juce::Label& label (int index) { return *dynamic_cast<juce::Label*> (labels()[(size_t) index]); }
    juce::Label& nameLabel() { return label (0); }
    juce::Label& valueLabel() { return label (1); }

    // Converts the normalised value back to plain units through the parameter's range, so tests
    // compare dB or percent figures directly.
    float value() const { return parameter.convertFrom0to1 (parameter.getValue()); }
    // Goes through setValueNotifyingHost, the path a host change takes, so the parameter's
    // listeners, the knob among them, hear of it.
    void setFromHost (float plain) { parameter.setValueNotifyingHost (parameter.convertTo0to1 (plain)); }

    // A mouse event on the slider, as JUCE's peer would deliver it.
    juce::MouseEvent mouse (juce::Point<float> at, juce::ModifierKeys mods, int clicks, juce::Point<float> downAt, bool dragged = false)
    {
        const auto now = juce::Time::getCurrentTime();
        // In order: source, position, modifiers, pressure 1, orientation, rotation and tilts at 0,
        // the slider as both event and originator component, event time, mouse-down position,
        // mouse-down time, click count and whether the mouse was dragged.
        return { juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                 &knob.slider, &knob.slider, now, downAt, now, clicks, dragged };
    }

    void click (juce::ModifierKeys mods, int clicks)
    {
        const auto centre = knob.slider.getLocalBounds().getCentre().toFloat();
        // Only the down event carries the left button flag; the up event sends mods as given, as
        // after a real release.
        knob.slider.mouseDown (mouse (centre, mods.withFlags (juce::ModifierKeys::leftButtonModifier), clicks, centre));
        // A second click is delivered as down, double-click, up.
        if (clicks == 2)
            knob.slider.mouseDoubleClick (mouse (centre, mods, clicks, centre));
        knob.slider.mouseUp (mouse (centre, mods, clicks, centre));
    }

    // Presses at the slider centre, moves by half of by and then all of it, and releases there; by
    // is in pixels, negative y being upward.
    void drag (juce::Point<float> by)
    {
        const auto from = knob.slider.getLocalBounds().getCentre().toFloat();
        const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        knob.slider.mouseDown (mouse (from, left, 1, from));
        knob.slider.mouseDrag (mouse (from + by * 0.5f, left, 1, from, true));
        knob.slider.mouseDrag (mouse (from + by, left, 1, from, true));
        knob.slider.mouseUp (mouse (from + by, {}, 1, from, true));
    }

private:
    // Collects Label children in child order; the slider and any other children are skipped.
    std::vector<juce::Component*> labels()
    {
        std::vector<juce::Component*> found;
        for (auto* child : knob.getChildren())
            if (dynamic_cast<juce::Label*> (child) != nullptr)
                found.push_back (child);
        return found;
    }
};
}

// Large knobs split 124 px into name 20, slider 86 and value 18; small ones split 76 px into 15,
// 47 and 14. When the height runs short, the name row fills first, then the value row, and the
// slider gets what is left. At small 25 px the name takes 15, the value 10 and the slider 0.
TEST (Knob, RowsForEachSize)
{
    struct Case { Knob::Size size; int width, height; juce::Rectangle<int> name, slider, value; };
    const Case cases[] = {
        { Knob::Size::large, 118, 124, { 0, 0, 118, 20 }, { 0, 20, 118, 86 }, { 0, 106, 118, 18 } },
        { Knob::Size::small, 81, 76, { 0, 0, 81, 15 }, { 0, 15, 81, 47 }, { 0, 62, 81, 14 } },
        // Lower than its name row: everything goes to the name.
        { Knob::Size::large, 118, 12, { 0, 0, 118, 12 }, { 0, 12, 118, 0 }, { 0, 12, 118, 0 } },
        { Knob::Size::small, 81, 25, { 0, 0, 81, 15 }, { 0, 15, 81, 0 }, { 0, 15, 81, 10 } },
    };
    for (const auto& c : cases)
    {
        // Each case has a different height, so the trace names the failing one.
        SCOPED_TRACE (c.height);
        KnobFixture f ("range", "Range", c.size, palette::accent, c.width, c.height);
        EXPECT_EQ (f.nameLabel().getBounds(), c.name);
        EXPECT_EQ (f.knob.slider.getBounds(), c.slider);
        EXPECT_EQ (f.valueLabel().getBounds(), c.value);
    }
}

// Both sizes share one rotary setup: a sweep from 1.2 pi to 2.8 pi that is 1.6 pi wide and centred
// on 2 pi, straight up. The sweep stops at its ends, uses plain drag and double-click return, and
// covers exactly the parameter's range.
TEST (Knob, SliderSetUp)
{
    KnobFixture large ("target", "Output Level", Knob::Size::large, palette::accent, 118, 124);
    KnobFixture small ("grab", "Peaks", Knob::Size::small, palette::coral, 81, 76);
    for (auto* f : { &large, &small })
    {
        auto& s = f->knob.slider;
        EXPECT_EQ (s.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (s.getTextBoxPosition(), juce::Slider::NoTextBox);
        const auto rotary = s.getRotaryParameters();
        EXPECT_FLOAT_EQ (rotary.startAngleRadians, 1.2f * juce::MathConstants<float>::pi);
        EXPECT_FLOAT_EQ (rotary.endAngleRadians, 2.8f * juce::MathConstants<float>::pi);
        EXPECT_TRUE (rotary.stopAtEnd);
        EXPECT_FALSE (s.getVelocityBasedMode());
        EXPECT_TRUE (s.isDoubleClickReturnEnabled());
        EXPECT_EQ (s.getMinimum(), f->parameter.getNormalisableRange().start);
        EXPECT_EQ (s.getMaximum(), f->parameter.getNormalisableRange().end);
    }
    // The return values are the defaults: -18 dB for target, matching the value label's starting
    // text, and 0.3 for grab.
    EXPECT_DOUBLE_EQ (large.knob.slider.getDoubleClickReturnValue(), -18.0);
    // Near rather than equal, since 0.3 has no exact float value.
    EXPECT_NEAR (small.knob.slider.getDoubleClickReturnValue(), 0.3, 1.0e-6);
}

// Names are shown in capitals. Target's name uses the text colour 0xffeee7e3 rather than its
// accent, while follow and peaks use their accent. Every value label uses the text colour at alpha
// 0xe0.
TEST (Knob, NameInCapitalsAndColours)
{
    struct Case { const char* id; const char* label; juce::Colour colour; const char* shownName; juce::Colour nameColour; };
    const Case cases[] = {
        { "target", "Output Level", juce::Colour (0xffdda594), "OUTPUT LEVEL", juce::Colour (0xffeee7e3) },
        { "follow", "Follow", juce::Colour (0xff8fc1aa), "FOLLOW", juce::Colour (0xff8fc1aa) },
        { "peaks", "Limit", juce::Colour (0xffdd8e9b), "LIMIT", juce::Colour (0xffdd8e9b) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        KnobFixture f (c.id, c.label, Knob::Size::large, c.colour, 118, 124);
        EXPECT_EQ (f.nameLabel().getText(), c.shownName);
        EXPECT_EQ (f.nameLabel().findColour (juce::Label::textColourId), c.nameColour);
        // The accent property holds the ARGB value as a signed int, so casting through int to
        // uint32 recovers the same bits.
        EXPECT_EQ ((juce::uint32) (int) f.knob.slider.getProperties()["accent"], c.colour.getARGB());
        EXPECT_EQ (f.valueLabel().findColour (juce::Label::textColourId), juce::Colour (0xe0eee7e3));
        for (auto* label : { &f.nameLabel(), &f.valueLabel() })
        {
            // Both start true, so only values written by getInterceptsMouseClicks can make the
            // check pass.
            bool self = true, children = true;
            label->getInterceptsMouseClicks (self, children);
            EXPECT_FALSE (self || children);
        }
    }
}

// The value label shows the parameter's own text for its value and updates on host changes. The
// expected strings are UTF-8 bytes, hence the CharPointer_UTF8 conversions.
TEST (Knob, ValueLabelShowsTheParametersOwnTextAndFollowsTheHost)
{
    struct Case { const char* id; const char* initial; float hostValue; const char* afterHost; };
    const Case cases[] = {
        { "target", "-18.0 dB", -24.0f, "-24.0 dB" },
        { "range", "\xc2\xb1" "8.0 dB", 3.5f, "\xc2\xb1" "3.5 dB" },
        { "speed", "50%", 0.75f, "75%" },
        { "floor", "-50.0 dB", -61.3f, "-61.3 dB" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        KnobFixture f (c.id, c.id, Knob::Size::small, palette::accent, 81, 76);
        EXPECT_EQ (f.valueLabel().getText(), juce::String (juce::CharPointer_UTF8 (c.initial)));
        f.setFromHost (c.hostValue);
        // The tolerance covers the round trip through the normalised float.
        EXPECT_NEAR (f.knob.slider.getValue(), c.hostValue, 1.0e-4);
        EXPECT_EQ (f.valueLabel().getText(), juce::String (juce::CharPointer_UTF8 (c.afterHost)));
    }
}

// A double click and an alt click both jump to the -18 dB default with one value change, made
// inside gestures that all close.
TEST (Knob, DoubleClickAndAltClickReturnToTheDefaultInOneGesture)
{
    struct Case { const char* name; juce::ModifierKeys mods; int clicks; };
    const Case cases[] = {
        { "double click", {}, 2 },
        { "alt click", juce::ModifierKeys (juce::ModifierKeys::altModifier), 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KnobFixture f ("target", "Output Level", Knob::Size::large, palette::accent, 118, 124);
        // Starting away from the default makes the reset visible.
        f.setFromHost (-27.5f);
        ASSERT_EQ (f.valueLabel().getText(), "-27.5 dB");

        GestureCounter counter;
        f.parameter.addListener (&counter);
        if (c.clicks == 2)
            f.click (c.mods, 1);  // the first click of the pair turns nothing
        EXPECT_FLOAT_EQ (f.value(), -27.5f);
        // Gestures opened by the first click of a pair are left out of the count checked below.
        const int beginsBefore = counter.begins;

        f.click (c.mods, c.clicks);
        f.parameter.removeListener (&counter);

        EXPECT_NEAR (f.value(), -18.0f, 1.0e-4f);
        EXPECT_EQ (f.valueLabel().getText(), "-18.0 dB");
        // One change means the reset lands in a single step rather than passing through other
        // values.
        EXPECT_EQ (counter.changes, 1);
        EXPECT_FALSE (counter.changedOutsideGesture);
        EXPECT_EQ (counter.begins, counter.ends);
        // Only the alt click pins the gesture count to one. The double click's extra down and up
        // may open more gestures, so it only has to close every one it opens.
        if (c.clicks == 1)
        {
            EXPECT_EQ (counter.begins - beginsBefore, 1);
        }
    }
}

TEST (Knob, DraggingTurnsTheParameterBySizeSensitivity)
{
    // A large knob takes 260 px for the whole range, a small one 220; up and right both turn it up.
    struct Case { const char* id; Knob::Size size; float from; juce::Point<float> by; float expected; const char* text; };
    // Target from -30 dB dragged up 130 px, half of 260, expects -20 dB. Speed from 0.9 dragged up
    // 110 px, half of 220, would pass 1.0 and stops at 100%. Speed from 0.5 dragged down 44 px, a
    // fifth of 220, gives 0.3.
    const Case cases[] = {
        { "target", Knob::Size::large, -30.0f, { 0.0f, -130.0f }, -20.0f, "-20.0 dB" },
        { "target", Knob::Size::large, -30.0f, { 65.0f, 0.0f }, -25.0f, "-25.0 dB" },
        { "speed", Knob::Size::small, 0.0f, { 0.0f, -55.0f }, 0.25f, "25%" },
        { "speed", Knob::Size::small, 0.9f, { 0.0f, -110.0f }, 1.0f, "100%" },
        { "speed", Knob::Size::small, 0.5f, { 0.0f, 44.0f }, 0.3f, "30%" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + c.by.toString());
        KnobFixture f (c.id, c.id, c.size, palette::accent, c.size == Knob::Size::large ? 118 : 81, c.size == Knob::Size::large ? 124 : 76);
        f.setFromHost (c.from);
        GestureCounter counter;
        f.parameter.addListener (&counter);
        f.drag (c.by);
        f.parameter.removeListener (&counter);

        EXPECT_NEAR (f.value(), c.expected, 1.0e-3f);
        EXPECT_EQ (f.valueLabel().getText(), c.text);
        // A whole drag is one gesture, however many drag events it has.
        EXPECT_EQ (counter.begins, 1);
        EXPECT_EQ (counter.ends, 1);
        EXPECT_FALSE (counter.changedOutsideGesture);
    }
}

TEST (Knob, DrawsItsArcAndLabelsInItsColour)
{
    KnobFixture f ("follow", "Follow", Knob::Size::large, palette::sage, 118, 124);
    f.setFromHost (0.5f);  // pointer straight up
    const auto image = imagecheck::render (f.knob, background);

    // Slider area (0, 20, 118, 86): centre (59, 63), r = 86 / 2 / 1.42.
    const float r = 43.0f / 1.42f;
    // With the pointer straight up, the dot sits 0.68 of (r - 2) above the centre.
    const auto dot = juce::Point<float> (59.0f, 63.0f - 0.68f * (r - 2.0f));
    EXPECT_LE (imagecheck::channelDistance (image.getPixelAt ((int) dot.x, (int) dot.y), palette::sage), 2);
    // Halfway along the value arc, from 1.2 pi to the pointer at 2 pi, sampled at 1.16 r where the
    // arcs run. The looser tolerance allows for the stroke's soft edge.
    const float halfway = 1.6f * juce::MathConstants<float>::pi;
    const auto arc = juce::Point<float> (59.0f + std::sin (halfway) * 1.16f * r, 63.0f - std::cos (halfway) * 1.16f * r);
    EXPECT_LE (imagecheck::channelDistance (image.getPixelAt ((int) arc.x, (int) arc.y), palette::sage), 40);

    // The name in sage, centred in its 20 px row; the value below in text at alpha 0xe0.
    const auto nameInk = imagecheck::inkBounds (image, background, 60, { 0, 0, 118, 20 });
    EXPECT_NEAR ((nameInk.getX() + nameInk.getRight()) * 0.5f, 59.0f, 1.5f);
    const auto valueInk = imagecheck::inkBounds (image, background, 60, { 0, 106, 118, 18 });
    EXPECT_NEAR ((valueInk.getX() + valueInk.getRight()) * 0.5f, 59.0f, 1.5f);

    // Beyond the spot checks, the whole image must match the stored reference.
    const auto result = imagecheck::compareWithReference (image, "knob-follow-large");
    EXPECT_TRUE (result.matches) << result.message;
}
