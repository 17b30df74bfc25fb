// The window's own layer under its child components: background, title, presets caption, lamp,
// panel cards, meters, status captions and footer. Reads only the editor's layout and shown values.
#include "editor/SorvaneEditor.h"

#include "compat/JuceCompat.h"
#include "editor/Drawing.h"
#include "editor/Palette.h"
#include "editor/Typefaces.h"

#include <cmath>

namespace
{
// drawMeter uses this height for the track and for the value mapping, so bar, track and ticks
// always share one scale.
constexpr float trackHeight = 170.0f;

// The width by which text is aligned: its advance without the spacing after the last letter.
float visibleWidth (const juce::Font& font, const juce::String& text)
{
    // Clamped at zero, so an empty string, whose advance is 0, never gives a negative width.
    return juce::jmax (0.0f, compat::stringWidth (font, text) - letterSpacing (font));
}

// Draws a ring at fixed alpha, then a halo whose alpha is 0.18 × level, then a core whose alpha is
// scaled from 0.35 up to 1.0 by the clamped level. At level 0.5 the halo alpha is 0.09 and the
// core keeps 0.675 of the accent's alpha.
void drawLamp (juce::Graphics& g, juce::Point<float> centre, float level)
{
    const float cx = centre.x, cy = centre.y;

    g.setColour (palette::accent.withAlpha ((juce::uint8) 0x59));
    g.drawEllipse (cx - 9.0f, cy - 9.0f, 18.0f, 18.0f, 1.0f);

    // At zero or below there is no halo, so an idle lamp shows only the ring and a dim core.
    if (level > 0.0f)
    {
        g.setColour (palette::accent.withAlpha (juce::jlimit (0.0f, 1.0f, 0.18f * level)));
        g.fillEllipse (cx - 7.0f, cy - 7.0f, 14.0f, 14.0f);
    }

    g.setColour (palette::accent.withMultipliedAlpha (0.35f + 0.65f * juce::jlimit (0.0f, 1.0f, level)));
    g.fillEllipse (cx - 4.5f, cy - 4.5f, 9.0f, 9.0f);
}

// Everything one meter column needs: caption, scale limits, current value and bar colours.
struct MeterColumn
{
    juce::String caption;
    juce::Colour captionColour;
    float minimumDb, maximumDb, valueDb;
    juce::Colour boostColour, cutColour; // bar colour for values >= 0 and < 0
};

// Caption baseline 14 px below the area's top, track from 24 px below the top, value text 8 px
// above the bottom.
void drawMeter (juce::Graphics& g, juce::Rectangle<float> area, const MeterColumn& meter)
{
    const float cx = area.getX() + area.getWidth() / 2.0f;
    const float trackTop = area.getY() + 24.0f;
    const float trackBottom = trackTop + trackHeight;

    // The scale minimum on the track's bottom edge, its maximum on the top edge.
    const auto meterValueToY = [&] (float dB)
    {
        const float clamped = juce::jlimit (meter.minimumDb, meter.maximumDb, dB);
        // On the RIDE scale, -12 to +12, 0 dB maps to 12 / 24 × 170 = 85 px above the bottom, the
        // track's middle. On the -12 to 0 scales, 0 dB is the top edge, so reduction bars hang
        // down from it.
        return trackBottom - (clamped - meter.minimumDb) / (meter.maximumDb - meter.minimumDb) * trackHeight;
    };

    g.setColour (meter.captionColour);
    drawTrackedText (g, meter.caption, makeFont (8.892f, Medium, 0.056f), cx, area.getY() + 14.0f,
                     juce::Justification::centred);

    g.setColour (palette::text);
    drawTrackedText (g, formatDecibels (meter.valueDb), makeFont (8.5f, Regular, 0.0f), cx, area.getBottom() - 8.0f,
                     juce::Justification::centred);

    g.setColour (palette::black.withAlpha ((juce::uint8) 0x61));
    g.fillRoundedRectangle (cx - 5.0f, trackTop, 10.0f, trackHeight, 5.0f);

    // The bar runs from the 0 dB line to the value; at 0 dB it is a thin line just below it.
    const float zeroY = meterValueToY (0.0f), valueY = meterValueToY (meter.valueDb);
    // A 1.5 px minimum keeps a bar visible even when the value sits on the 0 dB line.
    const float barHeight = juce::jmax (std::abs (valueY - zeroY), 1.5f);
    g.setColour (meter.valueDb >= 0.0f ? meter.boostColour : meter.cutColour);
    // The smaller y is the bar's top whichever side of zero the value is on. The corner radius
    // never exceeds half the height, so short bars stay well formed.
    g.fillRoundedRectangle (cx - 3.0f, juce::jmin (zeroY, valueY), 6.0f, barHeight, juce::jmin (barHeight / 2.0f, 3.0f));

    g.setColour (palette::dim.withAlpha ((juce::uint8) 0x4c));
    // Ticks every 3 dB. The 0.01 tolerance keeps the top tick despite float build-up: five ticks
    // on a -12 to 0 scale, nine on -12 to +12.
    for (float dB = meter.minimumDb; dB <= meter.maximumDb + 0.01f; dB += 3.0f)
    {
        // The 0 dB tick is 5 px long, the others 3 px.
        const float length = std::abs (dB) < 0.01f ? 5.0f : 3.0f;
        g.fillRect (cx + 8.0f, meterValueToY (dB) - 0.4f, length, 0.8f);
    }
}

// A lit dot is 8 px across in the given colour. An unlit dot is 6.4 px in faint chalk and ignores
// the colour.
void drawStatusDot (juce::Graphics& g, juce::Point<float> centre, juce::Colour colour, bool lit)
{
    if (lit)
    {
        g.setColour (colour);
        g.fillEllipse (centre.x - 4.0f, centre.y - 4.0f, 8.0f, 8.0f);
    }
    else
    {
        g.setColour (palette::chalk.withAlpha ((juce::uint8) 0x1a));
        g.fillEllipse (centre.x - 3.2f, centre.y - 3.2f, 6.4f, 6.4f);
    }
}
}

