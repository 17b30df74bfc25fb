#include "tests/support/HostFixture.h"
#include "tests/support/HostState.h"

#include <cmath>

namespace
{
// Host-side values in (0, 1) away from every default and every preset, for the eleven parameters.
const float settings[11] = { 0.35f, 0.4f, 0.81f, 0.12f, 0.93f, 0.66f, 0.2f, 1.0f, 0.45f, 0.07f, 0.72f };

// A sung line as the detectors hear one: harmonics of a held note, phrases of `phrase` seconds with
// half-second breaths between them, at about `levelDb` dBFS RMS while singing.
juce::AudioBuffer<float> singing (double rate, double seconds, double levelDb, double phrase = 3.0)
{
    juce::AudioBuffer<float> audio (2, (int) (rate * seconds));
    const double amplitude = std::pow (10.0, levelDb / 20.0) / 0.9; // the harmonic sum's RMS is about 0.9
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const bool sung = std::fmod (t, phrase + 0.5) < phrase;
        double v = 0.0;
        for (int h = 1; sung && h <= 8; ++h)
            v += std::sin (2.0 * juce::MathConstants<double>::pi * 196.0 * h * t) / h;
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, (float) (amplitude * v));
    }
    return audio;
}

void expectSameParameters (juce::AudioPluginInstance& restored, juce::AudioPluginInstance& original)
{
    const auto& a = original.getParameters();
    const auto& b = restored.getParameters();
    ASSERT_EQ (a.size(), b.size());
    for (int i = 0; i < a.size(); ++i)
        EXPECT_NEAR (b[i]->getValue(), a[i]->getValue(), 1e-6f) << a[i]->getName (100);
}
}

// A project saved by the host restores exactly on a fresh instance: every parameter (the host's
// Bypass too) and both learned levels, which the restored instance saves again as it was given them.
TEST (HostProject, RestoresExactlyOnAFreshInstance)
{
    auto original = hostfixture::load();
    ASSERT_NE (original, nullptr);
    hostfixture::prepare (*original, 48000.0, 512);
    for (int i = 0; i < 11; ++i)
        original->getParameters()[i]->setValueNotifyingHost (settings[i]);
    testhost::setNormalised (*original, "Bypass", 1.0f);

    // levels as an earlier session learned them
    auto project = hoststate::save (*original);
    auto xml = hoststate::pluginXml (project);
    ASSERT_NE (xml, nullptr);
    EXPECT_FALSE (xml->hasAttribute ("pivot")) << "nothing learned yet";
    xml->setAttribute ("pivot", -22.5);
    xml->setAttribute ("musicAuto", -31.25);
    const auto learned = hoststate::withPluginXml (project, *xml);
    original->setStateInformation (learned.getData(), (int) learned.getSize());
    EXPECT_TRUE (render::allFinite (render::run (*original, render::noise (2, 48000, 0.05f), { { 512 } })));

    project = hoststate::save (*original);
    const auto saved = hoststate::pluginXml (project);
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getTagName(), "Sorvane");
    EXPECT_EQ (saved->getDoubleAttribute ("pivot"), -22.5);
    EXPECT_EQ (saved->getDoubleAttribute ("musicAuto"), -31.25);
    EXPECT_TRUE (saved->hasAttribute ("pivotLocked"));
    EXPECT_FALSE (saved->getBoolAttribute ("pivotLocked", true));

    auto restored = hostfixture::load();
    ASSERT_NE (restored, nullptr);
    hostfixture::prepare (*restored, 48000.0, 512);
    restored->setStateInformation (project.getData(), (int) project.getSize());

    expectSameParameters (*restored, *original);
    EXPECT_EQ (testhost::findParameter (*restored, "Bypass")->getValue(), 1.0f);
    const auto again = hoststate::pluginXml (hoststate::save (*restored));
    ASSERT_NE (again, nullptr);
    EXPECT_TRUE (again->isEquivalentTo (saved.get(), false)) << again->toString();
    EXPECT_TRUE (render::allFinite (render::run (*restored, render::noise (2, 48000, 0.05f), { { 512 } })));
}

