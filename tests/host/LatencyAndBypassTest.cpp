#include "tests/support/AllocationGuard.h"
#include "tests/support/HostFixture.h"

namespace
{
int expectedLatency (double rate, bool low)
{
    return low ? (int) std::lround (0.001 * rate)
               : (int) std::lround (0.06 * rate) + (int) std::lround (0.004 * rate);
}

// A block hook that switches Low Latency just before block `switchBlock`; the message thread runs
// between blocks, as in a host.
std::function<void (int, int)> switchLowLatencyBefore (juce::AudioPluginInstance& plugin, int switchBlock, bool low)
{
    return [&plugin, switchBlock, low] (int index, int)
    {
        if (index == switchBlock)
            testhost::setNormalised (plugin, "Low Latency", low ? 1.0f : 0.0f);
        testhost::pumpMessages (0);
    };
}

void idleStages (juce::AudioPluginInstance& plugin)
{
    testhost::setNormalised (plugin, "Peaks", 0.0f);
    testhost::setNormalised (plugin, "Limit", 0.0f);
    testhost::setNormalised (plugin, "Smooth", 0.0f);
}
}

// Repeated prepares at other rates, in both modes: the host is told the latency each time.
TEST (HostLatency, ReportedForEveryRateAndMode)
{
    auto plugin = hostfixture::load();
    ASSERT_NE (plugin, nullptr);
    for (double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 48000.0 })
    {
        for (bool low : { false, true })
        {
            testhost::setNormalised (*plugin, "Low Latency", low ? 1.0f : 0.0f);
            hostfixture::prepare (*plugin, rate, 512);
            EXPECT_EQ (plugin->getLatencySamples(), expectedLatency (rate, low)) << rate << (low ? " low" : " normal");
            plugin->releaseResources();
        }
    }
    EXPECT_EQ (expectedLatency (48000.0, false), 3072);
    EXPECT_EQ (expectedLatency (44100.0, false), 2822);
    EXPECT_EQ (expectedLatency (44100.0, true), 44);
}

// Switching Low Latency while audio runs: the output fades out over 10 ms, the mode changes in
// silence (held for one limiter window of the new mode), fades back in over 10 ms, and the host hears
// of the new latency once, from the message thread. Input: a steady 220 Hz sine at -20 dBFS.
TEST (HostLatency, RunTimeSwitchFadesAndReportsTheNewLatencyOnce)
{
    for (bool toLow : { true, false })
    {
        auto plugin = hostfixture::load();
        ASSERT_NE (plugin, nullptr);
        testhost::setNormalised (*plugin, "Low Latency", toLow ? 0.0f : 1.0f);
        hostfixture::prepare (*plugin, 48000.0, 256);
        const int before = plugin->getLatencySamples();
        const int after = toLow ? 48 : 3072;

        struct Counter : juce::AudioProcessorListener
        {
            int latencyReports = 0;
            void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
            void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override { latencyReports += d.latencyChanged ? 1 : 0; }
        } counter;
        plugin->addListener (&counter);

        juce::AudioBuffer<float> input (2, 48000);
        for (int i = 0; i < input.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                input.setSample (c, i, 0.1f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / 48000.0));
        const int switchBlock = 40; // at 10240 samples, well after the first output arrived
        render::Options options;
        options.blockSizes = { 256 };
        options.beforeBlock = switchLowLatencyBefore (*plugin, switchBlock, toLow);
        const auto out = render::run (*plugin, input, options);
        testhost::pumpMessages (50);
        plugin->removeListener (&counter);

        EXPECT_EQ (before, toLow ? 3072 : 48);
        EXPECT_EQ (plugin->getLatencySamples(), after);
        EXPECT_EQ (counter.latencyReports, 1);
        ASSERT_TRUE (render::allFinite (out));

        // one stretch of silence of at least the new limiter window, after the switch
        const int switchAt = switchBlock * 256;
        int longestSilence = 0, run = 0, silenceStart = 0, silenceEnd = 0;
        for (int i = switchAt; i < out.getNumSamples(); ++i)
        {
            run = out.getSample (0, i) == 0.0f ? run + 1 : 0;
            if (run > longestSilence)
            {
                longestSilence = run;
                silenceEnd = i;
                silenceStart = i - run + 1;
            }
        }
        EXPECT_GE (longestSilence, (toLow ? 49 : 193) - 1);
        EXPECT_LT (silenceStart - switchAt, 256 + 480 + 16) << "the fade-out takes 10 ms from the next call";

        // no click: neighbouring samples differ no more than the sine itself and the 10 ms fade allow
        const float slope = 0.1f * 2.0f * juce::MathConstants<float>::pi * 220.0f / 48000.0f;
        float worst = 0.0f;
        for (int i = switchAt; i < silenceEnd + 2000; ++i)
            worst = juce::jmax (worst, std::abs (out.getSample (0, i) - out.getSample (0, i - 1)));
        EXPECT_LT (worst, 1.5f * (slope + 0.1f / 480.0f) * 1.5f) << (toLow ? "to low latency" : "to normal");
        // and the output is back at full level after the fade-in
        EXPECT_GT (out.getMagnitude (0, silenceEnd + 600, 2000), 0.05f);
    }
}

