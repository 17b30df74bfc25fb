/*
 * Opens a hosted plug-in's editor as a desktop window on the X display and reads its pixels back
 * through Xlib. The constructor places and shows the editor, then pumps messages. capture raises
 * the native window, then repeats every 50 ms: it pumps messages, grabs the window with XGetImage
 * and converts each pixel to RGB by its channel masks. It stops once the sampled points are no
 * longer all black, or when the timeout runs out. Each X read opens and closes its own display
 * connection.
 */
#include "tools/HostedWindow.h"
#include "tools/PluginHost.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testhost
{
namespace
{
// A colour channel of a TrueColor pixel, by its mask.
juce::uint8 channel (unsigned long pixel, unsigned long mask)
{
    // A zero mask would make the shift loop below never end.
    if (mask == 0)
        return 0;
    // With mask 0xF800, shift is 11 and maximum is 31, so a channel value of 16 becomes 16 × 255 /
    // 31 = 131. An 8-bit mask gives maximum 255 and leaves the value unchanged.
    int shift = 0;
    while (((mask >> shift) & 1u) == 0)
        ++shift;
    const auto value = (pixel & mask) >> shift;
    const auto maximum = mask >> shift;
    return (juce::uint8) (value * 255u / maximum);
}

juce::Image readWindow (unsigned long window, int width, int height)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};

    // Flushes pending requests before the grab.
    XSync (display, False);
    juce::Image picture;
    // If XGetImage fails, picture stays a null Image, which capture treats as invalid and stops
    // waiting.
    if (auto* image = XGetImage (display, (::Window) window, 0, 0, (unsigned int) width, (unsigned int) height, AllPlanes, ZPixmap))
    {
        picture = juce::Image (juce::Image::RGB, width, height, false);
        juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto p = XGetPixel (image, x, y);
                pixels.setPixelColour (x, y, juce::Colour (channel (p, image->red_mask), channel (p, image->green_mask),
                                                           channel (p, image->blue_mask)));
            }
        XDestroyImage (image);
    }
    XCloseDisplay (display);
    return picture;
}

// Only what is visible can be read. With no window manager to do it, the window is raised directly.
void raise (unsigned long window)
{
    if (auto* display = XOpenDisplay (nullptr))
    {
        XRaiseWindow (display, (::Window) window);
        XSync (display, False);
        XCloseDisplay (display);
    }
}

bool stillBlack (const juce::Image& picture)
{
    // The host's side paints black until the plug-in's window shows; look at a spread of points.
    for (int y = picture.getHeight() / 8; y < picture.getHeight(); y += picture.getHeight() / 4)
        for (int x = picture.getWidth() / 8; x < picture.getWidth(); x += picture.getWidth() / 4)
            if (picture.getPixelAt (x, y) != juce::Colours::black)
                return false;
    return true;
}
}

HostedWindow::HostedWindow (juce::AudioPluginInstance& plugin)
    : editor (plugin.createEditorIfNeeded())
{
    if (editor == nullptr)
        return;
    editor->setTopLeftPosition (20, 20);
    editor->setVisible (true);
    editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    // Pumping lets the desktop peer appear before capture looks for it.
    pumpMessages (20);
}

HostedWindow::~HostedWindow()
{
    // Removed from the desktop before the editor is destroyed; the pump afterwards lets the
    // messages this queued run.
    if (editor != nullptr)
        editor->removeFromDesktop();
    editor.reset();
    pumpMessages (5);
}

juce::Image HostedWindow::capture (int timeoutMs)
{
    auto* peer = editor != nullptr ? editor->getPeer() : nullptr;
    if (peer == nullptr)
        return {};

    const auto window = (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle();
    raise (window);
    juce::Image picture;
    // Polls in 50 ms steps, so the default 3000 allows up to 61 reads.
    for (int waited = 0; waited <= timeoutMs; waited += 50)
    {
        pumpMessages (50);
        picture = readWindow (window, editor->getWidth(), editor->getHeight());
        if (! picture.isValid() || ! stillBlack (picture))
            break;
    }
    return picture;
}
}
