#include "tests/support/HostFixture.h"
#include "tests/support/HostState.h"
#include "tests/support/Speech.h"
#include "tests/support/Vocals.h"

#include <numeric>

// Levelling as a user hears it, through the VST3 host at 48 kHz stereo. Every stimulus is made here:
// sung phrases (harmonic tone with vibrato, formants and a breathy onset, vocals::addSungPhrase),
// breath-like noise (low-passed, little above 4 kHz) and sibilant-like noise (high-passed, rich
// above 4 kHz) between them, and espeak-ng speech.
namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

struct Phrase
{
    double start, seconds, f0, levelDb;
};

struct Take
{
    juce::AudioBuffer<float> input;
    std::vector<Phrase> phrases;
};

// Phrases of 2.5 s with 0.5 s gaps, alternating between two levels, starting at `startAt` seconds.
Take alternatingPhrases (double seconds, double quietDb, double loudDb, double gapNoiseDb = -200.0,
                         double gapLowPassHz = 0.0, double gapHighPassHz = 0.0)
{
    Take take;
    take.input.setSize (2, (int) (seconds * rate));
    take.input.clear();
    int index = 0;
    for (double t = 0.5; t + 2.5 < seconds; t += 3.0, ++index)
    {
        const Phrase p { t, 2.5, index % 3 == 0 ? 196.0 : (index % 3 == 1 ? 247.0 : 294.0), index % 2 == 0 ? quietDb : loudDb };
        vocals::addSungPhrase (take.input, rate, (int) (p.start * rate), p.seconds, p.f0, p.levelDb, 11 + index);
        take.phrases.push_back (p);
        if (gapNoiseDb > -150.0)
            vocals::addNoise (take.input, rate, (int) ((t + 2.55) * rate), 0.4, gapNoiseDb, gapLowPassHz, gapHighPassHz, 50 + index);
    }
    return take;
}

struct Settings
{
    float range = 8.0f, speed = 0.5f, breath = 0.5f, target = -18.0f;
};

juce::AudioBuffer<float> level (const Take& take, const Settings& settings, int& latency)
{
    auto plugin = hostfixture::load (rate, block);
    if (plugin == nullptr)
        return {};
    hostfixture::setValue (*plugin, "Range", settings.range, 0.0f, 12.0f);
    hostfixture::setValue (*plugin, "Speed", settings.speed, 0.0f, 1.0f);
    hostfixture::setValue (*plugin, "Breath", settings.breath, 0.0f, 1.0f);
    hostfixture::setValue (*plugin, "Output Level", settings.target, -30.0f, -10.0f);
    hostfixture::prepare (*plugin, rate, block);
    latency = plugin->getLatencySamples();
    render::Options options;
    options.blockSizes = { block };
    return render::run (*plugin, take.input, options);
}

// Level of the steady middle of a phrase (after its onset, before its release), in and out.
double phraseLevel (const juce::AudioBuffer<float>& audio, const Phrase& p, int delay)
{
    return vocals::rmsDb (audio, 0, (int) ((p.start + 0.8) * rate) + delay, (int) ((p.start + p.seconds - 0.2) * rate) + delay);
}

double gapLevel (const juce::AudioBuffer<float>& audio, const Phrase& p, int delay)
{
    return vocals::rmsDb (audio, 0, (int) ((p.start + p.seconds + 0.12) * rate) + delay, (int) ((p.start + p.seconds + 0.38) * rate) + delay);
}

struct Spread
{
    double quiet = 0, loud = 0;
    double difference() const { return loud - quiet; }
};

// Mean output level of the quiet and of the loud phrases after `settled` seconds.
Spread outputSpread (const Take& take, const juce::AudioBuffer<float>& out, int latency, double settled)
{
    std::vector<double> quiet, loud;
    for (size_t i = 0; i < take.phrases.size(); ++i)
        if (take.phrases[i].start > settled)
            (i % 2 == 0 ? quiet : loud).push_back (phraseLevel (out, take.phrases[i], latency));
    auto mean = [] (const std::vector<double>& v) { return std::accumulate (v.begin(), v.end(), 0.0) / juce::jmax<size_t> (1, v.size()); };
    return { mean (quiet), mean (loud) };
}
}

