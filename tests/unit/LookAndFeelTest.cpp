/*
 * Tests SorvaneLookAndFeel and the free helpers it draws with (makeFont, drawButtonShape,
 * layoutTooltipText): default colours, label fonts, the rotary knob, text buttons and tooltips.
 * Drawing is checked by rendering a slider, a button or a drawing callback over the background
 * colour. Chosen pixels are compared with colours built through imagecheck::over, so each
 * expectation names the layers a pixel should show. Knob geometry follows r = half the smaller
 * side / 1.42, with arcs at 1.16 r, the body at r - 2, and the dot at 0.68 of the body radius from
 * the centre. Some images are written as PNGs or compared with stored references.
 */
#include "editor/Palette.h"
#include "editor/SorvaneLookAndFeel.h"
#include "editor/Typefaces.h"
#include "tests/support/ImageCheck.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using imagecheck::expectPixel;
using imagecheck::maxDifference;

const auto background = palette::backgroundBottom;
constexpr float pi = juce::MathConstants<float>::pi;
// The same sweep the Knob gives its slider: 1.6 pi wide and centred on 2 pi, straight up.
constexpr float startAngle = 1.2f * pi, endAngle = 2.8f * pi;

// Sets alpha as a byte, so expectations use exact 0x.. alphas.
juce::Colour alphaByte (juce::Colour c, int alpha) { return c.withAlpha ((juce::uint8) alpha); }

// Angles run clockwise from twelve o'clock. x grows with the sine, and y falls with the cosine
// because screen y grows downward, so 2 pi is straight up.
juce::Point<float> onCircle (juce::Point<float> centre, float radius, float angle)
{
    return { centre.x + std::sin (angle) * radius, centre.y - std::cos (angle) * radius };
}

// A bare slider set up like the Knob's, over 0 to 1, so the value passed in is the position along
// the arc.
struct RotaryFixture
{
    SorvaneLookAndFeel lookAndFeel;
    juce::Slider slider { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };

    RotaryFixture (int width, int height, double value)
    {
        slider.setLookAndFeel (&lookAndFeel);
        slider.setRotaryParameters (startAngle, endAngle, true);
        slider.setRange (0.0, 1.0);
        slider.setValue (value, juce::dontSendNotification);
        slider.setSize (width, height);
    }
    // Detaches the look and feel before the members are destroyed.
    ~RotaryFixture() { slider.setLookAndFeel (nullptr); }

    juce::Image render() { return imagecheck::render (slider, background); }
};

// Calls the two drawing methods directly rather than through paint, so each image can choose its
// highlight and press state. Red is passed as the background colour, yet no expected fill below
// contains red.
juce::Image renderButton (SorvaneLookAndFeel& lookAndFeel, juce::TextButton& button, bool highlighted = false, bool down = false)
{
    return imagecheck::render (button.getWidth(), button.getHeight(), background, [&] (juce::Graphics& g)
    {
        lookAndFeel.drawButtonBackground (g, button, juce::Colours::red, highlighted, down);
        lookAndFeel.drawButtonText (g, button, highlighted, down);
    });
}
}

// The tooltip colours are set alongside the label text colour, and the slider text-box outline is
// fully transparent.
TEST (LookAndFeel, SetsItsFiveColours)
{
    SorvaneLookAndFeel lookAndFeel;
    EXPECT_EQ (lookAndFeel.findColour (juce::Label::textColourId), juce::Colour (0xffeee7e3));
    EXPECT_EQ (lookAndFeel.findColour (juce::Slider::textBoxOutlineColourId), juce::Colour (0x00000000));
    EXPECT_EQ (lookAndFeel.findColour (juce::TooltipWindow::backgroundColourId), juce::Colour (0xf2121014));
    EXPECT_EQ (lookAndFeel.findColour (juce::TooltipWindow::outlineColourId), juce::Colour (0x73dda594));
    EXPECT_EQ (lookAndFeel.findColour (juce::TooltipWindow::textColourId), juce::Colour (0xffeee7e3));
}

