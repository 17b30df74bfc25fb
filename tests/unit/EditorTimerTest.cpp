// The window's 25 ms timer: what it takes from the processor, how far it smooths per tick and which
// areas it asks to repaint.
#include "tests/support/EditorFixture.h"
#include "tests/support/HeadlessWindow.h"
#include "tests/support/Vocals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

namespace
{
using editorfixture::rate;

// Repainted areas: each painted area rounded and grown by 2 on every side, the lamp's 70 x 70 square
// and the whole level display.
const juce::Rectangle<int> levelDisplayRepaint { 42, 106, 646, 220 };
const juce::Rectangle<int> metersRepaint { 700, 104, 200, 224 };
const juce::Rectangle<int> sidechainRepaint { 394, 498, 124, 34 };
const juce::Rectangle<int> lampRepaint { 849, 21, 70, 70 };
const juce::Rectangle<int> learningRepaint { 228, 558, 292, 32 };
const juce::Rectangle<int> presetsCaptionRepaint { 532, 19, 292, 18 };

std::multiset<juce::String> asSet (const std::vector<juce::Rectangle<int>>& areas)
{
    std::multiset<juce::String> set;
    for (const auto& area : areas)
        set.insert (area.toString());
    return set;
}

bool repainted (const std::vector<juce::Rectangle<int>>& areas, juce::Rectangle<int> area)
{
    return std::find (areas.begin(), areas.end(), area) != areas.end();
}

// `start` moved toward `target` by `fraction` of the remaining distance, `ticks` times.
float approached (float start, float target, float fraction, int ticks)
{
    return target + (start - target) * std::pow (1.0f - fraction, (float) ticks);
}

// A singer who punches hard consonants and ends on a loud line, with a band on the sidechain, Follow and
// Smooth up and Output Level at its top: every stage has something to report.
void driveEveryStage (editorfixture::Window& window)
{
    window.set (ParamIDs::target, -10.0f);
    window.set (ParamIDs::follow, 0.8f);
    window.set (ParamIDs::smooth, 1.0f);
    juce::AudioBuffer<float> vocal (2, (int) (8.3 * rate)), band (2, vocal.getNumSamples());
    vocal.clear();
    band.clear();
    for (int phrase = 0; phrase < 3; ++phrase)
    {
        vocals::addSungPhrase (vocal, rate, (int) ((0.5 + 2.8 * phrase) * rate), 2.6, 220.0, phrase == 2 ? -12.0 : -22.0, 3 + phrase);
        for (double t = 0.55 + 2.8 * phrase; t < 3.0 + 2.8 * phrase; t += 0.3)
            vocals::addNoise (vocal, rate, (int) (t * rate), 0.006, 0.0, 0.0, 0.0, (juce::int64) (t * 100));
    }
    vocals::addNoise (band, rate, 0, 4.0, -34.0, 2000.0, 0.0, 8);
    vocals::addNoise (band, rate, (int) (4.0 * rate), 4.3, -24.0, 2000.0, 0.0, 9);
    window.process (vocal, &band);
}
}

TEST (EditorTimer, RunsEvery25Milliseconds)
{
    editorfixture::Window window;
    auto& editor = window.open();
    EXPECT_TRUE (editor.isTimerRunning());
    EXPECT_EQ (editor.getTimerInterval(), 25);
    EXPECT_EQ (editor.getShown().currentPreset, 0) << "the constructor's own tick already matched the preset";
}

