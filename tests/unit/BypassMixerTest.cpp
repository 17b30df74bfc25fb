/*
 * Tests LatencyBypassMixer. prepare sizes power-of-two lines from the block and the latency, and
 * clamps the chunk size. process runs an engine callback and then crossfades its output with the
 * input delayed by the latency, along a linear 20 ms ramp toward mixTarget; getMix reports where
 * that ramp stands. MixerRig drives process chunk by chunk with a constant input of 1 and an
 * engine that clears the buffer, so each output sample reads directly as the dry share. The
 * remaining tests feed noise or watch the engine callback itself.
 */
#include "processor/BypassMixer.h"
#include "tests/support/Render.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// A mixer fed with a constant dry input of 1 and an engine that silences its chunk, so the output
// is exactly the dry share of the crossfade: 1 - mix once the delayed dry signal has arrived.
struct MixerRig
{
    LatencyBypassMixer mixer;
    int latency = 0;

    // Splits `samples` into chunks of `chunk`, with the last one shorter: 100 samples at 64 give
    // 64 and then 36. Returns channel 0 of every processed chunk in order. The mixer and its ramp
    // persist between calls, so consecutive runs continue one another.
    std::vector<float> run (int samples, float target, int chunk = 64, int inputs = 1, int outputs = 1)
    {
        std::vector<float> out;
        mixer.mixTarget = target;
        juce::AudioBuffer<float> buffer (2, chunk);
        for (int done = 0; done < samples; done += chunk)
        {
            const int n = juce::jmin (chunk, samples - done);
            // Resizing with avoidReallocating set lets the final short chunk reuse the storage.
            // Both channels are refilled with 1 for every chunk because process writes its output
            // into the same buffer.
            buffer.setSize (2, n, false, false, true);
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, n);
            // The engine clears its chunk, so after the crossfade only the delayed dry input can
            // be nonzero.
            mixer.process (buffer, inputs, outputs, latency, [] (juce::AudioBuffer<float>& b) { b.clear(); });
            for (int i = 0; i < n; ++i)
                out.push_back (buffer.getSample (0, i));
        }
        return out;
    }
};
}

TEST (BypassMixer, LinesArePowersOfTwoAboveBlockPlusLatency)
{
    struct Case { int block; int latency; int expectedSize; };
    // Each expected size is the smallest power of two above block + latency + 1. For example, 512
    // + 3072 + 1 = 3585 gives 4096, 1024 + 3072 + 1 = 4097 gives 8192, 64 + 48 + 1 = 113 gives
    // 128, and 3 + 0 + 1 = 4 must go up to 8. A block of 0 counts as 1, and the negative latency
    // expects the same 4 that a latency of 0 would give.
    for (auto c : { Case { 512, 3072, 4096 }, Case { 1024, 3072, 8192 }, Case { 0, 0, 4 }, Case { 1, -5, 4 }, Case { 2, 0, 4 }, Case { 3, 0, 8 }, Case { 64, 48, 128 } })
    {
        LatencyBypassMixer mixer;
        EXPECT_FALSE (mixer.isPrepared());
        mixer.prepare (48000.0, c.block, c.latency);
        EXPECT_TRUE (mixer.isPrepared());
        EXPECT_EQ (mixer.getMask() + 1, c.expectedSize) << c.block << " " << c.latency;
        // prepare raises a block below 1 to 1 and reports the result as its chunk size.
        EXPECT_EQ (mixer.getMaxBlock(), juce::jmax (1, c.block));
    }
}

// Whatever maximum block the host announces, the chunk size stays within [1, maxChunk] and the
// lines within the next power of two above a chunk plus the latency; a full chunk then mixes safely.
TEST (BypassMixer, ChunkSizeIsBoundedForEveryHostMaximum)
{
    constexpr int bound = LatencyBypassMixer::maxChunk;
    // Covers both int extremes, values on either side of maxChunk, zero and negatives, so a clamp
    // or size computation that overflows would show.
    const int hostMaxima[] = { std::numeric_limits<int>::max(), std::numeric_limits<int>::max() - 1, 1 << 30,
                               (1 << 20) + 1, bound + 1, bound, 4096, 512, 1, 0, -1, std::numeric_limits<int>::min() };
    for (int latency : { 0, 3072, 640000 })
    {
        for (int hostMaximum : hostMaxima)
        {
            SCOPED_TRACE (testing::Message() << "host maximum " << hostMaximum << ", latency " << latency);
            MixerRig rig;
            rig.latency = latency;
            rig.mixer.prepare (48000.0, hostMaximum, latency);
            const int chunk = rig.mixer.getMaxBlock();
            EXPECT_EQ (chunk, juce::jlimit (1, bound, hostMaximum));
            const int size = rig.mixer.getMask() + 1;
            // Together these three assertions demand exactly the smallest power of two strictly
            // greater than chunk + latency + 1.
            ASSERT_GT (size, chunk + latency + 1);
            ASSERT_EQ (size & (size - 1), 0) << "size " << size << " is no power of two";
            ASSERT_LE (size / 2, chunk + latency + 1) << "size " << size << " is not the smallest";

            // bypassed: the dry input of 1 arrives after the latency and the ramp
            const auto out = rig.run (2 * chunk + latency + 960, 0.0f, chunk);
            EXPECT_EQ (out.back(), 1.0f);
        }
    }
}