// Phrases 28 dB apart come out much closer together, around the target, once the singer's average
// is learned; the closeness follows Range.
TEST (Levelling, PhrasesFarApartComeOutCloseAndNearTheTarget)
{
    const auto take = alternatingPhrases (60.0, -40.0, -12.0);
    double previousDifference = 100.0;
    for (float range : { 0.0f, 6.0f, 12.0f })
    {
        Settings settings;
        settings.range = range;
        int latency = 0;
        const auto out = level (take, settings, latency);
        ASSERT_TRUE (render::allFinite (out));
        const auto spread = outputSpread (take, out, latency, 32.0);
        std::cout << "range " << range << ": quiet " << spread.quiet << " dB, loud " << spread.loud << " dB\n";
        EXPECT_LT (spread.difference(), previousDifference - 3.0) << "more range, closer phrases (range " << range << ")";
        previousDifference = spread.difference();
        if (range == 12.0f)
        {
            EXPECT_LT (spread.difference(), 12.0) << "28 dB in, much closer out";
            EXPECT_NEAR (0.5 * (spread.quiet + spread.loud), -18.0, 4.0) << "centred on the target";
        }
    }
}

TEST (Levelling, TargetMovesTheOutput)
{
    const auto take = alternatingPhrases (45.0, -30.0, -24.0);
    double previous = -200.0;
    for (float target : { -26.0f, -18.0f, -12.0f })
    {
        Settings settings;
        settings.target = target;
        int latency = 0;
        const auto out = level (take, settings, latency);
        const auto spread = outputSpread (take, out, latency, 32.0);
        const double mean = 0.5 * (spread.quiet + spread.loud);
        std::cout << "target " << target << ": " << mean << " dB\n";
        EXPECT_NEAR (mean, target, 3.5);
        EXPECT_GT (mean, previous + 4.0);
        previous = mean;
    }
}

// Breath-like noise between the lines is not lifted with the singing; Breath 1 turns it down.
TEST (Levelling, BreathBetweenLinesIsNotLifted)
{
    // quiet phrases far under the average, so the rider boosts them a lot; dull noise between
    const auto take = alternatingPhrases (50.0, -40.0, -16.0, -66.0, 400.0, 0.0);
    std::map<float, double> breathGain;
    double singingGain = 0.0;
    for (float breath : { 0.0f, 0.5f, 1.0f })
    {
        Settings settings;
        settings.breath = breath;
        settings.range = 12.0f;
        int latency = 0;
        const auto out = level (take, settings, latency);
        double gapGain = 0.0, phraseGain = 0.0;
        int count = 0;
        for (size_t i = 0; i < take.phrases.size(); ++i)
            if (take.phrases[i].start > 32.0 && i % 2 == 0) // the gaps after the quiet, boosted phrases
            {
                gapGain += gapLevel (out, take.phrases[i], latency) - gapLevel (take.input, take.phrases[i], 0);
                phraseGain += phraseLevel (out, take.phrases[i], latency) - phraseLevel (take.input, take.phrases[i], 0);
                ++count;
            }
        breathGain[breath] = gapGain / count;
        if (breath == 0.5f)
            singingGain = phraseGain / count;
        std::cout << "breath " << breath << ": gap gain " << breathGain[breath] << " dB, phrase gain " << phraseGain / count << " dB\n";
    }
    EXPECT_LT (breathGain[0.5f], singingGain - 3.0) << "breath is not lifted with the boosted singing";
    EXPECT_LT (breathGain[1.0f], breathGain[0.5f] - 2.0) << "Breath 1 turns it down further";
    EXPECT_LT (breathGain[0.5f], breathGain[0.0f] - 2.0) << "Breath 0 lets the ride through";
}

// Material rich above 4 kHz between the lines keeps the singing's gain.
TEST (Levelling, AirRichMaterialKeepsTheSingingsGain)
{
    const auto take = alternatingPhrases (50.0, -36.0, -20.0, -45.0, 0.0, 6000.0);
    int latency = 0;
    const auto out = level (take, Settings {}, latency);
    for (size_t i = 0; i < take.phrases.size(); ++i)
        if (take.phrases[i].start > 32.0 && i % 2 == 0)
        {
            const double gap = gapLevel (out, take.phrases[i], latency) - gapLevel (take.input, take.phrases[i], 0);
            const double phrase = phraseLevel (out, take.phrases[i], latency) - phraseLevel (take.input, take.phrases[i], 0);
            EXPECT_NEAR (gap, phrase, 3.0) << "phrase " << i;
        }
}

