// Where everything of the window lies, and what each control is bound to, at its fixed size.
#include "editor/Palette.h"
#include "tests/support/EditorFixture.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using editorfixture::findButton;
using editorfixture::findChild;
using editorfixture::findKnob;

// Returns a float rectangle, or (-1, -1, 0, 0) when the component was not found, so a missing
// child fails the comparison below with that rectangle in the message instead of dereferencing
// null.
juce::Rectangle<float> boundsOf (juce::Component* component)
{
    return component != nullptr ? component->getBounds().toFloat() : juce::Rectangle<float> (-1, -1, 0, 0);
}
}

// Every child's bounds and every painted area, worked out by hand from the window's 940 x 590.
TEST (EditorLayout, ChildrenAndAreasAtTheFixedSize)
{
    editorfixture::Window window;
    auto& editor = window.open();
    // Every expected rectangle below is worked out from 940 x 590, so a different size stops the
    // test here rather than producing a wall of unrelated mismatches.
    ASSERT_EQ (editor.getWidth(), 940);
    ASSERT_EQ (editor.getHeight(), 590);
    EXPECT_FALSE (editor.isResizable());

    // The layout holds the painted areas that are not child components; they are compared as
    // rectangles alongside the children's bounds.
    const auto& layout = editor.getLayout();
    // The lamp centre is a point, stored as a zero-size rectangle at that point so it fits the
    // same name-to-rectangle map.
    const std::map<juce::String, juce::Rectangle<float>> actual {
        { "version tag", boundsOf (findChild<tovrin::VersionTag> (editor)) },
        { "Relearn", boundsOf (findButton (editor, "Relearn")) },
        { "learning status", layout.learningStatusArea },
        { "lamp centre", { layout.lampCentre.x, layout.lampCentre.y, 0, 0 } },
        { "presets caption", layout.presetsCaptionArea },
        { "presets separator", layout.presetsSeparatorArea },
        { "Natural", boundsOf (findButton (editor, "Natural")) },
        { "Upfront", boundsOf (findButton (editor, "Upfront")) },
        { "Tight", boundsOf (findButton (editor, "Tight")) },
        { "Bus", boundsOf (findButton (editor, "Bus")) },
        { "level display", boundsOf (findChild<LevelDisplay> (editor)) },
        { "meters panel", layout.metersPanelArea },
        { "vocal panel", layout.vocalPanelArea },
        { "fine-tune panel", layout.fineTunePanelArea },
        { "Range", boundsOf (findKnob (editor, "Range")) },
        { "Speed", boundsOf (findKnob (editor, "Speed")) },
        { "Smooth", boundsOf (findKnob (editor, "Smooth")) },
        { "Follow", boundsOf (findKnob (editor, "Follow")) },
        { "Output Level", boundsOf (findKnob (editor, "Output Level")) },
        { "Low Latency", boundsOf (findButton (editor, "Low Latency")) },
        { "sidechain status", layout.sidechainStatusArea },
        { "Peaks", boundsOf (findKnob (editor, "Peaks")) },
        { "Limit", boundsOf (findKnob (editor, "Limit")) },
        { "Breath", boundsOf (findKnob (editor, "Breath")) },
        { "Tone", boundsOf (findKnob (editor, "Tone")) },
        { "Floor", boundsOf (findKnob (editor, "Floor")) },
    };

    // Worked example for the VOCAL knobs: the panel starts at x 36, each 118-wide knob sits
    // centred in a 120 column, so Range is at 36 + 1 = 37 and Speed at 36 + 120 + 1 = 157; 370 +
    // 124 / 2 gives the centre y 432. In FINE-TUNE the second row starts at 374 + 76 + 8 = 458 and
    // at x 654 + 81 / 2 = 694.5, truncated to 694. The preset buttons step by 66 + 8 = 74.
    const std::map<juce::String, juce::Rectangle<float>> expected {
        { "version tag", { 604, 568, 300, 14 } },
        { "Relearn", { 530, 564, 66, 20 } },
        { "learning status", { 230, 560, 288, 28 } },
        { "lamp centre", { 884, 56, 0, 0 } },
        { "presets caption", { 534, 21, 288, 14 } },
        { "presets separator", { 534, 37, 288, 1 } },
        { "Natural", { 534, 46, 66, 20 } },
        { "Upfront", { 608, 46, 66, 20 } },
        { "Tight", { 682, 46, 66, 20 } },
        { "Bus", { 756, 46, 66, 20 } },
        { "level display", { 42, 106, 646, 220 } },
        { "meters panel", { 702, 106, 196, 220 } },
        { "vocal panel", { 36, 348, 600, 190 } },
        { "fine-tune panel", { 648, 348, 256, 190 } },
        // five columns of 120 across the VOCAL panel, knobs 118 x 124 centred at y 432
        { "Range", { 37, 370, 118, 124 } },
        { "Speed", { 157, 370, 118, 124 } },
        { "Smooth", { 277, 370, 118, 124 } },
        { "Follow", { 397, 370, 118, 124 } },
        { "Output Level", { 517, 370, 118, 124 } },
        { "Low Latency", { 106, 502, 100, 22 } },
        { "sidechain status", { 396, 500, 120, 30 } },
        // FINE-TUNE: cells 81 x 76 from (654, 374), the second row 8 lower and half a cell in
        { "Peaks", { 654, 374, 81, 76 } },
        { "Limit", { 735, 374, 81, 76 } },
        { "Breath", { 816, 374, 81, 76 } },
        { "Tone", { 694, 458, 81, 76 } },
        { "Floor", { 775, 458, 81, 76 } },
    };

    // Both maps hold 26 names; a duplicated name in either collapses to one key and changes its
    // size. A name in expected but absent from actual makes at() throw, which gtest reports as a
    // failure.
    ASSERT_EQ (actual.size(), expected.size());
    for (const auto& [what, rectangle] : expected)
        EXPECT_EQ (actual.at (what), rectangle) << what << ": got " << actual.at (what).toString();
}