// getLabelFont hands back the label's own font, size, weight and spacing included.
TEST (LookAndFeel, LabelKeepsItsOwnFont)
{
    SorvaneLookAndFeel lookAndFeel;
    juce::Label label;
    const auto font = makeFont (10.83f, Medium, 0.056f);
    label.setFont (font);
    EXPECT_EQ (lookAndFeel.getLabelFont (label), font);
}

TEST (RotaryKnob, ArcTrackBodyAndDotAtTheValueAngle)
{
    // 60 x 80: r = 21.13, arcs at radius 24.51, dot at 13.01 from the centre, body radius 19.13.
    struct Case { const char* name; juce::var accentProperty; juce::Colour accent; };
    const Case cases[] = {
        { "default accent", {}, juce::Colour (0xffdda594) },
        { "sage from the property", juce::var ((int) 0xff8fc1aa), juce::Colour (0xff8fc1aa) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Position 0.5 puts the pointer at 2 pi, twelve o'clock.
        RotaryFixture knob (60, 80, 0.5);
        // Without the property the default accent 0xffdda594 is drawn; an int property overrides
        // it.
        if (! c.accentProperty.isVoid())
            knob.slider.getProperties().set ("accent", c.accentProperty);
        const auto image = knob.render();

        const juce::Point<float> centre (30.0f, 40.0f);
        const float r = 30.0f / 1.42f;
        // Value arc from the start to twelve o'clock; the track on from there.
        for (float t : { 0.3f, 0.5f, 0.7f })
        {
            // Points 0.3, 0.5 and 0.7 of the way from the start angle to 2 pi all lie on the value
            // arc at 1.16 r. The tolerance of 70 allows for the stroke's soft edge.
            const auto p = onCircle (centre, 1.16f * r, startAngle + t * (2.0f * pi - startAngle));
            expectPixel (image, p.x, p.y, c.accent, 70);
        }
        // 2.4 pi lies past the pointer, where only the track shows: chalk at alpha 0x1a.
        const auto track = onCircle (centre, 1.16f * r, 2.4f * pi);
        expectPixel (image, track.x, track.y, imagecheck::over (background, alphaByte (palette::chalk, 0x1a)), 6);

        // Tight tolerance: at its centre the dot is solid accent.
        const auto dot = onCircle (centre, 0.68f * (r - 2.0f), 2.0f * pi);
        expectPixel (image, dot.x, dot.y, c.accent, 2);
    }

    // A default-accent render for the PNG and the body and shadow checks.
    RotaryFixture knob (60, 80, 0.5);
    const auto image = knob.render();
    imagecheck::writePng (image, imagecheck::outputFolder().getChildFile ("knob-60x80.png"));

    // Body centre: three shadow layers of black 0x21 under chalk at about 0x18 (0x2a to 0x07 top to bottom).
    const auto shadowed = [] (int layers)
    {
        // Composites the given number of black 0x21 layers onto the background, as stacked shadow
        // layers would.
        auto colour = background;
        for (int i = 0; i < layers; ++i)
            colour = imagecheck::over (colour, alphaByte (palette::black, 0x21));
        return colour;
    };
    // At the centre the body's chalk is halfway through its fade: (0x2a + 0x07) / 2 = 0x18.
    expectPixel (image, 30.5f, 40.5f, imagecheck::over (shadowed (3), alphaByte (palette::chalk, (0x2a + 0x07) / 2)), 3);

    // The shadow sits 0.07 r low: one layer shows 1.3 px above the body, three layers 2.4 px below it.
    expectPixel (image, 30.5f, 19.5f, shadowed (1), 2);
    // The body ends at 40 + 19.13 = 59.13, so 61.5 is inside all three layers and 63.5 only in the
    // outermost.
    expectPixel (image, 30.5f, 61.5f, shadowed (3), 2);
    expectPixel (image, 30.5f, 63.5f, shadowed (1), 2);
}

// The value arc is drawn only above position 0.005. At 0.005 the start pixel matches position 0
// exactly, and at 0.0051 it moves by more than 40.
TEST (RotaryKnob, ValueArcAppearsAbovePositionFiveThousandths)
{
    const auto start = onCircle ({ 30.0f, 40.0f }, 1.16f * 30.0f / 1.42f, startAngle);
    auto pixelAtStart = [&] (double position)
    {
        RotaryFixture knob (60, 80, position);
        return knob.render().getPixelAt ((int) start.x, (int) start.y);
    };
    const auto trackOnly = pixelAtStart (0.0);
    EXPECT_EQ (pixelAtStart (0.005), trackOnly);
    EXPECT_GT (imagecheck::channelDistance (pixelAtStart (0.0051), trackOnly), 40);
}

TEST (RotaryKnob, SmallKnobKeepsItsMinimumDotAndShadowStep)
{
    // 40 x 40: r = 14.08, so the dot radius (0.11 r = 1.55) and shadow step (0.05 r = 0.70) are at their minimum.
    const float r = 20.0f / 1.42f;
    // A pure green accent lets the green channel isolate the dot. Position 0.5 puts the dot at the
    // top, and 0.0 moves it away.
    auto render = [] (double position)
    {
        RotaryFixture knob (40, 40, position);
        knob.slider.getProperties().set ("accent", (int) 0xff00ff00);
        return knob.render();
    };
    const auto atTop = render (0.5), elsewhere = render (0.0);

    // The dot's area, from how much green it adds over the body: pi x 2 x 2.
    const auto dot = onCircle ({ 20.0f, 20.0f }, 0.68f * (r - 2.0f), 2.0f * pi);
    const imagecheck::Pixels with (atTop), without (elsewhere);
    float area = 0.0f;
    // A 9 by 9 window around the dot's centre.
    for (int y = (int) dot.y - 4; y <= (int) dot.y + 4; ++y)
        for (int x = (int) dot.x - 4; x <= (int) dot.x + 4; ++x)
        {
            const float base = without.at (x, y).getFloatGreen();
            // Green laid over a base at coverage a gives base + a (1 - base). Solving for a gives
            // each pixel's coverage, and the sum is the dot's area.
            area += (with.at (x, y).getFloatGreen() - base) / (1.0f - base);
        }
    // An area of pi x 4 means a radius of 2 px, not 0.11 r = 1.55.
    EXPECT_NEAR (area, pi * 4.0f, 1.0f);

    // Shadow step 1: the outermost layer ends 0.07 r + 3 px below the body; with a 0.7 px step it would end 0.9 px higher.
    const float bodyBottom = 20.0f + (r - 2.0f);
    const auto oneLayer = imagecheck::over (background, alphaByte (palette::black, 0x21));
    // 20 + 12.08 + 0.99 + 3 = 36.07, so pixel row 35 lies in the last layer and row 36 is clear of
    // it.
    EXPECT_NEAR (bodyBottom + 0.07f * r + 3.0f, 36.07f, 0.01f);
    expectPixel (atTop, 20.5f, 35.5f, oneLayer, 1);
    expectPixel (atTop, 20.5f, 36.5f, background, 1);
}

TEST (TextButtonLook, OnAndOffFillOutlineLampAndCaption)
{
    SorvaneLookAndFeel lookAndFeel;
    juce::TextButton button ("Low Latency");
    // The caption size in px.
    button.getProperties().set ("labelSize", 7.0);
    button.setSize (100, 22);

    struct Case { bool on; juce::Colour fill, outline, lamp, caption; };
    // Off fills with chalk 0x0d and on with accent 0x29. On draws a solid accent outline and lamp
    // with a bright caption. Off draws chalk 0x2e and 0x24 over its fill with a dim caption.
    const auto offFill = imagecheck::over (background, alphaByte (palette::chalk, 0x0d));
    const auto onFill = imagecheck::over (background, alphaByte (palette::accent, 0x29));
    const Case cases[] = {
        { true, onFill, palette::accent, palette::accent, palette::bright },
        { false, offFill, imagecheck::over (offFill, alphaByte (palette::chalk, 0x2e)),
          imagecheck::over (offFill, alphaByte (palette::chalk, 0x24)), palette::dim },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.on ? "on" : "off");
        button.setToggleState (c.on, juce::dontSendNotification);
        const auto image = renderButton (lookAndFeel, button);
        imagecheck::writePng (image, imagecheck::outputFolder().getChildFile (c.on ? "button-on.png" : "button-off.png"));

        // The button's right end, clear of lamp and caption, shows only the fill.
        expectPixel (image, 95.5f, 11.5f, c.fill);
        // One pixel in from the top edge, on the outline.
        expectPixel (image, 50.5f, 1.5f, c.outline);
        expectPixel (image, 12.5f, 10.5f, c.lamp, 2);  // lamp: 6 px dot at (10, 8)

        // Caption centred on the width right of the lamp's indent, standing on height / 2 + 0.36 x size.
        const auto ink = imagecheck::inkBounds (image, c.fill, 60, { 18, 4, 74, 15 });
        // 100 px less the 10 px lamp indent leaves 90, so the caption centres at 10 + 45 = 55.
        EXPECT_NEAR ((ink.getX() + ink.getRight()) * 0.5f, 10.0f + 90.0f * 0.5f, 1.0f);
        // Baseline 11 + 0.36 x 7 = 13.52.
        EXPECT_NEAR ((float) ink.getBottom(), 11.0f + 0.36f * 7.0f, 1.0f);
        const imagecheck::Pixels pixels (image);
        // Counting pixels within 12 of the caption colour shows the letters are drawn in it, not
        // just tinted at their edges.
        int captionColoured = 0;
        for (int y = ink.getY(); y < ink.getBottom(); ++y)
            for (int x = ink.getX(); x < ink.getRight(); ++x)
                captionColoured += imagecheck::channelDistance (pixels.at (x, y), c.caption) <= 12 ? 1 : 0;
        EXPECT_GT (captionColoured, 5);
    }
}

