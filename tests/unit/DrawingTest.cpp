/*
 * Tests the editor's drawing helpers by rendering them into images with imagecheck and measuring
 * the pixels. drawTrackedText is checked for alignment of the visible letters, baseline and
 * anchor. drawWordRun is checked for word positions and its returned end. drawPanel is checked for
 * shadow layers, body gradient, highlight and caption, drawBrandFooter for placement and colours,
 * and drawBrandMark for grid geometry and stroke. Expected positions come from the embedded font
 * files' advances and side bearings, scaled by size / 1000. Several tests also write PNGs and
 * compare against stored reference images.
 */
#include "editor/Drawing.h"
#include "editor/Typefaces.h"
#include "tests/support/FontTables.h"
#include "tests/support/ImageCheck.h"

#include <gtest/gtest.h>

namespace
{
using imagecheck::expectPixel;
using imagecheck::maxDifference;

const auto background = palette::backgroundBottom;

// Wraps the embedded font file of a given weight in a FontFile, so that advances, cap height and
// side bearings can be read in font units.
fonttables::FontFile embedded (int weight)
{
    const auto file = getEmbeddedFontFile (weight);
    return { file.data, file.size };
}

// Width of the visible letters: the font's advances plus the spacing between letters, not after the last.
float visibleWidth (const juce::String& text, float size, int weight, float tracking)
{
    // For "OBRENTA" at size 24 with tracking 0.28, this adds 6 × 24 × 0.28 = 40.32 px of spacing
    // to the advances × 24 / 1000.
    return (float) embedded (weight).advanceOf (text) * size / 1000.0f + (float) (text.length() - 1) * size * tracking;
}

// Draws white text on the background in a 400 × 100 image, which the tests then read pixel by
// pixel.
juce::Image trackedText (const juce::String& text, const juce::Font& font, float x, float baseline, juce::Justification j)
{
    return imagecheck::render (400, 100, background, [&] (juce::Graphics& g)
    {
        g.setColour (juce::Colours::white);
        drawTrackedText (g, text, font, x, baseline, j);
    });
}

// Composites `top` over `under` `count` times, which gives the colour where that many translucent
// shadow layers overlap.
juce::Colour layers (juce::Colour under, juce::Colour top, int count)
{
    for (int i = 0; i < count; ++i)
        under = imagecheck::over (under, top);
    return under;
}
}

TEST (TrackedText, AlignmentRefersToTheVisibleLettersWithoutTrailingSpacing)
{
    struct Case { const char* text; float size; int weight; float tracking; };
    for (const auto c : { Case { "OBRENTA", 24.0f, Regular, 0.28f }, Case { "LOW LATENCY", 20.0f, Medium, 0.07f },
                          Case { "Sorvane", 30.0f, ExtraLight, 0.42f } })
    {
        SCOPED_TRACE (c.text);
        const auto font = makeFont (c.size, c.weight, c.tracking);
        const float w = visibleWidth (c.text, c.size, c.weight, c.tracking);
        // Whole-pixel offsets keep the three renderings on the same sub-pixel grid.
        const float left = 40.0f, right = left + std::round (w);
        // With this shift, the left-aligned text starts at right - w. All three renderings should
        // then put the same visible letters in the same place, differing only by antialiasing.
        const float shift = std::round (w) - w;

        const auto leftAligned = trackedText (c.text, font, left + shift, 60.0f, juce::Justification::left);
        const auto rightAligned = trackedText (c.text, font, right, 60.0f, juce::Justification::right);
        const auto centred = trackedText (c.text, font, left + shift + w * 0.5f, 60.0f, juce::Justification::centred);

        // A channel difference of at most 2 allows for rounding in the glyph rasteriser.
        EXPECT_LE (maxDifference (leftAligned, rightAligned), 2);
        EXPECT_LE (maxDifference (leftAligned, centred), 2);
        EXPECT_FALSE (imagecheck::inkBounds (leftAligned, background).isEmpty());
    }
}

TEST (TrackedText, LettersStandOnTheBaselineAndStartAtTheAnchor)
{
    const float size = 40.0f;
    const auto font = makeFont (size, Regular, 0.2f);
    // H and E both sit flat on the baseline and have straight tops, so the ink bounds give the
    // baseline and cap height directly.
    const auto image = trackedText ("HE", font, 50.0f, 70.0f, juce::Justification::left);
    imagecheck::writePng (image, imagecheck::outputFolder().getChildFile ("tracked-text-HE.png"));

    const auto ink = imagecheck::inkBounds (image, background, 100);
    const auto regular = embedded (Regular);
    // The expected top is the baseline minus the cap height, and the first ink is the anchor plus
    // H's left side bearing, both scaled from font units.
    const float capTop = 70.0f - (float) regular.capHeight() * size / 1000.0f;
    const float firstInk = 50.0f + (float) regular.metricsOf ('H').leftSideBearing * size / 1000.0f;

    EXPECT_EQ (ink.getBottom(), 70);           // flat letters end on the baseline row
    EXPECT_NEAR ((float) ink.getY(), capTop, 1.0f);
    EXPECT_NEAR ((float) ink.getX(), firstInk, 1.0f);
}

