#include "editor/LevelDisplay.h"
#include "editor/Palette.h"
#include "processor/SorvaneProcessor.h"
#include "tests/support/AllocationGuard.h"
#include "tests/support/ImageCheck.h"
#include "tests/support/Render.h"
#include "tests/support/Vocals.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
using imagecheck::expectPixel;

const auto background = palette::backgroundBottom;
const auto card = imagecheck::over (background, palette::black.withAlpha (0.36f));

// Geometry at the window's size, 646 x 220, worked out by hand: plot from x 42, 592 wide; level graph
// y 10 to 123 (-6 to -60 dB), singing strip 127 to 132, ride graph 146 to 210 with its centre at 178.
constexpr float x0 = 42.0f, step = 592.0f / 599.0f;
float xAt (int age) { return x0 + (float) age * step; }
float levelY (float dB) { return 10.0f + (-6.0f - dB) / 54.0f * 113.0f; }
float rideY (float dB) { return 178.0f - dB / 12.0f * 32.0f; }

HistoryEntry numbered (int n)
{
    const auto f = (float) n;
    return { -f, -f - 0.5f, f * 0.01f, -f * 0.001f, 0.5f, -18.0f - f * 0.001f, -f - 0.25f, -f * 0.002f, -f * 0.003f, f * 0.004f, f * 0.005f };
}

bool sameEntry (const HistoryEntry& a, const HistoryEntry& b)
{
    return a.inputLevelDb == b.inputLevelDb && a.outputLevelDb == b.outputLevelDb && a.rideDb == b.rideDb
        && a.limiterReductionDb == b.limiterReductionDb && a.voicePresence == b.voicePresence
        && a.effectiveTargetDb == b.effectiveTargetDb && a.musicLevelDb == b.musicLevelDb
        && a.smoothReductionDb == b.smoothReductionDb && a.peakCatcherReductionDb == b.peakCatcherReductionDb
        && a.toneLowDb == b.toneLowDb && a.toneHighDb == b.toneHighDb;
}

struct DisplayFixture
{
    SorvaneProcessor processor;
    LevelDisplay display { processor };

    DisplayFixture() { display.setSize (646, 220); }

    void push (const HistoryEntry& entry) { ASSERT_TRUE (pushHistoryEntry (processor.historyFifo, processor.historyBuffer, entry)); }

    // Fills the whole ring: entry of age a from `make (a)`.
    void fill (const std::function<HistoryEntry (int)>& make)
    {
        for (int a = 0; a < LevelDisplay::historyLength; ++a)
            push (make (a));
        display.pullHistory();
    }

    void set (const char* id, float plain)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    juce::Image render() { return imagecheck::render (display, background); }
};

// Only the band's sage has green above both red and blue among the display's colours.
bool greenDominant (juce::Colour c)
{
    return c.getGreen() > c.getRed() + 8 && c.getGreen() > c.getBlue();
}

// `colour` laid over `under` at one alpha explains the pixel: returns that alpha, or -1 when the channels disagree.
float alphaOver (juce::Colour pixel, juce::Colour under, juce::Colour colour)
{
    float alphas[3];
    const int got[] = { pixel.getRed(), pixel.getGreen(), pixel.getBlue() };
    const int from[] = { under.getRed(), under.getGreen(), under.getBlue() };
    const int to[] = { colour.getRed(), colour.getGreen(), colour.getBlue() };
    for (int i = 0; i < 3; ++i)
        alphas[i] = (float) (got[i] - from[i]) / (float) (to[i] - from[i]);
    const float low = juce::jmin (alphas[0], alphas[1], alphas[2]), high = juce::jmax (alphas[0], alphas[1], alphas[2]);
    return high - low < 0.05f ? (low + high) * 0.5f : -1.0f;
}

juce::Colour with (juce::Colour under, juce::Colour colour, float alpha) { return imagecheck::over (under, colour.withAlpha (alpha)); }
juce::Colour withByte (juce::Colour under, juce::Colour colour, int alpha) { return imagecheck::over (under, colour.withAlpha ((juce::uint8) alpha)); }
}

TEST (LevelDisplayHistory, StartsWithInitialEntriesAndAppendsInQueueOrder)
{
    DisplayFixture f;
    for (int a = 0; a < LevelDisplay::historyLength; ++a)
        ASSERT_TRUE (sameEntry (f.display.entryAt (a), HistoryEntry {}));

    for (int n = 0; n < 10; ++n)
        f.push (numbered (n));
    f.display.pullHistory();
    EXPECT_EQ (f.processor.historyFifo.getNumReady(), 0);
    for (int n = 0; n < 10; ++n)
        EXPECT_TRUE (sameEntry (f.display.entryAt (590 + n), numbered (n))) << n;
    EXPECT_TRUE (sameEntry (f.display.entryAt (589), HistoryEntry {}));

    // An empty queue changes nothing.
    f.display.pullHistory();
    EXPECT_TRUE (sameEntry (f.display.entryAt (599), numbered (9)));
    EXPECT_TRUE (sameEntry (f.display.entryAt (590), numbered (0)));
}

