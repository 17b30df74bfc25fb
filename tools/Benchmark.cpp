// Whole plug-in through the VST3 host: 60 s of stereo 48 kHz audio, reported as x-real-time.
#include "tools/PluginHost.h"

#include <benchmark/benchmark.h>

namespace
{
// At 48 kHz the 60 s programme is 2,880,000 samples, an exact multiple of both block sizes (5625 ×
// 512, 45000 × 64), so the block loop below processes every sample.
constexpr double rate = 48000.0;
constexpr int seconds = 60;

// A sung-like programme: a few harmonics with vibrato, 3 s phrases and 1 s pauses, a little noise.
juce::AudioBuffer<float> makeProgramme()
{
    const int total = (int) (rate * seconds);
    juce::AudioBuffer<float> audio (2, total);
    // A fixed seed gives the same noise on every run.
    juce::Random random (1);
    for (int i = 0; i < total; ++i)
    {
        const double t = (double) i / rate;
        // Full level for the first 3 s of every 4, then 0.02 for the last second.
        const double phrase = std::fmod (t, 4.0) < 3.0 ? 1.0 : 0.02;
        // A 1 % vibrato at 5.5 Hz around 220 Hz.
        const double f0 = 220.0 * (1.0 + 0.01 * std::sin (2.0 * juce::MathConstants<double>::pi * 5.5 * t));
        const double phase = 2.0 * juce::MathConstants<double>::pi * f0 * t;
        double v = 0.0;
        for (int h = 1; h <= 6; ++h)
            v += std::sin (phase * h) / h;
        // The noise spans ±0.0005 and is added after the phrase gain, so it stays in the pauses.
        const float s = (float) (0.1 * phrase * v) + 0.001f * (random.nextFloat() - 0.5f);
        audio.setSample (0, i, s);
        audio.setSample (1, i, s);
    }
    return audio;
}

void runPlugin (benchmark::State& state, bool lowLatency)
{
    const int blockSize = (int) state.range (0);
    juce::ScopedJuceInitialiser_GUI juce;
    juce::String error;
    auto plugin = testhost::loadSorvane (rate, blockSize, error);
    if (plugin == nullptr)
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }
    testhost::setNormalised (*plugin, "Low Latency", lowLatency ? 1.0f : 0.0f);
    plugin->setPlayConfigDetails (2, 2, rate, blockSize);
    plugin->prepareToPlay (rate, blockSize);

    // Built once on the first call, outside the timed loop, then shared by both benchmarks and
    // both block sizes.
    static const auto programme = makeProgramme();
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    const int total = programme.getNumSamples();

    for (auto _ : state)
    {
        // Only whole blocks are processed; with these sizes none is left over.
        for (int start = 0; start + blockSize <= total; start += blockSize)
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, programme, c, start, blockSize);
            plugin->processBlock (block, midi);
        }
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
    // Seconds of audio per second of wall time, since UseRealTime makes the rate use real time.
    state.counters["x_real_time"] = benchmark::Counter ((double) seconds * (double) state.iterations(),
                                                         benchmark::Counter::kIsRate);
    plugin->releaseResources();
}

void wholePlugin (benchmark::State& state) { runPlugin (state, false); }
void wholePluginLowLatency (benchmark::State& state) { runPlugin (state, true); }
}

BENCHMARK (wholePlugin)->Arg (512)->Arg (64)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (2.0);
BENCHMARK (wholePluginLowLatency)->Arg (512)->Arg (64)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (2.0);
BENCHMARK_MAIN();