TEST (TrackedText, EmptyTextDrawsNothing)
{
    // A threshold of 0 counts any pixel that differs from the background as ink.
    for (auto j : { juce::Justification::left, juce::Justification::centred, juce::Justification::right })
        EXPECT_TRUE (imagecheck::inkBounds (trackedText ({}, makeFont (20.0f, Medium, 0.3f), 100.0f, 50.0f, j), background, 0).isEmpty());
}

TEST (WordRun, WordsFollowEachOtherWithTheGapAndEndAfterTheLastLetterSpacing)
{
    const float size = 26.0f, x = 20.0f;
    // In pixels, the spacing is 10.92 and the gap is 10.66.
    const float spacing = 0.42f * size, gap = 0.41f * size;
    // Each word's extent includes the trailing letter spacing, because the run's end lies after
    // the last letter's spacing.
    const float sor = visibleWidth ("SOR", size, ExtraLight, 0.42f) + spacing;
    const float vane = visibleWidth ("VANE", size, ExtraLight, 0.42f) + spacing;

    float end = 0.0f;
    const auto run = imagecheck::render (400, 60, background, [&] (juce::Graphics& g)
    {
        end = drawWordRun (g, x, 40.0f, { { "SOR", palette::text }, { "VANE", palette::accent } }, size);
    });
    imagecheck::writePng (run, imagecheck::outputFolder().getChildFile ("word-run.png"));
    EXPECT_NEAR (end, x + sor + gap + vane, 1.0e-3f);

    float single = 0.0f, none = 0.0f;
    imagecheck::render (400, 60, background, [&] (juce::Graphics& g)
    {
        single = drawWordRun (g, x, 40.0f, { { "SOR", palette::text } }, size);
        none = drawWordRun (g, x, 40.0f, {}, size);
    });
    EXPECT_NEAR (single, x + sor, 1.0e-3f);
    // An empty run draws nothing and returns x unchanged.
    EXPECT_EQ (none, x);

    // The second word is where it would stand alone at x + its offset, in its own colour.
    const float secondX = x + sor + gap;
    const auto alone = imagecheck::render (400, 60, background, [&] (juce::Graphics& g)
    {
        g.setColour (palette::accent);
        drawTrackedText (g, "VANE", makeFont (size, ExtraLight, 0.42f), secondX, 40.0f, juce::Justification::left);
    });
    // The area runs from 2 px left of the second word to the image's right edge, so only the
    // second word's ink is compared.
    const juce::Rectangle<int> secondArea ((int) secondX - 2, 0, 400 - (int) secondX + 2, 60);
    EXPECT_EQ (imagecheck::inkBounds (run, background, 60, secondArea), imagecheck::inkBounds (alone, background, 60, secondArea));
    const auto firstInk = imagecheck::inkBounds (run, background, 200, { 0, 0, (int) secondX - 2, 60 });
    EXPECT_FALSE (firstInk.isEmpty());
    // The first word's ink must end before its own extent does, inside x + sor.
    EXPECT_LE ((float) firstInk.getRight(), x + sor);
}

