#pragma once

#include "editor/Palette.h"

#include <juce_graphics/juce_graphics.h>

#include <initializer_list>
#include <utility>

// The editor's shared drawing vocabulary. Everything draws in the caller's coordinates; a baseline is
// where the letters stand.

// One line of letter-spaced text in the current colour. x is the left edge, centre or right edge of the
// visible letters, as the horizontal flags of the justification say; the spacing after the last letter
// does not count.
void drawTrackedText (juce::Graphics& g, const juce::String& text, const juce::Font& font,
                      float x, float baselineY, juce::Justification justification);

// The title: words side by side, each in its own colour. Returns where the run ends, trailing letter
// spacing included.
float drawWordRun (juce::Graphics& g, float x, float baselineY,
                   std::initializer_list<std::pair<juce::String, juce::Colour>> words, float size);

// A card with a soft shadow, a faint gradient body, an outline, a top highlight and an optional caption.
void drawPanel (juce::Graphics& g, juce::Rectangle<float> bounds, const Theme& theme,
                const juce::String& caption, float cornerSize);

// The separator, maker's mark and "OBRENTA AUDIO" along the bottom of the window's bounds.
void drawBrandFooter (juce::Graphics& g, juce::Rectangle<float> area, const Theme& theme);

// The maker's mark, drawn from a 96-unit grid whose point (2, 16) lands on (x, y); size is the grid's
// width in pixels, thickness the stroke in pixels.
void drawBrandMark (juce::Graphics& g, float x, float y, float size,
                    juce::Colour lineColour, juce::Colour curveColour, float thickness);
