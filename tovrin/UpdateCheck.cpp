#include "tovrin/UpdateCheck.h"

#include "compat/StrictParsers.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>
#include <thread>

namespace tovrin
{
namespace
{
    constexpr const char* overrideVariable = "TOVRIN_UPDATE_URL";
    constexpr const char* lastAttemptKey = "lastAttempt";
    constexpr const char* listKey = "list";
    constexpr int longestVersionText = 64;
    constexpr int connectionTimeoutMs = 5000;
    constexpr int redirectsToFollow = 5;

    juce::PropertiesFile::Options settingsOptions()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "UpdateCheck";
        options.filenameSuffix = ".settings";
        options.folderName = "Obrenta Audio";
        options.osxLibrarySubFolder = "Application Support";
        options.commonToAllUsers = false;
        options.ignoreCaseOfKeyNames = false;
        options.doNotSave = false;
        options.millisecondsBeforeSaving = 3000;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.processLock = nullptr;
        return options;
    }

    // What C's atoi reads: leading blanks, one sign, then decimal digits up to the first other
    // character; saturated instead of overflowing.
    int leadingInteger (const juce::String& text)
    {
        auto p = text.getCharPointer();
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
            ++p;

        bool negative = false;
        if (*p == '+' || *p == '-')
            negative = (p.getAndAdvance() == '-');

        juce::int64 value = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            value = juce::jmin ((juce::int64) std::numeric_limits<int>::max() + 1, value * 10 + (*p - '0'));

        return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                   (juce::int64) std::numeric_limits<int>::max(),
                                   negative ? -value : value);
    }

    // The feed text in downloaded bytes as JUCE's stream reader made it: past a leading UTF-8
    // byte-order mark, up to the first zero byte.
    std::string_view feedTextIn (const char* data, size_t size)
    {
        if (data == nullptr)
            return {};
        const auto skipped = compat::utf8ByteOrderMarkLength (data, size);
        return { data + skipped, strnlen (data + skipped, size - skipped) };
    }

    // The feed object out of feed text in UTF-8, or void: JUCE's parser sees only what a strict JSON
    // reader accepted as an object within the feed's bound, and exactly those bytes.
    juce::var parseFeedObject (std::string_view text)
    {
        if (! UpdateCheck::isReadableFeedText (text.data(), text.size()))
            return {};
        return juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int) text.size()));
    }

    // XML cannot hold U+FFFE or U+FFFF, not even as a character reference: a settings file holding a
    // feed with either would be damaged.
    bool settingsCanHold (std::string_view text)
    {
        for (auto at = text.find ("\xef\xbf"); at != std::string_view::npos; at = text.find ("\xef\xbf", at + 1))
            if (at + 2 < text.size() && (text[at + 2] == '\xbe' || text[at + 2] == '\xbf'))
                return false;
        return true;
    }

    // Anything but the file this check writes would reach JUCE's loaders, which recurse per element
    // level, read a binary format with an unchecked count, or take huge files whole, and its writer,
    // which searches keys one by one and parses values again: such a file is damaged and counts as
    // missing. JUCE's file reader skips a leading byte-order mark, so the check does too.
    bool isDamagedSettingsFile (const juce::File& file)
    {
        if (! file.existsAsFile())
            return false;

        juce::MemoryBlock bytes;
        if (file.getSize() > UpdateCheck::largestSettingsFile || ! file.loadFileAsData (bytes))
            return true;

        const auto* data = static_cast<const char*> (bytes.getData());
        const auto skipped = compat::utf8ByteOrderMarkLength (data, bytes.getSize());
        return ! UpdateCheck::isReadableSettingsText (data + skipped, bytes.getSize() - skipped);
    }

    // What JUCE's XML parser, handed the value, would start to read as an element.
    bool isMarkup (const char* value)
    {
        auto p = juce::CharPointer_UTF8 (value);
        p.incrementToEndOfWhitespace();
        return *p == '<';
    }

    // The value of an element's attribute, or nullptr.
    const char* attributeValue (const char* const* attributes, const char* name)
    {
        for (auto* const* a = attributes; *a != nullptr; a += 2)
            if (std::strcmp (a[0], name) == 0)
                return a[1];
        return nullptr;
    }

    bool isSettingsElement (int depth, const char* name, const char* const* attributes)
    {
        if (depth == 1)
            return std::strcmp (name, "PROPERTIES") == 0;
        if (depth > 2 || std::strcmp (name, "VALUE") != 0)
            return false;

        const auto* val = attributeValue (attributes, "val");
        return attributeValue (attributes, "name") != nullptr && val != nullptr && ! isMarkup (val)
               && attributes[4] == nullptr; // nothing beside the two
    }

    // The largest next save of a settings file: each byte of a name or a value may become six
    // (&quot;) in JUCE's writer, each value comes with its markup, and the check may add its own two
    // values or rewrite them at their largest. A file is read only when that save is sure to be read
    // again.
    class SettingsFileSize
    {
    public:
        void add (const char* name, const char* value)
        {
            const auto bytes = savedBytes (std::strlen (name), std::strlen (value));
            if (std::strcmp (name, lastAttemptKey) == 0)
                lastAttempt = std::max (lastAttempt, bytes);
            else if (std::strcmp (name, listKey) == 0)
                list = std::max (list, bytes);
            else
                others += bytes, ++otherValues;
        }

        bool fits() const
        {
            return aroundTheValues + lastAttempt + list + others <= (size_t) UpdateCheck::largestSettingsFile
                   && otherValues + 2 <= UpdateCheck::mostSettingsValues;
        }

    private:
        static size_t savedBytes (size_t nameBytes, size_t valueBytes) { return aroundAValue + 6 * (nameBytes + valueBytes); }

        static constexpr size_t aroundAValue = 40, aroundTheValues = 128;
        size_t lastAttempt = savedBytes (std::strlen (lastAttemptKey), 20); // the digits of any 64-bit time
        size_t list = savedBytes (std::strlen (listKey), (size_t) UpdateCheck::maxFeedBytes);
        size_t others = 0;
        int otherValues = 0;
    };

    // An HTTP error reply is no feed, whatever its body says; other schemes carry no status.
    bool isHttpAddress (const juce::String& address)
    {
        const auto scheme = juce::URL (address).getScheme();
        return scheme.equalsIgnoreCase ("http") || scheme.equalsIgnoreCase ("https");
    }

    // Calls `expire` on a thread of its own once `ms` have passed, unless it is destroyed before; the
    // destructor waits for a call in progress.
    class Deadline
    {
    public:
        Deadline (int ms, std::function<void()> expire)
            : thread ([this, ms, expire = std::move (expire)] { if (! over.wait (ms)) expire(); })
        {
        }

        ~Deadline()
        {
            over.signal();
            thread.join();
        }

    private:
        juce::WaitableEvent over;
        std::thread thread;
    };

    juce::StringArray versionParts (const juce::String& version)
    {
        return juce::StringArray::fromTokens (version.trim(), ".", "");
    }
}

