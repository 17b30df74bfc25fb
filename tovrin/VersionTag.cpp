/*
 * Draws the plug-in's version right-aligned and polls the shared update check once a second. When
 * a version is reported, the tag shows it highlighted and, if the downloads address can be
 * launched, becomes a link. Only timerCallback changes the shown version and address, and it also
 * sets mouse interception, cursor and tooltip. paint, hitTest and mouseUp only read that state.
 */
#include "tovrin/VersionTag.h"

#include "tovrin/WebAddress.h"

namespace tovrin
{
namespace
{
    constexpr const char* clickTooltip = "A newer version is available. Click to open the downloads page.";
    constexpr int hitMargin = 4;
}

VersionTag::VersionTag (juce::Colour normal, juce::Colour highlight, juce::Font textFont)
    : updateCheck (getSharedUpdateCheck()),
      normalColour (normal),
      highlightColour (highlight),
      font (std::move (textFont))
{
    // The tag starts ignoring the mouse, and timerCallback turns clicks on only once it is a link.
    setInterceptsMouseClicks (false, false);
    startTimer (1000);
    // A version known from the check's cache shows from the first paint.
    timerCallback();
}

VersionTag::~VersionTag() = default;

juce::String VersionTag::availableText() const
{
    return "v" + shownVersion + " available";
}

float VersionTag::availableTextWidth() const
{
    return font.getStringWidthFloat (availableText());
}

void VersionTag::timerCallback()
{
    const auto version = updateCheck->getAvailableVersion();
    const auto address = updateCheck->getDownloadUrl();

    // Only a changed version is taken over; the address travels with it.
    if (version == shownVersion)
        return;

    shownVersion = version;
    // An address that is not a plain web link counts as none.
    downloadUrl = isLaunchableWebAddress (address) ? address : juce::String();

    // A link needs both a version and an address, so a version without a usable address shows
    // highlighted but cannot be clicked.
    const auto clickable = isClickable();
    setInterceptsMouseClicks (clickable, false);
    setMouseCursor (clickable ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    setTooltip (clickable ? clickTooltip : "");
    repaint();
}

void VersionTag::paint (juce::Graphics& g)
{
    g.setFont (font);
    const auto area = getLocalBounds().toFloat();

    if (shownVersion.isEmpty())
    {
        g.setColour (normalColour);
        g.drawText ("v" + juce::String (productVersion), area, juce::Justification::centredRight, true);
        return;
    }

    g.setColour (highlightColour.withAlpha (hover ? 1.0f : 0.8f));
    g.drawText (availableText(), area, juce::Justification::centredRight, true);

    if (hover)
    {
        const auto w = availableTextWidth();
        // The underline lies at half the tag's height plus half the font height, so a 20-pixel tag
        // with a 14-pixel font draws it at y = 17, under the text only.
        g.fillRect (juce::Rectangle<float> (area.getWidth() - w, area.getHeight() / 2.0f + font.getHeight() / 2.0f, w, 0.8f));
    }
}

bool VersionTag::hitTest (int x, int)
{
    // Overriding hitTest bypasses setInterceptsMouseClicks, so a tag that is no link says no here.
    if (! isClickable())
        return false;

    // Only the text plus a 4-pixel margin on its left reacts, so a 200-wide tag with 80 pixels of
    // text accepts x from 116 on.
    return (float) x >= (float) getWidth() - availableTextWidth() - (float) hitMargin;
}

void VersionTag::mouseEnter (const juce::MouseEvent&)
{
    hover = true;
    repaint();
}

void VersionTag::mouseExit (const juce::MouseEvent&)
{
    hover = false;
    repaint();
}

void VersionTag::mouseUp (const juce::MouseEvent& event)
{
    // A press that turned into a drag does not open the page.
    if (! event.mouseWasDraggedSinceMouseDown() && downloadUrl.isNotEmpty())
        juce::URL (downloadUrl).launchInDefaultBrowser();
}
}