// The host's bypass: a 20 ms linear crossfade to the dry input delayed by the reported latency.
TEST (HostBypass, CrossfadesToDryDelayedByLatencyAndBack)
{
    for (bool monoIn : { false, true })
    {
        auto plugin = hostfixture::load();
        ASSERT_NE (plugin, nullptr);
        if (monoIn)
        {
            ASSERT_TRUE (testhost::setLayout (*plugin, juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(),
                                              juce::AudioChannelSet::disabled()));
        }
        idleStages (*plugin);
        hostfixture::prepare (*plugin, 48000.0, 480);
        const int latency = plugin->getLatencySamples();
        ASSERT_EQ (latency, 3072);

        const auto input = render::noise (monoIn ? 1 : 2, 48000, 0.05f);
        render::Options options;
        options.blockSizes = { 480 };
        options.bypassed = [] (int block) { return block >= 20 && block < 60; };
        const auto out = render::run (*plugin, input, options);

        // bypassed from sample 9600; fully dry 960 samples later, until it turns back at 28800
        for (int c = 0; c < 2; ++c)
            EXPECT_LT (render::maxDifferenceDelayed (out, c, input, monoIn ? 0 : c, latency, 9600 + 960, 28800), 1e-6f)
                << (monoIn ? "mono in, " : "") << "channel " << c;
        EXPECT_TRUE (render::allFinite (out));
    }
}

// Framework allocations aside, processing through the host allocates nothing per block. JUCE 7.0.5's
// VST3 client copies a channel mapping per input bus and block before our processBlock runs, so the
// count per block is exactly that: one per input bus, whatever the plug-in does.
TEST (HostAllocation, OnlyTheFrameworksCopiesPerBlock)
{
    if (! allocguard::available())
        GTEST_SKIP() << "allocation counting is off in this build";
    auto plugin = hostfixture::load();
    ASSERT_NE (plugin, nullptr);
    hostfixture::prepare (*plugin, 48000.0, 512);

    // the guard reaches into the loaded module: saving state allocates inside it
    juce::MemoryBlock state;
    allocguard::arm();
    plugin->getStateInformation (state);
    EXPECT_GT (allocguard::disarm(), 0u);

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    const auto input = render::noise (2, 512, 0.1f);
    std::vector<std::size_t> perBlock;
    for (int i = 0; i < 200; ++i)
    {
        block.makeCopyOf (input, true);
        allocguard::arm();
        if (i % 50 < 25)
            plugin->processBlock (block, midi);
        else
            plugin->processBlockBypassed (block, midi);
        perBlock.push_back (allocguard::disarm());
    }
    const auto first = perBlock[10];
    for (size_t i = 10; i < perBlock.size(); ++i)
        ASSERT_EQ (perBlock[i], first) << "block " << i;
    EXPECT_LE (first, (std::size_t) plugin->getBusCount (true));
}

// Bypassed while Low Latency is switched: the output stays the input delayed by exactly the latency
// the plug-in reports, before the switch and from the block after the switching one on.
TEST (HostBypass, DryDelayFollowsALatencySwitch)
{
    for (bool toLow : { true, false })
    {
        auto plugin = hostfixture::load();
        ASSERT_NE (plugin, nullptr);
        testhost::setNormalised (*plugin, "Low Latency", toLow ? 0.0f : 1.0f);
        testhost::setNormalised (*plugin, "Bypass", 1.0f);
        hostfixture::prepare (*plugin, 48000.0, 512);
        const int before = plugin->getLatencySamples();
        const int after = toLow ? 48 : 3072;
        const int switchBlock = 20;
        const auto input = render::noise (2, 512 * 40, 0.05f);
        render::Options options;
        options.beforeBlock = switchLowLatencyBefore (*plugin, switchBlock, toLow);
        const auto out = render::run (*plugin, input, options);
        testhost::pumpMessages (50);
        ASSERT_EQ (plugin->getLatencySamples(), after);
        // the fade of the engine takes 10 ms of the switching block; the mode changes at the next one
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_EQ (render::maxDifferenceDelayed (out, c, input, c, before, 960, (switchBlock + 1) * 512), 0.0f)
                << (toLow ? "to low" : "to normal") << ", before, channel " << c;
            EXPECT_EQ (render::maxDifferenceDelayed (out, c, input, c, after, (switchBlock + 2) * 512), 0.0f)
                << (toLow ? "to low" : "to normal") << ", after, channel " << c;
        }
    }
}
