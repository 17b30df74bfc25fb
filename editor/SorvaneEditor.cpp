/*
 * Builds the plug-in window and keeps it in step with the processor. The constructor binds each
 * knob to its parameter, sets up the preset, Relearn and Low Latency buttons with their tooltips,
 * sizes the window and starts a 25 ms timer. resized places the child components and fills the
 * Layout areas that painting uses for everything that is not a child. Each timer tick reads the
 * processor's published atomics, eases or copies them into Shown, and repaints only the regions
 * whose values may have changed. The preset and Relearn clicks call into the processor and then
 * run a tick at once, so the window reacts without waiting for the next 25 ms.
 */
#include "editor/SorvaneEditor.h"

#include "editor/Palette.h"
#include "editor/Typefaces.h"
#include "processor/SorvaneProcessor.h"

#include <cmath>

namespace
{
// Indexed by the same i as presetButtons and factoryPresets, so its four entries must stay in the
// order of the four buttons.
constexpr const char* presetDescriptions[] = {
    "Natural: evens out whole lines; single words keep most of their natural shape.",
    "Upfront: evens out lines and words for a steady, present vocal.",
    "Tight: evens out nearly every word, for a dense, controlled vocal.",
    "Bus: for a group of voices (backing vocals, a vocal bus): gentle glue that keeps sections in place and "
    "leaves each line's shape, with nothing dipped between notes.",
};

// Appended to every preset description to form that button's tooltip.
constexpr const char* presetSuffix =
    " Sets Range, Speed, Smooth and the fine-tune controls (Floor too); never Output Level or Follow.";

constexpr const char* relearnTip =
    "Sorvane learns the singer's average level (and the band's, with the sidechain) from the first 30 seconds "
    "of singing. Press Relearn only if the whole vocal now comes in at a clearly different level, about 3 dB or more.";

constexpr const char* lowLatencyTip =
    "For recording: turns Sorvane's delay down from 64 ms to about 1 ms, so a singer can monitor through it. "
    "Each word's level settles in its first moments instead of being set just before it, so it's a little less "
    "smooth. Turn it off for mixing (your DAW makes up for the 64 ms there, so it's never heard).";

constexpr const char* targetTip =
    "How loud the vocal comes out of Sorvane. Leave it around -18 and set the vocal's place in the mix with the "
    "channel fader. If the LIMIT meter says TOO HOT, turn this down.";

constexpr const char* rangeTip =
    "How much Sorvane may lift quiet lines and pull down loud ones. Turn up if quiet lines still get lost; down if "
    "it sounds over-controlled. 6 to 8 dB is typical.";

constexpr const char* speedTip =
    "Low: evens out whole lines (most natural). High: evens out single words too. Turn up if single words still "
    "jump out; turn down if you hear pumping.";

constexpr const char* followTip =
    "Optional, off by default: Sorvane works fine without it. Put the band on Sorvane's sidechain (the Side Chain "
    "menu at the top of the plugin window) and the vocal comes up when the band gets louder, like in a chorus. "
    "Note: Sorvane hears the band as it reaches the sidechain, so fader moves on what feeds it count as the band "
    "getting louder or quieter.";

constexpr const char* toneTip =
    "Soft singing sounds thinner, loud singing harsher. When Sorvane lifts a quiet line this adds a little warmth; "
    "when it pulls a loud line down it softens the edge. Turn up if lifted lines sound thin.";

constexpr const char* breathTip =
    "Keeps breaths, \"s\" sounds and noise between words from being lifted along with the singing. Turn up if "
    "breaths are distracting; down if they sound choked off.";

constexpr const char* limitTip =
    "A safety limiter after the rider: it sees waveform spikes 4 ms ahead and dips just enough that nothing pokes "
    "through. It only touches extreme spikes, so its meter is often quiet. Higher = a lower limit. 0% = off.";

constexpr const char* smoothTip =
    "Smooths the vocal inside the notes, like an opto compressor after the rider (modelled on a classic opto "
    "compressor on a vocal): soft and continuous, usually 1-2 dB, up to about 5 dB on the loudest words. 100% is "
    "about what that compressor did on the vocal it was measured on; 60-70% keeps more of the natural shape. "
    "0% = off.";

constexpr const char* peaksTip =
    "Catches the peaks of the singing the moment they happen (hard consonants, punched word starts), like a fast "
    "FET compressor in front of the vocal (modelled on one): it leaves normal singing alone and takes a few dB off "
    "the loudest moments, letting go in about 0.1 s. Set to 0% if you already use your own fast compressor before "
    "Sorvane.";

constexpr const char* floorTip =
    "Anything quieter than this is never lifted: room noise, headphone bleed. Raise it if you hear noise coming up "
    "between lines.";

// The learned pivot starts as NaN in Shown, so the status logic compares finiteness instead of
// relying on arithmetic with NaN.
bool isFinite (float value) noexcept
{
    return std::isfinite (value);
}

// Whether the learning status would show something else for the newly published values.
bool learningStatusChanged (const SorvaneEditor::Shown& shown, float progress, float pivot, bool tooQuiet) noexcept
{
    // Each test below returns early, so one difference is enough to repaint.
    if (tooQuiet != shown.inputTooQuiet)
        return true;
    // Progress drift of 0.005 or less is ignored. Shown 0.500 against 0.503 is no change; against
    // 0.506 it is a change.
    if (std::abs (progress - shown.learnProgress) > 0.005f)
        return true;
    // Reaching 1.0 always counts, even inside the 0.005 band. For example, 0.998 to 1.0 still
    // repaints the caption.
    if ((progress >= 1.0f) != (shown.learnProgress >= 1.0f))
        return true;
    // A NaN difference compares false, so a pivot that appears or vanishes is caught here rather
    // than by the distance test.
    if (isFinite (pivot) != isFinite (shown.learnedPivotDb))
        return true;
    // The distance is only taken when the pivot is finite. Both are then finite, because the line
    // above already returned on a mismatch.
    return isFinite (pivot) && std::abs (pivot - shown.learnedPivotDb) > 0.05f;
}
}

