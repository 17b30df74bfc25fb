#pragma once

// Headless rendering and picture checks for the editor tests: paint into an opaque image, read
// pixels, compare with a stored reference PNG within a small per-channel tolerance.
// SORVANE_REGENERATE_REFERENCES=1 rewrites the references instead of comparing; every rendered picture
// is also written to the temporary folder's sorvane-test-images/, to be looked at.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <climits>
#include <cmath>
#include <functional>

namespace imagecheck
{
inline juce::File outputFolder()
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("sorvane-test-images");
    folder.createDirectory();
    return folder;
}

inline juce::File referenceFile (const juce::String& name)
{
    return juce::File (SORVANE_TEST_DATA).getChildFile ("reference").getChildFile (name + ".png");
}

inline bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

// An opaque picture of what `draw` paints over `background`.
inline juce::Image render (int width, int height, juce::Colour background, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (background);
    draw (g);
    return image;
}

// A component painted with its children, as the window would draw it over `background`.
inline juce::Image render (juce::Component& component, juce::Colour background)
{
    return render (component.getWidth(), component.getHeight(), background,
                   [&] (juce::Graphics& g) { component.paintEntireComponent (g, true); });
}

// `over` composited on an opaque `under`, as the renderer does it.
inline juce::Colour over (juce::Colour under, juce::Colour top)
{
    return under.overlaidWith (top);
}

// Fast reads of an image's pixels (Image::getPixelAt maps the bitmap on every call).
class Pixels
{
public:
    explicit Pixels (const juce::Image& image) : data (image, juce::Image::BitmapData::readOnly) {}
    juce::Colour at (int x, int y) const { return data.getPixelColour (x, y); }

private:
    juce::Image::BitmapData data;
};

inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()));
}

// Columns and rows that differ from the background by more than `threshold` on some channel.
inline juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Colour background, int threshold = 40,
                                       juce::Rectangle<int> area = {})
{
    if (area.isEmpty())
        area = image.getBounds();
    area = area.getIntersection (image.getBounds());
    const Pixels pixels (image);
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (channelDistance (pixels.at (x, y), background) > threshold)
            {
                left = juce::jmin (left, x); right = juce::jmax (right, x);
                top = juce::jmin (top, y); bottom = juce::jmax (bottom, y);
            }
    return left > right ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
}

// The largest channel difference between two pictures of the same size.
inline int maxDifference (const juce::Image& a, const juce::Image& b)
{
    const Pixels pa (a), pb (b);
    int worst = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            worst = juce::jmax (worst, channelDistance (pa.at (x, y), pb.at (x, y)));
    return worst;
}

// The largest channel difference from a reference picture; 256 when there is none of that size.
inline int differenceFromReference (const juce::Image& picture, const juce::String& name)
{
    const auto reference = juce::ImageFileFormat::loadFrom (referenceFile (name));
    if (! reference.isValid() || reference.getBounds() != picture.getBounds())
        return 256;
    return maxDifference (picture, reference);
}

// Checks the pixel that contains the point (x, y).
inline void expectPixel (const juce::Image& image, float x, float y, juce::Colour expected, int tolerance = 3)
{
    const int px = (int) std::floor (x), py = (int) std::floor (y);
    const auto actual = image.getPixelAt (px, py);
    EXPECT_LE (channelDistance (actual, expected), tolerance)
        << "at (" << px << ", " << py << ") got " << actual.toDisplayString (true) << ", expected " << expected.toDisplayString (true);
}

struct Comparison
{
    bool matches = false;
    juce::String message;
};

// Compares with tests/data/reference/<name>.png. Both pictures are also written to the output folder.
inline Comparison compareWithReference (const juce::Image& actual, const juce::String& name, int tolerance = 3)
{
    writePng (actual, outputFolder().getChildFile (name + ".png"));
    const auto reference = referenceFile (name);

    if (juce::SystemStats::getEnvironmentVariable ("SORVANE_REGENERATE_REFERENCES", {}) == "1")
    {
        reference.getParentDirectory().createDirectory();
        return { writePng (actual, reference), "regenerated " + reference.getFullPathName() };
    }

    const auto expected = juce::ImageFileFormat::loadFrom (reference);
    if (! expected.isValid())
        return { false, "no reference " + reference.getFullPathName() + " (set SORVANE_REGENERATE_REFERENCES=1)" };
    if (expected.getBounds() != actual.getBounds())
        return { false, "size differs from " + reference.getFullPathName() };

    int differing = 0, worst = 0;
    const Pixels actualPixels (actual), expectedPixels (expected);
    juce::Image diff (juce::Image::ARGB, actual.getWidth(), actual.getHeight(), true, juce::SoftwareImageType());
    for (int y = 0; y < actual.getHeight(); ++y)
        for (int x = 0; x < actual.getWidth(); ++x)
        {
            const int d = channelDistance (actualPixels.at (x, y), expectedPixels.at (x, y));
            worst = juce::jmax (worst, d);
            if (d > tolerance)
            {
                ++differing;
                diff.setPixelAt (x, y, juce::Colours::red); // rare: only where a picture went wrong
            }
        }
    if (differing == 0)
        return { true, {} };


    const auto diffFile = outputFolder().getChildFile (name + "-diff.png");
    writePng (diff, diffFile);
    return { false, juce::String (differing) + " pixels differ from " + reference.getFullPathName()
                        + " (worst " + juce::String (worst) + "); see " + diffFile.getFullPathName() };
}
}