// Values within ±0.05 are snapped to zero so the text never reads "-0.0 dB". Only values above
// 0.05 get a plus: 0.04 shows "0.0 dB", 0.3 shows "+0.3 dB" and -0.3 shows "-0.3 dB".
juce::String formatDecibels (float value)
{
    if (std::abs (value) < 0.05f)
        value = 0.0f;
    return (value > 0.05f ? "+" : "") + juce::String (value, 1) + " dB";
}

StatusCaption learningStatusCaption (const SorvaneEditor::Shown& shown)
{
    // A non-finite learned pivot means nothing has been learnt yet; quiet input then takes
    // priority over plain waiting.
    if (! std::isfinite (shown.learnedPivotDb))
    {
        if (shown.inputTooQuiet)
            return { "INPUT TOO QUIET", palette::amber, "all under Floor: add gain on the track", true, palette::amber };
        return { "WAITING FOR SINGING", palette::dim, {}, false, palette::amber };
    }

    const auto average = "singer avg " + juce::String (shown.learnedPivotDb, 1) + " dB";
    if (shown.learnProgress >= 1.0f)
        return { "READY", palette::text, average, true, palette::accent };

    // Flooring means 99.9% shows as 99, so 100 never appears while the state is LISTENING.
    const auto percent = (int) std::floor (100.0f * shown.learnProgress);
    return { "LISTENING " + juce::String (percent) + "%", palette::text, average, true, palette::amber };
}