TEST (BypassMixer, SwitchIsALinearTwentyMillisecondRamp)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // This gives 882 samples at 44.1 kHz, 960 at 48 kHz and 1920 at 96 kHz.
        const int ramp = juce::roundToInt (0.02 * rate);
        MixerRig rig;
        rig.mixer.prepare (rate, 64, 0);
        const auto out = rig.run (ramp + 100, 0.0f);
        for (int i = 0; i < ramp; ++i)
            ASSERT_NEAR (out[(size_t) i], (float) (i + 1) / (float) ramp, 1e-4f) << "rate " << rate << " sample " << i;
        for (size_t i = (size_t) ramp; i < out.size(); ++i)
            ASSERT_EQ (out[i], 1.0f);
        EXPECT_EQ (rig.mixer.getMix(), 0.0f);
    }
}

TEST (BypassMixer, SwitchingBackMidRampTurnsAround)
{
    MixerRig rig;
    rig.mixer.prepare (48000.0, 64, 0);
    // 480 of the 960 ramp samples at 48 kHz leave the mix at 0.5.
    rig.run (480, 0.0f, 48);                       // half way to bypassed
    EXPECT_NEAR (rig.mixer.getMix(), 0.5f, 1e-4f);
    const auto back = rig.run (600, 1.0f, 48);
    // Going back from 0.5 takes 480 samples. That is the same per-sample rate, not a fresh
    // 960-sample ramp from the turning point.
    EXPECT_NEAR (back[479], 0.0f, 1e-4f);          // fully processed again after 480 samples
    EXPECT_EQ (rig.mixer.getMix(), 1.0f);
}

TEST (BypassMixer, BypassedOutputIsDryDelayedByLatencyOnBothChannelsOfMonoInput)
{
    LatencyBypassMixer mixer;
    const int latency = 300;
    mixer.mixTarget = 0.0f;
    mixer.prepare (48000.0, 256, latency);
    const auto dry = render::noise (1, 4096, 0.5f);
    juce::AudioBuffer<float> out (2, 4096);
    juce::AudioBuffer<float> chunk (2, 256);
    for (int start = 0; start < 4096; start += 256)
    {
        chunk.copyFrom (0, 0, dry, 0, start, 256);
        // With one input and two outputs, the dry signal of channel 0 is expected on both output
        // channels. Channel 1 is zeroed so that nothing of its own could pass through.
        chunk.clear (1, 0, 256);
        // Scaling by -3 makes any engine output that leaked into the bypassed signal show up as a
        // difference.
        mixer.process (chunk, 1, 2, latency, [] (juce::AudioBuffer<float>& b) { b.applyGain (-3.0f); });
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, start, chunk, c, 0, 256);
    }
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (render::maxDifferenceDelayed (out, c, dry, 0, latency), 0.0f) << "channel " << c;
}

TEST (BypassMixer, SettledOnProcessingLeavesEngineOutputUntouched)
{
    LatencyBypassMixer mixer;
    mixer.prepare (48000.0, 128, 100);
    auto chunk = render::noise (2, 128, 0.7f);
    const auto expected = render::noise (2, 128, 0.3f, 9);
    // mixTarget is left at its default, at which the output must equal the engine's copy bit for
    // bit.
    mixer.process (chunk, 2, 2, 100, [&] (juce::AudioBuffer<float>& b) { b.makeCopyOf (expected); });
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ (chunk.getSample (c, i), expected.getSample (c, i));
}

TEST (BypassMixer, WithoutOutputsTheEngineRunsAndNothingMoves)
{
    LatencyBypassMixer mixer;
    mixer.prepare (48000.0, 64, 0);
    mixer.mixTarget = 0.0f;
    juce::AudioBuffer<float> chunk (2, 64);
    int engineRuns = 0;
    // With no outputs the engine still runs once, but the mix stays at 1 even though the target is
    // 0.
    mixer.process (chunk, 2, 0, 0, [&] (juce::AudioBuffer<float>&) { ++engineRuns; });
    EXPECT_EQ (engineRuns, 1);
    EXPECT_EQ (mixer.getMix(), 1.0f);
}
