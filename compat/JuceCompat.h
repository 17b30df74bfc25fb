#pragma once

// The few JUCE 9 calls our code is written against, as JUCE 7.0.5 spells them. Nothing else belongs here.
#include <juce_graphics/juce_graphics.h>

namespace compat
{
// JUCE 9: juce::Font (juce::FontOptions (typeface).withPointHeight (pointHeight)).
// The point height is the em size; every other option stays at its default.
inline juce::Font fontWithPointHeight (const juce::Typeface::Ptr& typeface, float pointHeight)
{
    return juce::Font (typeface).withPointHeight (pointHeight);
}

// JUCE 9: juce::GlyphArrangement::getStringWidth (font, text). The advance of the whole line,
// including the extra kerning after every character, the last one too.
inline float stringWidth (const juce::Font& font, const juce::String& text)
{
    return font.getStringWidthFloat (text);
}
}
