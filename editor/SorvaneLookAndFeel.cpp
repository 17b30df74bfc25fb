/*
 * Gives the window its drawing style. The LookAndFeel subclass sets tooltip and label colours,
 * hands button bodies to drawButtonShape and knobs to drawKnob, and reads per-control styling from
 * component properties set by the editor. Tooltip sizing and drawing both lay out the text through
 * layoutTooltipText at the same width, so the box computed in getTooltipBounds fits what
 * drawTooltip paints.
 */
#include "editor/SorvaneLookAndFeel.h"
#include "editor/Drawing.h"
#include "editor/Palette.h"
#include "editor/Typefaces.h"

#include <cmath>

namespace
{
// Shared by getTooltipBounds and drawTooltip. Using one value keeps line wrapping the same in
// both.
constexpr float tooltipMaxWidth = 340.0f;
constexpr float defaultLabelSize = 8.5f;

// Clamps the alpha to 0 to 255, so 3 x 120 = 360 becomes 255.
juce::Colour alphaByte (juce::Colour colour, int alpha)
{
    return colour.withAlpha ((juce::uint8) juce::jlimit (0, 255, alpha));
}
}

SorvaneLookAndFeel::SorvaneLookAndFeel()
{
    setColour (juce::Label::textColourId, palette::text);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::TooltipWindow::backgroundColourId, alphaByte (palette::tooltipBackground, 0xf2));
    setColour (juce::TooltipWindow::outlineColourId, alphaByte (palette::accent, 0x73));
    setColour (juce::TooltipWindow::textColourId, palette::text);
}

SorvaneLookAndFeel::~SorvaneLookAndFeel() = default;

void SorvaneLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // Buttons 22 px high or taller get corner 11 (Low Latency); 20 px buttons get 10 (presets,
    // Relearn). Low Latency has no "noLamp", so only it shows the lamp.
    drawButtonShape (g, button.getLocalBounds().toFloat(), button.getToggleState(),
                     shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown, palette::accent,
                     button.getHeight() >= 22 ? 11.0f : 10.0f,
                     ! button.getProperties().contains ("noLamp"));
}

void SorvaneLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto& properties = button.getProperties();
    // A preset's 7.5 becomes an 8.55 font. On a 20 px button the baseline falls at 10 + 2.7 =
    // 12.7.
    const float size = properties.contains ("labelSize") ? (float) (double) properties["labelSize"] : defaultLabelSize;
    // The 10 px indent clears the lamp, drawn 9 to 15 px into the body. Text centres in the rest:
    // a 100 px button centres at 55.
    const float indent = properties.contains ("noLamp") ? 0.0f : 10.0f;
    const float width = (float) button.getWidth();

    g.setColour (button.getToggleState() ? palette::bright : palette::dim);
    drawTrackedText (g, button.getButtonText().toUpperCase(), makeFont (size * 1.14f, Medium, 0.07f),
                     indent + (width - indent) * 0.5f, (float) button.getHeight() * 0.5f + 0.36f * size,
                     juce::Justification::horizontallyCentred);
}

juce::Font SorvaneLookAndFeel::getLabelFont (juce::Label& label)
{
    return label.getFont();
}

void SorvaneLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                           float sliderPosProportional, float rotaryStartAngle,
                                           float rotaryEndAngle, juce::Slider& slider)
{
    // Without an "accent" property the default accent is used. Otherwise the int is taken as an
    // ARGB value.
    const auto& accentProperty = slider.getProperties()["accent"];
    const auto accent = accentProperty.isVoid() ? palette::accent
                                                : juce::Colour ((juce::uint32) (int) accentProperty);

    drawKnob (g, juce::Rectangle<int> (x, y, width, height).toFloat(), sliderPosProportional,
              rotaryStartAngle, rotaryEndAngle, accent, alphaByte (palette::chalk, 0x1a), alphaByte (palette::chalk, 0x0e));
}

juce::Rectangle<int> SorvaneLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                           juce::Rectangle<int> parentArea)
{
    const auto layout = layoutTooltipText (tipText, tooltipMaxWidth);
    // The 24 px and 14 px added here are the 12 px and 7 px margins that drawTooltip puts on each
    // side.
    const int w = (int) std::ceil (layout.getWidth() + 24.0f);
    const int h = (int) std::ceil (layout.getHeight() + 14.0f);

    // Open away from the mouse towards the middle of the screen.
    const int x = screenPos.x > parentArea.getCentreX() ? screenPos.x - w - 12 : screenPos.x + 24;
    const int y = screenPos.y > parentArea.getCentreY() ? screenPos.y - h - 6 : screenPos.y + 6;

    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

void SorvaneLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const float w = (float) width, h = (float) height;

    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 6.0f);

    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    // The 0.5 px inset centres the 1 px stroke on whole pixels.
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f), 6.0f, 1.0f);

    // The margins match what getTooltipBounds added around the text.
    layoutTooltipText (text, tooltipMaxWidth)
        .draw (g, { 12.0f, 7.0f, juce::jmax (0.0f, w - 24.0f), juce::jmax (0.0f, h - 14.0f) });
}

