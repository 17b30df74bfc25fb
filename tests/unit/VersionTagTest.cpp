#include "tovrin/VersionTag.h"

#include "tests/support/LoopbackServer.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/UpdateCheckSandbox.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
const juce::Colour normalColour { 0xff7d8590 };
const juce::Colour highlightColour { 0xff3fd6b4 };
const juce::Colour backgroundColour { 0xff12161c };
const juce::String downloadsPage = "https://obrenta.example/downloads?from=plugin";
constexpr const char* linkTooltip = "A newer version is available. Click to open the downloads page.";

juce::Font tagFont() { return juce::Font (18.0f); }

juce::String feed (const juce::String& version, const juce::var& download = {})
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("Sorvane", version);
    if (! download.isVoid())
        object->setProperty ("download", download);
    return juce::JSON::toString (juce::var (object.release()));
}

// A stand-in for the desktop's opener, first on PATH: JUCE opens a URL on Linux by running
// "xdg-open <url>" through the shell. Each launch appends its argument to a file.
class RecordingOpener
{
public:
    RecordingOpener()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("sorvane-opener", {});
        folder.getChildFile ("bin").createDirectory();
        const auto script = folder.getChildFile ("bin/xdg-open");
        script.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record().getFullPathName() + "'\n",
                                false, false, "\n"); // JUCE would write CR LF, and "sh\r" is no interpreter
        script.setExecutePermission (true);

        const char* path = std::getenv ("PATH");
        savedPath = path != nullptr ? path : "";
        ::setenv ("PATH", (script.getParentDirectory().getFullPathName() + ":" + savedPath).toRawUTF8(), 1);
    }

    ~RecordingOpener()
    {
        ::setenv ("PATH", savedPath.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    juce::File record() const { return folder.getChildFile ("launched.txt"); }
    juce::File injectionMarker() const { return folder.getChildFile ("injected"); }

    // The launches so far, once at least `count` arrived (the opener runs in its own process).
    juce::StringArray waitForLaunches (int count) const
    {
        for (int waited = 0; waited < 5000 && launches().size() < count; waited += 20)
            juce::Thread::sleep (20);

        juce::Thread::sleep (100); // lets a launch that should not have happened show up too
        return launches();
    }

private:
    juce::StringArray launches() const
    {
        juce::StringArray lines;
        lines.addLines (record().loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    juce::File folder;
    juce::String savedPath;
};

// What was drawn: the area holding any ink, the strongest coverage and the colour found there.
struct Ink
{
    juce::Rectangle<int> area;
    int maxAlpha = 0;
    juce::Colour strongest;
    int longestRowRun = 0; // longest unbroken horizontal run of ink
    int longestRunRow = -1;
};

Ink inkOf (const juce::Image& image)
{
    Ink ink;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        int run = 0;
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto pixel = image.getPixelAt (x, y);
            const int alpha = pixel.getAlpha();
            run = alpha >= 40 ? run + 1 : 0;
            if (run > ink.longestRowRun)
            {
                ink.longestRowRun = run;
                ink.longestRunRow = y;
            }
            if (alpha == 0)
                continue;
            ink.area = ink.area.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.area.getUnion ({ x, y, 1, 1 });
            if (alpha > ink.maxAlpha)
            {
                ink.maxAlpha = alpha;
                ink.strongest = pixel;
            }
        }
    }
    return ink;
}

void expectSameColour (juce::Colour actual, juce::Colour expected)
{
    EXPECT_NEAR (actual.getRed(), expected.getRed(), 3);
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), 3);
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), 3);
}

// The tag as the editor holds it: a child with bounds inside a window-like parent.
struct TagInWindow
{
    TagInWindow() : tag (normalColour, highlightColour, tagFont())
    {
        window.setSize (320, 44);
        window.setVisible (true); // hit testing skips invisible components
        window.addAndMakeVisible (tag);
        tag.setBounds (60, 12, 240, 22);
    }

    // The component JUCE would send a mouse event at this point of the tag to.
    bool takesMouseAt (juce::Point<int> inTag) { return window.getComponentAt (tag.getPosition() + inTag) == &tag; }