TEST (TextButtonLook, HoverAndPressOverlays)
{
    SorvaneLookAndFeel lookAndFeel;
    juce::TextButton button ("Relearn");
    button.getProperties().set ("noLamp", true);
    button.setSize (66, 20);

    const auto fill = imagecheck::over (background, alphaByte (palette::chalk, 0x0d));
    // Hover lays chalk 0x08 over the fill, and press lays chalk 0x0f.
    expectPixel (renderButton (lookAndFeel, button, true, false), 60.5f, 10.5f, imagecheck::over (fill, alphaByte (palette::chalk, 0x08)));
    expectPixel (renderButton (lookAndFeel, button, false, true), 60.5f, 10.5f, imagecheck::over (fill, alphaByte (palette::chalk, 0x0f)));
    // Pressed while highlighted shows only the press overlay, not both stacked.
    expectPixel (renderButton (lookAndFeel, button, true, true), 60.5f, 10.5f, imagecheck::over (fill, alphaByte (palette::chalk, 0x0f)));
    // A highlighted outline is brighter: chalk 0x42 instead of 0x2e.
    expectPixel (renderButton (lookAndFeel, button, true, false), 33.5f, 1.5f,
                 imagecheck::over (imagecheck::over (fill, alphaByte (palette::chalk, 0x08)), alphaByte (palette::chalk, 0x42)));
}

