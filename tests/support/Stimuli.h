#pragma once

// Deterministic test signals at a given sample rate, one float per sample.
#include <cmath>
#include <random>
#include <vector>

namespace stimuli
{
constexpr double twoPi = 6.283185307179586476925286766559;

inline std::vector<float> sine (double frequency, double rate, int samples, float amplitude = 0.5f)
{
    std::vector<float> out ((size_t) samples);
    for (int i = 0; i < samples; ++i)
        out[(size_t) i] = amplitude * (float) std::sin (twoPi * frequency * i / rate);
    return out;
}

// A sung vowel: eight harmonics falling off at 6 dB per octave, with 5.5 Hz vibrato of +-1.5 %.
inline std::vector<float> sungTone (double fundamental, double rate, int samples, float amplitude = 0.3f)
{
    std::vector<float> out ((size_t) samples);
    double phase = 0.0;
    for (int i = 0; i < samples; ++i)
    {
        const double t = i / rate;
        const double f0 = fundamental * (1.0 + 0.015 * std::sin (twoPi * 5.5 * t));
        phase += twoPi * f0 / rate;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            v += std::sin (phase * h) / h;
        out[(size_t) i] = amplitude * (float) v;
    }
    return out;
}

inline std::vector<float> whiteNoise (int samples, float amplitude = 0.3f, unsigned seed = 1)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-amplitude, amplitude);
    std::vector<float> out ((size_t) samples);
    for (auto& s : out)
        s = uniform (generator);
    return out;
}

// Pink (-3 dB per octave) noise from white noise through Paul Kellet's economy filter.
inline std::vector<float> pinkNoise (int samples, float amplitude = 0.3f, unsigned seed = 2)
{
    const auto white = whiteNoise (samples, 1.0f, seed);
    std::vector<float> out ((size_t) samples);
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    for (int i = 0; i < samples; ++i)
    {
        const double w = white[(size_t) i];
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        out[(size_t) i] = amplitude * 0.25f * (float) (b0 + b1 + b2 + w * 0.1848);
    }
    return out;
}
}
