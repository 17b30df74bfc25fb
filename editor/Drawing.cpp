/*
 * Draws the editor's shared pieces: tracked text, runs of coloured words, shadowed panels with
 * captions, and the brand footer with its mark. The text helpers lay glyphs out at the origin,
 * measure them, then move the whole arrangement into place. Widths subtract one letterSpacing
 * because the measured advance includes the spacing after the last character. drawBrandFooter
 * builds on drawTrackedText and drawBrandMark; drawBrandMark strokes two fixed paths on a 96-unit
 * grid through one scale-and-translate transform.
 */
#include "editor/Drawing.h"
#include "editor/Typefaces.h"
#include "compat/JuceCompat.h"

static void drawGlyphsAt (juce::Graphics& g, juce::GlyphArrangement& glyphs, float x, float baselineY)
{
    // The glyphs were laid out with their baseline at 0, so moving the whole range (0 to -1) puts
    // the first glyph at x and the baseline at baselineY.
    glyphs.moveRangeOfGlyphs (0, -1, x, baselineY);
    glyphs.draw (g, juce::AffineTransform());
}

void drawTrackedText (juce::Graphics& g, const juce::String& text, const juce::Font& font,
                      float x, float baselineY, juce::Justification justification)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);

    // The bounding box includes the tracking after the last glyph, so one letterSpacing comes off
    // before centring or right-aligning; jmax keeps empty text at width 0.
    const float visibleWidth = juce::jmax (0.0f, glyphs.getBoundingBox (0, -1, true).getWidth() - letterSpacing (font));

    if (justification.testFlags (juce::Justification::horizontallyCentred))
        x -= visibleWidth * 0.5f;
    else if (justification.testFlags (juce::Justification::right))
        x -= visibleWidth;

    drawGlyphsAt (g, glyphs, x, baselineY);
}

float drawWordRun (juce::Graphics& g, float x, float baselineY,
                   std::initializer_list<std::pair<juce::String, juce::Colour>> words, float size)
{
    const auto font = makeFont (size, ExtraLight, 0.42f);
    // The word gap scales with size; at size 20 it is 8.2 px.
    const float gap = 0.41f * size;
    const float spacing = letterSpacing (font);

    bool first = true;
    for (const auto& [word, colour] : words)
    {
        if (! first)
            x += gap;
        first = false;

        g.setColour (colour);
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, word, 0.0f, 0.0f);
        drawGlyphsAt (g, glyphs, x, baselineY);

        // Advances by the word's width without its trailing spacing and then adds that spacing
        // back, so an empty word still moves x by one spacing; the final x is returned for the
        // caller.
        x += juce::jmax (compat::stringWidth (font, word) - spacing, 0.0f) + spacing;
    }
    return x;
}

void drawPanel (juce::Graphics& g, juce::Rectangle<float> bounds, const Theme& theme,
                const juce::String& caption, float cornerSize)
{
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();

    // Three overlapping layers darken towards the card; the shadow sits 3.5 px low.
    g.setColour (palette::black.withAlpha ((juce::uint8) 0x1e));
    // The largest layer is drawn first: n = 3 grows each edge and the corner radius by 6, and n =
    // 1 by 2, so the alpha builds up where the layers overlap near the card.
    for (int n = 3; n >= 1; --n)
    {
        const float grow = 2.0f * (float) n;
        g.fillRoundedRectangle (x - grow, y + 3.5f - grow, juce::jmax (0.0f, w + 2.0f * grow),
                                juce::jmax (0.0f, h + 2.0f * grow), cornerSize + grow);
    }

    // The gradient runs vertically from the top edge y to the bottom edge y + h; its x is 0
    // because only the vertical direction matters.
    g.setGradientFill (juce::ColourGradient (palette::chalk.withAlpha ((juce::uint8) 0x16), 0.0f, y,
                                             palette::chalk.withAlpha ((juce::uint8) 0x0a), 0.0f, y + h, false));
    g.fillRoundedRectangle (bounds, cornerSize);

    g.setColour (palette::chalk.withAlpha ((juce::uint8) 0x1c));
    // The outline is inset by half of the 0.9 stroke so it lies fully inside bounds.
    g.drawRoundedRectangle (x + 0.45f, y + 0.45f, juce::jmax (0.0f, w - 0.9f), juce::jmax (0.0f, h - 0.9f), cornerSize, 0.9f);

    g.setColour (palette::chalk.withAlpha ((juce::uint8) 0x1a));
    // A one-pixel highlight runs along the top edge, kept clear of the rounded corners.
    g.fillRect (x + cornerSize, y + 1.0f, juce::jmax (0.0f, w - 2.0f * cornerSize), 1.0f);

    if (caption.isNotEmpty())
    {
        g.setColour (theme.text.withAlpha ((juce::uint8) 0xcc));
        drawTrackedText (g, caption, makeFont (9.69f, Medium, 0.126f), x + 14.0f, y + 18.0f, juce::Justification::left);
    }
}