    // A press and release at a point: delivered only when the tag is what the mouse is over.
    void click (juce::Point<int> inTag, bool draggedInBetween = false)
    {
        if (takesMouseAt (inTag))
            tag.mouseUp (eventAt (inTag.toFloat(), draggedInBetween));
    }

    void hover (bool over)
    {
        over ? tag.mouseEnter (eventAt ({ 230.0f, 11.0f }, false)) : tag.mouseExit (eventAt ({ 0.0f, 0.0f }, false));
    }

    juce::MouseEvent eventAt (juce::Point<float> position, bool dragged)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), position, {},
                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                 juce::MouseInputSource::defaultTiltY, &tag, &tag, now, position, now, 1, dragged };
    }

    // The tag on its own, on a transparent image, for measuring.
    juce::Image render() { return tag.createComponentSnapshot (tag.getLocalBounds()); }

    // The tag three times larger on a dark background, for looking at.
    void savePicture (const juce::String& name)
    {
        juce::Image picture (juce::Image::ARGB, tag.getWidth() * 3, tag.getHeight() * 3, true);
        {
            juce::Graphics g (picture);
            g.fillAll (backgroundColour);
            g.drawImage (tag.createComponentSnapshot (tag.getLocalBounds(), true, 3.0f), picture.getBounds().toFloat());
        }
        const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getChildFile ("sorvane-test-images/version-tag-" + name + ".png");
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (picture, out);
    }

    bool hasLinkCursor() { return tag.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::PointingHandCursor); }

    juce::Component window;
    tovrin::VersionTag tag;
};

float textWidth (const juce::String& text) { return tagFont().getStringWidthFloat (text); }

// Where the tag stops taking the mouse: 4 pixels left of the right-aligned text.
int firstTakenX (const TagInWindow& t, const juce::String& text)
{
    return (int) std::ceil ((float) t.tag.getWidth() - textWidth (text) - 4.0f);
}

class VersionTagTest : public ::testing::Test
{
protected:
    // An attempt made just now: no check created here downloads, so none can reach the built-in address.
    void SetUp() override { sandbox.writeSettingsAt (juce::Time::currentTimeMillis(), std::nullopt); }

    void cacheFeed (const juce::String& text) { sandbox.writeSettingsAt (juce::Time::currentTimeMillis(), text); }

    UpdateCheckSandbox sandbox;
};
}

TEST_F (VersionTagTest, PlainTagShowsTheVersionRightAlignedAndTakesNoMouse)
{
    TagInWindow t;
    t.savePicture ("plain");
    const auto ink = inkOf (t.render());

    EXPECT_GE (ink.area.getRight(), t.tag.getWidth() - 3);
    EXPECT_NEAR (ink.area.getX(), t.tag.getWidth() - textWidth ("v0.9.25"), 3.0f);
    EXPECT_GE (ink.maxAlpha, 250);
    expectSameColour (ink.strongest, normalColour);

    EXPECT_EQ (t.tag.getTooltip(), "");
    EXPECT_FALSE (t.hasLinkCursor());
    for (int x : { 0, 120, 200, 239 })
        EXPECT_FALSE (t.takesMouseAt ({ x, 11 })) << x;
}

TEST_F (VersionTagTest, ACachedNewerVersionShowsAtOnceAsALink)
{
    cacheFeed (feed ("1.2.0", downloadsPage));
    TagInWindow t; // no timer tick and no message loop before looking
    t.savePicture ("announced");
    const auto text = juce::String ("v1.2.0 available");
    EXPECT_EQ (t.tag.availableText(), text);

    const auto ink = inkOf (t.render());
    EXPECT_NEAR (ink.area.getX(), t.tag.getWidth() - textWidth (text), 3.0f);
    EXPECT_GE (ink.area.getRight(), t.tag.getWidth() - 3);
    EXPECT_NEAR (ink.maxAlpha, 204, 3); // the highlight at 0.8 while the mouse is away
    expectSameColour (ink.strongest, highlightColour);
    EXPECT_LT (ink.longestRowRun, textWidth (text) * 0.5f); // no underline

    EXPECT_EQ (t.tag.getTooltip(), linkTooltip);
    EXPECT_TRUE (t.hasLinkCursor());

    // The text and 4 pixels to its left take the mouse, at any height; further left does not.
    const int edge = firstTakenX (t, text);
    for (int y : { 0, 11, 21 })
    {
        EXPECT_TRUE (t.takesMouseAt ({ edge, y })) << y;
        EXPECT_TRUE (t.takesMouseAt ({ 239, y })) << y;
        EXPECT_FALSE (t.takesMouseAt ({ edge - 1, y })) << y;
        EXPECT_FALSE (t.takesMouseAt ({ 0, y })) << y;
    }
}