StatusCaption sidechainStatusCaption (const SorvaneEditor::Shown& shown)
{
    // Follow off overrides everything else. The dot is lit only while the band is connected.
    if (shown.followOff)
        return { "FOLLOW OFF", palette::dim, {}, false, palette::sage };

    if (shown.musicActive)
    {
        // Unlike the meters, a small negative offset keeps its sign.
        const auto sign = shown.followOffsetDb > 0.05f ? "+" : "";
        return { "BAND CONNECTED", palette::text, "level " + juce::String (sign) + juce::String (shown.followOffsetDb, 1) + " dB",
                 true, palette::sage };
    }

    return { "NO SIDECHAIN", palette::dim, "see the Follow tip", false, palette::sage };
}

// Layers are painted back to front, and child components draw over all of them: background, the
// accent rule at y 84, title and subtitle, presets caption, separator, lamp, the three cards, then
// meters and status on their card, and the footer last.
void SorvaneEditor::paint (juce::Graphics& g)
{
    const auto width = (float) getWidth(), height = (float) getHeight();
    const auto theme = paletteTheme();

    // A vertical gradient over the window's height, its bottom colour darkened by 0.4.
    g.setGradientFill (juce::ColourGradient (palette::backgroundTop, 0.0f, 0.0f,
                                             palette::backgroundBottom.darker (0.4f), 0.0f, height, false));
    g.fillRect (0.0f, 0.0f, width, height);

    g.setColour (palette::accent.withAlpha ((juce::uint8) 0x59));
    g.fillRect (0.0f, 84.0f, width, 1.0f);

    drawWordRun (g, 40.0f, 48.0f, { { "SORVANE", palette::bright } }, 34.0f);

    g.setColour (palette::dim);
    drawTrackedText (g, "INTELLIGENT VOICE LEVELING", makeFont (9.0f, Medium, 0.2f), 41.0f, 66.0f,
                     juce::Justification::left);

    const auto caption = layout.presetsCaptionArea;
    g.setColour (palette::dim);
    // A negative current preset shows the caption as custom.
    drawTrackedText (g, shown.currentPreset < 0 ? "PRESETS  (CUSTOM)" : "PRESETS", makeFont (9.69f, Medium, 0.098f),
                     caption.getX() + caption.getWidth() / 2.0f, caption.getBottom() - 4.0f,
                     juce::Justification::centred);

    g.setColour (palette::dim.withAlpha ((juce::uint8) 0x4c));
    g.fillRect (layout.presetsSeparatorArea);

    drawLamp (g, layout.lampCentre, shown.lampLevel);

    drawPanel (g, layout.metersPanelArea, theme, {}, 10.0f);
    drawPanel (g, layout.vocalPanelArea, theme, "VOCAL", 10.0f);
    drawPanel (g, layout.fineTunePanelArea, theme, "FINE-TUNE", 10.0f);

    // These must come after drawPanel, or the cards would cover the meters and captions.
    drawMeters (g);
    drawStatus (g);

    drawBrandFooter (g, { 0.0f, 0.0f, width, height }, theme);
}

