/*
 * Exercises the update check against a local HTTP server and a sandboxed settings file. It covers
 * version comparison and feed parsing. It covers the 20-hour throttle kept as "lastAttempt" and
 * the caching of the feed text as "list". It also covers the override of the feed address, the
 * shared instance and the strict reading of the settings file. Each test sets up an
 * UpdateCheckSandbox and a LoopbackServer reply, constructs a check and waits for its thread with
 * finish before asserting on results, request counts and the file's contents. The throttle test
 * pins construction to one known millisecond, so boundary cases compare exactly.
 */
#include "tovrin/UpdateCheck.h"

#include "tests/support/LoopbackServer.h"
#include "tests/support/UpdateCheckSandbox.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using tovrin::UpdateCheck;

constexpr juce::int64 twentyHoursMs = 20LL * 60 * 60 * 1000;
constexpr juce::int64 oneHourMs = 60LL * 60 * 1000;

// Stands for a feed cached by an earlier attempt; its version 1.0.0 and its address show when
// results come from the cache instead of a download.
const juce::String cachedFeed = R"({"Sorvane": "1.0.0", "download": "https://cache.example/downloads"})";
// Line breaks and multibyte text in the note let the tests show that the cache keeps the exact
// downloaded text.
const juce::String newerFeed = "{\n  \"Sorvane\": \"1.2.0\",\n  \"download\": \"https://obrenta.example/downloads\",\n"
                               "  \"note\": \"Gr\xc3\xbc\xc3\x9f" "e\"\n}\n";

// An ASSERT inside a void helper returns only from the helper, so a timeout fails the test but the
// caller keeps running.
void finish (UpdateCheck& check)
{
    ASSERT_TRUE (check.waitForThreadToExit (15000));
}

// The whole file as text, or a marker when the file is absent, so a test can show that a check
// left the file exactly as it was.
juce::String settingsText (const UpdateCheckSandbox& sandbox)
{
    return sandbox.settingsFile().existsAsFile() ? sandbox.settingsFile().loadFileAsString() : "(no file)";
}

// Builds a check during one known millisecond of the clock, retrying when the clock ticks while the
// constructor runs, so the throttle's comparison is known exactly. `prepare` gets that millisecond
// ahead of time and writes the settings.
std::unique_ptr<UpdateCheck> constructAtKnownMillisecond (const juce::String& feedUrl,
                                                          const std::function<void (juce::int64)>& prepare,
                                                          LoopbackServer& server, int& requestsBefore)
{
    // Up to 100 tries. Each try aims 20 ms ahead so that prepare can write the file before the
    // target millisecond arrives.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto at = juce::Time::currentTimeMillis() + 20;
        prepare (at);
        requestsBefore = server.requestCount();

        // Spins rather than sleeps so that construction starts the moment the clock reaches at; if
        // it overshot, that millisecond is lost and the try starts again.
        while (juce::Time::currentTimeMillis() < at) {}
        if (juce::Time::currentTimeMillis() != at)
            continue;

        auto check = std::make_unique<UpdateCheck> (feedUrl);
        // The clock showing at both before and after construction means every reading the
        // constructor took was at.
        if (juce::Time::currentTimeMillis() == at)
            return check;

        // A failed try may already have sent a request. Waiting here lets that request finish
        // before the next try takes requestsBefore afresh.
        check->waitForThreadToExit (15000);
    }

    ADD_FAILURE() << "the clock never held still for a construction";
    return nullptr;
}
}

