/*
 * Keeps and paints LevelDisplay's history. pullHistory drains the processor's queue into a fixed
 * ring through appendEntry, and entryAt reads the ring by age, starting from writeIndex. paint
 * recomputes PlotGeometry from the current size and reads the Target, Floor and Range parameters
 * live on every call. It then draws back to front: level scale, Range corridor, band level, Floor
 * line, input and output curves, dashed Level line, singing strip, and finally the ride graph with
 * the limiter bars.
 */
#include "editor/LevelDisplay.h"
#include "editor/Palette.h"
#include "editor/Typefaces.h"
#include "processor/SorvaneProcessor.h"

#include <cmath>

namespace
{
// Where the three graphs lie inside the display, from its width and height.
struct PlotGeometry
{
    // x0 is the plot's left edge and step the horizontal distance between neighbouring entries.
    float x0, plotW, step;
    float levelTop, levelH;
    float stripTop, stripH;
    float rideTop, rideH;

    // The width loses 12 px on each side plus a label column of at most 30 px. The height loses 10
    // px at top and bottom, then is split from the bottom up. At 300 px tall, innerH is 280: ride
    // 64, gap 14, strip 5, gap 4, and the level graph gets the remaining 193.
    static PlotGeometry forSize (float width, float height)
    {
        PlotGeometry p {};
        const float innerW = juce::jmax (width - 24.0f, 0.0f);
        const float innerH = juce::jmax (height - 20.0f, 0.0f);
        const float labelColumn = juce::jmin (30.0f, innerW);
        p.x0 = 12.0f + labelColumn;
        p.plotW = innerW - labelColumn;
        // 600 entries span 599 intervals, so the newest lands exactly on the plot's right edge.
        p.step = p.plotW / (float) (LevelDisplay::historyLength - 1);

        // From the bottom up, each piece taking at most what is left.
        float left = innerH;
        // Each take returns at most what is left, so in a short display the pieces taken later
        // shrink to zero rather than overlap.
        auto take = [&left] (float wanted) { const float got = juce::jmin (wanted, left); left -= got; return got; };
        const float innerBottom = 10.0f + innerH;
        p.rideH = take (64.0f);
        p.rideTop = innerBottom - p.rideH;
        const float rideGap = take (14.0f);
        p.stripH = take (5.0f);
        // The strip sits just above the gap that separates it from the ride graph.
        p.stripTop = p.rideTop - rideGap - p.stripH;
        take (4.0f);
        p.levelTop = 10.0f;
        p.levelH = left;
        return p;
    }

    float x (int age) const noexcept { return x0 + (float) age * step; }

    // -6 dB on the top edge, -60 dB on the bottom edge. A damaged level counts as silence.
    float levelToY (float dB) const noexcept
    {
        // 54 dB is the span from -6 to -60. For example, -33 dB gives (-6 + 33) / 54 = 0.5, the
        // middle of the level graph.
        const float clamped = std::isfinite (dB) ? juce::jlimit (-60.0f, -6.0f, dB) : -60.0f;
        return levelTop + (-6.0f - clamped) / 54.0f * levelH;
    }

    float rideCentre() const noexcept { return rideTop + rideH * 0.5f; }

    // +12 dB on the top edge, 0 dB on the centre line, -12 dB on the bottom edge.
    float rideToY (float dB) const noexcept
    {
        // A non-finite ride value is drawn on the centre line, as 0 dB.
        const float clamped = std::isfinite (dB) ? juce::jlimit (-12.0f, 12.0f, dB) : 0.0f;
        return rideCentre() - clamped / 12.0f * rideH * 0.5f;
    }

    void horizontalLine (juce::Graphics& g, float y) const
    {
        // With no width left for the plot, no line is drawn.
        if (plotW > 0.0f)
            g.drawHorizontalLine (juce::roundToInt (y), x0, x0 + plotW);
    }
};

juce::Colour alphaByte (juce::Colour colour, int alpha)
{
    return colour.withAlpha ((juce::uint8) alpha);
}

juce::Colour alphaFraction (juce::Colour colour, float alpha)
{
    return colour.withAlpha (juce::jlimit (0.0f, 1.0f, alpha));
}

void drawLabel (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour,
                juce::Rectangle<float> box, juce::Justification justification)
{
    g.setColour (colour);
    g.setFont (font);
    g.drawText (text, box, justification, true);
}

const juce::String displayTooltip =
    "Top: how loud the voice is going in (dim) and coming out (bright), against the Level line (which moves "
    "with the band, in sage green, when the music sidechain is connected). The strip underneath lights up "
    "where Sorvane hears singing.\n"
    "Bottom: what the rider is doing (up = boost, down = cut) and, in coral, the peak catcher.";
}