// grabKnob carries the "Peaks" label and peaksKnob the "Limit" label. The tooltips below follow
// the labels, not the member names.
SorvaneEditor::SorvaneEditor (SorvaneProcessor& owner)
    : juce::AudioProcessorEditor (owner),
      sorvaneProcessor (owner),
      levelDisplay (owner),
      targetKnob (owner.parameters, ParamIDs::target, "Output Level", Knob::Size::large, palette::accent),
      rangeKnob (owner.parameters, ParamIDs::range, "Range", Knob::Size::large, palette::accent),
      speedKnob (owner.parameters, ParamIDs::speed, "Speed", Knob::Size::large, palette::accent),
      smoothKnob (owner.parameters, ParamIDs::smooth, "Smooth", Knob::Size::large, palette::lilac),
      followKnob (owner.parameters, ParamIDs::follow, "Follow", Knob::Size::large, palette::sage),
      grabKnob (owner.parameters, ParamIDs::grab, "Peaks", Knob::Size::small, palette::coral),
      peaksKnob (owner.parameters, ParamIDs::peaks, "Limit", Knob::Size::small, palette::rose),
      breathKnob (owner.parameters, ParamIDs::breath, "Breath", Knob::Size::small, palette::sky),
      toneKnob (owner.parameters, ParamIDs::tone, "Tone", Knob::Size::small, palette::amber),
      floorKnob (owner.parameters, ParamIDs::floor, "Floor", Knob::Size::small, palette::accent),
      versionTag (palette::dim, palette::bright, makeFont (8.0f, Regular, 0.08f))
{
    addAndMakeVisible (versionTag);
    // Undone in the destructor before the lookAndFeel member is destroyed, so no child is left
    // pointing at it.
    setLookAndFeel (&lookAndFeel);
    addAndMakeVisible (levelDisplay);

    for (auto* knob : { &targetKnob, &rangeKnob, &speedKnob, &followKnob, &toneKnob,
                        &breathKnob, &smoothKnob, &grabKnob, &peaksKnob, &floorKnob })
        addAndMakeVisible (*knob);

    // i selects the button, its factory preset name and its description together.
    for (int i = 0; i < (int) presetButtons.size(); ++i)
    {
        auto& button = presetButtons[(size_t) i];
        button.setButtonText (factoryPresets[(size_t) i].name);
        // Only the timer lights a preset button, from what the parameters match.
        button.setClickingTogglesState (false);
        // SorvaneLookAndFeel reads these properties: "noLamp" drops the lamp dot and its text
        // indent, and "labelSize" sets the caption size.
        button.getProperties().set ("noLamp", true);
        button.getProperties().set ("labelSize", 7.5);
        button.setTooltip (juce::String (presetDescriptions[i]) + presetSuffix);
        // i is captured by value, so each button keeps its own index after the loop ends.
        button.onClick = [this, i] { onPresetClick (i); };
        addAndMakeVisible (button);
    }

    relearnButton.setClickingTogglesState (false);
    relearnButton.getProperties().set ("noLamp", true);
    relearnButton.onClick = [this] { onRelearnClick(); };
    relearnButton.setTooltip (relearnTip);
    addAndMakeVisible (relearnButton);

    // This button toggles on click, and the attachment keeps that state and the lowLatency
    // parameter in step.
    lowLatencyButton.setClickingTogglesState (true);
    lowLatencyButton.getProperties().set ("labelSize", 7.0);
    lowLatencyButton.setTooltip (lowLatencyTip);
    addAndMakeVisible (lowLatencyButton);

    // The button is only bound when the parameter exists. Without it, the button still toggles but
    // drives nothing.
    if (owner.parameters.getParameter (ParamIDs::lowLatency) != nullptr)
        lowLatencyAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
            owner.parameters, ParamIDs::lowLatency, lowLatencyButton);

    targetKnob.slider.setTooltip (targetTip);
    rangeKnob.slider.setTooltip (rangeTip);
    speedKnob.slider.setTooltip (speedTip);
    followKnob.slider.setTooltip (followTip);
    toneKnob.slider.setTooltip (toneTip);
    breathKnob.slider.setTooltip (breathTip);
    peaksKnob.slider.setTooltip (limitTip);
    smoothKnob.slider.setTooltip (smoothTip);
    grabKnob.slider.setTooltip (peaksTip);
    floorKnob.slider.setTooltip (floorTip);

    // Sizing first runs resized, so the layout areas exist before the tick below repaints them.
    setSize (windowWidth, windowHeight);
    // One immediate tick fills Shown and lights the matching preset before the first paint,
    // instead of 25 ms later.
    timerCallback();
    startTimer (25);
}