TEST (LevelDisplayHistory, ALongDrainAcrossTheQueuesEndKeepsTheNewest600InOrderWithoutAllocating)
{
    DisplayFixture f;
    // Move the queue's positions near the end of its 1024 slots, so the next 700 entries wrap.
    for (int n = 0; n < 1000; ++n)
        f.push (numbered (5000));
    f.display.pullHistory();

    for (int n = 0; n < 700; ++n)
        f.push (numbered (n));
    allocguard::arm();
    f.display.pullHistory();
    EXPECT_EQ (allocguard::disarm(), 0u);

    EXPECT_EQ (f.processor.historyFifo.getNumReady(), 0);
    for (int a = 0; a < LevelDisplay::historyLength; ++a)
        ASSERT_TRUE (sameEntry (f.display.entryAt (a), numbered (100 + a))) << a;
}

TEST (LevelDisplayHistory, ExplainsItselfInATwoLineTooltip)
{
    DisplayFixture f;
    EXPECT_EQ (f.display.getTooltip(),
               "Top: how loud the voice is going in (dim) and coming out (bright), against the Level line (which moves with "
               "the band, in sage green, when the music sidechain is connected). The strip underneath lights up where Sorvane "
               "hears singing.\nBottom: what the rider is doing (up = boost, down = cut) and, in coral, the peak catcher.");
    EXPECT_FALSE (f.display.isOpaque());
}

TEST (LevelDisplayPainting, BeforeTheFirstDrain)
{
    DisplayFixture f;
    const auto image = f.render();

    expectPixel (image, 0.5f, 0.5f, background, 1);   // rounded corner
    expectPixel (image, 300.5f, 5.5f, card, 1);

    // Input and output lie on the level graph's bottom edge, y 123.
    EXPECT_LE (imagecheck::channelDistance (image.getPixelAt (300, 122), palette::outputCurve), 60);
    expectPixel (image, 300.5f, 118.5f, card, 1);

    // The Level line stands at the Output Level setting, -18 dB (y 35.1), dashed 5 on, 4 off from x 42.
    const auto lineRow = (int) levelY (-18.0f);
    EXPECT_GT (image.getPixelAt (44, lineRow).getBrightness(), image.getPixelAt (49, lineRow).getBrightness() + 0.2f);
    const auto caption = imagecheck::inkBounds (image, with (card, palette::accent, 0.06f), 100, { 44, 15, 130, 17 });
    EXPECT_NEAR ((float) caption.getX(), 48.0f, 1.5f);
    EXPECT_NEAR ((float) caption.getCentreY(), levelY (-18.0f) - 8.0f, 1.5f);

    // No band: nothing sage anywhere. The strip is dark, the ride flat, no limiter bars.
    const imagecheck::Pixels pixels (image);
    int sage = 0;
    for (int y = 0; y < 220; ++y)
        for (int x = 0; x < 646; ++x)
            sage += greenDominant (pixels.at (x, y)) ? 1 : 0;
    EXPECT_EQ (sage, 0);
    expectPixel (image, 300.5f, 129.5f, with (card, palette::black, 0.25f));
    expectPixel (image, 300.5f, 170.5f, card, 1);
    expectPixel (image, 300.5f, 186.5f, card, 1);
    expectPixel (image, 300.5f, 150.5f, card, 1);

    const auto result = imagecheck::compareWithReference (image, "level-display-initial");
    EXPECT_TRUE (result.matches) << result.message;
}

