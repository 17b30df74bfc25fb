// The voicing analyser alone at 48 kHz: analyses per second with the cost of one multiply-add of
// the periodicity search, and the whole per-sample path (low-pass, decimation, analyses) per second
// of audio.
#include "processor/VoicingAnalyser.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double rate = 48000.0;

std::vector<float> sungVowel (int samples)
{
    std::vector<float> out ((std::size_t) samples);
    double phase = 0.0;
    for (int i = 0; i < samples; ++i)
    {
        const double f0 = 220.0 * (1.0 + 0.015 * std::sin (2.0 * M_PI * 5.5 * i / rate));
        phase += 2.0 * M_PI * f0 / rate;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            v += std::sin (phase * h) / h;
        out[(std::size_t) i] = (float) (0.3 * v);
    }
    return out;
}

// Multiply-adds of one search: the overlap W - lag summed over the lags examined.
double multiplyAddsPerAnalysis (const VoicingAnalyser& analyser)
{
    double total = 0.0;
    for (int lag = analyser.minLag; lag <= analyser.maxLag; ++lag)
        total += analyser.window - lag;
    return total;
}

void analyse (benchmark::State& state)
{
    VoicingAnalyser analyser;
    analyser.prepare (rate);
    for (const float s : sungVowel ((int) (0.1 * rate)))
        analyser.push (s);

    for (auto _ : state)
    {
        analyser.analyse();
        benchmark::DoNotOptimize (analyser.periodicity);
    }

    const double multiplyAdds = multiplyAddsPerAnalysis (analyser);
    state.SetItemsProcessed (state.iterations());
    state.counters["multiply_adds"] = multiplyAdds;
    // An inverted rate counter gives seconds per multiply-add.
    state.counters["time_per_multiply_add"] = benchmark::Counter (
        (double) state.iterations() * multiplyAdds,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (analyse);

void pushOneSecond (benchmark::State& state)
{
    VoicingAnalyser analyser;
    analyser.prepare (rate);
    const auto audio = sungVowel ((int) rate);

    for (auto _ : state)
    {
        for (const float s : audio)
            analyser.push (s);
        benchmark::DoNotOptimize (analyser.periodicity);
    }

    // Seconds of audio per second of work.
    state.counters["x_real_time"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (pushOneSecond)->Unit (benchmark::kMicrosecond);
}

BENCHMARK_MAIN();
