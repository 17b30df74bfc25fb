// The window's buttons clicked with the mouse, through JUCE's own mouse handling, on a real processor.
#include "tests/support/EditorFixture.h"
#include "tests/support/GestureRecorder.h"
#include "tests/support/HeadlessWindow.h"
#include "tests/support/Vocals.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using editorfixture::findButton;

juce::Point<float> centreOf (juce::Component* component)
{
    return component->getBounds().getCentre().toFloat();
}

bool lit (SorvaneEditor& editor, const char* name)
{
    return findButton (editor, name)->getToggleState();
}

int indexOf (SorvaneProcessor& processor, const char* id)
{
    return processor.parameters.getParameter (id)->getParameterIndex();
}

bool contains (const std::vector<juce::Rectangle<int>>& areas, juce::Rectangle<int> area)
{
    return std::find (areas.begin(), areas.end(), area) != areas.end();
}

// The presets caption's area, (534, 21, 288, 14), grown by 2 on every side.
const juce::Rectangle<int> presetsCaptionRepaint { 532, 19, 292, 18 };

juce::AudioBuffer<float> singing (double seconds)
{
    juce::AudioBuffer<float> take (2, (int) (seconds * editorfixture::rate));
    take.clear();
    for (double t = 0.2; t + 2.0 < seconds; t += 2.5)
        vocals::addSungPhrase (take, editorfixture::rate, (int) (t * editorfixture::rate), 2.0, 220.0, -24.0, 7);
    return take;
}
}

// A preset button sets the eight values of its preset, each as its own gesture the host hears, lights
// in the same click and leaves Output Level, Follow and Low Latency alone. A click never toggles it.
TEST (EditorClicks, PresetButtonAppliesItsPreset)
{
    editorfixture::Window window;
    window.set (ParamIDs::target, -14.0f);
    window.set (ParamIDs::follow, 0.3f);
    auto& editor = window.open();
    headless::Window host (editor);
    auto& processor = *window.processor;
    ASSERT_TRUE (lit (editor, "Natural"));
    host.takeRepaints();

    GestureRecorder recorder (processor);
    host.click (centreOf (findButton (editor, "Tight")));

    struct Value
    {
        const char* id;
        float expected;
    };
    const Value tight[] = { { ParamIDs::range, 12.0f }, { ParamIDs::speed, 0.95f }, { ParamIDs::tone, 0.55f },
                            { ParamIDs::breath, 0.7f }, { ParamIDs::peaks, 0.6f }, { ParamIDs::smooth, 0.65f },
                            { ParamIDs::grab, 1.0f }, { ParamIDs::floor, -50.0f } };
    for (const auto& v : tight)
        EXPECT_NEAR (window.raw (v.id), v.expected, 1e-4f) << v.id;
    EXPECT_FLOAT_EQ (window.raw (ParamIDs::target), -14.0f);
    EXPECT_FLOAT_EQ (window.raw (ParamIDs::follow), 0.3f);
    EXPECT_EQ (window.raw (ParamIDs::lowLatency), 0.0f);
    EXPECT_EQ (processor.getCurrentProgram(), 2);

    // each value a gesture of its own, in the preset's order (range to floor)
    const auto events = recorder.take();
    std::vector<int> begun;
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i].kind == GestureRecorder::Kind::begin)
        {
            begun.push_back (events[i].index);
            ASSERT_LT (i + 1, events.size());
            EXPECT_EQ (events[i + 1].kind, GestureRecorder::Kind::change);
        }
    std::vector<int> expectedOrder;
    for (const auto& v : tight)
        expectedOrder.push_back (indexOf (processor, v.id));
    EXPECT_EQ (begun, expectedOrder);

    // lit at once, without waiting for the timer, and the caption asked to repaint
    EXPECT_TRUE (lit (editor, "Tight"));
    EXPECT_FALSE (lit (editor, "Natural"));
    EXPECT_EQ (editor.getShown().currentPreset, 2);
    EXPECT_TRUE (contains (host.takeRepaints(), presetsCaptionRepaint));

    // the lit button again: applied again, still lit
    window.set (ParamIDs::speed, 0.953f); // within the tolerance, still "Tight"
    host.click (centreOf (findButton (editor, "Tight")));
    EXPECT_TRUE (lit (editor, "Tight"));
    EXPECT_NEAR (window.raw (ParamIDs::speed), 0.95f, 1e-4f);

    host.click (centreOf (findButton (editor, "Bus")));
    EXPECT_TRUE (lit (editor, "Bus"));
    EXPECT_FALSE (lit (editor, "Tight"));
    EXPECT_FLOAT_EQ (window.raw (ParamIDs::floor), -40.0f);
    EXPECT_EQ (processor.getCurrentProgram(), 3);
}