// Each knob: its parameter (turning it moves exactly that one), its size and its colour.
TEST (EditorLayout, KnobsAreBoundToTheirParameters)
{
    // One row per knob: the label shown on it, the parameter ID it must drive, and whether it is
    // the 118-wide VOCAL size or the 81-wide FINE-TUNE size.
    struct Case
    {
        const char* label;
        const char* parameter;
        bool large;
        juce::Colour colour;
    };
    // Peaks drives grab and Limit drives peaks, so the binding checked is this table, not any
    // match between label and ID.
    const Case cases[] = {
        { "Output Level", ParamIDs::target, true, palette::accent },
        { "Range", ParamIDs::range, true, palette::accent },
        { "Speed", ParamIDs::speed, true, palette::accent },
        { "Smooth", ParamIDs::smooth, true, palette::lilac },
        { "Follow", ParamIDs::follow, true, palette::sage },
        { "Peaks", ParamIDs::grab, false, palette::coral },   // the peak catcher
        { "Limit", ParamIDs::peaks, false, palette::rose },   // the output limiter
        { "Breath", ParamIDs::breath, false, palette::sky },
        { "Tone", ParamIDs::tone, false, palette::amber },
        { "Floor", ParamIDs::floor, false, palette::accent },
    };
    // All ten parameters that knobs drive; each turn is checked against every one of them, so a
    // knob bound to the wrong parameter or moving two fails.
    const char* const allParameters[] = { ParamIDs::target, ParamIDs::range, ParamIDs::speed, ParamIDs::tone, ParamIDs::breath,
                                          ParamIDs::peaks, ParamIDs::floor, ParamIDs::follow, ParamIDs::smooth, ParamIDs::grab };

    editorfixture::Window window;
    auto& editor = window.open();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto* knob = findKnob (editor, c.label);
        ASSERT_NE (knob, nullptr);
        EXPECT_EQ (knob->getWidth(), c.large ? 118 : 81);
        // The accent colour is kept as an int in the slider's properties; casting through int to
        // uint32 recovers the ARGB bit pattern, whose top byte 0xff would not fit a positive int.
        EXPECT_EQ ((juce::uint32) (int) knob->slider.getProperties()["accent"], c.colour.getARGB());

        // Read afresh for each knob, because the earlier cases have already moved their own
        // parameters.
        std::map<juce::String, float> before;
        for (const auto* id : allParameters)
            before[id] = window.raw (id);

        // Moves the slider to 73% of its own range with a synchronous notification, so the
        // attached parameter is written before the checks read it.
        knob->slider.setValue (knob->slider.getMinimum() + 0.73 * (knob->slider.getMaximum() - knob->slider.getMinimum()),
                               juce::sendNotificationSync);
        for (const auto* id : allParameters)
            if (juce::String (id) == c.parameter)
                EXPECT_NE (window.raw (id), before[id]);
            else
                EXPECT_EQ (window.raw (id), before[id]) << "moved " << id;
    }
}