TEST_F (VersionTagTest, HoverShowsFullHighlightAndAnUnderlineUnderTheText)
{
    cacheFeed (feed ("1.2.0", downloadsPage));
    TagInWindow t;
    const auto text = juce::String ("v1.2.0 available");

    t.hover (true);
    t.savePicture ("hovered");
    const auto hovered = inkOf (t.render());
    EXPECT_EQ (hovered.maxAlpha, 255);
    expectSameColour (hovered.strongest, highlightColour);

    // One unbroken line as wide as the text, just under half the height plus half the font height.
    EXPECT_NEAR (hovered.longestRowRun, textWidth (text), 3.0f);
    const float underlineY = (float) t.tag.getHeight() / 2.0f + tagFont().getHeight() / 2.0f;
    EXPECT_GE (hovered.longestRunRow, (int) underlineY - 1);
    EXPECT_LE (hovered.longestRunRow, (int) underlineY + 1);

    t.hover (false);
    const auto away = inkOf (t.render());
    EXPECT_NEAR (away.maxAlpha, 204, 3);
    EXPECT_LT (away.longestRowRun, textWidth (text) * 0.5f);
}

TEST_F (VersionTagTest, ANewerVersionWithoutAnAddressIsShownButIsNoLink)
{
    RecordingOpener opener;
    cacheFeed (feed ("1.2.0"));
    TagInWindow t;
    t.savePicture ("announced-no-address");

    const auto ink = inkOf (t.render());
    expectSameColour (ink.strongest, highlightColour);
    EXPECT_NEAR (ink.area.getX(), t.tag.getWidth() - textWidth ("v1.2.0 available"), 3.0f);

    EXPECT_EQ (t.tag.getTooltip(), "");
    EXPECT_FALSE (t.hasLinkCursor());
    EXPECT_FALSE (t.takesMouseAt ({ 230, 11 }));

    t.click ({ 230, 11 });
    t.tag.mouseUp (t.eventAt ({ 230.0f, 11.0f }, false)); // even delivered directly
    EXPECT_EQ (opener.waitForLaunches (0).size(), 0);
}

TEST_F (VersionTagTest, AClickOpensTheDownloadsPageButAReleaseAfterADragDoesNot)
{
    RecordingOpener opener;
    cacheFeed (feed ("1.2.0", downloadsPage));
    TagInWindow t;

    t.click ({ 230, 11 }, true);
    t.click ({ 0, 11 }); // left of the text: not the tag's
    EXPECT_EQ (opener.waitForLaunches (0).size(), 0);

    t.click ({ 230, 11 });
    EXPECT_EQ (opener.waitForLaunches (1), juce::StringArray (downloadsPage));
}

