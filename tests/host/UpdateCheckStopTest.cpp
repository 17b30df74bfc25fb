// Closing the window while the update check's download is held up by the feed server. The window takes
// the last owner of the check with it, whose destructor gives the thread 8 s; a thread still busy then
// is killed by force, which on Linux aborts the host. Each case in a child process of its own.
#include "tests/support/HostFixture.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/Survives.h"
#include "tests/support/UpdateCheckSandbox.h"
#include "tools/HostedWindow.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace
{
// Bounds on closing, under the destructor's 8 s wait. Once connected, a cancelled download ends within
// about a second: half the wait is ample. A connect in progress ends when the rest of its 5 s time-out
// is over.
constexpr double connectedBoundMs = 4000.0;
constexpr double connectingBoundMs = 7000.0;

// A feed that takes minutes at 200 bytes a second.
std::string longFeed()
{
    return R"({"Sorvane": "1.0.2", "download": "https://obrenta.example/downloads", "padding": ")"
           + std::string (60000, 'x') + "\"}";
}

class HostUpdateCheckStop : public testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs an X display (run under xvfb-run -a)";
    }
};
}

TEST_F (HostUpdateCheckStop, ClosingTheWindowEndsADownloadTheServerHoldsUp)
{
    struct Case { const char* what; LoopbackServer::Reply reply; bool reachesServer; double boundMs; };
    const Case cases[] = {
        { "a body trickling at 200 bytes a second", LoopbackServer::trickle (longFeed()), true, connectedBoundMs },
        { "headers, then no body", LoopbackServer::headersThenStall (60000), true, connectedBoundMs },
        { "a connection accepted and never answered", LoopbackServer::silence(), true, connectedBoundMs },
        { "a connection never accepted", {}, false, connectingBoundMs },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        survives::expectSurvives ([&c]() -> std::string
        {
            UpdateCheckSandbox sandbox;
            LoopbackServer server (c.reply);
            sandbox.setOverride (c.reachesServer ? server.url() : LoopbackServer::unacceptedUrl());

            auto plugin = hostfixture::loadPrepared();
            if (plugin == nullptr)
                return "no plug-in";

            auto window = std::make_unique<testhost::HostedWindow> (*plugin);
            if (window->view() == nullptr)
                return "the plug-in opened no view";
            if (c.reachesServer && ! server.waitForRequests (1, 10000))
                return "the check never asked the server";
            hostfixture::showFor (1500); // well into the download

            const auto start = juce::Time::getMillisecondCounterHiRes();
            window.reset();
            const auto closingMs = juce::Time::getMillisecondCounterHiRes() - start;

            if (closingMs > c.boundMs)
                return "closing the window took " + std::to_string ((int) closingMs) + " ms";

            // The host goes on: the plug-in opens its window again and starts a new check.
            testhost::HostedWindow again (*plugin);
            if (again.view() == nullptr)
                return "no view the second time";
            return {};
        }, 90);
    }
}
