// The whole window as a user sees it in a few typical moments, rendered in-process and compared with
// the stored references (tests/data/reference/editor-*.png; SORVANE_REGENERATE_REFERENCES=1 rewrites
// them). Each state comes from real audio through the processor, then the window's own ticks.
#include "tests/support/EditorFixture.h"
#include "tests/support/ImageCheck.h"
#include "tests/support/Vocals.h"

#include <gtest/gtest.h>

namespace
{
using editorfixture::rate;

// Sung phrases of 2.5 s with 0.5 s gaps from 0.5 s, alternating between two levels; the take ends
// `intoLast` seconds into its last phrase, so the window opens while the singer sings.
juce::AudioBuffer<float> song (int phrases, double firstDb, double secondDb, double intoLast = 1.6)
{
    const double seconds = 0.5 + 3.0 * (phrases - 1) + intoLast;
    juce::AudioBuffer<float> take (2, (int) (seconds * rate));
    take.clear();
    for (int i = 0; i < phrases; ++i)
    {
        const double f0 = i % 3 == 0 ? 196.0 : (i % 3 == 1 ? 247.0 : 294.0);
        vocals::addSungPhrase (take, rate, (int) ((0.5 + 3.0 * i) * rate), 2.5, f0, i % 2 == 0 ? firstDb : secondDb, 11 + i);
    }
    return take;
}

// A band: low-passed noise swelling by 8 dB halfway through.
juce::AudioBuffer<float> band (int samples, double levelDb)
{
    juce::AudioBuffer<float> music (2, samples);
    music.clear();
    vocals::addNoise (music, rate, 0, (double) samples / rate / 2.0, levelDb, 2000.0, 0.0, 5);
    vocals::addNoise (music, rate, samples / 2, (double) samples / rate / 2.0, levelDb + 8.0, 2000.0, 0.0, 6);
    return music;
}

juce::Image snapshot (SorvaneEditor& editor)
{
    return editor.createComponentSnapshot (editor.getLocalBounds(), true);
}

void expectLooksLike (SorvaneEditor& editor, const char* name)
{
    const auto picture = snapshot (editor);
    ASSERT_EQ (picture.getWidth(), 940);
    ASSERT_EQ (picture.getHeight(), 590);
    const auto result = imagecheck::compareWithReference (picture, name, 4);
    EXPECT_TRUE (result.matches) << result.message;
}
}

// Just opened on a fresh instance: "Natural" lit, waiting for singing, no sidechain, empty graphs.
TEST (EditorPictures, Fresh)
{
    editorfixture::Window window;
    auto& editor = window.open();
    expectLooksLike (editor, "editor-fresh");
}

// Eleven seconds into the first take: listening, with the singer's average so far.
TEST (EditorPictures, Learning)
{
    editorfixture::Window window;
    auto& editor = window.open();
    window.play (song (4, -26.0, -22.0));
    ASSERT_TRUE (editor.getShown().learnProgress > 0.0f && editor.getShown().learnProgress < 1.0f);
    expectLooksLike (editor, "editor-learning");
}

// Forty seconds of lines 14 dB apart: learned, and the rider lifts the quiet line being sung.
TEST (EditorPictures, SingingWithARide)
{
    editorfixture::Window window;
    auto& editor = window.open();
    window.play (song (15, -34.0, -20.0));
    ASSERT_GE (editor.getShown().learnProgress, 1.0f);
    ASSERT_GT (editor.getShown().rideDb, 1.0f);
    expectLooksLike (editor, "editor-singing");
}

// The band on the sidechain with Follow up: band connected, its level in the graph.
TEST (EditorPictures, BandConnected)
{
    editorfixture::Window window;
    window.set (ParamIDs::follow, 0.6f);
    const auto vocal = song (5, -24.0, -20.0);
    const auto music = band (vocal.getNumSamples(), -36.0);
    auto& editor = window.open();
    window.play (vocal, &music);
    ASSERT_TRUE (editor.getShown().musicActive);
    expectLooksLike (editor, "editor-band");
}

// Output Level at its top with a singer who punches hard consonants: the limiter works hard and
// says TOO HOT.
TEST (EditorPictures, TooHot)
{
    editorfixture::Window window;
    window.set (ParamIDs::target, -10.0f);
    auto take = song (4, -20.0, -18.0);
    for (int phrase = 0; phrase < 4; ++phrase)
        for (double t = 0.55 + 3.0 * phrase; t < 2.9 + 3.0 * phrase; t += 0.3)
            vocals::addNoise (take, rate, (int) (t * rate), 0.006, 0.0, 0.0, 0.0, (juce::int64) (t * 100));
    auto& editor = window.open();
    window.play (take);
    ASSERT_TRUE (editor.getShown().tooHot);
    expectLooksLike (editor, "editor-too-hot");
}

// The feed announces a newer version with a downloads page: the corner tag shows it.
TEST (EditorPictures, NewerVersionAnnounced)
{
    LoopbackServer server (LoopbackServer::json (R"({"Sorvane": "1.0.2", "download": "https://obrenta.example/downloads"})"));
    editorfixture::Window window (server.url());
    auto& editor = window.open();
    auto* tag = editorfixture::findChild<tovrin::VersionTag> (editor);
    ASSERT_NE (tag, nullptr);
    ASSERT_TRUE (messageloop::runUntil ([tag] { return tag->isClickable(); }, 5000)) << "the tag never took the feed";
    EXPECT_EQ (tag->availableText(), "v1.0.2 available");
    expectLooksLike (editor, "editor-newer-version");
}
