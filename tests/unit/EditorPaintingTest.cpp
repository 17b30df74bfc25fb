// What the window paints under its children: meter texts and bars, the status captions, the lamp, the
// too-hot tint and the presets caption, checked on the rendered window at hand-worked positions.
#include "editor/Palette.h"
#include "tests/support/EditorFixture.h"
#include "tests/support/ImageCheck.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using imagecheck::expectPixel;

constexpr float notLearned = std::numeric_limits<float>::quiet_NaN();

juce::Image snapshot (SorvaneEditor& editor)
{
    return editor.createComponentSnapshot (editor.getLocalBounds(), true);
}

// Ticks until the shown values have reached the published ones.
void settle (editorfixture::Window& window)
{
    window.tick (80);
}

SorvaneEditor::Shown shownWith (float progress, float pivot, bool tooQuiet)
{
    SorvaneEditor::Shown shown;
    shown.learnProgress = progress;
    shown.learnedPivotDb = pivot;
    shown.inputTooQuiet = tooQuiet;
    return shown;
}

SorvaneEditor::Shown sidechainWith (bool followOff, bool music, float offset)
{
    SorvaneEditor::Shown shown;
    shown.followOff = followOff;
    shown.musicActive = music;
    shown.followOffsetDb = offset;
    return shown;
}
}