SorvaneEditor::~SorvaneEditor()
{
    // The timer stops first, so no tick can touch members while they are being torn down.
    stopTimer();
    setLookAndFeel (nullptr);
}

// Positions are measured from the window edges. At the fixed 940 x 590 size, the vocal panel spans
// x 36 to 636 and the fine-tune panel starts at 648 with width 256.
void SorvaneEditor::resized()
{
    const int w = getWidth(), h = getHeight();
    const auto fw = (float) w, fh = (float) h;

    versionTag.setBounds (w - 336, h - 22, 300, 14);
    relearnButton.setBounds (w / 2 + 60, h - 26, 66, 20);
    layout.learningStatusArea = { fw / 2.0f - 240.0f, fh - 30.0f, 288.0f, 28.0f };
    layout.lampCentre = { fw - 56.0f, 56.0f };
    layout.presetsCaptionArea = { fw - 406.0f, 21.0f, 288.0f, 14.0f };
    layout.presetsSeparatorArea = { fw - 406.0f, 37.0f, 288.0f, 1.0f };
    // The buttons sit on a 74 px pitch and are 66 px wide. At w = 940 they start at 534, 608, 682
    // and 756, and the last ends at 822, exactly the 288 px caption span.
    for (int i = 0; i < (int) presetButtons.size(); ++i)
        presetButtons[(size_t) i].setBounds (w - 406 + 74 * i, 46, 66, 20);

    // (36, 100, 658, 232) reduced by 6 gives (42, 106, 646, 220). The width is clamped to at least
    // 0 for narrow windows.
    const auto displayBounds = juce::Rectangle<int> (36, 100, w - 282, 232).reduced (6);
    levelDisplay.setBounds (displayBounds.withWidth (juce::jmax (0, displayBounds.getWidth())));
    const auto display = levelDisplay.getBounds().toFloat();
    // The meters panel starts 14 px right of the display. At 940 wide that is x 702 to 898.
    layout.metersPanelArea = { display.getRight() + 14.0f, display.getY(), 196.0f, display.getHeight() };
    layout.vocalPanelArea = { 36.0f, 348.0f, 600.0f, 190.0f };
    layout.fineTunePanelArea = { 648.0f, 348.0f, fw - 684.0f, 190.0f };

    // The large knobs in five columns across the VOCAL panel, with the button and the band's status below.
    const auto vocal = layout.vocalPanelArea.toNearestInt();
    // column = 600 / 5 = 120, so knob centres fall at x 96, 216, 336, 456 and 576, all at y 432.
    const int column = vocal.getWidth() / 5;
    Knob* const largeKnobs[] = { &rangeKnob, &speedKnob, &smoothKnob, &followKnob, &targetKnob };
    for (int k = 0; k < 5; ++k)
        largeKnobs[k]->setBounds (juce::Rectangle<int> (118, 124).withCentre ({ vocal.getX() + column / 2 + k * column,
                                                                              vocal.getY() + 84 }));
    // Centred on the boundary between the first and second columns (x 156, y 513), below Range and
    // Speed.
    lowLatencyButton.setBounds (juce::Rectangle<int> (100, 22).withCentre ({ vocal.getX() + column, vocal.getY() + 165 }));
    // The sidechain status goes under the fourth column, which holds followKnob: x 396, width 120.
    layout.sidechainStatusArea = juce::Rectangle<int> (vocal.getX() + 3 * column, vocal.getY() + 152, column, 30).toFloat();

    // The small knobs in two rows across the FINE-TUNE panel, the second row indented by half a column.
    const auto fineTune = layout.fineTunePanelArea.toNearestInt();
    const int originX = fineTune.getX() + 6, originY = fineTune.getY() + 26;
    // At 940 wide, cellWidth = (256 - 12) / 3 = 81 and rowHeight = (168 - 8 - 8) / 2 = 76. Row one
    // is at y 374 from x 654; row two is at y 458 from x 694.
    const int cellWidth = juce::jmax (0, fineTune.getWidth() - 12) / 3;
    const int rowHeight = (juce::jmax (0, juce::jmax (0, fineTune.getHeight() - 22) - 8) - 8) / 2;
    Knob* const firstRow[] = { &grabKnob, &peaksKnob, &breathKnob };
    for (int k = 0; k < 3; ++k)
        firstRow[k]->setBounds (originX + k * cellWidth, originY, cellWidth, rowHeight);
    Knob* const secondRow[] = { &toneKnob, &floorKnob };
    for (int k = 0; k < 2; ++k)
        secondRow[k]->setBounds (originX + cellWidth / 2 + k * cellWidth, originY + rowHeight + 8, cellWidth, rowHeight);
}