// Parts are compared as numbers from left to right, and a missing part counts as 0. Each part
// reads its leading number, so letters after the digits are ignored and a leading letter reads 0.
TEST (UpdateCheckVersions, ComparesDottedNumbersPartByPart)
{
    struct Case { const char* candidate; const char* current; bool newer; };
    const Case cases[] = {
        { "0.9.25", "0.9.25", false },
        { "0.9.25.1", "0.9.25", true },       // the current version's missing fourth part counts 0
        { "0.9.25.0", "0.9.25", false },
        { "0.10", "0.9.25", true },           // 10 > 9: numbers, not text
        { "0.9.3", "0.9.25", false },
        { "0.9.250", "0.9.25", true },
        { "0.9", "0.9.25", false },
        { "1", "0.9.25", true },
        { "10.0", "9.99.99", true },
        { " \t0.9.26\n ", "0.9.25", true },   // trimmed
        { "0.9.24", "0.9.25", false },
        { "0.9.25-beta", "0.9.25", false },   // its last part reads 25
        { "0.9.26-beta", "0.9.25", true },
        { "v1.0", "0.9.25", false },          // a letter first reads 0
        { "1.x", "0.9.25", true },
        { "+1", "0.9.25", true },
        { "-1", "0.9.25", false },
        { "0..26", "0.9.25", false },         // the empty part reads 0, below 9
        { "", "0.9.25", false },
        { "", "", false },
        { "0.0.1", "", true },
        { "99999999999999999999", "2147483646", true }, // far beyond int still reads as the largest
    };

    for (const auto& c : cases)
        EXPECT_EQ (UpdateCheck::isNewerVersion (c.candidate, c.current), c.newer)
            << "\"" << c.candidate << "\" against \"" << c.current << "\"";
}