// The lit button follows the parameters, whoever moves them, on the next tick.
TEST (EditorClicks, PresetButtonsFollowTheParametersOnTheNextTick)
{
    editorfixture::Window window;
    auto& editor = window.open();
    headless::Window host (editor);
    ASSERT_TRUE (lit (editor, "Natural"));

    window.set (ParamIDs::speed, 0.504f); // half a percent off: still Natural
    window.tick();
    EXPECT_TRUE (lit (editor, "Natural"));

    window.set (ParamIDs::range, 8.1f); // as host automation would
    EXPECT_TRUE (lit (editor, "Natural")) << "only the timer changes the buttons";
    host.takeRepaints();
    window.tick();
    for (const auto* name : { "Natural", "Upfront", "Tight", "Bus" })
        EXPECT_FALSE (lit (editor, name)) << name;
    EXPECT_EQ (editor.getShown().currentPreset, -1);
    EXPECT_TRUE (contains (host.takeRepaints(), presetsCaptionRepaint));

    window.tick();
    EXPECT_FALSE (contains (host.takeRepaints(), presetsCaptionRepaint)) << "repainted only on a change";

    // the host selects a program: the matching button lights at the next tick
    window.processor->setCurrentProgram (1);
    window.tick();
    EXPECT_TRUE (lit (editor, "Upfront"));
}

// Relearn forgets the learned singer level: the engine restarts learning at its next control tick,
// which the window shows from the tick after the engine published it.
TEST (EditorClicks, RelearnForgetsTheLearnedLevels)
{
    editorfixture::Window window;
    auto& editor = window.open();
    headless::Window host (editor);
    window.play (singing (12.0));
    ASSERT_TRUE (std::isfinite (editor.getShown().learnedPivotDb));
    ASSERT_GT (editor.getShown().learnProgress, 0.2f);

    host.click (centreOf (findButton (editor, "Relearn")));
    EXPECT_FALSE (findButton (editor, "Relearn")->getToggleState());
    EXPECT_TRUE (std::isfinite (editor.getShown().learnedPivotDb)) << "the click's own tick still shows the old state";

    juce::AudioBuffer<float> silence (2, 480);
    silence.clear();
    window.process (silence);
    EXPECT_TRUE (std::isnan (window.processor->published.learnedPivotDb.load()));
    EXPECT_EQ (window.processor->published.learnProgress.load(), 0.0f);

    window.tick();
    EXPECT_TRUE (std::isnan (editor.getShown().learnedPivotDb));
    EXPECT_EQ (learningStatusCaption (editor.getShown()).mainText, "WAITING FOR SINGING");
}

// Low Latency toggles its parameter as one gesture per click, and the latency the processor reports
// follows once the engine has switched; a host change moves the button without a click.
TEST (EditorClicks, LowLatencyTogglesTheParameterAndTheReportedLatency)
{
    editorfixture::Window window;
    auto& editor = window.open();
    headless::Window host (editor);
    auto& processor = *window.processor;
    auto* button = findButton (editor, "Low Latency");
    ASSERT_FALSE (button->getToggleState());
    ASSERT_EQ (processor.getLatencySamples(), 3072); // 60 + 4 ms at 48 kHz

    const auto runAudio = [&]
    {
        juce::AudioBuffer<float> audio (2, 4800); // 100 ms: fade out, switch, hold, fade in
        audio.clear();
        window.process (audio);
    };

    GestureRecorder recorder (processor);
    const int lowLatencyIndex = indexOf (processor, ParamIDs::lowLatency);
    for (const bool on : { true, false })
    {
        SCOPED_TRACE (on ? "on" : "off");
        host.click (centreOf (button));
        EXPECT_EQ (button->getToggleState(), on);
        EXPECT_EQ (window.raw (ParamIDs::lowLatency), on ? 1.0f : 0.0f);

        const auto events = recorder.take();
        ASSERT_EQ (events.size(), 3u);
        EXPECT_EQ (events[0].kind, GestureRecorder::Kind::begin);
        EXPECT_EQ (events[1].kind, GestureRecorder::Kind::change);
        EXPECT_EQ (events[1].value, on ? 1.0f : 0.0f);
        EXPECT_EQ (events[2].kind, GestureRecorder::Kind::end);
        for (const auto& e : events)
            EXPECT_EQ (e.index, lowLatencyIndex);

        runAudio();
        const int expected = on ? 48 : 3072;
        EXPECT_TRUE (messageloop::runUntil ([&] { return processor.getLatencySamples() == expected; }, 2000))
            << "latency " << processor.getLatencySamples();
    }

    window.set (ParamIDs::lowLatency, 1.0f);
    EXPECT_TRUE (button->getToggleState());
    window.set (ParamIDs::lowLatency, 0.0f);
    EXPECT_FALSE (button->getToggleState());
}