void SorvaneEditor::drawMeters (juce::Graphics& g) const
{
    const auto panel = layout.metersPanelArea;

    // When the signal is too hot, the meters card is washed in coral, inset by 2 px and clamped so
    // a tiny panel never gets a negative size; the LIMIT column is also relabelled below.
    if (shown.tooHot)
    {
        g.setColour (palette::coral.withAlpha ((juce::uint8) 0x1f));
        g.fillRoundedRectangle (panel.getX() + 2.0f, panel.getY() + 2.0f, juce::jmax (0.0f, panel.getWidth() - 4.0f),
                                juce::jmax (0.0f, panel.getHeight() - 4.0f), 8.0f);
    }

    // Only RIDE spans both signs, with different colours for boost and cut. The other three are
    // reduction meters whose zero is the top of the track.
    const MeterColumn meters[] = {
        { "PEAKS", palette::text, -12.0f, 0.0f, shown.peakCatcherReductionDb, palette::coral, palette::coral },
        { shown.tooHot ? "TOO HOT" : "LIMIT", shown.tooHot ? palette::coral : palette::text, -12.0f, 0.0f,
          shown.limiterReductionDb, palette::rose, palette::rose },
        { "RIDE", palette::text, -12.0f, 12.0f, shown.rideDb, palette::accent, palette::lavender },
        { "SMOOTH", palette::text, -12.0f, 0.0f, shown.smoothReductionDb, palette::lavender, palette::lavender },
    };

    // Ten pixels off the left, right and top; the last column takes what the first three leave.
    auto inner = juce::Rectangle<float> (panel.getX() + 10.0f, panel.getY() + 10.0f,
                                         juce::jmax (0.0f, panel.getWidth() - 20.0f), juce::jmax (0.0f, panel.getHeight() - 10.0f));
    // For a 200 px inner width each column is 50 px wide.
    const float columnWidth = juce::jmax (0.0f, inner.getWidth() / 4.0f);
    // removeFromLeft shrinks inner, so after three columns inner is exactly the fourth column's
    // space.
    for (int i = 0; i < 3; ++i)
        drawMeter (g, inner.removeFromLeft (columnWidth), meters[i]);
    drawMeter (g, inner, meters[3]);
}

void SorvaneEditor::drawStatus (juce::Graphics& g) const
{
    const auto subFont = makeFont (7.5f, Regular, 0.0f);

    {
        const auto status = learningStatusCaption (shown);
        const auto area = layout.learningStatusArea;
        const auto mainFont = makeFont (9.12f, Medium, 0.07f);
        const float right = area.getRight(), baseline = area.getY() + 17.0f;

        // Right-aligned: the sub text at the edge, the main text 14 px before it, the dot before that.
        float gap = 0.0f;
        if (status.subText.isNotEmpty())
        {
            g.setColour (palette::dim);
            drawTrackedText (g, status.subText, subFont, right, baseline, juce::Justification::right);
            // The main text's right edge sits 14 px before the sub text's visible start. With a
            // sub text 100 px wide, the main text ends at right - 114.
            gap = visibleWidth (subFont, status.subText) + 14.0f;
        }

        g.setColour (status.mainColour);
        drawTrackedText (g, status.mainText, mainFont, right - gap, baseline, juce::Justification::right);
        // The dot's centre is 10 px left of the main text's visible start, and 3.5 px above the
        // baseline so it sits level with the letters.
        drawStatusDot (g, { right - gap - visibleWidth (mainFont, status.mainText) - 10.0f, baseline - 3.5f },
                       status.dotColour, status.dotLit);
    }

    {
        const auto status = sidechainStatusCaption (shown);
        const auto area = layout.sidechainStatusArea;
        const auto mainFont = makeFont (8.55f, Medium, 0.056f);

        // The dot and the main text form one centred block, lower by 6 px when no sub text follows.
        const float cx = area.getX() + area.getWidth() / 2.0f;
        // The block is the text width plus a 14 px slot for the dot. Text 80 px wide gives a 94 px
        // block, so left is cx - 47, the dot is centred at left + 4 and the text starts at left +
        // 14.
        const float left = cx - (visibleWidth (mainFont, status.mainText) + 14.0f) / 2.0f;
        // With no sub line, the single line is moved down to sit nearer the middle of the area.
        const float drop = status.subText.isEmpty() ? 6.0f : 0.0f;

        drawStatusDot (g, { left + 4.0f, area.getY() + 7.0f + drop }, status.dotColour, status.dotLit);
        g.setColour (status.mainColour);
        drawTrackedText (g, status.mainText, mainFont, left + 14.0f, area.getY() + 10.0f + drop, juce::Justification::left);

        if (status.subText.isNotEmpty())
        {
            g.setColour (palette::dim);
            drawTrackedText (g, status.subText, subFont, cx, area.getY() + 24.0f, juce::Justification::centred);
        }
    }
}