// Speech from espeak-ng at four levels in one file is levelled toward the target.
TEST (Levelling, RecordedSpeechAtSeveralLevels)
{
    const auto sentence = speech::speak ("The quick brown fox jumps over the lazy dog, and sings a long line to the end.", rate);
    if (sentence.getNumSamples() == 0)
        GTEST_SKIP() << "espeak-ng or sox missing";
    const double sentenceDb = vocals::rmsDb (sentence, 0, 0, sentence.getNumSamples());
    const double levels[] = { -38.0, -14.0, -32.0, -20.0, -38.0, -14.0, -32.0, -20.0, -38.0, -14.0, -32.0, -20.0 };
    const int gap = (int) (0.4 * rate);
    const int each = sentence.getNumSamples() + gap;
    juce::AudioBuffer<float> input (2, each * (int) std::size (levels) + gap);
    input.clear();
    for (size_t k = 0; k < std::size (levels); ++k)
        for (int c = 0; c < 2; ++c)
            input.addFrom (c, gap + (int) k * each, sentence, 0, 0, sentence.getNumSamples(),
                           vocals::gainForDb (levels[k] - sentenceDb));

    Take take { input, {} };
    Settings settings;
    settings.range = 12.0f;
    int latency = 0;
    const auto out = level (take, settings, latency);
    ASSERT_TRUE (render::allFinite (out));

    double inMin = 1e9, inMax = -1e9, outMin = 1e9, outMax = -1e9;
    for (size_t k = 8; k < std::size (levels); ++k) // the last four, once learned
    {
        const int from = gap + (int) k * each;
        const int to = from + sentence.getNumSamples();
        const double in = vocals::rmsDb (input, 0, from, to);
        const double o = vocals::rmsDb (out, 0, from + latency, to + latency);
        inMin = std::min (inMin, in); inMax = std::max (inMax, in);
        outMin = std::min (outMin, o); outMax = std::max (outMax, o);
        std::cout << "sentence " << k << ": in " << in << " dB, out " << o << " dB\n";
    }
    EXPECT_LT (outMax - outMin, 0.6 * (inMax - inMin));
    EXPECT_NEAR (0.5 * (outMax + outMin), -18.0, 5.0);
}

// Speed: in long phrases that step up 4 dB half way (too little to count as a new phrase), a fast
// rider brings the louder half back toward the level before the step sooner than a slow one.
TEST (Levelling, SpeedFollowsLevelChangesWithinAPhrase)
{
    Take take;
    take.input.setSize (2, (int) (48.0 * rate));
    take.input.clear();
    for (double t = 0.5; t + 6.0 < 48.0; t += 6.5)
    {
        juce::AudioBuffer<float> phrase (2, (int) (6.0 * rate));
        phrase.clear();
        vocals::addSungPhrase (phrase, rate, 0, 6.0, 220.0, -28.0, (int) t);
        for (int i = 0; i < phrase.getNumSamples(); ++i)
        {
            const double up = juce::jlimit (0.0, 1.0, ((double) i / rate - 3.0) / 0.05);
            const float gain = (float) std::pow (10.0, 4.0 * up / 20.0);
            for (int c = 0; c < 2; ++c)
                phrase.setSample (c, i, phrase.getSample (c, i) * gain);
        }
        for (int c = 0; c < 2; ++c)
            take.input.addFrom (c, (int) (t * rate), phrase, c, 0, phrase.getNumSamples());
        take.phrases.push_back ({ t, 6.0, 220.0, -28.0 });
    }

    // How much of the 4 dB step is still in the output 1 to 3 s after it.
    auto stepLeft = [&] (const juce::AudioBuffer<float>& audio, int delay)
    {
        double sum = 0.0;
        int count = 0;
        for (const auto& p : take.phrases)
            if (p.start > 30.0)
            {
                const int at = (int) ((p.start + 3.0) * rate) + delay;
                sum += vocals::rmsDb (audio, 0, at + (int) (1.0 * rate), at + (int) (2.9 * rate))
                     - vocals::rmsDb (audio, 0, at - (int) (1.0 * rate), at);
                ++count;
            }
        return sum / juce::jmax (1, count);
    };

    std::map<float, double> left;
    for (float speed : { 0.0f, 1.0f })
    {
        Settings settings;
        settings.speed = speed;
        int latency = 0;
        const auto out = level (take, settings, latency);
        left[speed] = stepLeft (out, latency);
        std::cout << "speed " << speed << ": " << left[speed] << " dB of the step left (in " << stepLeft (take.input, 0) << ")\n";
    }
    EXPECT_NEAR (stepLeft (take.input, 0), 4.0, 0.3);
    EXPECT_LT (left[1.0f], left[0.0f] - 0.3) << "a fast rider follows sooner";
    EXPECT_LT (left[0.0f], 4.0) << "a slow one follows too";
}

