/*
 * Checks how a host sees the plug-in's identity: the factory description read from the bundle, the
 * buses and defaults of a loaded instance, and which channel layouts a host may set. The layout
 * test reuses one instance for all cases, so each case starts from the layout the previous one
 * left.
 */
#include "tests/support/HostFixture.h"

TEST (Identity, FactoryDescribesSorvane)
{
    juce::String error;
    // Failure comes back through `error`, and the assert stops before fields of an empty
    // description are compared.
    const auto description = testhost::describeBundle (error);
    ASSERT_TRUE (error.isEmpty()) << error;
    EXPECT_EQ (description.name, "Sorvane");
    EXPECT_EQ (description.manufacturerName, "Obrenta Audio");
    EXPECT_EQ (description.version, "0.9.25");
    EXPECT_EQ (description.category, "Fx|Dynamics");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);
}

TEST (Identity, BusesAndDefaults)
{
    auto plugin = hostfixture::load();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "Sorvane");
    // This is an assert rather than an expect because the getBus calls below index bus 1, which
    // would not exist with fewer input buses.
    ASSERT_EQ (plugin->getBusCount (true), 2);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin->getBus (true, 1)->getName(), "Music");
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_FALSE (plugin->getBus (true, 1)->isEnabled()) << "the sidechain is off by default";
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (plugin->hasEditor());
}

TEST (Identity, LayoutsTheHostMaySet)
{
    using Set = juce::AudioChannelSet;
    // Each case holds the main input, the main output and the Music sidechain, and whether the
    // host's request should stick.
    struct Case { Set in; Set out; Set music; bool accepted; };
    const Case cases[] = {
        { Set::mono(), Set::mono(), Set::disabled(), true },
        { Set::stereo(), Set::stereo(), Set::disabled(), true },
        { Set::mono(), Set::stereo(), Set::disabled(), true },
        { Set::stereo(), Set::stereo(), Set::stereo(), true },
        { Set::stereo(), Set::stereo(), Set::mono(), true },
        { Set::mono(), Set::stereo(), Set::mono(), true },
        { Set::stereo(), Set::mono(), Set::disabled(), false },
        { Set::createLCR(), Set::createLCR(), Set::disabled(), false },
        { Set::stereo(), Set::stereo(), Set::createLCR(), false },
    };
    auto plugin = hostfixture::load();
    ASSERT_NE (plugin, nullptr);
    for (const auto& c : cases)
    {
        const bool set = testhost::setLayout (*plugin, c.in, c.out, c.music);
        // A set call that returns true but leaves a different layout still counts as refused, so
        // the layouts actually held are compared.
        const bool took = set && plugin->getBus (true, 0)->getCurrentLayout() == c.in
                          && plugin->getBus (false, 0)->getCurrentLayout() == c.out
                          && plugin->getBus (true, 1)->getCurrentLayout() == c.music;
        EXPECT_EQ (took, c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription()
                                     << ", music " << c.music.getDescription();
    }
}