// The tip of each control speaks of that control (the "Peaks" and "Limit" pair crosses over the
// identifiers); the preset tips are the preset's description and the common sentence.
TEST (EditorLayout, TooltipsBelongToTheirControls)
{
    editorfixture::Window window;
    auto& editor = window.open();

    // Only the opening words of each tip are pinned, via startsWith, so the rest of the wording
    // can change without breaking the test.
    const std::pair<const char*, const char*> knobTips[] = {
        { "Output Level", "How loud the vocal comes out of Sorvane." },
        { "Range", "How much Sorvane may lift quiet lines" },
        { "Speed", "Low: evens out whole lines (most natural)." },
        { "Follow", "Optional, off by default:" },
        { "Tone", "Soft singing sounds thinner" },
        { "Breath", "Keeps breaths, \"s\" sounds and noise between words" },
        { "Limit", "A safety limiter after the rider:" },
        { "Smooth", "Smooths the vocal inside the notes" },
        { "Peaks", "Catches the peaks of the singing the moment they happen" },
        { "Floor", "Anything quieter than this is never lifted" },
    };
    for (const auto& [label, start] : knobTips)
    {
        auto* knob = findKnob (editor, label);
        ASSERT_NE (knob, nullptr) << label;
        EXPECT_TRUE (knob->slider.getTooltip().startsWith (start)) << label << ": " << knob->slider.getTooltip();
    }

    // Starts with a space and is appended verbatim to each description below, so the whole preset
    // tooltip is matched exactly.
    const juce::String suffix = " Sets Range, Speed, Smooth and the fine-tune controls (Floor too); never Output Level or Follow.";
    const std::pair<const char*, const char*> presetTips[] = {
        { "Natural", "Natural: evens out whole lines; single words keep most of their natural shape." },
        { "Upfront", "Upfront: evens out lines and words for a steady, present vocal." },
        { "Tight", "Tight: evens out nearly every word, for a dense, controlled vocal." },
        { "Bus", "Bus: for a group of voices (backing vocals, a vocal bus): gentle glue that keeps sections in place "
                 "and leaves each line's shape, with nothing dipped between notes." },
    };
    for (const auto& [name, description] : presetTips)
    {
        auto* button = findButton (editor, name);
        ASSERT_NE (button, nullptr) << name;
        EXPECT_EQ (button->getTooltip(), juce::String (description) + suffix);
        // Preset buttons never toggle on click; their lit state is set by the editor, as
        // EditorClickTest checks.
        EXPECT_FALSE (button->getClickingTogglesState());
        // Only whether the property is present, and the numeric value of labelSize, are checked
        // here; how they are drawn is not.
        EXPECT_TRUE (button->getProperties().contains ("noLamp"));
        EXPECT_EQ ((double) button->getProperties()["labelSize"], 7.5);
    }

    auto* relearn = findButton (editor, "Relearn");
    ASSERT_NE (relearn, nullptr);
    EXPECT_TRUE (relearn->getTooltip().startsWith ("Sorvane learns the singer's average level"));
    EXPECT_TRUE (relearn->getProperties().contains ("noLamp"));
    // Relearn carries noLamp like the presets but no labelSize of its own.
    EXPECT_FALSE (relearn->getProperties().contains ("labelSize"));

    auto* lowLatency = findButton (editor, "Low Latency");
    ASSERT_NE (lowLatency, nullptr);
    EXPECT_TRUE (lowLatency->getTooltip().startsWith ("For recording: turns Sorvane's delay down from 64 ms to about 1 ms"));
    // Unlike the preset buttons, a click flips Low Latency's state, which then writes its
    // parameter as a single gesture.
    EXPECT_TRUE (lowLatency->getClickingTogglesState());
    EXPECT_FALSE (lowLatency->getProperties().contains ("noLamp"));
    EXPECT_EQ ((double) lowLatency->getProperties()["labelSize"], 7.0);

    // One tooltip window, a hidden child of the editor until a tip shows.
    auto* tips = findChild<juce::TooltipWindow> (editor);
    // Found as a child of the editor rather than as a separate desktop window; it stays invisible
    // until a tip is shown.
    ASSERT_NE (tips, nullptr);
    EXPECT_FALSE (tips->isVisible());
}