TEST (TextButtonLook, NoLampCentresALabelSizedCaptionOnTheFullWidth)
{
    SorvaneLookAndFeel lookAndFeel;
    juce::TextButton button ("Natural");
    button.getProperties().set ("noLamp", true);
    button.getProperties().set ("labelSize", 7.5);
    button.setSize (66, 20);
    const auto image = renderButton (lookAndFeel, button);
    const auto fill = imagecheck::over (background, alphaByte (palette::chalk, 0x0d));

    const auto ink = imagecheck::inkBounds (image, fill, 60, { 3, 3, 60, 14 });
    // Without a lamp the caption centres on the whole 66 px, at 33.
    EXPECT_NEAR ((ink.getX() + ink.getRight()) * 0.5f, 33.0f, 1.0f);
    // Baseline 10 + 0.36 x 7.5 = 12.7.
    EXPECT_NEAR ((float) ink.getBottom(), 10.0f + 2.7f, 1.0f);

    // The caption is "NATURAL" at 8.55 px: as wide as its letters plus six letter spacings of 0.07 x 8.55.
    const auto font = makeFont (8.55f, Medium, 0.07f);
    // 8.55 px is 1.14 times the labelSize of 7.5. Subtracting one spacing from the measured width
    // leaves the six gaps between seven letters.
    EXPECT_NEAR ((float) ink.getWidth(), font.getStringWidthFloat ("NATURAL") - 0.07f * 8.55f, 1.5f);

    const auto result = imagecheck::compareWithReference (image, "button-natural");
    EXPECT_TRUE (result.matches) << result.message;

    // With no text and noLamp, the lamp position shows only the fill.
    button.setButtonText ({});
    expectPixel (renderButton (lookAndFeel, button), 12.5f, 10.5f, fill);  // where a lamp would be
}