TEST (Panel, ShadowBodyOutlineHighlightAndCaption)
{
    const juce::Rectangle<float> bounds (40.0f, 30.0f, 200.0f, 120.0f);
    const auto theme = paletteTheme();
    auto draw = [&] (const juce::String& caption)
    {
        return imagecheck::render (280, 190, background, [&] (juce::Graphics& g) { drawPanel (g, bounds, theme, caption, 12.0f); });
    };
    const auto panel = draw ("VOCAL");
    const auto bare = draw ({});

    const auto shadow = palette::black.withAlpha ((juce::uint8) 0x1e);
    // The three shadow layers reach 5.5, 7.5 and 9.5 px below the card and 0.5 and 2.5 px above it.
    expectPixel (panel, 140, 152, layers (background, shadow, 3));
    expectPixel (panel, 140, 156, layers (background, shadow, 2));
    expectPixel (panel, 140, 158, layers (background, shadow, 1));
    expectPixel (panel, 140, 160, background);
    expectPixel (panel, 140, 28, layers (background, shadow, 1));
    expectPixel (panel, 140, 26, background);

    // Body: chalk from alpha 0x16 at the top edge to 0x0a at the bottom, over the shadow.
    const float t = (90.5f - 30.0f) / 120.0f;
    const auto bodyAlpha = (juce::uint8) juce::roundToInt (0x16 + t * (0x0a - 0x16));
    expectPixel (panel, 140, 90, imagecheck::over (layers (background, shadow, 3), palette::chalk.withAlpha (bodyAlpha)));

    // Top highlight: a 1 px line one pixel below the top edge, between the corners.
    const auto underHighlight = bare.getPixelAt (140, 32);
    // Row 31 must be brighter than row 32. At x 48, only 8 px in from the left edge, the highlight
    // must be dimmer than at x 60, because it stops short of the rounded corner.
    EXPECT_GT (bare.getPixelAt (140, 31).getBrightness(), underHighlight.getBrightness());
    EXPECT_GT (bare.getPixelAt (60, 31).getBrightness(), bare.getPixelAt (48, 31).getBrightness());

    // Caption at (x + 14, baseline y + 18), in text at alpha 0xcc; nothing of it without a caption.
    const auto captionInk = imagecheck::inkBounds (panel, bare.getPixelAt (100, 40), 60, { 40, 31, 120, 30 });
    EXPECT_EQ (captionInk.getBottom(), 48);
    EXPECT_NEAR (captionInk.getX(), 54, 1);
    const imagecheck::Pixels panelPixels (panel), barePixels (bare);
    int differing = 0;
    // Every pixel that differs between the captioned and the bare panel must lie within 1 px of
    // the caption's ink, so the caption changes nothing else.
    for (int y = 0; y < panel.getHeight(); ++y)
        for (int x = 0; x < panel.getWidth(); ++x)
            if (imagecheck::channelDistance (panelPixels.at (x, y), barePixels.at (x, y)) > 0 && ! captionInk.expanded (1).contains (x, y))
                ++differing;
    EXPECT_EQ (differing, 0);

    // Compares the whole captioned panel against a stored reference image; the message explains
    // any mismatch.
    const auto result = imagecheck::compareWithReference (panel, "panel-vocal");
    EXPECT_TRUE (result.matches) << result.message;
}

TEST (BrandFooter, PlacedAlongTheBottomOfTheWindow)
{
    const auto theme = paletteTheme();
    const auto window = imagecheck::render (940, 590, background, [&] (juce::Graphics& g)
    {
        drawBrandFooter (g, { 0.0f, 0.0f, 940.0f, 590.0f }, theme);
    });

    // Separator: 868 x 1 at (36, 556), accent at alpha 0x35.
    const auto separator = imagecheck::over (background, theme.accent.withAlpha ((juce::uint8) 0x35));
    // The separator spans x 36 to 903 on row 556. The pixels checked next, just beyond its ends
    // and on the rows above and below it, must stay exactly the background.
    for (int x : { 36, 400, 903 })
        expectPixel (window, x, 556, separator, 1);
    for (auto [x, y] : { std::pair { 35, 556 }, std::pair { 904, 556 }, std::pair { 400, 555 }, std::pair { 400, 557 } })
        expectPixel (window, x, y, background, 0);

    // Both words stand on the baseline 577; the name starts at 70, the second word after one letter
    // spacing and 0.6 of an "A".
    const auto regular = embedded (Regular), light = embedded (Light);
    const float size = 9.5f, spacing = 0.28f * size;
    auto trimmed = [&] (const juce::String& t) { return (float) regular.advanceOf (t) * size / 1000.0f + (float) (t.length() - 1) * spacing; };
    // The size 9.5 gives a spacing of 2.66 px. The second word starts after the name's visible
    // width, one spacing and 0.6 of a visible "A".
    const float secondX = 70.0f + trimmed ("OBRENTA") + spacing + 0.6f * trimmed ("A");

    // Both ink searches start at row 560, below the separator. The name's search ends just before
    // the second word, so each word's bounds are measured apart.
    const auto nameInk = imagecheck::inkBounds (window, background, 60, { 66, 560, (int) secondX - 68, 30 });
    const auto secondInk = imagecheck::inkBounds (window, background, 60, { (int) secondX - 1, 560, 120, 30 });
    EXPECT_EQ (nameInk.getBottom(), 577);
    EXPECT_EQ (secondInk.getBottom(), 577);
    EXPECT_NEAR ((float) nameInk.getX(), 70.0f + (float) regular.metricsOf ('O').leftSideBearing * size / 1000.0f, 1.0f);
    EXPECT_NEAR ((float) secondInk.getX(), secondX + (float) light.metricsOf ('A').leftSideBearing * size / 1000.0f, 1.0f);
    // The right edge of "AUDIO" is its light advances plus four spacings for five letters.
    EXPECT_NEAR ((float) secondInk.getRight(), secondX + (float) light.advanceOf ("AUDIO") * size / 1000.0f + 4.0f * spacing, 1.5f);

    // The second word is teal, the name in the theme's text colour.
    const imagecheck::Pixels pixels (window);
    // Returns the pixel farthest from the background. Antialiased edges are blends, so only the
    // strongest pixel can be compared with the intended colour.
    auto strongest = [&] (juce::Rectangle<int> area)
    {
        juce::Colour best = background;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (imagecheck::channelDistance (pixels.at (x, y), background) > imagecheck::channelDistance (best, background))
                    best = pixels.at (x, y);
        return best;
    };
    EXPECT_LE (imagecheck::channelDistance (strongest (secondInk), palette::teal), 40);
    EXPECT_LE (imagecheck::channelDistance (strongest (nameInk), theme.text), 40);

    // The mark lies in its 22 px grid square anchored at (40, 563), left of the name.
    const auto markInk = imagecheck::inkBounds (window, background, 30, { 30, 558, 36, 32 });
    EXPECT_GE (markInk.getX(), 39);
    EXPECT_LE (markInk.getRight(), 63);
    EXPECT_GE (markInk.getY(), 562);
    EXPECT_LE (markInk.getBottom(), 582);

    // Compares only the bottom 50 rows, where the footer lies, against the reference.
    const auto footer = window.getClippedImage ({ 0, 540, 940, 50 });
    const auto result = imagecheck::compareWithReference (footer.createCopy(), "brand-footer");
    EXPECT_TRUE (result.matches) << result.message;
}