TEST_F (VersionTagTest, OnlyAnAbsoluteWebAddressMakesALink)
{
    RecordingOpener opener;
    auto check = tovrin::getSharedUpdateCheck();
    const auto marker = opener.injectionMarker().getFullPathName();

    struct Case { juce::String address; bool link; };
    const Case cases[] = {
        { "https://obrenta.example/downloads", true },
        { "http://obrenta.example/get?product=sorvane&from=0.9.25", true },
        { "HTTPS://OBRENTA.EXAMPLE/", true },
        { "https://user@obrenta.example:8443/dl/#latest", true },
        { "", false },
        { "file:///etc/passwd", false },
        { "/usr/bin/xmessage", false },
        { "xmessage", false },
        { "ftp://obrenta.example/sorvane.zip", false },
        { "mailto:support@obrenta.example", false },
        { "javascript:alert(1)", false },
        { "https://", false },
        { "https:///downloads", false },
        { "https://user@/downloads", false },
        { "https//obrenta.example/downloads", false },
        { " https://obrenta.example/downloads", false },
        { "https://obrenta.example/my downloads", false },
        { "https://obrenta.example/$(touch " + marker + ")", false },
        { "https://obrenta.example/`touch " + marker + "`", false },
        { "https://obrenta.example/\"; touch " + marker + "; \"", false },
        { "https://obrenta.example/\ntouch " + marker, false },
        { "https://obrenta.example/\\", false },
    };

    juce::StringArray expectedLaunches;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        check->parseVersionFeed (feed ("1.2.0", c.address));
        TagInWindow t;

        EXPECT_EQ (t.takesMouseAt ({ 230, 11 }), c.link);
        EXPECT_EQ (t.hasLinkCursor(), c.link);
        EXPECT_EQ (t.tag.getTooltip(), c.link ? linkTooltip : "");

        t.tag.mouseUp (t.eventAt ({ 230.0f, 11.0f }, false)); // delivered even where the tag takes no mouse
        if (c.link)
            expectedLaunches.add (c.address);
    }

    auto launched = opener.waitForLaunches (expectedLaunches.size());
    launched.sort (false);
    expectedLaunches.sort (false);
    EXPECT_EQ (launched, expectedLaunches);
    EXPECT_FALSE (opener.injectionMarker().exists());
}

TEST_F (VersionTagTest, ATickTakesOverANewVersionButNotAChangedAddressAlone)
{
    RecordingOpener opener;
    auto check = tovrin::getSharedUpdateCheck();
    check->parseVersionFeed (feed ("1.2.0", "https://obrenta.example/first"));
    TagInWindow t;

    check->parseVersionFeed (feed ("1.2.0", "https://obrenta.example/second"));
    t.tag.timerCallback();
    t.click ({ 230, 11 });
    EXPECT_EQ (opener.waitForLaunches (1), juce::StringArray ("https://obrenta.example/first"));

    check->parseVersionFeed (feed ("1.3.0", "https://obrenta.example/second"));
    t.tag.timerCallback();
    EXPECT_EQ (t.tag.availableText(), "v1.3.0 available");
    t.click ({ 230, 11 });
    EXPECT_EQ (opener.waitForLaunches (2), juce::StringArray ("https://obrenta.example/first", "https://obrenta.example/second"));

    // A later feed without a newer version: back to plain.
    check->parseVersionFeed (feed ("0.9.25", "https://obrenta.example/second"));
    t.tag.timerCallback();
    const auto ink = inkOf (t.render());
    expectSameColour (ink.strongest, normalColour);
    EXPECT_NEAR (ink.area.getX(), t.tag.getWidth() - textWidth ("v0.9.25"), 3.0f);
    EXPECT_EQ (t.tag.getTooltip(), "");
    EXPECT_FALSE (t.hasLinkCursor());
    EXPECT_FALSE (t.takesMouseAt ({ 230, 11 }));
}

TEST_F (VersionTagTest, ADownloadedFeedReachesTheTagThroughItsTimer)
{
    RecordingOpener opener;
    LoopbackServer server (LoopbackServer::json (feed ("2.0.1", downloadsPage).toStdString()));
    sandbox.setOverride (server.url());

    TagInWindow t; // creates the check, which downloads at once
    ASSERT_TRUE (server.waitForRequests (1, 5000));

    // The tag's own timer, not the test, brings the result over.
    EXPECT_TRUE (messageloop::runUntil ([&] { return t.tag.getTooltip().isNotEmpty(); }, 3000));
    EXPECT_EQ (t.tag.availableText(), "v2.0.1 available");
    EXPECT_EQ (t.tag.getTooltip(), linkTooltip);
    t.click ({ 230, 11 });
    EXPECT_EQ (opener.waitForLaunches (1), juce::StringArray (downloadsPage));
}