TEST (TextButtonLook, CornerSizeGrowsFromTwentyTwoPixelsHigh)
{
    // Rounded corners are limited to half the height, so the step from 10 to 11 shows on a tall button.
    SorvaneLookAndFeel lookAndFeel;
    juce::TextButton button;
    auto shape = [&] (int height, float corner)
    {
        return imagecheck::render (80, height, background, [&] (juce::Graphics& g)
        {
            drawButtonShape (g, { 0.0f, 0.0f, 80.0f, (float) height }, false, false, false, palette::accent, corner, true);
        });
    };
    auto drawn = [&] (int height)
    {
        button.setSize (80, height);
        return imagecheck::render (80, height, background, [&] (juce::Graphics& g)
        {
            lookAndFeel.drawButtonBackground (g, button, {}, false, false);
        });
    };
    // A difference of 0 means identical pixels: a 30 px button uses an 11 px corner, not 10.
    EXPECT_EQ (maxDifference (drawn (30), shape (30, 11.0f)), 0);
    EXPECT_GT (maxDifference (drawn (30), shape (30, 10.0f)), 0);
    // A 21 px button still uses 10.
    EXPECT_EQ (maxDifference (drawn (21), shape (21, 10.0f)), 0);
}

TEST (Tooltip, OpensAwayFromTheMouseAndStaysInsideTheParent)
{
    SorvaneLookAndFeel lookAndFeel;
    const juce::String tip ("How much Sorvane may lift quiet lines.");
    const juce::Rectangle<int> parent (0, 0, 1200, 800);
    const auto a = lookAndFeel.getTooltipBounds (tip, { 100, 100 }, parent);
    const int w = a.getWidth(), h = a.getHeight();

    // The tooltip opens below and right of the mouse, 24 px across and 6 px down.
    EXPECT_EQ (a.getPosition(), juce::Point<int> (124, 106));
    // In the lower right it flips to end 12 px left of and 6 px above the mouse.
    EXPECT_EQ (lookAndFeel.getTooltipBounds (tip, { 900, 600 }, parent), juce::Rectangle<int> (900 - w - 12, 600 - h - 6, w, h));
    // Near the top of the right half only the horizontal side flips.
    EXPECT_EQ (lookAndFeel.getTooltipBounds (tip, { 900, 100 }, parent), juce::Rectangle<int> (900 - w - 12, 106, w, h));
    EXPECT_EQ (lookAndFeel.getTooltipBounds (tip, { 600, 400 }, parent).getPosition(), juce::Point<int> (624, 406)); // centre counts as left, top

    // Moved back inside when it would stick out.
    const juce::Rectangle<int> small (0, 0, 300, 200);
    // 140 + 24 = 164 would put a wide card past x 300, so x is held at 300 - w; y stays 90 + 6 =
    // 96.
    const auto moved = lookAndFeel.getTooltipBounds (tip, { 140, 90 }, small);
    EXPECT_TRUE (small.contains (moved));
    EXPECT_EQ (moved, juce::Rectangle<int> (juce::jmin (164, 300 - w), 96, w, h));

    // One line of 11 px text: 1.25 x 11 high, plus the 14 px margins.
    EXPECT_EQ (h, (int) std::ceil (13.75f + 14.0f));
    // The text width plus 24, 12 px of margin on each side.
    EXPECT_EQ (w, (int) std::ceil (makeFont (11.0f, Regular, 0.0f).getStringWidthFloat (tip) + 24.0f));
}