LevelDisplay::LevelDisplay (SorvaneProcessor& processorToShow)
    : processor (processorToShow)
{
    // Until real entries arrive, every slot holds a default-constructed entry.
    history.fill (HistoryEntry {});
    setTooltip (displayTooltip);
    setOpaque (false);
}

LevelDisplay::~LevelDisplay() = default;

void LevelDisplay::pullHistory()
{
    // Each queued entry goes through appendEntry, oldest first, overwriting the oldest slot once
    // the ring is full.
    drainHistory (processor.historyFifo, processor.historyBuffer,
                  [this] (const HistoryEntry& entry) { appendEntry (entry); });
}

void LevelDisplay::appendEntry (const HistoryEntry& entry) noexcept
{
    // Writing to the oldest slot and then stepping on keeps writeIndex pointing at the oldest
    // entry.
    history[(size_t) writeIndex] = entry;
    writeIndex = (writeIndex + 1) % historyLength;
}

const HistoryEntry& LevelDisplay::entryAt (int age) const noexcept
{
    // With writeIndex at 10, age 0 reads slot 10 and age 599 reads (10 + 599) % 600 = 9, the slot
    // written last.
    return history[(size_t) ((writeIndex + age) % historyLength)];
}

void LevelDisplay::paint (juce::Graphics& g)
{
    constexpr int newestAge = historyLength - 1;
    const auto p = PlotGeometry::forSize ((float) getWidth(), (float) getHeight());

    g.setColour (palette::black.withAlpha (0.36f));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) getWidth(), (float) getHeight(), 7.0f);

    // The settings as they are now serve the whole six seconds.
    const float target = processor.parameters.getRawParameterValue (ParamIDs::target)->load();
    const float floorDb = processor.parameters.getRawParameterValue (ParamIDs::floor)->load();
    const float range = processor.parameters.getRawParameterValue (ParamIDs::range)->load();

    // While nothing is heard and no band plays, the Level line follows the Output Level setting.
    auto levelLineAt = [&] (int age)
    {
        const auto& e = entryAt (age);
        // A level at or below -99 dB counts as absent. When both input and band are absent, the
        // line shows the Target setting instead of the stored effective target.
        return (e.inputLevelDb <= -99.0f && e.musicLevelDb <= -99.0f) ? target : e.effectiveTargetDb;
    };

    // Level scale.
    const auto scaleFont = makeFont (7.5f, Regular, 0.0f);
    // Gridlines and labels at -12, -24, -36, -48 and -60 dB; -6, the top edge, gets none.
    for (int dB = -12; dB >= -60; dB -= 12)
    {
        const float y = p.levelToY ((float) dB);
        g.setColour (palette::chalk.withAlpha (0.05f));
        p.horizontalLine (g, y);
        drawLabel (g, juce::String (dB), scaleFont, palette::dim, { p.x0 - 34.0f, y - 7.0f, 28.0f, 14.0f },
                   juce::Justification::centredRight);
    }

    // The newest Level-line value, shown in the OUTPUT label.
    const float newest = levelLineAt (newestAge);

    // Range corridor around the Level line.
    {
        juce::Path corridor;
        for (int a = 0; a <= newestAge; ++a)
        {
            // The upper edge runs left to right at the Level line plus Range, and the loop below
            // returns right to left at minus Range, so the two edges close into one band.
            const juce::Point<float> point (p.x (a), p.levelToY (levelLineAt (a) + range));
            if (a == 0)
                corridor.startNewSubPath (point);
            else
                corridor.lineTo (point);
        }
        for (int a = newestAge; a >= 0; --a)
            corridor.lineTo (p.x (a), p.levelToY (levelLineAt (a) - range));
        corridor.closeSubPath();
        g.setColour (palette::accent.withAlpha (0.06f));
        g.fillPath (corridor);
    }

    // The band's level, in runs where it was present.
    {
        juce::Path music;
        bool inRun = false;
        for (int a = 0; a <= newestAge; ++a)
        {
            const float level = entryAt (a).musicLevelDb;
            // An absent entry ends the current run, and the next present one starts a new subpath,
            // so gaps in the band stay open instead of being bridged.
            if (level > -99.0f)
            {
                const juce::Point<float> point (p.x (a), p.levelToY (level));
                if (inRun)
                    music.lineTo (point);
                else
                    music.startNewSubPath (point);
                inRun = true;
            }
            else
            {
                inRun = false;
            }
        }
        if (! music.isEmpty())
        {
            const auto colour = palette::sage.withAlpha (0.55f);
            g.setColour (colour);
            g.strokePath (music, juce::PathStrokeType (1.4f));
            // The label sits 13 px above the newest band level. If the newest entry has no band,
            // its -99 clamps to -60 and the label drops to the bottom.
            drawLabel (g, "MUSIC", makeFont (7.98f, Medium, 0.056f), colour,
                       { p.x0 + p.plotW - 60.0f, p.levelToY (entryAt (newestAge).musicLevelDb) - 13.0f, 58.0f, 12.0f },
                       juce::Justification::centredRight);
        }
    }

    // Floor setting.
    {
        const float yF = p.levelToY (floorDb);
        const float dashes[] = { 3.0f, 4.0f };
        g.setColour (palette::lavender.withAlpha (0.4f));
        g.drawDashedLine ({ p.x0, yF, p.x0 + p.plotW, yF }, dashes, 2, 1.0f);
        drawLabel (g, "FLOOR", makeFont (7.0f, Regular, 0.08f), palette::lavender, { p.x0 + 6.0f, yF + 2.0f, 58.0f, 12.0f },
                   juce::Justification::centredLeft);
    }

    // Input and output levels: a filled area under each curve, then the curve.
    auto drawLevelCurve = [&] (float HistoryEntry::*field, juce::Colour fill, juce::Colour line, float thickness)
    {
        juce::Path curve;
        for (int a = 0; a <= newestAge; ++a)
        {
            const juce::Point<float> point (p.x (a), p.levelToY (entryAt (a).*field));
            if (a == 0)
                curve.startNewSubPath (point);
            else
                curve.lineTo (point);
        }
        // The copy is closed along the bottom of the level graph for the fill, while the open
        // curve is stroked, so the bottom edge gets no outline.
        auto area = curve;
        area.lineTo (p.x0 + p.plotW, p.levelTop + p.levelH);
        area.lineTo (p.x0, p.levelTop + p.levelH);
        area.closeSubPath();
        g.setColour (fill);
        g.fillPath (area);
        g.setColour (line);
        g.strokePath (curve, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    };
    // Input is drawn first, so the output curve and its fill lie over it.
    drawLevelCurve (&HistoryEntry::inputLevelDb, palette::lavender.withAlpha (0.08f), palette::lavender.withAlpha (0.8f), 1.1f);
    drawLevelCurve (&HistoryEntry::outputLevelDb, palette::outputCurve.withAlpha (0.07f), palette::outputCurve, 1.3f);

    // The Level line, dashed, with its newest value above its oldest end.
    {
        juce::Path levelLine;
        for (int a = 0; a <= newestAge; ++a)
        {
            const juce::Point<float> point (p.x (a), p.levelToY (levelLineAt (a)));
            if (a == 0)
                levelLine.startNewSubPath (point);
            else
                levelLine.lineTo (point);
        }
        juce::Path dashed;
        const float dashes[] = { 5.0f, 4.0f };
        // createDashedStroke turns the line into a filled outline, which is why it is drawn with
        // fillPath.
        juce::PathStrokeType (1.0f).createDashedStroke (dashed, levelLine, dashes, 2, juce::AffineTransform());
        g.setColour (palette::text.withAlpha (0.6f));
        g.fillPath (dashed);
        // The label sits over the oldest, left end of the line but shows the newest value.
        drawLabel (g, "OUTPUT " + juce::String (newest, 1), makeFont (8.55f, Medium, 0.056f), palette::text,
                   { p.x0 + 6.0f, p.levelToY (levelLineAt (0)) - 14.0f, 120.0f, 12.0f }, juce::Justification::centredLeft);
    }

    // Singing strip.
    g.setColour (palette::black.withAlpha (0.25f));
    // A dark 3 px track centred in the strip, so stretches with no singing still show where the
    // strip is.
    g.fillRoundedRectangle (p.x0, p.stripTop + (p.stripH - 3.0f) * 0.5f, p.plotW, 3.0f, 1.5f);
    for (int a = 0; a <= newestAge; ++a)
    {
        const float presence = entryAt (a).voicePresence;
        // Presence at or below 0.05 stays unlit; above it, alpha runs from 0.2 up to 1.0 at full
        // presence.
        if (presence > 0.05f)
        {
            // Neighbouring lit entries overlap by half a pixel, so a phrase reads as one bar.
            g.setColour (alphaFraction (palette::accent, 0.2f + 0.8f * presence));
            g.fillRect (p.x (a), p.stripTop + p.stripH * 0.5f - 1.5f, p.step + 0.5f, 3.0f);
        }
    }

    // Ride scale.
    const auto rideScaleFont = makeFont (7.0f, Regular, 0.0f);
    drawLabel (g, "RIDE", makeFont (7.98f, Medium, 0.056f), palette::dim, { p.x0 - 40.0f, p.rideTop, 34.0f, 12.0f },
               juce::Justification::centredRight);
    drawLabel (g, "+12", rideScaleFont, palette::dim, { p.x0 - 40.0f, p.rideTop + 12.0f, 34.0f, 10.0f },
               juce::Justification::centredRight);
    drawLabel (g, "-12", rideScaleFont, palette::dim, { p.x0 - 40.0f, p.rideTop + p.rideH - 10.0f, 34.0f, 10.0f },
               juce::Justification::centredRight);

    const float centreY = p.rideCentre();
    g.setColour (alphaByte (palette::chalk, 0x0d));
    p.horizontalLine (g, centreY);

    {
        const float dashes[] = { 2.0f, 4.0f };
        g.setColour (alphaByte (palette::accent, 0x26));
        // Dashed guides at plus and minus Range on the ride scale; rideToY clamps them to ±12 dB.
        for (const float v : { range, -range })
        {
            const float y = p.rideToY (v);
            g.drawDashedLine ({ p.x0, y, p.x0 + p.plotW, y }, dashes, 2, 1.0f);
        }
    }

    // What the rider did: boost above the centre line, cut below.
    auto rideArea = [&] (auto limit)
    {
        juce::Path area;
        area.startNewSubPath (p.x0, centreY);
        for (int a = 0; a <= newestAge; ++a)
            area.lineTo (p.x (a), p.rideToY (limit (entryAt (a).rideDb)));
        area.lineTo (p.x0 + p.plotW, centreY);
        area.closeSubPath();
        return area;
    };
    g.setColour (alphaByte (palette::accent, 0x99));
    g.fillPath (rideArea ([] (float dB) { return juce::jmax (dB, 0.0f); }));
    g.setColour (alphaByte (palette::lavender, 0x99));
    g.fillPath (rideArea ([] (float dB) { return juce::jmin (dB, 0.0f); }));

    // Limiter bars hang from the top edge; 12 dB of reduction reaches the centre line, more no further.
    g.setColour (alphaByte (palette::coral, 0xd9));
    for (int a = 0; a <= newestAge; ++a)
    {
        const float reduction = entryAt (a).limiterReductionDb;
        // Reductions smaller than 0.1 dB draw nothing. With rideH 64, a -6 dB reduction hangs 6 /
        // 12 × 32 = 16 px, while -20 dB would reach 53 px and is capped at 32. Bars are at least 1
        // px wide.
        if (reduction < -0.1f)
            g.fillRect (p.x (a), p.rideTop, juce::jmax (p.step, 1.0f),
                        juce::jmin (-reduction / 12.0f * p.rideH * 0.5f, p.rideH * 0.5f));
    }
}