// After real audio the published values stand still; each tick moves the meters half the remaining way
// (the ride 40 %), the band offset and the lamp 30 %, counting the constructor's tick as the first.
TEST (EditorTimer, SmoothsTowardWhatTheEnginePublished)
{
    editorfixture::Window window;
    driveEveryStage (window);
    const auto& published = window.processor->published;
    const float ride = published.rideDb, limiter = published.limiterReductionDb, smooth = published.smoothReductionDb;
    const float peaks = published.peakCatcherReductionDb, offset = published.followOffsetDb;
    const float lampTarget = juce::jlimit (0.0f, 1.0f, 0.42f + 0.45f * published.voicePresence + 0.18f * published.outputMeter);
    ASSERT_GT (std::abs (ride), 1.0f);
    ASSERT_LT (limiter, -0.05f);
    ASSERT_LT (smooth, -0.1f);
    ASSERT_LT (peaks, -0.1f);
    ASSERT_GT (std::abs (offset), 0.5f);
    ASSERT_GT (lampTarget, 0.6f);
    ASSERT_TRUE (published.musicActive.load());

    auto& editor = window.open();
    for (int ticks = 1; ticks <= 6; ++ticks)
    {
        SCOPED_TRACE (ticks);
        const auto& shown = editor.getShown();
        EXPECT_NEAR (shown.rideDb, approached (0.0f, ride, 0.4f, ticks), 1e-4f);
        EXPECT_NEAR (shown.limiterReductionDb, approached (0.0f, limiter, 0.5f, ticks), 1e-4f);
        EXPECT_NEAR (shown.smoothReductionDb, approached (0.0f, smooth, 0.5f, ticks), 1e-4f);
        EXPECT_NEAR (shown.peakCatcherReductionDb, approached (0.0f, peaks, 0.5f, ticks), 1e-4f);
        EXPECT_NEAR (shown.followOffsetDb, approached (0.0f, offset, 0.3f, ticks), 1e-4f);
        EXPECT_NEAR (shown.lampLevel, approached (0.42f, lampTarget, 0.3f, ticks), 1e-5f);
        EXPECT_TRUE (shown.musicActive);
        EXPECT_EQ (shown.tooHot, published.tooHot.load());
        window.tick();
    }
}

// Known figures stored as the engine would: full presence and output aim the lamp at 1.05, held at 1;
// silence leaves it at 0.42. Flags are copied at once.
TEST (EditorTimer, LampAndFlagsFromKnownFigures)
{
    editorfixture::Window window;
    auto& editor = window.open();
    auto& published = window.processor->published;
    window.tick (5);
    EXPECT_FLOAT_EQ (editor.getShown().lampLevel, 0.42f) << "a silent processor";

    published.voicePresence = 1.0f;
    published.outputMeter = 1.0f;
    published.tooHot = true;
    published.musicActive = true;
    for (int ticks = 1; ticks <= 4; ++ticks)
    {
        window.tick();
        EXPECT_NEAR (editor.getShown().lampLevel, approached (0.42f, 1.0f, 0.3f, ticks), 1e-5f) << ticks;
        EXPECT_TRUE (editor.getShown().tooHot);
        EXPECT_TRUE (editor.getShown().musicActive);
    }
    EXPECT_NEAR (editor.getShown().lampLevel, 0.42f + 0.58f * (1.0f - 0.7f * 0.7f * 0.7f * 0.7f), 1e-5f);

    published.tooHot = false;
    window.tick();
    EXPECT_FALSE (editor.getShown().tooHot);
}

// A steady tick repaints the level display, the meters, the sidechain status and the lamp, and nothing
// else; the learning status and the presets caption only when what they show changes.
TEST (EditorTimer, RepaintsOnlyWhatCanHaveChanged)
{
    editorfixture::Window window;
    auto& editor = window.open();
    headless::Window host (editor);
    host.takeRepaints();

    window.tick();
    EXPECT_EQ (asSet (host.takeRepaints()), asSet ({ levelDisplayRepaint, sidechainRepaint, metersRepaint, lampRepaint }));

    auto& published = window.processor->published;
    struct Step
    {
        const char* what;
        std::function<void()> change;
        bool repaintsLearning;
    };
    const Step steps[] = {
        { "a singer level is learned", [&] { published.learnedPivotDb = -23.46f; }, true },
        { "progress 0.003", [&] { published.learnProgress = 0.003f; }, false },
        { "progress 0.006", [&] { published.learnProgress = 0.006f; }, true },
        { "progress 0.009", [&] { published.learnProgress = 0.009f; }, false },
        { "progress 0.012", [&] { published.learnProgress = 0.012f; }, true },
        { "level moves 0.04 dB", [&] { published.learnedPivotDb = -23.50f; }, false },
        { "level moves 0.06 dB from the shown one", [&] { published.learnedPivotDb = -23.52f; }, true },
        { "input too quiet", [&] { published.inputTooQuiet = true; }, true },
        { "nothing changes", [] {}, false },
        { "progress 0.998", [&] { published.learnProgress = 0.998f; }, true },
        { "progress reaches 1", [&] { published.learnProgress = 1.0f; }, true },
        { "the level is forgotten", [&] { published.learnedPivotDb = std::numeric_limits<float>::quiet_NaN(); }, true },
        { "still forgotten", [] {}, false },
    };
    for (const auto& step : steps)
    {
        step.change();
        window.tick();
        const auto areas = host.takeRepaints();
        EXPECT_EQ (repainted (areas, learningRepaint), step.repaintsLearning) << step.what;
        EXPECT_TRUE (repainted (areas, levelDisplayRepaint) && repainted (areas, metersRepaint)
                     && repainted (areas, sidechainRepaint) && repainted (areas, lampRepaint)) << step.what;
        EXPECT_FALSE (repainted (areas, presetsCaptionRepaint)) << step.what;
    }

    // the shown copies change only together with a repaint
    EXPECT_TRUE (std::isnan (editor.getShown().learnedPivotDb));
    EXPECT_FLOAT_EQ (editor.getShown().learnProgress, 1.0f);
    EXPECT_TRUE (editor.getShown().inputTooQuiet);
}

