#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's colours, ARGB. Translucent variants are made where they are used, with withAlpha.
namespace palette
{
inline const juce::Colour accent { 0xffdda594 };
inline const juce::Colour text { 0xffeee7e3 };
inline const juce::Colour chalk { 0xffffffff };
inline const juce::Colour black { 0xff000000 };
inline const juce::Colour amber { 0xffddba7e };
inline const juce::Colour coral { 0xffe4958c };
inline const juce::Colour dim { 0xffa0959f };
inline const juce::Colour rose { 0xffdd8e9b };
inline const juce::Colour bright { 0xfff3e3db };
inline const juce::Colour sage { 0xff8fc1aa };
inline const juce::Colour lavender { 0xffa99bc4 };
inline const juce::Colour teal { 0xff6fb1bc };
inline const juce::Colour lilac { 0xffb4a3cf };
inline const juce::Colour sky { 0xff97bcca };
inline const juce::Colour backgroundTop { 0xff2a2530 };
inline const juce::Colour backgroundBottom { 0xff1b181f };
inline const juce::Colour outputCurve { 0xfff0d2c6 };
inline const juce::Colour tooltipBackground { 0xff121014 };
}

// The colours the window's painting hands to the shared panel and footer drawing.
struct Theme
{
    juce::Colour backgroundTop;
    juce::Colour backgroundBottom;
    juce::Colour accent;
    juce::Colour bright;
    juce::Colour text;
    juce::Colour dim;
    juce::Colour highlight;
};

// The theme the window paints with: each colour from the palette entry of its name, highlight bright.
inline Theme paletteTheme()
{
    return { palette::backgroundTop, palette::backgroundBottom, palette::accent, palette::bright,
             palette::text, palette::dim, palette::bright };
}