TEST (Tooltip, LongTextWrapsByWordWithLineSpacingTwo)
{
    const juce::String tip ("For recording: turns Sorvane's delay down from 64 ms to about 1 ms, so a singer can monitor "
                            "through it. Each word's level settles in its first moments instead of being set just before it, "
                            "so it's a little less smooth.");
    // 340 px is the widest line allowed.
    const auto layout = layoutTooltipText (tip, 340.0f);
    const int lines = layout.getNumLines();
    EXPECT_GE (lines, 3);
    EXPECT_LE (layout.getWidth(), 340.0f);
    // Each line is 13.75 high with 2 px between lines, so three lines give 45.25.
    EXPECT_NEAR (layout.getHeight(), (float) lines * 13.75f + (float) (lines - 1) * 2.0f, 0.01f);
    for (int i = 0; i < lines; ++i)  // whole words only: each line ends at a word's end
    {
        const auto range = layout.getLine (i).stringRange;
        // A line must end at the text's end, just before a space, or just after one.
        EXPECT_TRUE (range.getEnd() >= tip.length() || tip[range.getEnd()] == ' ' || tip[range.getEnd() - 1] == ' ');
    }

    SorvaneLookAndFeel lookAndFeel;
    const auto bounds = lookAndFeel.getTooltipBounds (tip, { 10, 10 }, { 0, 0, 1200, 800 });
    // Card height is the layout plus 14 of margins, and its width is at most 340 + 24.
    EXPECT_EQ (bounds.getHeight(), (int) std::ceil (layout.getHeight() + 14.0f));
    EXPECT_LE (bounds.getWidth(), 364);
}

TEST (Tooltip, CardAndText)
{
    SorvaneLookAndFeel lookAndFeel;
    const juce::String tip ("Anything quieter than this is never lifted.");
    const auto bounds = lookAndFeel.getTooltipBounds (tip, { 10, 10 }, { 0, 0, 1200, 800 });
    const auto image = imagecheck::render (bounds.getWidth(), bounds.getHeight(), background, [&] (juce::Graphics& g)
    {
        lookAndFeel.drawTooltip (g, tip, bounds.getWidth(), bounds.getHeight());
    });

    // The card is the tooltip background colour laid over the window background.
    const auto card = imagecheck::over (background, juce::Colour (0xf2121014));
    expectPixel (image, 6.5f, (float) bounds.getHeight() * 0.5f, card);
    // Mid top edge: the outline 0x73dda594 over the card.
    expectPixel (image, (float) bounds.getWidth() * 0.5f, 0.5f, imagecheck::over (card, juce::Colour (0x73dda594)), 4);

    // Text inside the 12 px and 7 px margins, in the text colour.
    const auto ink = imagecheck::inkBounds (image, card, 60, bounds.withZeroOrigin().reduced (3));
    // Text starts at the 12 px left margin.
    EXPECT_NEAR (ink.getX(), 12, 1);
    EXPECT_GE (ink.getY(), 7);
    EXPECT_LE (ink.getBottom(), bounds.getHeight() - 7 + 3);  // the descender of "y" reaches below the line box

    const auto result = imagecheck::compareWithReference (image, "tooltip");
    EXPECT_TRUE (result.matches) << result.message;
}