TEST (EditorPainting, DecibelTexts)
{
    const std::pair<float, const char*> cases[] = {
        { -0.049f, "0.0 dB" }, { 0.04f, "0.0 dB" }, { -0.04f, "0.0 dB" }, { 0.0f, "0.0 dB" },
        { 0.06f, "+0.1 dB" }, { 2.5f, "+2.5 dB" }, { -3.04f, "-3.0 dB" }, { -12.34f, "-12.3 dB" },
        { -60.0f, "-60.0 dB" }, { 12.0f, "+12.0 dB" },
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ (formatDecibels (value), text) << value;
}

TEST (EditorPainting, LearningCaptions)
{
    struct Case
    {
        SorvaneEditor::Shown shown;
        const char* main;
        juce::Colour mainColour;
        const char* sub;
        bool lit;
        juce::Colour dot;
    };
    const Case cases[] = {
        { shownWith (0.4f, notLearned, true), "INPUT TOO QUIET", palette::amber, "all under Floor: add gain on the track", true, palette::amber },
        { shownWith (0.0f, std::numeric_limits<float>::infinity(), true), "INPUT TOO QUIET", palette::amber,
          "all under Floor: add gain on the track", true, palette::amber },
        { shownWith (0.0f, notLearned, false), "WAITING FOR SINGING", palette::dim, "", false, {} },
        { shownWith (0.999f, -23.46f, false), "LISTENING 99%", palette::text, "singer avg -23.5 dB", true, palette::amber },
        { shownWith (0.999f, -23.46f, true), "LISTENING 99%", palette::text, "singer avg -23.5 dB", true, palette::amber },
        { shownWith (0.0f, -0.04f, false), "LISTENING 0%", palette::text, "singer avg -0.0 dB", true, palette::amber },
        { shownWith (1.0f, -19.0f, false), "READY", palette::text, "singer avg -19.0 dB", true, palette::accent },
    };
    for (const auto& c : cases)
    {
        const auto status = learningStatusCaption (c.shown);
        SCOPED_TRACE (c.main);
        EXPECT_EQ (status.mainText, c.main);
        EXPECT_EQ (status.mainColour, c.mainColour);
        EXPECT_EQ (status.subText, c.sub);
        EXPECT_EQ (status.dotLit, c.lit);
        if (c.lit)
        {
            EXPECT_EQ (status.dotColour, c.dot);
        }
    }
}

TEST (EditorPainting, SidechainCaptions)
{
    struct Case
    {
        SorvaneEditor::Shown shown;
        const char* main;
        juce::Colour mainColour;
        const char* sub;
        bool lit;
    };
    const Case cases[] = {
        { sidechainWith (true, true, 3.0f), "FOLLOW OFF", palette::dim, "", false },
        { sidechainWith (false, true, 1.23f), "BAND CONNECTED", palette::text, "level +1.2 dB", true },
        { sidechainWith (false, true, -0.02f), "BAND CONNECTED", palette::text, "level -0.0 dB", true },
        { sidechainWith (false, true, 0.04f), "BAND CONNECTED", palette::text, "level 0.0 dB", true },
        { sidechainWith (false, false, 2.0f), "NO SIDECHAIN", palette::dim, "see the Follow tip", false },
    };
    for (const auto& c : cases)
    {
        const auto status = sidechainStatusCaption (c.shown);
        SCOPED_TRACE (juce::String (c.main) + " " + c.sub);
        EXPECT_EQ (status.mainText, c.main);
        EXPECT_EQ (status.mainColour, c.mainColour);
        EXPECT_EQ (status.subText, c.sub);
        EXPECT_EQ (status.dotLit, c.lit);
        if (c.lit)
        {
            EXPECT_EQ (status.dotColour, palette::sage);
        }
    }
}

// The RIDE column's track runs from y 140 to 310 around x 822, 0 dB at 225: +3 dB is an accent bar up
// to 203.75, -3 dB a lavender one down to 246.25. A PEAKS reduction beyond the scale fills its track.
TEST (EditorPainting, MeterBars)
{
    editorfixture::Window window;
    auto& editor = window.open();
    auto& published = window.processor->published;

    published.rideDb = 3.0f;
    published.peakCatcherReductionDb = -20.0f;
    settle (window);
    auto image = snapshot (editor);
    expectPixel (image, 822, 205, palette::accent);
    expectPixel (image, 822, 221, palette::accent);
    EXPECT_GT (imagecheck::channelDistance (image.getPixelAt (822, 202), palette::accent), 60) << "the bar stops at +3 dB";
    expectPixel (image, 822, 228, image.getPixelAt (822, 240), 5); // nothing below the 0 dB line: bare track
    expectPixel (image, 734, 142, palette::coral); // PEAKS, hanging from the top
    expectPixel (image, 734, 308, palette::coral); // down to the bottom
    imagecheck::writePng (image, imagecheck::outputFolder().getChildFile ("editor-meters-ride-up.png"));

    published.rideDb = -3.0f;
    published.peakCatcherReductionDb = 0.0f;
    settle (window);
    image = snapshot (editor);
    expectPixel (image, 822, 227, palette::lavender);
    expectPixel (image, 822, 245, palette::lavender);
    EXPECT_GT (imagecheck::channelDistance (image.getPixelAt (822, 248), palette::lavender), 60) << "the bar stops at -3 dB";
    // 0 dB: a line 1.5 px high just under the track's top edge
    expectPixel (image, 734, 140.5f, palette::coral, 40);
    EXPECT_GT (imagecheck::channelDistance (image.getPixelAt (734, 144), palette::coral), 60);
}

// The lamp's dot is accent at 0.35 + 0.65 x its level: fully opaque at level 1.
TEST (EditorPainting, LampBrightness)
{
    editorfixture::Window window;
    auto& editor = window.open();
    const auto quiet = snapshot (editor).getPixelAt (884, 56);
    EXPECT_GT (imagecheck::channelDistance (quiet, palette::accent), 20) << "0.42: the dot lets the background through";

    window.processor->published.voicePresence = 1.0f;
    window.processor->published.outputMeter = 1.0f;
    settle (window);
    ASSERT_NEAR (editor.getShown().lampLevel, 1.0f, 1e-4f);
    expectPixel (snapshot (editor), 884, 56, palette::accent, 2);
}

// TOO HOT tints the meters panel with coral at alpha 0x1f over the card; away from the meters the
// picture is otherwise the same.
TEST (EditorPainting, TooHotTint)
{
    editorfixture::Window window;
    auto& editor = window.open();
    const auto normal = snapshot (editor);
    window.processor->published.tooHot = true;
    window.tick();
    const auto hot = snapshot (editor);
    for (const auto point : { juce::Point<int> (708, 320), juce::Point<int> (890, 112), juce::Point<int> (760, 321) })
        expectPixel (hot, (float) point.x, (float) point.y,
                     imagecheck::over (normal.getPixelAt (point.x, point.y), palette::coral.withAlpha ((juce::uint8) 0x1f)), 2);
    expectPixel (hot, 640, 200, normal.getPixelAt (640, 200), 0); // the level display is not tinted
}

// The presets caption is centred on x 678 whether it reads PRESETS or PRESETS  (CUSTOM); the learning
// status ends at its area's right edge, x 518.
TEST (EditorPainting, CaptionsAreAligned)
{
    editorfixture::Window window;
    auto& editor = window.open();

    auto image = snapshot (editor);
    const auto presets = imagecheck::inkBounds (image, image.getPixelAt (560, 24), 50, { 534, 18, 288, 16 });
    EXPECT_NEAR ((float) presets.getCentreX(), 678.0f, 1.5f) << presets.toString();

    window.set (ParamIDs::range, 9.0f);
    window.tick();
    image = snapshot (editor);
    const auto custom = imagecheck::inkBounds (image, image.getPixelAt (540, 24), 50, { 534, 18, 288, 16 });
    EXPECT_GT (custom.getWidth(), presets.getWidth() + 30) << "(CUSTOM) follows";
    EXPECT_NEAR ((float) custom.getCentreX(), 678.0f, 1.5f) << custom.toString();

    const auto waiting = imagecheck::inkBounds (image, image.getPixelAt (240, 565), 50, { 230, 565, 300, 14 });
    EXPECT_NEAR ((float) waiting.getRight(), 518.0f, 1.5f) << waiting.toString();
}
