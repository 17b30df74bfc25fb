#include "editor/Typefaces.h"
#include "compat/JuceCompat.h"

#include "SorvaneFonts.h"

EmbeddedFontFile getEmbeddedFontFile (int weight)
{
    switch (weight)
    {
        case ExtraLight: return { SorvaneFonts::ReadexProExtraLight_ttf, (size_t) SorvaneFonts::ReadexProExtraLight_ttfSize, "ReadexPro-ExtraLight.ttf" };
        case Light:      return { SorvaneFonts::ReadexProLight_ttf, (size_t) SorvaneFonts::ReadexProLight_ttfSize, "ReadexPro-Light.ttf" };
        case Regular:    return { SorvaneFonts::ReadexProRegular_ttf, (size_t) SorvaneFonts::ReadexProRegular_ttfSize, "ReadexPro-Regular.ttf" };
        default:         return { SorvaneFonts::ReadexProMedium_ttf, (size_t) SorvaneFonts::ReadexProMedium_ttfSize, "ReadexPro-Medium.ttf" };
    }
}

static bool looksLikeFontFile (const void* data, size_t size)
{
    if (data == nullptr || size < 12)
        return false;
    const auto tag = juce::ByteOrder::bigEndianInt (data);
    return tag == 0x00010000u || tag == 0x4f54544fu /* OTTO */ || tag == 0x74727565u /* true */;
}

juce::Typeface::Ptr typefaceFromFontFile (const void* data, size_t size)
{
    // JUCE 7's FreeType loader dereferences a face it failed to open, so bytes are checked first.
    if (looksLikeFontFile (data, size))
        if (auto typeface = juce::Typeface::createSystemTypefaceFor (data, size); typeface != nullptr && typeface->getName().isNotEmpty())
            return typeface;

    return juce::Font (juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::plain).getTypefacePtr();
}

static juce::Typeface::Ptr loadEmbeddedTypeface (int weight)
{
    const auto file = getEmbeddedFontFile (weight);
    return typefaceFromFontFile (file.data, file.size);
}

juce::Typeface::Ptr getEmbeddedTypeface (int weight)
{
    // One static each: created together on the first call, released newest first at unload.
    static const juce::Typeface::Ptr extraLight = loadEmbeddedTypeface (ExtraLight);
    static const juce::Typeface::Ptr light = loadEmbeddedTypeface (Light);
    static const juce::Typeface::Ptr regular = loadEmbeddedTypeface (Regular);
    static const juce::Typeface::Ptr medium = loadEmbeddedTypeface (Medium);

    switch (weight)
    {
        case ExtraLight: return extraLight;
        case Light:      return light;
        case Regular:    return regular;
        default:         return medium;
    }
}

juce::Font makeFont (float size, int weight, float tracking)
{
    auto font = compat::fontWithPointHeight (getEmbeddedTypeface (weight), size);

    // JUCE adds kerning factor x height after each character; the height is not the em, so divide by it.
    if (tracking != 0.0f)
        font.setExtraKerningFactor (size * tracking / font.getHeight());

    return font;
}

float letterSpacing (const juce::Font& font)
{
    return font.getExtraKerningFactor() * font.getHeight();
}