TEST (LevelDisplayPainting, KnownHistoryOnTheScales)
{
    DisplayFixture f;
    f.fill ([] (int a)
    {
        HistoryEntry e;
        e.inputLevelDb = -33.0f;                          // y 66.5
        e.outputLevelDb = -21.0f;                         // y 41.4
        e.effectiveTargetDb = -20.0f;
        e.musicLevelDb = a >= 300 ? -40.0f : -100.0f;     // y 81.1
        e.rideDb = a < 300 ? 6.0f : -6.0f;                // y 162 / 194
        e.limiterReductionDb = (a >= 100 && a < 150) ? -6.0f : (a >= 400 && a < 410 ? -20.0f : 0.0f);
        e.voicePresence = (a >= 200 && a < 400) ? 1.0f : 0.05f;
        return e;
    });
    const auto image = f.render();

    // Under the input curve both filled areas; between the curves only the output's.
    const auto bothAreas = with (with (card, palette::lavender, 0.08f), palette::outputCurve, 0.07f);
    expectPixel (image, xAt (150), 100.5f, bothAreas);
    expectPixel (image, xAt (150), 60.5f, with (card, palette::outputCurve, 0.07f));
    const auto inputColumn = imagecheck::inkBounds (image, bothAreas, 60, { (int) xAt (150), 50, 1, 30 });
    EXPECT_NEAR (inputColumn.getY() + inputColumn.getHeight() * 0.5f, levelY (-33.0f), 1.0f);
    const auto outputColumn = imagecheck::inkBounds (image, with (card, palette::outputCurve, 0.07f), 60, { (int) xAt (150), 36, 1, 12 });
    EXPECT_NEAR (outputColumn.getY() + outputColumn.getHeight() * 0.5f, levelY (-21.0f), 1.0f);

    // The band: a line at -40 dB where it played, nothing before; its caption ends 2 px inside the plot.
    EXPECT_TRUE (greenDominant (image.getPixelAt ((int) xAt (450), (int) levelY (-40.0f))));
    expectPixel (image, xAt (150), levelY (-40.0f), bothAreas);
    const auto music = imagecheck::inkBounds (image, bothAreas, 30, { 560, (int) levelY (-40.0f) - 13, 80, 11 });
    EXPECT_NEAR ((float) music.getRight(), 632.0f, 1.5f);

    // Singing strip: opaque accent where presence is 1, dark at exactly 0.05.
    expectPixel (image, xAt (300), 129.5f, palette::accent, 1);
    expectPixel (image, xAt (100), 129.5f, with (card, palette::black, 0.25f));

    // Ride: boost above the centre line before age 300, cut below it after.
    expectPixel (image, xAt (250), 170.5f, withByte (card, palette::accent, 0x99));
    expectPixel (image, xAt (250), 186.5f, card, 1);
    expectPixel (image, xAt (450), 186.5f, withByte (card, palette::lavender, 0x99));
    expectPixel (image, xAt (450), 170.5f, card, 1);
    const auto boostColumn = imagecheck::inkBounds (image, card, 20, { (int) xAt (250), 158, 1, 19 });
    EXPECT_NEAR ((float) boostColumn.getY(), rideY (6.0f), 1.0f);

    // Limiter bars hang from y 146: 6 dB reaches y 162, 20 dB stops at the centre line. Neighbouring
    // bars, 1 px wide at 0.988 px apart, share pixels, so coral shows at about 0.67 to 0.85 rather than 0xd9.
    for (auto [age, y] : { std::pair { 120, 150.5f }, std::pair { 120, 160.5f }, std::pair { 405, 175.5f } })
    {
        const float alpha = alphaOver (image.getPixelAt ((int) xAt (age), (int) y), card, palette::coral);
        EXPECT_GT (alpha, 0.6f) << age << ", " << y;
        EXPECT_LT (alpha, 0.86f) << age << ", " << y;
    }
    expectPixel (image, xAt (120), 163.5f, withByte (card, palette::accent, 0x99));
    expectPixel (image, xAt (405), 180.5f, withByte (card, palette::lavender, 0x99));
    const auto bar = imagecheck::inkBounds (image, card, 20, { (int) xAt (120), 146, 1, 15 });
    EXPECT_EQ (bar.getY(), 146);

    const auto result = imagecheck::compareWithReference (image, "level-display-history");
    EXPECT_TRUE (result.matches) << result.message;
}

TEST (LevelDisplayPainting, SilentLevelLineFollowsTheOutputLevelSetting)
{
    DisplayFixture f;
    auto captionTop = [&] (float target)
    {
        f.set ("target", target);
        const auto image = f.render();
        imagecheck::writePng (image, imagecheck::outputFolder().getChildFile ("level-display-target-" + juce::String ((int) -target) + ".png"));
        return imagecheck::inkBounds (image, card, 120, { 44, 0, 130, 110 });
    };
    const auto at18 = captionTop (-18.0f), at24 = captionTop (-24.0f);
    EXPECT_NEAR ((float) (at24.getY() - at18.getY()), levelY (-24.0f) - levelY (-18.0f), 1.0f);
    // "OUTPUT -24.0" is no wider than "OUTPUT -18.0" by more than a digit's difference.
    EXPECT_NEAR ((float) at24.getWidth(), (float) at18.getWidth(), 3.0f);
}

