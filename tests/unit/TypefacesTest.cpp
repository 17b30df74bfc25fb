/*
 * Checks the embedded font data and the helpers built on it. getEmbeddedFontFile hands out the raw
 * bytes and file name for a weight index. getEmbeddedTypeface turns those bytes into cached JUCE
 * typefaces, and makeFont builds a juce::Font from a size, a weight and a tracking. The tests read
 * the font's own tables through fonttables::FontFile and compare them with what JUCE reports, so
 * heights and measured widths are derived from the font's real metrics. One weight table serves
 * both the file tests and the typeface tests, so both map indexes alike.
 */
#include "editor/Typefaces.h"
#include "tests/support/FontTables.h"

#include <gtest/gtest.h>

namespace
{
// A weight index and the file name, style name and weight class it must resolve to.
struct WeightCase
{
    int index;
    const char* fileName;
    const char* style;
    int weightClass;
};

// Index 3 and every value outside 0..2 mean Medium.
const WeightCase weightCases[] = {
    { 0, "ReadexPro-ExtraLight.ttf", "ExtraLight", 250 },
    { 1, "ReadexPro-Light.ttf", "Light", 300 },
    { 2, "ReadexPro-Regular.ttf", "Regular", 400 },
    { 3, "ReadexPro-Medium.ttf", "Medium", 500 },
    { 7, "ReadexPro-Medium.ttf", "Medium", 500 },
    { -1, "ReadexPro-Medium.ttf", "Medium", 500 },
};

// Wraps the embedded bytes for a weight so that tests can read their tables directly.
fonttables::FontFile embedded (int weight)
{
    const auto file = getEmbeddedFontFile (weight);
    return { file.data, file.size };
}
}

TEST (EmbeddedFonts, EachWeightIsReadexPro1205WithItsStyleAndWeightClass)
{
    for (const auto& c : weightCases)
    {
        SCOPED_TRACE (c.index);
        const auto file = getEmbeddedFontFile (c.index);
        EXPECT_STREQ (file.fileName, c.fileName);

        const auto font = embedded (c.index);
        EXPECT_EQ (font.family(), "Readex Pro");
        EXPECT_EQ (font.style(), c.style);
        EXPECT_EQ (font.weightClass(), c.weightClass);
        EXPECT_NEAR (font.fontRevision(), 1.205, 0.0005);
        EXPECT_TRUE (font.name (5).startsWith ("Version 1.205"));
        EXPECT_EQ (font.unitsPerEm(), 1000);
        EXPECT_EQ (font.ascender(), 1000);
        EXPECT_EQ (font.descender(), -250);
    }
}

// Compares each embedded file with the copy in the resources folder, located relative to the test
// data folder. Only indexes 0 to 3 are checked because other indexes resolve to the Medium file.
TEST (EmbeddedFonts, StoredByteForByteFromTheFetchedFiles)
{
    const auto folder = juce::File (SORVANE_TEST_DATA).getChildFile ("../../resources/fonts");
    for (int weight = 0; weight < 4; ++weight)
    {
        const auto file = getEmbeddedFontFile (weight);
        juce::MemoryBlock onDisk;
        ASSERT_TRUE (folder.getChildFile (file.fileName).loadFileAsData (onDisk)) << file.fileName;
        EXPECT_EQ (onDisk, juce::MemoryBlock (file.data, file.size)) << file.fileName;
    }
}

TEST (EmbeddedTypefaces, WeightIndexSelectsTheTypefaceOfItsStyle)
{
    for (const auto& c : weightCases)
    {
        SCOPED_TRACE (c.index);
        const auto typeface = getEmbeddedTypeface (c.index);
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), "Readex Pro");
        EXPECT_EQ (typeface->getStyle(), c.style);

        const auto font = makeFont (10.0f, c.index, 0.0f);
        EXPECT_EQ (font.getTypefacePtr(), typeface);
        EXPECT_EQ (font.getTypefaceName(), "Readex Pro");
        EXPECT_EQ (font.getTypefaceStyle(), c.style);
    }
}

