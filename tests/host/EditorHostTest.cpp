// The plug-in's window through the VST3 host, on the X display (xvfb-run -a): opened as a DAW opens it,
// drawn by the plug-in into the host's window, opened and closed while audio runs, and two instances
// with their windows open at once. The update check every window starts is kept on the loopback.
#include "tests/support/AllocationGuard.h"
#include "tests/support/HostFixture.h"
#include "tests/support/ImageCheck.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/UpdateCheckSandbox.h"
#include "tools/HostedWindow.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace
{
// Each test has a home of its own for the update check, whose feed address is a loopback port where
// nothing listens unless the test serves a feed itself.
class HostEditor : public testing::Test
{
protected:
    HostEditor() { sandbox.setOverride (LoopbackServer::refusedUrl()); }

    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs an X display (run under xvfb-run -a)";
    }

    UpdateCheckSandbox sandbox;
};
}

// The view is the window's 940 x 590, and what the plug-in draws into it is the window a user sees
// (the same picture the in-process tests keep as the fresh window's reference).
TEST_F (HostEditor, OpensAtItsSizeAndDraws)
{
    auto plugin = hostfixture::loadPrepared();
    ASSERT_NE (plugin, nullptr);

    testhost::HostedWindow window (*plugin);
    ASSERT_NE (window.view(), nullptr);
    EXPECT_EQ (window.view()->getWidth(), 940);
    EXPECT_EQ (window.view()->getHeight(), 590);

    const auto picture = window.capture();
    ASSERT_TRUE (picture.isValid());
    imagecheck::writePng (picture, imagecheck::outputFolder().getChildFile ("host-editor-fresh.png"));
    EXPECT_LE (imagecheck::differenceFromReference (picture, "editor-fresh"), 4);
}

// Opening and closing the window many times while another thread processes audio: no crash, and the
// audio thread allocates nothing of its own. JUCE 7.0.5's VST3 client makes a fixed number of
// allocations per block before our processBlock runs (a channel-mapping copy per input bus), so every
// block must allocate exactly what a block allocates with no window at all.
TEST_F (HostEditor, OpensAndClosesWhileAudioRuns)
{
    auto plugin = hostfixture::loadPrepared();
    ASSERT_NE (plugin, nullptr);

    const auto input = render::noise (2, 512, 0.1f);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    const auto processOneBlock = [&]
    {
        block.makeCopyOf (input, true);
        allocguard::arm();
        plugin->processBlock (block, midi);
        return allocguard::disarm();
    };
    for (int i = 0; i < 20; ++i)
        processOneBlock();
    const auto framework = processOneBlock();
    EXPECT_LE (framework, (std::size_t) plugin->getBusCount (true));

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, unexpected { 0 };
    std::atomic<std::size_t> worst { 0 };
    std::thread audio ([&]
    {
        while (! stop)
        {
            const auto count = processOneBlock();
            if (allocguard::available() && count != framework)
            {
                ++unexpected;
                worst = std::max (worst.load(), count);
            }
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    for (int opening = 0; opening < 25; ++opening)
    {
        testhost::HostedWindow window (*plugin);
        ASSERT_NE (window.view(), nullptr) << "opening " << opening;
        EXPECT_EQ (window.view()->getWidth(), 940);
        hostfixture::showFor (opening % 5 == 0 ? 300 : 40); // now and then long enough for the window's timers to run
    }

    stop = true;
    audio.join();
    EXPECT_GT (blocks.load(), 100);
    EXPECT_EQ (unexpected.load(), 0) << "blocks allocating beyond the framework's " << framework << ", up to " << worst.load();
}

// Two instances, both windows open: one update check for the process, so one download; it lives while
// any window is open and goes with the last, and the next window starts a new one.
TEST_F (HostEditor, TwoInstancesShareOneUpdateCheck)
{
    LoopbackServer server (LoopbackServer::json (R"({"Sorvane": "1.0.2", "download": "https://obrenta.example/downloads"})"));
    sandbox.setOverride (server.url());
    auto first = hostfixture::loadPrepared();
    auto second = hostfixture::loadPrepared();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    {
        testhost::HostedWindow one (*first);
        testhost::HostedWindow two (*second);
        ASSERT_NE (one.view(), nullptr);
        ASSERT_NE (two.view(), nullptr);
        EXPECT_TRUE (server.waitForRequests (1, 5000));
        hostfixture::showFor (1500); // the version tags poll the check once a second

        // both windows show the announcement, just as the in-process window does
        const auto picture = one.capture();
        ASSERT_TRUE (picture.isValid());
        imagecheck::writePng (picture, imagecheck::outputFolder().getChildFile ("host-editor-newer-version.png"));
        EXPECT_LE (imagecheck::differenceFromReference (picture, "editor-newer-version"), 4);
        EXPECT_LE (imagecheck::maxDifference (picture, two.capture()), 4) << "the same picture, up to a timer tick of smoothing";
        EXPECT_EQ (server.requestCount(), 1);
    }
    {
        testhost::HostedWindow one (*first);
        testhost::HostedWindow two (*second);
        hostfixture::showFor (200);
        EXPECT_TRUE (server.waitForRequests (2, 5000)) << "the last window took the check with it";
    }
    EXPECT_EQ (server.requestCount(), 2);
}
