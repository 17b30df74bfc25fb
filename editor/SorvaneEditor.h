#pragma once

#include "editor/Knob.h"
#include "editor/LevelDisplay.h"
#include "editor/SorvaneLookAndFeel.h"
#include "tovrin/VersionTag.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <limits>
#include <memory>

class SorvaneProcessor;

// The plug-in window, fixed at 940 x 590. It meets the processor only through the parameter tree,
// the published values, the history queue and the preset and Relearn calls. Its 25 ms timer is the
// one writer of what painting reads: the layout areas (set once by resized) and the shown values.
class SorvaneEditor : public juce::AudioProcessorEditor,
                      public juce::Timer
{
public:
    static constexpr int windowWidth = 940;
    static constexpr int windowHeight = 590;

    // Where painting puts what is not a child component.
    struct Layout
    {
        juce::Rectangle<float> metersPanelArea, vocalPanelArea, fineTunePanelArea, learningStatusArea,
                               sidechainStatusArea, presetsCaptionArea, presetsSeparatorArea;
        juce::Point<float> lampCentre;
    };

    // What the window shows: smoothed toward the published values, or copied from them.
    struct Shown
    {
        float lampLevel = 0.42f;
        float rideDb = 0.0f;
        float limiterReductionDb = 0.0f;
        float followOffsetDb = 0.0f;
        float smoothReductionDb = 0.0f;
        float peakCatcherReductionDb = 0.0f;
        // The learning status's three values change together, only when the caption is repainted.
        float learnProgress = 0.0f;
        float learnedPivotDb = std::numeric_limits<float>::quiet_NaN();
        bool tooHot = false;
        bool musicActive = false;
        bool inputTooQuiet = false;
        bool followOff = true;
        // -2 before the first tick: a value the preset match never gives, so that tick lights the buttons.
        int currentPreset = -2;
    };

    explicit SorvaneEditor (SorvaneProcessor& owner);
    ~SorvaneEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    const Layout& getLayout() const noexcept { return layout; }
    const Shown& getShown() const noexcept { return shown; }

private:
    void onPresetClick (int index);
    void onRelearnClick();
    void repaintArea (juce::Rectangle<float> area);

    void drawMeters (juce::Graphics& g) const;
    void drawStatus (juce::Graphics& g) const;

    SorvaneProcessor& sorvaneProcessor;
    SorvaneLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow { this, 600 };
    LevelDisplay levelDisplay;

    Knob targetKnob, rangeKnob, speedKnob, smoothKnob, followKnob;
    Knob grabKnob, peaksKnob, breathKnob, toneKnob, floorKnob;

    std::array<juce::TextButton, 4> presetButtons;
    juce::TextButton relearnButton { "Relearn" };
    juce::TextButton lowLatencyButton { "Low Latency" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> lowLatencyAttachment;

    Layout layout;
    Shown shown;

    tovrin::VersionTag versionTag;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvaneEditor)
};

// One status caption as painting lays it out: a dot, a main text and an optional smaller sub text.
struct StatusCaption
{
    juce::String mainText;
    juce::Colour mainColour;
    juce::String subText; // empty: none
    bool dotLit = false;
    juce::Colour dotColour;
};

// The learning status for what the window shows: waiting, too quiet, listening or ready.
StatusCaption learningStatusCaption (const SorvaneEditor::Shown& shown);

// The sidechain status: Follow off, band connected or no sidechain.
StatusCaption sidechainStatusCaption (const SorvaneEditor::Shown& shown);

// A meter's value text: one decimal, a "+" above 0.05, and values within 0.05 of 0 read 0.0 dB.
juce::String formatDecibels (float value);