UpdateCheck::UpdateCheck() : UpdateCheck (builtInFeedUrl) {}

bool UpdateCheck::isReadableFeedText (const char* text, size_t bytes)
{
    compat::JsonBounds bounds;
    bounds.largestText = maxFeedBytes;
    return compat::isStrictJsonObject (text, bytes, bounds);
}

bool UpdateCheck::isReadableSettingsText (const char* text, size_t bytes)
{
    SettingsFileSize saved;
    compat::XmlBounds bounds;
    bounds.largestText = largestSettingsFile;
    bounds.mostElements = 1 + mostSettingsValues;
    bounds.acceptElement = [&saved] (int depth, const char* name, const char* const* attributes)
    {
        if (! isSettingsElement (depth, name, attributes))
            return false;
        if (depth == 2)
            saved.add (attributeValue (attributes, "name"), attributeValue (attributes, "val"));
        return saved.fits();
    };
    return compat::isStrictXml (text, bytes, bounds);
}

std::unique_ptr<juce::PropertiesFile> UpdateCheck::openSettings()
{
    // A damaged file is removed before JUCE reads it; where it cannot be removed the settings stay
    // empty and are never written.
    const auto options = settingsOptions();
    const auto file = options.getDefaultFile();
    if (isDamagedSettingsFile (file) && ! file.deleteFile())
        return std::make_unique<juce::PropertiesFile> (juce::File(), options);
    return std::make_unique<juce::PropertiesFile> (options);
}

UpdateCheck::UpdateCheck (const juce::String& defaultFeedUrl) : UpdateCheck (defaultFeedUrl, downloadDeadlineMs) {}

UpdateCheck::UpdateCheck (const juce::String& defaultFeedUrl, int downloadDeadline)
    : juce::Thread ("Update check"), deadlineMs (downloadDeadline)
{
    addListener (this);
    settings = openSettings();

    const auto overrideUrl = juce::SystemStats::getEnvironmentVariable (overrideVariable, {});
    urlOverridden = overrideUrl.isNotEmpty();
    url = urlOverridden ? overrideUrl : defaultFeedUrl;

    if (urlOverridden)
    {
        startThread (juce::Thread::Priority::low);
        return;
    }

    // A newer version found by an earlier run shows before any download.
    parseVersionFeed (settings->getValue (listKey));

    const auto last = settings->getValue (lastAttemptKey).getLargeIntValue();
    const auto now = juce::Time::currentTimeMillis();

    if (now - last > throttleMs || now < last)
        startThread (juce::Thread::Priority::low);
}

UpdateCheck::~UpdateCheck()
{
    // exitSignalSent has cancelled the download before the wait starts, so the thread ends well inside
    // these 8 s; after them JUCE would kill it, which on Linux aborts the host.
    stopThread (8000);
    removeListener (this);
}

void UpdateCheck::exitSignalSent()
{
    cancelDownload();
}

void UpdateCheck::cancelDownload()
{
    // Under the lock the stream cannot be destroyed while it is cancelled. JUCE's cancel frees curl's
    // handles; a read or connect blocked in curl's wait returns when that wait is over: within about a
    // second once connected, within the rest of the 5 s connection time-out while connecting.
    const juce::ScopedLock sl (downloadLock);
    downloadCancelled = true;
    if (activeStream != nullptr)
        activeStream->cancel();
}