void SorvaneEditor::timerCallback()
{
    auto& published = sorvaneProcessor.published;

    // The history display is pulled and repainted on every tick, whatever else changes.
    levelDisplay.pullHistory();
    levelDisplay.repaint();

    // Toggle states are only rewritten when the match changes. dontSendNotification keeps this
    // from firing button callbacks.
    const int match = sorvaneProcessor.findMatchingPreset();
    if (match != shown.currentPreset)
    {
        shown.currentPreset = match;
        for (int i = 0; i < (int) presetButtons.size(); ++i)
            presetButtons[(size_t) i].setToggleState (i == match, juce::dontSendNotification);
        repaintArea (layout.presetsCaptionArea);
    }

    const float progress = published.learnProgress.load();
    const float pivot = published.learnedPivotDb.load();
    const float offset = published.followOffsetDb.load();
    // Each tick moves 30% of the remaining distance. A jump from 0 to 10 dB reads 3, 5.1 and 6.57
    // over the first ticks, and is about 92% there after 7 ticks (about 175 ms).
    shown.followOffsetDb += 0.3f * (offset - shown.followOffsetDb);
    const bool music = published.musicActive.load();
    const bool tooQuiet = published.inputTooQuiet.load();

    // Small drifts add up against the last shown values until they pass a threshold.
    if (learningStatusChanged (shown, progress, pivot, tooQuiet))
    {
        shown.learnProgress = progress;
        shown.learnedPivotDb = pivot;
        shown.inputTooQuiet = tooQuiet;
        repaintArea (layout.learningStatusArea);
    }

    // The sidechain status is refreshed and repainted on every tick, unlike the learning caption.
    shown.musicActive = music;
    // A raw Follow value below 0.005 counts as off.
    shown.followOff = sorvaneProcessor.parameters.getRawParameterValue (ParamIDs::follow)->load() < 0.005f;
    repaintArea (layout.sidechainStatusArea);

    // Ride eases at 40% per tick and the three reductions at 50%. tooHot is copied as is.
    shown.rideDb += 0.4f * (published.rideDb.load() - shown.rideDb);
    shown.limiterReductionDb += 0.5f * (published.limiterReductionDb.load() - shown.limiterReductionDb);
    shown.smoothReductionDb += 0.5f * (published.smoothReductionDb.load() - shown.smoothReductionDb);
    shown.peakCatcherReductionDb += 0.5f * (published.peakCatcherReductionDb.load() - shown.peakCatcherReductionDb);
    shown.tooHot = published.tooHot.load();
    repaintArea (layout.metersPanelArea);

    // Silence gives 0.42, the same value Shown starts from. Full presence plus a full output meter
    // gives 0.42 + 0.45 + 0.18 = 1.05, which is clamped to 1.
    const float lampTarget = juce::jlimit (0.0f, 1.0f, 0.42f + 0.45f * published.voicePresence.load()
                                                           + 0.18f * published.outputMeter.load());
    shown.lampLevel += 0.3f * (lampTarget - shown.lampLevel);
    // Repaints a 70 px square centred on the lamp. At 940 wide that is (849, 21, 70, 70).
    repaint ((int) (layout.lampCentre.x - 35.0f), (int) (layout.lampCentre.y - 35.0f), 70, 70);
}

void SorvaneEditor::repaintArea (juce::Rectangle<float> area)
{
    // Rounding to whole pixels can cut off fractional edges. The 2 px margin keeps those edge
    // pixels in the repainted region.
    repaint (area.toNearestInt().expanded (2));
}

void SorvaneEditor::onPresetClick (int index)
{
    // The tick runs right away so the lit preset and the meters reflect the new parameters
    // immediately.
    sorvaneProcessor.applyPreset (index);
    timerCallback();
}

void SorvaneEditor::onRelearnClick()
{
    // The tick runs right away so the learning caption shows the reset without waiting for the
    // timer.
    sorvaneProcessor.relearn();
    timerCallback();
}