// Repeated calls must return the same pointer. A reference count of at least 2 on light shows that
// the cache holds its own reference alongside the caller's.
TEST (EmbeddedTypefaces, CreatedOnceAndShared)
{
    const auto light = getEmbeddedTypeface (Light);
    for (int weight = 0; weight < 4; ++weight)
        EXPECT_EQ (getEmbeddedTypeface (weight).get(), getEmbeddedTypeface (weight).get());
    EXPECT_EQ (getEmbeddedTypeface (Light).get(), light.get());

    // Four distinct typefaces, each held by the cache besides any caller.
    EXPECT_NE (getEmbeddedTypeface (ExtraLight).get(), getEmbeddedTypeface (Light).get());
    EXPECT_NE (getEmbeddedTypeface (Regular).get(), getEmbeddedTypeface (Medium).get());
    EXPECT_GE (light->getReferenceCount(), 2);
}

// Empty, short and non-font input must still yield a non-null typeface that can measure text, so
// callers need no null check.
TEST (EmbeddedTypefaces, BytesThatAreNoFontFallBackToAUsableTypeface)
{
    const char garbage[64] = "not a font file at all";
    for (size_t size : { (size_t) 0, (size_t) 8, sizeof (garbage) })
    {
        const auto typeface = typefaceFromFontFile (garbage, size);
        ASSERT_NE (typeface, nullptr);
        EXPECT_GE (typeface->getStringWidth ("Sorvane"), 0.0f);
    }
}

TEST (MakeFont, SizeIsTheEmInPixels)
{
    // Ascender 1000 and descender 250 on a 1000-unit em: JUCE's height is 1.25 em.
    for (float size : { 7.5f, 9.5f, 10.0f, 24.0f })
    {
        // Because the ascender equals the 1000-unit em, the ascent and the height in points both
        // equal size. For example, size 10 gives a height of 12.5.
        const auto font = makeFont (size, Regular, 0.0f);
        EXPECT_NEAR (font.getHeight(), 1.25f * size, 1.0e-4f);
        EXPECT_NEAR (font.getHeightInPoints(), size, 1.0e-4f);
        EXPECT_NEAR (font.getAscent(), size, 1.0e-4f);
    }
}

TEST (MakeFont, TrackingIsLetterSpacingOfSizeTimesTracking)
{
    // A tracking of zero leaves the kerning factor at a plain juce::Font's default.
    EXPECT_EQ (makeFont (10.0f, Regular, 0.0f).getExtraKerningFactor(), juce::Font (12.0f).getExtraKerningFactor());
    // The kerning factor is a fraction of the height. At size 10 the height is 12.5, so tracking
    // 0.1, which is 1 pixel, needs a factor of 0.08.
    EXPECT_NEAR (makeFont (10.0f, Regular, 0.1f).getExtraKerningFactor() * makeFont (10.0f, Regular, 0.1f).getHeight(), 1.0f, 1.0e-5f);

    struct Case { float size; int weight; float tracking; };
    for (const auto c : { Case { 9.5f, Regular, 0.28f }, Case { 9.69f, Medium, 0.126f }, Case { 26.0f, ExtraLight, 0.42f },
                          Case { 8.0f, Regular, 0.08f }, Case { 8.55f, Medium, 0.056f } })
        EXPECT_NEAR (letterSpacing (makeFont (c.size, c.weight, c.tracking)), c.size * c.tracking, 1.0e-5f);
}

TEST (MakeFont, MeasuredWidthIsTheFontsAdvancesPlusSpacingAfterEachCharacter)
{
    struct Case { const char* text; float size; int weight; float tracking; };
    const Case cases[] = {
        { "OBRENTA", 9.5f, Regular, 0.28f },
        { "AUDIO", 9.5f, Light, 0.28f },
        { "VOCAL", 9.69f, Medium, 0.126f },
        { "Sorvane", 30.0f, ExtraLight, 0.42f },
        { "-18.0 dB", 10.64f, Regular, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // advanceOf gives font units; dividing by the 1000-unit em and multiplying by size gives
        // pixels. Each character then adds size * tracking: for example, five letters at 9.5 and
        // 0.28 add 5 * 2.66 = 13.3.
        const auto advance = (float) embedded (c.weight).advanceOf (c.text) * c.size / 1000.0f;
        const auto expected = advance + (float) juce::String (c.text).length() * c.size * c.tracking;

        const auto font = makeFont (c.size, c.weight, c.tracking);
        EXPECT_NEAR (font.getStringWidthFloat (c.text), expected, 1.0e-3f);

        // Lays the text out as glyphs and requires the bounding box, trailing white space
        // included, to match the same expected width as the width query.
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, c.text, 0.0f, 0.0f);
        EXPECT_NEAR (glyphs.getBoundingBox (0, -1, true).getWidth(), expected, 1.0e-3f);
    }
}