// The status captions through the whole story: waiting, listening, ready; too quiet; Follow off, no
// sidechain, band connected.
TEST (EditorTimer, StatusCaptionsFollowTheEngine)
{
    editorfixture::Window window;
    auto& editor = window.open();
    const auto learning = [&] { return learningStatusCaption (editor.getShown()); };
    const auto sidechain = [&] { return sidechainStatusCaption (editor.getShown()); };
    EXPECT_EQ (learning().mainText, "WAITING FOR SINGING");
    EXPECT_EQ (sidechain().mainText, "FOLLOW OFF");

    // ten seconds of singing: listening, with the average so far
    juce::AudioBuffer<float> take (2, (int) (10.0 * rate));
    take.clear();
    for (double t = 0.2; t + 2.0 < 10.0; t += 2.4)
        vocals::addSungPhrase (take, rate, (int) (t * rate), 2.0, 220.0, -24.0, 7);
    window.play (take);
    const auto listening = learning();
    const int percent = (int) std::floor (100.0f * window.processor->published.learnProgress.load());
    EXPECT_GT (percent, 5);
    EXPECT_LT (percent, 40);
    EXPECT_EQ (listening.mainText, "LISTENING " + juce::String (percent) + "%");
    EXPECT_TRUE (listening.subText.startsWith ("singer avg -"));
    EXPECT_TRUE (listening.subText.endsWith (" dB"));
    EXPECT_TRUE (listening.dotLit);

    // thirty more: ready
    for (int i = 0; i < 3; ++i)
        window.play (take);
    EXPECT_EQ (learning().mainText, "READY");

    // Follow up without a band: no sidechain; with a band: connected, and its offset
    window.set (ParamIDs::follow, 0.005f);
    window.tick();
    EXPECT_EQ (sidechain().mainText, "NO SIDECHAIN");
    EXPECT_EQ (sidechain().subText, "see the Follow tip");
    window.set (ParamIDs::follow, 0.004f);
    window.tick();
    EXPECT_EQ (sidechain().mainText, "FOLLOW OFF");

    window.set (ParamIDs::follow, 0.8f);
    juce::AudioBuffer<float> band (2, take.getNumSamples());
    band.clear();
    vocals::addNoise (band, rate, 0, 10.0, -24.0, 2000.0, 0.0, 8);
    window.play (take, &band);
    EXPECT_EQ (sidechain().mainText, "BAND CONNECTED");
    EXPECT_TRUE (sidechain().subText.startsWith ("level "));
    EXPECT_TRUE (sidechain().dotLit);
}

// A singer far under Floor: before anything is learned, the window asks for more gain on the track.
TEST (EditorTimer, InputTooQuietBeforeAnythingIsLearned)
{
    editorfixture::Window window;
    auto& editor = window.open();
    juce::AudioBuffer<float> take (2, (int) (7.0 * rate));
    take.clear();
    vocals::addSungPhrase (take, rate, 0, 7.0, 220.0, -62.0, 7);
    window.play (take);
    const auto status = learningStatusCaption (editor.getShown());
    EXPECT_EQ (status.mainText, "INPUT TOO QUIET");
    EXPECT_EQ (status.subText, "all under Floor: add gain on the track");
    EXPECT_TRUE (status.dotLit);
}