// A lastAttempt of now and a refused address keep the thread from running, so parseVersionFeed can
// be called directly with no download in flight.
TEST (UpdateCheckFeed, TakesTheNewerVersionAndAddressFromAnObject)
{
    UpdateCheckSandbox sandbox;
    sandbox.writeSettingsAt (juce::Time::currentTimeMillis(), std::nullopt);
    UpdateCheck check (LoopbackServer::refusedUrl());
    ASSERT_FALSE (check.isThreadRunning());

    // The window draws the version: 64 characters are taken, longer text is no version.
    const std::string longest = "1." + std::string (62, '0');
    // longest is "1." plus 62 zeros, 64 characters; tooLongFeed adds one more zero, making 65,
    // which gives no version.
    const std::string longestFeed = R"({"Sorvane": ")" + longest + "\"}";
    const std::string tooLongFeed = R"({"Sorvane": ")" + longest + "0\"}";

    struct Case { const char* feed; const char* version; const char* address; };
    const Case cases[] = {
        { R"({"Sorvane": "1.2.0", "download": "https://obrenta.example/dl"})", "1.2.0", "https://obrenta.example/dl" },
        { longestFeed.c_str(), longest.c_str(), "" },
        { tooLongFeed.c_str(), "", "" },
        { R"({"Sorvane": "0.9.25", "download": "https://obrenta.example/dl"})", "", "https://obrenta.example/dl" },
        { R"({"Sorvane": "1.2.0"})", "1.2.0", "" },
        { R"({"download": "https://obrenta.example/dl"})", "", "https://obrenta.example/dl" },
        { R"({"Sorvane": 2, "download": 7})", "2", "7" },                 // numbers read as their text
        { R"({"Sorvane": 1.5, "Other": "9.9.9"})", "1.5", "" },
        { R"({"sorvane": "1.2.0"})", "", "" },                            // member names are exact
        { R"({})", "", "" },
        // Not objects: what the previous feed gave stays.
        { R"([{"Sorvane": "3.0.0"}])", "1.0.0", "https://cache.example/downloads" },
        { R"("3.0.0")", "1.0.0", "https://cache.example/downloads" },
        { "Sorvane 3.0.0", "1.0.0", "https://cache.example/downloads" },
        { "", "1.0.0", "https://cache.example/downloads" },
    };

    for (const auto& c : cases)
    {
        // Each row starts from the cached feed, so rows that are not objects show the previous
        // values surviving. A version that is not newer, such as 0.9.25, leaves the version empty
        // while the address is still taken.
        check.parseVersionFeed (cachedFeed);
        check.parseVersionFeed (c.feed);
        EXPECT_EQ (check.getAvailableVersion(), c.version) << c.feed;
        EXPECT_EQ (check.getDownloadUrl(), c.address) << c.feed;
    }
}

// Exactly 20 hours ago holds the download back, and 1 ms more lets it run. Any time ahead of now
// also downloads, as do a missing, unparsable or damaged file.
TEST (UpdateCheckThrottle, DownloadsOnlyWhenTheLastAttemptIsOverTwentyHoursOldOrAhead)
{
    LoopbackServer server (LoopbackServer::json (newerFeed.toStdString()));

    using Writer = std::function<void (const UpdateCheckSandbox&, juce::int64 now)>;
    // Writers receive the pinned millisecond, so lastAttempt is now - ago to the millisecond; a
    // negative ago places it in the future.
    auto lastAttemptAgo = [] (juce::int64 ago) -> Writer
    {
        return [ago] (const UpdateCheckSandbox& s, juce::int64 now) { s.writeSettingsAt (now - ago, cachedFeed); };
    };
    // Writes the given bytes verbatim, creating the folder first, to present files that the check
    // did not write.
    auto rawFile = [] (const char* bytes, size_t size) -> Writer
    {
        return [=] (const UpdateCheckSandbox& s, juce::int64)
        {
            s.settingsFile().getParentDirectory().createDirectory();
            s.settingsFile().replaceWithData (bytes, size);
        };
    };
    static const char notUtf8[] = "\xff\xfe\x00<PROPERTIES>\xc3\x28\xa0\xa1\xf0\x28\x8c\xbc";
    static const char notProperties[] = "<?xml version=\"1.0\"?>\n<OTHER><VALUE name=\"lastAttempt\" val=\"0\"/>";

    struct Case { const char* name; Writer write; bool downloads; };
    const Case cases[] = {
        { "exactly 20 hours ago", lastAttemptAgo (twentyHoursMs), false },
        { "20 hours and 1 ms ago", lastAttemptAgo (twentyHoursMs + 1), true },
        { "1 hour ago", lastAttemptAgo (oneHourMs), false },
        { "just now", lastAttemptAgo (0), false },
        { "1 ms in the future", lastAttemptAgo (-1), true },
        { "1 hour in the future", lastAttemptAgo (-oneHourMs), true },
        { "no lastAttempt", [] (const UpdateCheckSandbox& s, juce::int64) { s.writeSettings (std::nullopt, cachedFeed); }, true },
        { "lastAttempt not a number", [] (const UpdateCheckSandbox& s, juce::int64) { s.writeSettings (juce::String ("soon"), cachedFeed); }, true },
        { "no settings file", [] (const UpdateCheckSandbox&, juce::int64) {}, true },
        { "file not UTF-8", rawFile (notUtf8, sizeof (notUtf8) - 1), true },
        { "file of another kind", rawFile (notProperties, sizeof (notProperties) - 1), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UpdateCheckSandbox sandbox;
        int requestsBefore = 0;
        juce::int64 constructedAt = 0;
        auto prepare = [&] (juce::int64 at)
        {
            // A retry starts again from the case's own file, not what the failed try left.
            sandbox.settingsFile().deleteFile();
            // Kept so the recorded attempt can be checked to be no earlier than the moment of
            // construction.
            constructedAt = at;
            c.write (sandbox, at);
        };
        auto check = constructAtKnownMillisecond (server.url(), prepare, server, requestsBefore);
        ASSERT_NE (check, nullptr);
        const auto fileBefore = settingsText (sandbox);
        finish (*check);

        // The server is shared across rows and across failed tries, so only requests counted after
        // requestsBefore belong to this case.
        EXPECT_EQ (server.requestCount() - requestsBefore, c.downloads ? 1 : 0);

        if (c.downloads)
        {
            // The attempt is recorded during the download, so its time lies between construction
            // and now.
            const auto recorded = sandbox.readSetting ("lastAttempt").value_or ("").getLargeIntValue();
            EXPECT_GE (recorded, constructedAt);
            EXPECT_LE (recorded, juce::Time::currentTimeMillis());
            EXPECT_EQ (sandbox.readSetting ("list"), newerFeed);
            EXPECT_EQ (check->getAvailableVersion(), "1.2.0");
        }
        else
        {
            // A throttled check must leave the file byte-for-byte as it was, not merely keep its
            // values.
            EXPECT_EQ (settingsText (sandbox), fileBefore);
            EXPECT_EQ (check->getAvailableVersion(), "1.0.0"); // from the cache
        }
    }
}

TEST (UpdateCheckDownload, RecordsTheAttemptCachesTheFeedAndThenWaits)
{
    UpdateCheckSandbox sandbox;
    LoopbackServer server (LoopbackServer::json (newerFeed.toStdString()));
    const auto before = juce::Time::currentTimeMillis();

    {
        UpdateCheck check (server.url());
        EXPECT_EQ (check.getThreadName(), "Update check");
        EXPECT_FALSE (check.isFeedUrlOverridden());
        finish (check);

        EXPECT_EQ (check.getAvailableVersion(), "1.2.0");
        EXPECT_EQ (check.getDownloadUrl(), "https://obrenta.example/downloads");
    }

    // Exactly one request, a GET for the path of the server's URL.
    ASSERT_EQ (server.requestLines(), std::vector<std::string> { "GET /raw/versions.json HTTP/1.1" });
    const auto recorded = sandbox.readSetting ("lastAttempt").value_or ("").getLargeIntValue();
    EXPECT_GE (recorded, before);
    EXPECT_LE (recorded, juce::Time::currentTimeMillis());
    EXPECT_EQ (sandbox.readSetting ("list"), newerFeed); // the complete text, line breaks and all

    // The next check, even a moment later, is held back and knows the result from the cache.
    UpdateCheck next (server.url());
    EXPECT_FALSE (next.isThreadRunning());
    EXPECT_EQ (next.getAvailableVersion(), "1.2.0");
    EXPECT_EQ (next.getDownloadUrl(), "https://obrenta.example/downloads");
    finish (next);
    // The count still being 1 shows that the second check never downloaded.
    EXPECT_EQ (server.requestCount(), 1);
}

// XML holds no U+FFFF, not even as a reference: cached, such a feed would make the settings file
// damaged, and with it the record of the attempt.
TEST (UpdateCheckDownload, AFeedTheSettingsFileCannotHoldIsTakenButNotCached)
{
    UpdateCheckSandbox sandbox;
    LoopbackServer server (LoopbackServer::json ("{\"Sorvane\": \"1.2.0\", \"download\": \"https://obrenta.example/downloads\", \"note\": \"\xef\xbf\xbf\"}"));

    {
        UpdateCheck check (server.url());
        finish (check);
        EXPECT_EQ (check.getAvailableVersion(), "1.2.0");
    }
    // The feed was taken in memory, but "list" stays absent; "lastAttempt" was still written, as
    // the next check's throttle shows.
    EXPECT_EQ (sandbox.readSetting ("list"), std::nullopt);

    UpdateCheck next (server.url());
    EXPECT_FALSE (next.isThreadRunning()); // the attempt is still on record
    finish (next);
    EXPECT_EQ (server.requestCount(), 1);
}

TEST (UpdateCheckDownload, AFeedWithoutANewerVersionClearsTheCachedOne)
{
    UpdateCheckSandbox sandbox;
    sandbox.writeSettingsAt (0, cachedFeed);
    const juce::String current = R"({"Sorvane": "0.9.25", "download": "https://obrenta.example/downloads"})";
    LoopbackServer server (LoopbackServer::json (current.toStdString()));

    UpdateCheck check (server.url());
    EXPECT_EQ (check.getAvailableVersion(), "1.0.0"); // the cache, before the download
    finish (check);

    // The answered version 0.9.25 is not newer, so the available version becomes empty. The
    // address is still taken, and the new feed replaces the cache.
    EXPECT_EQ (check.getAvailableVersion(), "");
    EXPECT_EQ (check.getDownloadUrl(), "https://obrenta.example/downloads");
    EXPECT_EQ (sandbox.readSetting ("list"), current);
}

// Every row leaves the results and "list" as they were cached but moves "lastAttempt" to at least
// startedAt. A failed answer therefore still throttles the next check. A 404 or 500 is refused
// even when its body is a valid feed.
TEST (UpdateCheckDownload, AnswersThatAreNoFeedChangeNothingButTheAttemptTime)
{
    LoopbackServer server;

    // A valid object announcing a newer version, but ten megabytes of it.
    std::string huge = R"({"Sorvane": "7.0.0", "download": "https://huge.example/", "padding": ")";
    // 10u << 20 is 10485760 bytes of padding, so the body is a valid object that is far larger
    // than a feed.
    huge.append (10u << 20, 'x');
    huge += "\"}";

    struct Case { const char* name; LoopbackServer::Reply reply; bool reachesServer; };
    const Case cases[] = {
        { "not JSON", LoopbackServer::json ("Sorvane: 7.0.0"), true },
        { "a JSON array", LoopbackServer::json (R"([{"Sorvane": "7.0.0"}])"), true },
        { "a JSON text", LoopbackServer::json (R"("7.0.0")"), true },
        { "JSON null", LoopbackServer::json ("null"), true },
        { "empty text", LoopbackServer::json (""), true },
        { "an HTML error page", LoopbackServer::page (200, "<html><body><h1>Service unavailable</h1></body></html>"), true },
        { "a 404", LoopbackServer::page (404, "<html><body>404 Not Found</body></html>"), true },
        { "a 404 whose body is a feed", LoopbackServer::page (404, R"({"Sorvane": "7.0.0", "download": "https://err.example/"})"), true },
        { "a 500 whose body is a feed", LoopbackServer::page (500, R"({"Sorvane": "7.0.0", "download": "https://err.example/"})"), true },
        { "a 10 MB body", LoopbackServer::json (huge), true },
        { "a refused connection", {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        UpdateCheckSandbox sandbox;
        sandbox.writeSettingsAt (0, cachedFeed);
        server.setReply (c.reply);
        const auto requestsBefore = server.requestCount();
        const auto startedAt = juce::Time::currentTimeMillis();

        UpdateCheck check (c.reachesServer ? server.url() : LoopbackServer::refusedUrl());
        finish (check);

        EXPECT_EQ (server.requestCount() - requestsBefore, c.reachesServer ? 1 : 0);
        EXPECT_EQ (check.getAvailableVersion(), "1.0.0");
        EXPECT_EQ (check.getDownloadUrl(), "https://cache.example/downloads");
        EXPECT_EQ (sandbox.readSetting ("list"), cachedFeed);
        EXPECT_GE (sandbox.readSetting ("lastAttempt").value_or ("").getLargeIntValue(), startedAt);
    }
}

TEST (UpdateCheckDownload, ADownloadThatNeverAnswersHoldsTheDestructorAtMostEightSeconds)
{
    UpdateCheckSandbox sandbox;
    sandbox.writeSettingsAt (0, cachedFeed);
    LoopbackServer server (LoopbackServer::silence());

    auto check = std::make_unique<UpdateCheck> (server.url());
    ASSERT_TRUE (server.waitForRequests (1, 5000));
    ASSERT_TRUE (check->isThreadRunning());
    EXPECT_EQ (check->getAvailableVersion(), "1.0.0");

    const auto start = juce::Time::getMillisecondCounterHiRes();
    check.reset();
    const auto waited = juce::Time::getMillisecondCounterHiRes() - start;

    // A server that accepts the connection and never replies must not hold the destructor for
    // longer than 8 s.
    EXPECT_LT (waited, 8000.0 + 500.0); // the bound plus scheduling slack
    EXPECT_EQ (sandbox.readSetting ("list"), cachedFeed);
    EXPECT_EQ (server.requestCount(), 1);
}

// With the override set, each construction downloads from the override even though "lastAttempt"
// is fresh. The settings file is neither read for results nor written.
TEST (UpdateCheckOverride, DownloadsAtEveryCreationWithoutTouchingTheSettings)
{
    UpdateCheckSandbox sandbox;
    sandbox.writeSettingsAt (juce::Time::currentTimeMillis(), cachedFeed);
    const auto fileBefore = settingsText (sandbox);

    LoopbackServer builtIn (LoopbackServer::json (cachedFeed.toStdString()));
    // The first answer is a 404 page, so the first check ends with an empty version rather than
    // the cached 1.0.0.
    LoopbackServer overriding (LoopbackServer::page (404, "<html>gone</html>"));
    sandbox.setOverride (overriding.url ("/override/versions.json"));

    {
        // An answer that is no feed leaves the results empty: the cached "list" was never read.
        UpdateCheck check (builtIn.url());
        EXPECT_TRUE (check.isFeedUrlOverridden());
        EXPECT_EQ (check.getFeedUrl(), overriding.url ("/override/versions.json"));
        finish (check);
        EXPECT_EQ (check.getAvailableVersion(), "");
    }

    overriding.setReply (LoopbackServer::json (newerFeed.toStdString()));
    {
        UpdateCheck check (builtIn.url());
        finish (check);
        EXPECT_EQ (check.getAvailableVersion(), "1.2.0");
    }

    EXPECT_EQ (overriding.requestLines(), (std::vector<std::string> { "GET /override/versions.json HTTP/1.1",
                                                                      "GET /override/versions.json HTTP/1.1" }));
    // The built-in server is never contacted while the override is set.
    EXPECT_EQ (builtIn.requestCount(), 0);
    EXPECT_EQ (settingsText (sandbox), fileBefore); // neither "lastAttempt" nor "list" written
}

// A local file carries no HTTP status: the feed in it is read like a good reply.
TEST (UpdateCheckOverride, AFeedInALocalFileIsRead)
{
    UpdateCheckSandbox sandbox;
    const auto feedFile = sandbox.home.getChildFile ("versions.json");
    ASSERT_TRUE (feedFile.replaceWithText (newerFeed));
    sandbox.setOverride (juce::URL (feedFile).toString (false));
    ASSERT_TRUE (sandbox.readSetting ("lastAttempt") == std::nullopt);

    // The built-in address is refused, so a result can only come from the file.
    UpdateCheck check (LoopbackServer::refusedUrl());
    EXPECT_TRUE (check.getFeedUrl().startsWith ("file://")) << check.getFeedUrl();
    finish (check);
    EXPECT_EQ (check.getAvailableVersion(), "1.2.0");
    EXPECT_EQ (check.getDownloadUrl(), "https://obrenta.example/downloads");
}

// The empty override is ignored: the built-in address is used, and the fresh "lastAttempt" keeps
// the thread from starting.
TEST (UpdateCheckOverride, AnEmptyVariableCountsAsNotSet)
{
    UpdateCheckSandbox sandbox;
    sandbox.writeSettingsAt (juce::Time::currentTimeMillis(), cachedFeed);
    sandbox.setOverride ("");
    LoopbackServer builtIn (LoopbackServer::json (newerFeed.toStdString()));

    UpdateCheck check (builtIn.url());
    EXPECT_FALSE (check.isFeedUrlOverridden());
    EXPECT_EQ (check.getFeedUrl(), builtIn.url());
    EXPECT_FALSE (check.isThreadRunning()); // throttled as usual
    EXPECT_EQ (check.getAvailableVersion(), "1.0.0");
    finish (check);
    EXPECT_EQ (builtIn.requestCount(), 0);
}

// getSharedUpdateCheck hands out one instance while any caller holds it. The override bypasses the
// throttle, so each new instance downloads.
TEST (UpdateCheckShared, OneCheckLivesWhileAnyOwnerHoldsIt)
{
    UpdateCheckSandbox sandbox;
    LoopbackServer server (LoopbackServer::json (newerFeed.toStdString()));
    sandbox.setOverride (server.url());

    {
        auto first = tovrin::getSharedUpdateCheck();
        auto second = tovrin::getSharedUpdateCheck();
        EXPECT_EQ (first.get(), second.get());
        EXPECT_EQ (first.use_count(), 2); // the process-wide reference does not own it
        finish (*first);
        EXPECT_EQ (second->getAvailableVersion(), "1.2.0");
        EXPECT_EQ (server.requestCount(), 1);
    }

    // All owners gone: the next caller gets a new check, which makes its own attempt.
    auto third = tovrin::getSharedUpdateCheck();
    // A count of 1 shows a fresh instance held only by this caller, and its own request makes two
    // in all.
    EXPECT_EQ (third.use_count(), 1);
    finish (*third);
    EXPECT_EQ (server.requestCount(), 2);
}

// The built-in feed address is fixed at build time, must use https and must end in the feed's
// path.
TEST (UpdateCheckShared, TheBuiltInAddressIsTheBuildSetting)
{
    const juce::String address (tovrin::builtInFeedUrl);
    EXPECT_EQ (address, SORVANE_UPDATE_URL);
    EXPECT_TRUE (address.startsWith ("https://"));
    EXPECT_TRUE (address.endsWith ("/raw/versions.json"));
}

// The settings file is read only in the shape this check writes, within its bounds; any other file
// is damaged: removed and read as empty. JUCE's writer parses every value that looks like markup
// again on each save, so no value may be markup; and it escapes generously and the check adds its own
// values, so a file is read only when its next save fits the bounds too.
TEST (UpdateCheckSettings, OnlyAFileOfTheChecksOwnShapeIsRead)
{
    // The exact header and footer of the layout that the check writes, so that each row varies
    // only the values.
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";
    const std::string footer = "</PROPERTIES>\n";
    const auto value = [] (const std::string& name, const std::string& val)
    { return "  <VALUE name=\"" + name + "\" val=\"" + val + "\"/>\n"; };
    const auto values = [&value] (int count)
    {
        std::string all;
        for (int i = 0; i < count; ++i)
            all += value ("k" + std::to_string (i), std::to_string (i));
        return all;
    };
    const auto repeated = [] (const std::string& piece, int times)
    {
        std::string all;
        for (int i = 0; i < times; ++i)
            all += piece;
        return all;
    };
    // Pads the "list" value so that the whole text is exactly bytes long. bare is the file with an
    // empty value, and x fills the difference.
    const auto paddedTo = [&] (size_t bytes)
    {
        const auto bare = header + value ("list", "") + footer;
        return header + value ("list", std::string (bytes - bare.size(), 'x')) + footer;
    };

    // keys is the number of properties that openSettings must yield, or -1 when the file must
    // count as damaged, be removed and read as empty.
    struct Case { const char* what; std::string text; int keys; };
    const Case cases[] = {
        { "as the check writes it", header + value ("lastAttempt", "1765870000000") + value ("list", "{&quot;a&quot;: 1}") + footer, 2 },
        { "with a byte-order mark", "\xef\xbb\xbf" + header + value ("lastAttempt", "1") + footer, 1 },
        { "as many values as allowed",
          header + value ("lastAttempt", "1") + value ("list", "{}") + values (UpdateCheck::mostSettingsValues - 2) + footer,
          UpdateCheck::mostSettingsValues },
        { "one more", header + value ("lastAttempt", "1") + value ("list", "{}") + values (UpdateCheck::mostSettingsValues - 1) + footer, -1 },
        { "as many other values as leave room for the check's own two", header + values (UpdateCheck::mostSettingsValues - 2) + footer,
          UpdateCheck::mostSettingsValues - 2 },
        { "one more, which the check's next save would take past the bound", header + values (UpdateCheck::mostSettingsValues - 1) + footer, -1 },
        { "the largest feed cached, every byte of it escaped",
          header + value ("lastAttempt", "1765870000000") + value ("list", repeated ("&quot;", UpdateCheck::maxFeedBytes)) + footer, 2 },
        { "another value that the writer might need more than the bound for", header + value ("x", std::string (150000, 'x')) + footer, -1 },
        { "one byte past the size bound", paddedTo ((size_t) UpdateCheck::largestSettingsFile + 1), -1 },
        { "a value holding markup", header + value ("x", "&lt;a&gt;&lt;a&gt;&lt;/a&gt;&lt;/a&gt;") + footer, -1 },
        { "markup after white space", header + value ("x", " &#10;\t&lt;r&gt;&lt;?p x?&gt;text&lt;/r&gt;") + footer, -1 },
        { "a '<' further in", header + value ("x", "a &lt; b") + footer, 1 },
        { "a value as an element", header + "  <VALUE name=\"x\"><a/></VALUE>\n" + footer, -1 },
        { "a value without val", header + "  <VALUE name=\"x\"/>\n" + footer, -1 },
        { "a value without a name", header + "  <VALUE val=\"1\"/>\n" + footer, -1 },
        { "another attribute", header + "  <VALUE name=\"x\" val=\"1\" z=\"\"/>\n" + footer, -1 },
        { "another element", header + "  <OTHER name=\"x\" val=\"1\"/>\n" + footer, -1 },
        { "another root", "<SETTINGS>\n" + value ("x", "1") + "</SETTINGS>\n", -1 },
    };

    for (const auto& c : cases)
    {
        UpdateCheckSandbox sandbox;
        sandbox.settingsFile().getParentDirectory().createDirectory();
        sandbox.settingsFile().replaceWithData (c.text.data(), c.text.size());

        // Counting the properties that are read shows what was accepted, and the file's existence
        // afterwards shows whether a refused file was removed.
        const auto keys = UpdateCheck::openSettings()->getAllProperties().size();
        EXPECT_EQ (keys, std::max (c.keys, 0)) << c.what;
        // Rows with keys of -1 expect zero properties and no file left behind.
        EXPECT_EQ (sandbox.settingsFile().existsAsFile(), c.keys >= 0) << c.what;
    }
}