// Levels learned from 40 s of singing over a band survive the project, and the restored instance
// keeps them as final when the singer comes back at another level.
TEST (HostProject, LearnedLevelsFromSingingSurviveTheProject)
{
    const double rate = 48000.0;
    const auto band = render::noise (2, (int) (rate * 40.0), 0.03f, 21);
    render::Options options;
    options.blockSizes = { 512 };
    options.sidechainChannels = 2;
    options.sidechain = &band;

    auto original = hostfixture::load();
    ASSERT_NE (original, nullptr);
    const auto stereo = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (testhost::setLayout (*original, stereo, stereo, stereo));
    hostfixture::prepare (*original, rate, 512);
    EXPECT_TRUE (render::allFinite (render::run (*original, singing (rate, 40.0, -20.0), options)));

    const auto project = hoststate::save (*original);
    const auto saved = hoststate::pluginXml (project);
    ASSERT_NE (saved, nullptr);
    ASSERT_TRUE (saved->hasAttribute ("pivot")) << "no singer level learned";
    ASSERT_TRUE (saved->hasAttribute ("musicAuto")) << "no band level learned";
    const double pivot = saved->getDoubleAttribute ("pivot");
    const double musicAuto = saved->getDoubleAttribute ("musicAuto");
    EXPECT_TRUE (std::isfinite (pivot) && pivot > -40.0 && pivot < 0.0) << pivot;
    EXPECT_TRUE (std::isfinite (musicAuto) && musicAuto > -60.0 && musicAuto < 0.0) << musicAuto;

    auto restored = hostfixture::load();
    ASSERT_NE (restored, nullptr);
    ASSERT_TRUE (testhost::setLayout (*restored, stereo, stereo, stereo));
    hostfixture::prepare (*restored, rate, 512);
    restored->setStateInformation (project.getData(), (int) project.getSize());
    expectSameParameters (*restored, *original);

    EXPECT_TRUE (render::allFinite (render::run (*restored, singing (rate, 10.0, -32.0), options)));
    const auto again = hoststate::pluginXml (hoststate::save (*restored));
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->getDoubleAttribute ("pivot"), pivot) << "a restored singer level is final";
    EXPECT_EQ (again->getDoubleAttribute ("musicAuto"), musicAuto) << "a restored band level is final";
}

// The restored instance rides at its learned gain from the first phrase: after a project load the
// first phrase comes out at the target, where a fresh instance, still learning, lifts it only in part.
TEST (HostProject, RestoredInstanceRidesAtItsLearnedGainFromTheFirstPhrase)
{
    const double rate = 48000.0;
    auto original = hostfixture::load();
    ASSERT_NE (original, nullptr);
    hostfixture::prepare (*original, rate, 512);
    render::run (*original, singing (rate, 40.0, -32.0), {});
    const auto project = hoststate::save (*original);

    auto firstPhraseDb = [&] (bool restore)
    {
        auto plugin = hostfixture::load();
        hostfixture::prepare (*plugin, rate, 512);
        if (restore)
            plugin->setStateInformation (project.getData(), (int) project.getSize());
        const auto out = render::run (*plugin, singing (rate, 3.0, -32.0), {});
        const int latency = plugin->getLatencySamples();
        double sum = 0.0;
        const int from = (int) (1.0 * rate) + latency, to = (int) (2.8 * rate);
        for (int i = from; i < to; ++i)
            sum += (double) out.getSample (0, i) * out.getSample (0, i);
        return 10.0 * std::log10 (sum / (to - from) + 1e-12);
    };
    const double restored = firstPhraseDb (true);
    const double fresh = firstPhraseDb (false);
    EXPECT_NEAR (restored, -18.0, 3.0) << "at the target at once";
    EXPECT_LT (fresh, restored - 4.0) << "a fresh instance is still learning";
}

