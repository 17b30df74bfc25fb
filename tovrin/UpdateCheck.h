#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace tovrin
{
// The plug-in's name (its member in the feed) and its version, both from the build.
constexpr const char* productName = JucePlugin_Name;
constexpr const char* productVersion = JucePlugin_VersionString;

// Built-in address of the version feed, a setting of the build.
constexpr const char* builtInFeedUrl = SORVANE_UPDATE_URL;

// Learns in the background whether a newer version has been published: at most one download per
// object, and only when the last attempt is more than 20 hours old (or the address is overridden).
// Stopping the thread cancels the download, so the destructor never has to kill it.
class UpdateCheck : public juce::Thread,
                    private juce::Thread::Listener
{
public:
    UpdateCheck();
    // Uses the given address in place of the built-in one; the environment variable still wins.
    explicit UpdateCheck (const juce::String& defaultFeedUrl);
    // As above, with a download cancelled after `deadlineMs` when nothing stops it before.
    UpdateCheck (const juce::String& defaultFeedUrl, int deadlineMs);
    ~UpdateCheck() override;

    void run() override;

    // Takes the newer version and the downloads-page address out of a feed that is a JSON object.
    void parseVersionFeed (const juce::String& feedText);

    // What run() does with the bytes it downloaded: the text past a leading byte-order mark and up to
    // a zero byte, when it is a JSON object, gives the results and, unless the address is overridden
    // or the settings file cannot hold it, is cached.
    void takeDownloadedFeed (const void* data, size_t size);

    // The settings file, opened as the constructor opens it: a damaged one counts as missing.
    static std::unique_ptr<juce::PropertiesFile> openSettings();

    // True when the settings file's text (past a leading byte-order mark) has the shape this check
    // writes: a PROPERTIES root holding only VALUE elements, each with a name and a val that is not
    // markup (JUCE's writer parses every stored value that looks like XML again, on every save),
    // and when its next save, whatever this check stores, is sure to be read again.
    static bool isReadableSettingsText (const char* text, size_t bytes);

    // True when a feed's text (past a byte-order mark, up to a zero byte) gives results.
    static bool isReadableFeedText (const char* text, size_t bytes);

    static bool isNewerVersion (const juce::String& candidate, const juce::String& current);

    // Copies taken under the lock; empty when the feed announced nothing newer.
    juce::String getAvailableVersion() const;
    juce::String getDownloadUrl() const;

    const juce::String& getFeedUrl() const noexcept { return url; }
    bool isFeedUrlOverridden() const noexcept { return urlOverridden; }

    // A feed larger than this is not a version list; reading stops there. With every character
    // escaped as the settings file writes it, the largest feed still fits that file's bound.
    static constexpr int maxFeedBytes = 64 << 10;

    // The settings file holds two values; a file past these bounds is damaged.
    static constexpr int largestSettingsFile = 1 << 20;
    static constexpr int mostSettingsValues = 32;

    // 20 hours: an attempt is due only when the last one is longer ago than this.
    static constexpr juce::int64 throttleMs = 72000000;

    // One download's longest when nothing stops the check before.
    static constexpr int downloadDeadlineMs = 30000;

private:
    // Called by the thread that stops this one, before it starts waiting.
    void exitSignalSent() override;
    // Cancels the download in progress and any later one.
    void cancelDownload();
    // The feed's bytes, empty when there is none: from a local file, or a download.
    juce::MemoryBlock fetchFeed();
    juce::MemoryBlock downloadFeed();
    juce::MemoryBlock readFeed (juce::InputStream& stream);
    // The results out of a feed already parsed as a JSON object.
    void takeResults (const juce::var& feed);

    std::unique_ptr<juce::PropertiesFile> settings;
    juce::String url;
    bool urlOverridden = false;
    juce::CriticalSection lock;
    juce::String availableVersion;
    juce::String downloadUrl;

    int deadlineMs = downloadDeadlineMs;
    juce::CriticalSection downloadLock;
    juce::WebInputStream* activeStream = nullptr; // under downloadLock, as is the flag
    bool downloadCancelled = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateCheck)
};

// The process's one update check, created when none is alive; the caller's ownership keeps it alive.
std::shared_ptr<UpdateCheck> getSharedUpdateCheck();
}