void UpdateCheck::run()
{
    // Recorded before the download, so a failed attempt waits its 20 hours too.
    if (! urlOverridden)
    {
        settings->setValue (lastAttemptKey, juce::String (juce::Time::currentTimeMillis()));
        settings->saveIfNeeded();
    }

    const auto bytes = fetchFeed();
    if (bytes.getSize() > 0)
        takeDownloadedFeed (bytes.getData(), bytes.getSize());
}

juce::MemoryBlock UpdateCheck::fetchFeed()
{
    const juce::URL address (url);
    if (! address.isLocalFile())
        return downloadFeed();

    // A file on this machine (the tests' feeds) is read at once; there is nothing to cancel.
    const auto stream = address.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress));
    return stream != nullptr ? readFeed (*stream) : juce::MemoryBlock();
}

juce::MemoryBlock UpdateCheck::downloadFeed()
{
    // What URL::createInputStream makes, but our own, so that cancelDownload can reach it.
    juce::WebInputStream stream (juce::URL (url), false);
    stream.withConnectionTimeout (connectionTimeoutMs).withNumRedirectsToFollow (redirectsToFollow);

    {
        const juce::ScopedLock sl (downloadLock);
        if (downloadCancelled)
            return {};
        activeStream = &stream;
    }

    juce::MemoryBlock bytes;
    {
        const Deadline deadline (deadlineMs, [this] { cancelDownload(); });
        const auto status = stream.connect (nullptr) ? stream.getStatusCode() : 0;
        if (! isHttpAddress (url) || (status >= 200 && status <= 299))
            bytes = readFeed (stream);
    }

    const juce::ScopedLock sl (downloadLock);
    activeStream = nullptr;
    // A cancelled or broken download ends early, looking like a complete one.
    return downloadCancelled || stream.isError() ? juce::MemoryBlock() : bytes;
}

juce::MemoryBlock UpdateCheck::readFeed (juce::InputStream& stream)
{
    juce::MemoryOutputStream bytes;
    char chunk[8192];

    while (! threadShouldExit())
    {
        const auto got = stream.read (chunk, (int) sizeof (chunk));
        if (got <= 0)
            return bytes.getMemoryBlock();

        // One byte past the limit is enough to know the body is no feed.
        if (bytes.getDataSize() + (size_t) got > (size_t) maxFeedBytes)
            return {};

        bytes.write (chunk, (size_t) got);
    }

    return {};
}

void UpdateCheck::takeDownloadedFeed (const void* data, size_t size)
{
    const auto text = feedTextIn (static_cast<const char*> (data), size);
    const auto feed = parseFeedObject (text);
    if (feed.isVoid())
        return;

    if (! urlOverridden && settingsCanHold (text))
    {
        settings->setValue (listKey, juce::String::fromUTF8 (text.data(), (int) text.size()));
        settings->saveIfNeeded();
    }

    takeResults (feed);
}

void UpdateCheck::parseVersionFeed (const juce::String& feedText)
{
    const auto feed = parseFeedObject ({ feedText.toRawUTF8(), feedText.getNumBytesAsUTF8() });
    if (! feed.isVoid())
        takeResults (feed);
}

void UpdateCheck::takeResults (const juce::var& feed)
{
    const auto latest = feed.getProperty (productName, {}).toString();
    const auto download = feed.getProperty ("download", {}).toString();

    // The tag draws the version on every paint: text far longer than any version is none.
    const auto plausible = latest.length() <= longestVersionText;

    const juce::ScopedLock sl (lock);
    availableVersion = plausible && isNewerVersion (latest, productVersion) ? latest : juce::String();
    downloadUrl = download;
}

bool UpdateCheck::isNewerVersion (const juce::String& candidate, const juce::String& current)
{
    const auto a = versionParts (candidate);
    const auto b = versionParts (current);

    for (int i = 0; i < juce::jmax (a.size(), b.size()); ++i)
    {
        const auto partA = i < a.size() ? leadingInteger (a[i]) : 0;
        const auto partB = i < b.size() ? leadingInteger (b[i]) : 0;

        if (partA != partB)
            return partA > partB;
    }

    return false;
}

juce::String UpdateCheck::getAvailableVersion() const
{
    const juce::ScopedLock sl (lock);
    return availableVersion;
}

juce::String UpdateCheck::getDownloadUrl() const
{
    const juce::ScopedLock sl (lock);
    return downloadUrl;
}

std::shared_ptr<UpdateCheck> getSharedUpdateCheck()
{
    struct Holder
    {
        juce::SpinLock lock;
        std::weak_ptr<UpdateCheck> current;
    };
    static Holder holder;

    const juce::SpinLock::ScopedLockType sl (holder.lock);

    if (auto live = holder.current.lock())
        return live;

    // Not make_shared: the weak reference would keep the object's memory after it is gone.
    std::shared_ptr<UpdateCheck> created (new UpdateCheck());
    holder.current = created;
    return created;
}
}