// A second prepare (the host activating the plug-in again, at the same or another rate) keeps what was
// learned and clears the signal: the lines start silent, the first phrase is ridden at the learned
// gain, the saved levels are unchanged, and the same take after each prepare at the same settings
// comes out the same however the previous one ended. The take ends in a 0 dBFS burst, so that
// envelopes, filters, limiter and stages are left somewhere else than where learning left them.
TEST (HostProject, SecondPrepareKeepsTheLearnedLevelsAndClearsTheSignal)
{
    const auto stereo = juce::AudioChannelSet::stereo();
    auto plugin = hostfixture::load();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (testhost::setLayout (*plugin, stereo, stereo, stereo));
    hostfixture::prepare (*plugin, 48000.0, 512);

    const auto learningBand = render::noise (2, 48000 * 40, 0.03f, 21);
    render::Options learning;
    learning.sidechainChannels = 2;
    learning.sidechain = &learningBand;
    render::run (*plugin, singing (48000.0, 40.0, -32.0), learning);
    const auto learned = hoststate::pluginXml (hoststate::save (*plugin));
    ASSERT_NE (learned, nullptr);
    ASSERT_TRUE (learned->hasAttribute ("pivot") && learned->hasAttribute ("musicAuto"));

    struct Prepare { double rate; int block; };
    juce::AudioBuffer<float> previous;
    for (const auto p : { Prepare { 48000.0, 512 }, Prepare { 48000.0, 512 }, Prepare { 44100.0, 256 } })
    {
        hostfixture::prepare (*plugin, p.rate, p.block);
        const int latency = plugin->getLatencySamples();

        // the band 12 dB quieter than learned, so relearning would move its level
        auto take = singing (p.rate, 3.5, -32.0);
        take.setSize (2, take.getNumSamples() + (int) (0.3 * p.rate), true, true);
        take.addFrom (0, (int) (3.5 * p.rate), render::noise (1, (int) (0.3 * p.rate), 1.0f, 5), 0, 0, (int) (0.3 * p.rate));
        take.addFrom (1, (int) (3.5 * p.rate), render::noise (1, (int) (0.3 * p.rate), 1.0f, 6), 0, 0, (int) (0.3 * p.rate));
        const auto band = render::noise (2, take.getNumSamples(), 0.0075f, 22);
        render::Options options;
        options.blockSizes = { p.block };
        options.sidechainChannels = 2;
        options.sidechain = &band;
        const auto out = render::run (*plugin, take, options);
        ASSERT_TRUE (render::allFinite (out));
        const auto what = juce::String (p.rate) + " Hz, block " + juce::String (p.block);

        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (out.getMagnitude (c, 0, latency), 0.0f) << what << ": the lines start silent, channel " << c;
        double sum = 0.0;
        const int from = (int) (1.0 * p.rate) + latency, to = (int) (2.8 * p.rate);
        for (int i = from; i < to; ++i)
            sum += (double) out.getSample (0, i) * out.getSample (0, i);
        EXPECT_NEAR (10.0 * std::log10 (sum / (to - from) + 1e-12), -18.0, 3.0) << what << ": ridden at the learned gain";

        const auto saved = hoststate::pluginXml (hoststate::save (*plugin));
        ASSERT_NE (saved, nullptr);
        EXPECT_EQ (saved->getDoubleAttribute ("pivot"), learned->getDoubleAttribute ("pivot")) << what;
        EXPECT_EQ (saved->getDoubleAttribute ("musicAuto"), learned->getDoubleAttribute ("musicAuto")) << what;

        if (previous.getNumSamples() == out.getNumSamples())
        {
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ (render::maxDifferenceDelayed (out, c, previous, c, 0), 0.0f) << what << ": same take, same output, channel " << c;
        }
        previous = out;
    }
}