TEST (LevelDisplayPainting, RangeLinesLieSymmetricallyAndMeetAtZero)
{
    DisplayFixture f;
    auto rangeLineAt = [&] (float range)
    {
        f.set ("range", range);
        const auto image = f.render();
        // Dashes of 2 from x 42 every 6 px: look at the first dash, away from the scale labels.
        return std::pair { imagecheck::inkBounds (image, card, 6, { 42, 147, 2, 30 }),
                           imagecheck::inkBounds (image, card, 6, { 42, 180, 2, 29 }) };
    };
    const auto [upper, lower] = rangeLineAt (8.0f);
    EXPECT_NEAR ((float) upper.getCentreY(), rideY (8.0f), 1.0f);
    EXPECT_NEAR ((float) lower.getCentreY(), rideY (-8.0f), 1.0f);

    const auto [upperAtZero, lowerAtZero] = rangeLineAt (0.0f);
    EXPECT_TRUE (upperAtZero.isEmpty());
    EXPECT_TRUE (lowerAtZero.isEmpty());
}

TEST (LevelDisplayPainting, OutOfScaleValuesStayOnTheEdges)
{
    DisplayFixture f;
    f.fill ([] (int)
    {
        HistoryEntry e;
        e.inputLevelDb = 0.0f;
        e.outputLevelDb = -80.0f;
        e.rideDb = 20.0f;
        e.voicePresence = 3.0f;
        return e;
    });
    const auto image = f.render();
    const auto inputColumn = imagecheck::inkBounds (image, card, 60, { 300, 5, 1, 12 });
    EXPECT_NEAR (inputColumn.getY() + inputColumn.getHeight() * 0.5f, 10.0f, 1.0f);
    const auto boostColumn = imagecheck::inkBounds (image, card, 20, { 300, 140, 1, 38 });
    EXPECT_NEAR ((float) boostColumn.getY(), 146.0f, 1.0f);
    expectPixel (image, 300.5f, 129.5f, palette::accent, 1);
}

TEST (LevelDisplayPainting, TinySizesDrawOnlyTheCard)
{
    DisplayFixture f;
    f.fill ([] (int a) { auto e = numbered (a % 50); e.voicePresence = 1.0f; e.limiterReductionDb = -5.0f; return e; });
    for (auto [w, h] : { std::pair { 54, 220 }, std::pair { 646, 20 }, std::pair { 30, 10 }, std::pair { 0, 0 } })
    {
        SCOPED_TRACE (juce::String (w) + " x " + juce::String (h));
        f.display.setSize (w, h);
        juce::Image image (juce::Image::ARGB, juce::jmax (1, w), juce::jmax (1, h), true);
        juce::Graphics g (image);
        f.display.paintEntireComponent (g, true);
        if (w == 54)
        {
            // A plot of width 0: no scale lines cross the middle.
            const auto middle = image.getPixelAt (48, (int) levelY (-24.0f));
            EXPECT_EQ (middle, image.getPixelAt (48, 5));
        }
    }
}

// From a real engine run: eight seconds of sung phrases (stimulus in Vocals.h) through the processor,
// drained and drawn as the window's timer would.
TEST (LevelDisplayPainting, FromARealEngineRun)
{
    DisplayFixture f;
    f.processor.setRateAndBufferSizeDetails (48000.0, 512);
    f.processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> audio (2, 8 * 48000);
    audio.clear();
    for (int k = 0; k < 3; ++k)
        vocals::addSungPhrase (audio, 48000.0, (int) ((0.3 + 2.6 * k) * 48000.0), 2.2, 220.0 + 30.0 * k, k == 1 ? -30.0 : -22.0, k);
    render::run (f.processor, audio, {});
    f.display.pullHistory();

    // the newest 6 s: phrases show as singing and as output near the target
    int singing = 0;
    float loudestOutput = -200.0f;
    for (int age = 0; age < LevelDisplay::historyLength; ++age)
    {
        const auto& e = f.display.entryAt (age);
        singing += e.voicePresence > 0.5f ? 1 : 0;
        loudestOutput = std::max (loudestOutput, e.outputLevelDb);
        EXPECT_TRUE (std::isfinite (e.outputLevelDb) && std::isfinite (e.rideDb));
    }
    EXPECT_GT (singing, 250);
    EXPECT_LT (singing, 550);
    EXPECT_GT (loudestOutput, -26.0f);
    EXPECT_LT (loudestOutput, -10.0f);

    const auto image = f.render();
    imagecheck::writePng (image, imagecheck::outputFolder().getChildFile ("level-display-engine-run.png"));
    // the strip lights where the last phrase sang (its end, about 0.6 s before the newest entry)
    expectPixel (image, xAt (LevelDisplay::historyLength - 80), 129.5f, palette::accent, 1);
}