void drawKnob (juce::Graphics& g, juce::Rectangle<float> bounds, float position, float startAngle,
               float endAngle, juce::Colour accent, juce::Colour trackColour, juce::Colour bodyColour)
{
    const float cx = bounds.getCentreX(), cy = bounds.getCentreY();
    // A 100 px box gives r = 35.2 and an arc radius of 40.8 with a 2.46 px stroke, leaving about 9
    // px of margin to the edge.
    const float r = juce::jmin (bounds.getWidth(), bounds.getHeight()) * 0.5f / 1.42f;
    const float angle = startAngle + position * (endAngle - startAngle);

    const float arcRadius = 1.16f * r;
    const juce::PathStrokeType arcStroke (juce::jmax (1.6f, 0.07f * r), juce::PathStrokeType::curved,
                                          juce::PathStrokeType::rounded);
    auto strokeArc = [&] (float toAngle, juce::Colour colour)
    {
        juce::Path arc;
        arc.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, startAngle, toAngle, true);
        g.setColour (colour);
        g.strokePath (arc, arcStroke);
    };
    strokeArc (endAngle, trackColour);
    // At position 0.005 or below, only the track is drawn.
    if (position > 0.005f)
        strokeArc (angle, accent);

    // The body is 2 px smaller than r, inside the arc at 1.16 r.
    const float b = r - 2.0f;
    const float diameter = 2.0f * b;
    const float bx = cx - b, by = cy - b;

    // Shadow layers overlap, darkening towards the body, and sit 0.07 r low.
    const float step = juce::jmax (1.0f, 0.05f * r);
    g.setColour (alphaByte (palette::black, 0x21));
    for (int n = 3; n >= 1; --n)
    {
        const float offset = (float) n * step;
        const float shadowSize = juce::jmax (0.0f, diameter + 2.0f * offset);
        g.fillEllipse (bx - offset, by + 0.07f * r - offset, shadowSize, shadowSize);
    }

    const int bodyAlpha = bodyColour.getAlpha();
    // Top alpha is three times the body alpha, capped at 255; bottom alpha is half. From
    // drawRotarySlider, 0x0e gives 42 at the top and 7 at the bottom.
    g.setGradientFill (juce::ColourGradient (alphaByte (bodyColour, juce::jmin (255, 3 * bodyAlpha)), cx, by,
                                             alphaByte (bodyColour, bodyAlpha / 2), cx, by + diameter, false));
    g.fillEllipse (bx, by, diameter, diameter);

    g.setColour (alphaByte (palette::chalk, 0x1c));
    g.drawEllipse (bx + 0.5f, by + 0.5f, juce::jmax (0.0f, diameter - 1.0f), juce::jmax (0.0f, diameter - 1.0f), 0.9f);

    const float dotRadius = juce::jmax (2.0f, 0.11f * r);
    const float distance = 0.68f * (r - 2.0f);
    // Angle 0 points straight up (dotY = cy - distance), and larger angles move the dot clockwise.
    const float dotX = cx + std::sin (angle) * distance;
    const float dotY = cy - std::cos (angle) * distance;
    g.setColour (accent);
    g.fillEllipse (dotX - dotRadius, dotY - dotRadius, 2.0f * dotRadius, 2.0f * dotRadius);
}

void drawButtonShape (juce::Graphics& g, juce::Rectangle<float> bounds, bool isOn, bool isHighlighted,
                      bool isDown, juce::Colour accent, float cornerSize, bool showLamp)
{
    // The body sits 1 px inside the bounds on every side, with its size clamped to 0.
    const juce::Rectangle<float> body (bounds.getX() + 1.0f, bounds.getY() + 1.0f,
                                       juce::jmax (0.0f, bounds.getWidth() - 2.0f),
                                       juce::jmax (0.0f, bounds.getHeight() - 2.0f));

    g.setColour (isOn ? alphaByte (accent, 0x29) : alphaByte (palette::chalk, 0x0d));
    g.fillRoundedRectangle (body, cornerSize);

    // The overlay lies on top of the base fill. Pressing brightens more than hovering (0.06
    // against 0.03).
    if (isDown || isHighlighted)
    {
        g.setColour (palette::chalk.withAlpha (isDown ? 0.06f : 0.03f));
        g.fillRoundedRectangle (body, cornerSize);
    }

    const auto outlineColour = isOn ? accent : palette::chalk.withAlpha (isHighlighted ? 0.26f : 0.18f);
    g.setColour (outlineColour);
    g.drawRoundedRectangle (body.getX() + 0.5f, body.getY() + 0.5f, juce::jmax (0.0f, body.getWidth() - 1.0f),
                            juce::jmax (0.0f, body.getHeight() - 1.0f), cornerSize, 1.0f);

    if (showLamp)
    {
        g.setColour (isOn ? accent : alphaByte (palette::chalk, 0x24));
        // A 6 px dot starting 9 px into the body, vertically centred. drawButtonText indents its
        // text 10 px for it.
        g.fillEllipse (body.getX() + 9.0f, body.getCentreY() - 3.0f, 6.0f, 6.0f);
    }
}

juce::TextLayout layoutTooltipText (const juce::String& text, float maxWidth)
{
    juce::AttributedString string;
    string.append (text, makeFont (11.0f, Regular, 0.0f), palette::text);
    string.setJustification (juce::Justification::centredLeft);
    string.setWordWrap (juce::AttributedString::byWord);
    string.setLineSpacing (2.0f);

    juce::TextLayout layout;
    // The height limit is far above any tip, so only maxWidth causes wrapping.
    layout.createLayout (string, maxWidth, 10000000.0f);
    return layout;
}