namespace
{
// What a host gets back from one take: the main outputs, the latency and the saved learned levels.
struct Rendered
{
    juce::AudioBuffer<float> out;
    int latency = 0;
    double pivot = 0.0, musicAuto = 0.0;
    bool hasPivot = false, hasMusicAuto = false;
};

Rendered renderWithBand (const juce::AudioBuffer<float>& vocal, const juce::AudioBuffer<float>& band,
                         const juce::AudioChannelSet& input, bool bypassed)
{
    Rendered result;
    auto plugin = hostfixture::load (rate, block);
    if (plugin == nullptr)
        return result;
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto music = band.getNumChannels() == 1 ? juce::AudioChannelSet::mono() : stereo;
    EXPECT_TRUE (testhost::setLayout (*plugin, input, stereo, music));
    hostfixture::setValue (*plugin, "Follow", 1.0f, 0.0f, 1.0f);
    testhost::setNormalised (*plugin, "Bypass", bypassed ? 1.0f : 0.0f);
    hostfixture::prepare (*plugin, rate, block);
    result.latency = plugin->getLatencySamples();

    render::Options options;
    options.sidechainChannels = band.getNumChannels();
    options.sidechain = &band;
    result.out = render::run (*plugin, vocal, options);

    if (const auto xml = hoststate::pluginXml (hoststate::save (*plugin)))
    {
        result.hasPivot = xml->hasAttribute ("pivot");
        result.hasMusicAuto = xml->hasAttribute ("musicAuto");
        result.pivot = xml->getDoubleAttribute ("pivot");
        result.musicAuto = xml->getDoubleAttribute ("musicAuto");
    }
    return result;
}
}

// A mono vocal into a stereo output with the band on the sidechain. In the block the plug-in gets,
// the band's first channel shares a channel with the right output, which the mono vocal is copied
// into: the band must be heard before that copy and must never reach the output. Reference: the same
// vocal on both channels of a stereo input, where the buses share no channel. Vocal: sung phrases at
// -24 dBFS; band: low-passed noise (a different one per channel) at -30 dBFS, 6 dB louder from 40 s.
TEST (HostSidechain, MonoVocalFollowsTheBandAndNeverCarriesIt)
{
    const double seconds = 50.0, stepAt = 40.0;
    const auto take = alternatingPhrases (seconds, -24.0, -24.0);
    juce::AudioBuffer<float> mono (1, take.input.getNumSamples());
    mono.copyFrom (0, 0, take.input, 0, 0, mono.getNumSamples());

    for (int musicChannels : { 1, 2 })
    {
        juce::AudioBuffer<float> band (musicChannels, mono.getNumSamples());
        band.clear();
        for (int c = 0; c < musicChannels; ++c)
        {
            juce::AudioBuffer<float> channel (1, band.getNumSamples());
            channel.clear();
            vocals::addNoise (channel, rate, 0, stepAt, -30.0, 2000.0, 0.0, 70 + c);
            vocals::addNoise (channel, rate, (int) (stepAt * rate), seconds - stepAt, -24.0, 2000.0, 0.0, 80 + c);
            band.copyFrom (c, 0, channel, 0, 0, band.getNumSamples());
        }
        const auto what = musicChannels == 1 ? "mono band" : "stereo band";

        const auto reference = renderWithBand (take.input, band, juce::AudioChannelSet::stereo(), false);
        ASSERT_TRUE (reference.hasPivot && reference.hasMusicAuto) << what;
        ASSERT_TRUE (render::allFinite (reference.out));
        auto meanLevel = [&] (const juce::AudioBuffer<float>& out, double from, double to)
        {
            double sum = 0.0;
            int count = 0;
            for (const auto& p : take.phrases)
                if (p.start > from && p.start + p.seconds < to)
                    sum += phraseLevel (out, p, reference.latency), ++count;
            return sum / juce::jmax (1, count);
        };
        auto expectFollowed = [&] (const juce::AudioBuffer<float>& out, const char* how)
        {
            const double before = meanLevel (out, 30.0, stepAt);
            const double after = meanLevel (out, stepAt + 2.0, seconds);
            std::cout << what << ", " << how << ": vocal out at " << before << " dB, " << after << " dB once the band is 6 dB up\n";
            EXPECT_GT (after, before + 3.0) << what << ", " << how << ": the level line rises with the band";
        };
        expectFollowed (reference.out, "stereo input");

        const auto levelled = renderWithBand (mono, band, juce::AudioChannelSet::mono(), false);
        expectFollowed (levelled.out, "mono input");
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (render::maxDifferenceDelayed (levelled.out, c, reference.out, c, 0), 0.0f)
                << what << ": levelled, channel " << c << " is the stereo-input reference";
        EXPECT_EQ (levelled.musicAuto, reference.musicAuto) << what;
        EXPECT_EQ (levelled.pivot, reference.pivot) << what;

        const auto bypassed = renderWithBand (mono, band, juce::AudioChannelSet::mono(), true);
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (render::maxDifferenceDelayed (bypassed.out, c, mono, 0, bypassed.latency), 0.0f)
                << what << ": bypassed, channel " << c << " is the vocal delayed by the latency";
        EXPECT_TRUE (bypassed.hasPivot && bypassed.hasMusicAuto) << what << ": learned while bypassed";
        EXPECT_EQ (bypassed.musicAuto, reference.musicAuto) << what;
        EXPECT_EQ (bypassed.pivot, reference.pivot) << what;
    }
}