TEST (BrandMark, GridPlacementScaleAndStrokeInPixels)
{
    // At size 96 one grid unit is one pixel; at 192 two, while the stroke stays as thick.
    for (float size : { 96.0f, 192.0f })
    {
        SCOPED_TRACE (size);
        // One grid unit is size / 96 px, so s is 1 at 96 and 2 at 192, while the stroke stays 2
        // px.
        const float s = size / 96.0f, x = 30.0f, y = 50.0f, thickness = 2.0f;
        const auto image = imagecheck::render (260, 260, background, [&] (juce::Graphics& g)
        {
            drawBrandMark (g, x, y, size, palette::text, palette::teal, thickness);
        });
        imagecheck::writePng (image, imagecheck::outputFolder().getChildFile ("brand-mark-" + juce::String ((int) size) + ".png"));

        // Everything lies inside the grid square whose point (2, 16) is (x, y).
        const auto ink = imagecheck::inkBounds (image, background, 30);
        // Grid point (2, 16) sits at (x, y), so the square's origin is x - 2s, y - 16s and its
        // side is 96s. The ink may exceed it by the stroke thickness.
        const juce::Rectangle<float> grid (x - 2.0f * s, y - 16.0f * s, 96.0f * s, 96.0f * s);
        EXPECT_TRUE (grid.expanded (thickness).contains (ink.toFloat())) << ink.toString();
        // The ink starts half a stroke left of x, where the stroke is centred on the mark's
        // leftmost point.
        EXPECT_NEAR ((float) ink.getX(), x - thickness * 0.5f, 1.0f);

        // The first, flat segment of the trace lies at grid y 52: as thick as the stroke, not scaled with it,
        // and in the line colour.
        const int column = juce::roundToInt (x + 8.0f * s);
        const auto traceInk = imagecheck::inkBounds (image, background, 100, { column, (int) (y + 26.0f * s), 1, (int) (20.0f * s) });
        EXPECT_NEAR ((float) traceInk.getHeight(), thickness, 1.0f);
        EXPECT_NEAR ((float) traceInk.getY() + (float) traceInk.getHeight() * 0.5f, y + 36.0f * s, 1.0f);
        EXPECT_LE (imagecheck::channelDistance (image.getPixelAt (column, traceInk.getY()), palette::text), 60);

        // The ride's lowest point, grid (48, 84), in the curve colour.
        const int rideColumn = juce::roundToInt (x + 46.0f * s);
        const auto rideInk = imagecheck::inkBounds (image, background, 100, { rideColumn, (int) (y + 56.0f * s), 1, (int) (20.0f * s) });
        ASSERT_FALSE (rideInk.isEmpty());
        EXPECT_NEAR ((float) rideInk.getY() + (float) rideInk.getHeight() * 0.5f, y + 68.0f * s, 1.0f);
        EXPECT_LE (imagecheck::channelDistance (image.getPixelAt (rideColumn, rideInk.getY()), palette::teal), 60);
    }
}
