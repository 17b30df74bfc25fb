// Ending the update check while its download is held up: stopping it cancels the download, and a
// download nobody stops ends at its deadline. A cancelled download, however much of a feed it got, is
// no feed.
#include "tovrin/UpdateCheck.h"

#include "tests/support/LoopbackServer.h"
#include "tests/support/UpdateCheckSandbox.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace
{
using tovrin::UpdateCheck;

const juce::String cachedFeed = R"({"Sorvane": "1.0.0", "download": "https://cache.example/downloads"})";

// A feed announcing 1.2.0 whose object is complete after its first 80 bytes; the trailing blanks take
// about five minutes at 200 bytes a second. Cut anywhere in them, what arrived is still a JSON object.
std::string feedWithTrailingBlanks()
{
    return R"({"Sorvane": "1.2.0", "download": "https://obrenta.example/downloads"})" + std::string (60000, ' ');
}

// Bounds on the destructor, under its 8 s wait. Once connected, a cancelled download ends within one of
// curl's waits, about a second: half the wait is ample. A connect in progress ends only when curl's
// wait for it, the rest of the 5 s connection time-out, is over.
constexpr double connectedBoundMs = 4000.0;
constexpr double connectingBoundMs = 7000.0;
}

TEST (UpdateCheckStop, TheDestructorCancelsADownloadTheServerHoldsUp)
{
    struct Case { const char* what; LoopbackServer::Reply reply; bool reachesServer; double boundMs; };
    const Case cases[] = {
        { "a body trickling at 200 bytes a second", LoopbackServer::trickle (feedWithTrailingBlanks()), true, connectedBoundMs },
        { "headers, then no body", LoopbackServer::headersThenStall (60000), true, connectedBoundMs },
        { "a connection accepted and never answered", LoopbackServer::silence(), true, connectedBoundMs },
        { "a connection never accepted", {}, false, connectingBoundMs },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        UpdateCheckSandbox sandbox;
        sandbox.writeSettingsAt (0, cachedFeed);
        LoopbackServer server (c.reply);

        auto check = std::make_unique<UpdateCheck> (c.reachesServer ? server.url() : LoopbackServer::unacceptedUrl());
        if (c.reachesServer)
        {
            ASSERT_TRUE (server.waitForRequests (1, 10000));
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (1500)); // well into the download
        ASSERT_TRUE (check->isThreadRunning());

        const auto start = juce::Time::getMillisecondCounterHiRes();
        check.reset();
        const auto waited = juce::Time::getMillisecondCounterHiRes() - start;

        EXPECT_LT (waited, c.boundMs);
        EXPECT_EQ (sandbox.readSetting ("list"), cachedFeed);
    }
}

// Stopped the way the destructor stops it, the check keeps what it knew before the download.
TEST (UpdateCheckStop, AStoppedDownloadIsNoFeed)
{
    UpdateCheckSandbox sandbox;
    sandbox.writeSettingsAt (0, cachedFeed);
    LoopbackServer server (LoopbackServer::trickle (feedWithTrailingBlanks()));

    UpdateCheck check (server.url());
    ASSERT_TRUE (server.waitForRequests (1, 10000));
    std::this_thread::sleep_for (std::chrono::milliseconds (1500)); // the object has arrived, blanks follow

    EXPECT_TRUE (check.stopThread (8000));
    EXPECT_EQ (check.getAvailableVersion(), "1.0.0");
    EXPECT_EQ (check.getDownloadUrl(), "https://cache.example/downloads");
    EXPECT_EQ (sandbox.readSetting ("list"), cachedFeed);
}

// With no one stopping it, the deadline ends a download that would take minutes and discards what
// arrived; one that completes before the deadline is taken.
TEST (UpdateCheckStop, ADownloadNobodyStopsEndsAtItsDeadline)
{
    const std::string shortFeed = R"({"Sorvane": "1.2.0", "download": "https://obrenta.example/downloads"})";

    struct Case { const char* what; std::string body; int deadlineMs; bool taken; };
    const Case cases[] = {
        { "trickling for minutes, a 1 s deadline", feedWithTrailingBlanks(), 1000, false },
        { "trickling for half a second, a 20 s deadline", shortFeed, 20000, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        UpdateCheckSandbox sandbox;
        sandbox.writeSettingsAt (0, cachedFeed);
        LoopbackServer server (LoopbackServer::trickle (c.body));

        UpdateCheck check (server.url(), c.deadlineMs);
        ASSERT_TRUE (check.waitForThreadToExit (c.deadlineMs + 15000));
        EXPECT_EQ (server.requestCount(), 1);
        EXPECT_EQ (check.getAvailableVersion(), juce::String (c.taken ? "1.2.0" : "1.0.0"));
        EXPECT_EQ (sandbox.readSetting ("list"), c.taken ? juce::String (c.body) : cachedFeed);
    }
}