void drawBrandFooter (juce::Graphics& g, juce::Rectangle<float> area, const Theme& theme)
{
    const float left = area.getX();
    // The rule, the mark and both words are all placed relative to this line, 30 px above the
    // bottom.
    const float base = area.getBottom() - 30.0f;

    g.setColour (theme.accent.withAlpha ((juce::uint8) 0x35));
    g.fillRect (left + 36.0f, base - 4.0f, juce::jmax (0.0f, area.getWidth() - 72.0f), 1.0f);

    drawBrandMark (g, left + 40.0f, base + 3.0f, 22.0f, theme.text, palette::teal, 1.4f);

    const auto maker = makeFont (9.5f, Regular, 0.28f);
    g.setColour (theme.text);
    drawTrackedText (g, "OBRENTA", maker, left + 70.0f, base + 17.0f, juce::Justification::left);

    // One letter spacing plus 0.6 of an "A" between the words.
    const float spacing = letterSpacing (maker);
    // Measures the way drawTrackedText does, without the spacing after the last letter, and never
    // returns a negative width.
    auto trimmed = [&] (const juce::String& t) { return juce::jmax (compat::stringWidth (maker, t) - spacing, 0.0f); };
    const float secondX = left + 70.0f + trimmed ("OBRENTA") + spacing + 0.6f * trimmed ("A");

    g.setColour (palette::teal);
    drawTrackedText (g, "AUDIO", makeFont (9.5f, Light, 0.28f), secondX, base + 17.0f, juce::Justification::left);
}

// The mark on its 96-unit grid: a level trace with one sharp peak that settles (the polyline), and
// under it the smooth ride that dips to take that peak down (two cubic segments).
static juce::Path markTrace()
{
    juce::Path trace;
    trace.startNewSubPath (2.0f, 52.0f);
    trace.lineTo (20.0f, 52.0f);
    trace.lineTo (32.0f, 16.0f);
    trace.lineTo (46.0f, 64.0f);
    trace.lineTo (58.0f, 34.0f);
    trace.lineTo (70.0f, 52.0f);
    trace.lineTo (94.0f, 52.0f);
    return trace;
}

static juce::Path markRide()
{
    juce::Path ride;
    ride.startNewSubPath (2.0f, 74.0f);
    ride.cubicTo (24.0f, 74.0f, 28.0f, 84.0f, 48.0f, 84.0f);
    ride.cubicTo (68.0f, 84.0f, 72.0f, 74.0f, 94.0f, 74.0f);
    return ride;
}

void drawBrandMark (juce::Graphics& g, float x, float y, float size,
                    juce::Colour lineColour, juce::Colour curveColour, float thickness)
{
    const float s = size / 96.0f;
    // Grid point (2, 16), the left end of the trace and the height of its peak, lands at (x, y);
    // for example, a size of 22 gives s of about 0.229.
    const auto toPixels = juce::AffineTransform::scale (s).translated (x - 2.0f * s, y - 16.0f * s);
    const juce::PathStrokeType stroke (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    g.setColour (lineColour);
    g.strokePath (markTrace(), stroke, toPixels);
    g.setColour (curveColour);
    g.strokePath (markRide(), stroke, toPixels);
}
