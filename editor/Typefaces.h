#pragma once

#include <juce_graphics/juce_graphics.h>

// Weight indices of the four embedded Readex Pro files. Any index other than 0, 1 or 2 selects Medium.
enum FontWeight : int
{
    ExtraLight = 0,
    Light = 1,
    Regular = 2,
    Medium = 3
};

// The stored bytes of one font file, exactly as shipped.
struct EmbeddedFontFile
{
    const void* data;
    size_t size;
    const char* fileName;
};

EmbeddedFontFile getEmbeddedFontFile (int weight);

// A typeface from font-file bytes; bytes that are no TrueType or OpenType file give the system's
// sans-serif instead, so the window still draws its texts.
juce::Typeface::Ptr typefaceFromFontFile (const void* data, size_t size);

// The process-wide typeface of a weight; the first call creates all four, which then live until unload.
juce::Typeface::Ptr getEmbeddedTypeface (int weight);

// A font of an embedded weight whose em is `size` pixels, with `tracking` x size pixels of extra space
// after every character.
juce::Font makeFont (float size, int weight, float tracking);

// The extra space a font puts after every character, in pixels.
float letterSpacing (const juce::Font& font);
