#pragma once

// Test material made at test time. Every generator is deterministic (fixed seeds).
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace vocals
{
constexpr double twoPi = 6.283185307179586476925286766559;

inline float gainForDb (double db) { return (float) std::pow (10.0, db / 20.0); }

// RMS level in dBFS of one channel over [from, to).
inline double rmsDb (const juce::AudioBuffer<float>& audio, int channel, int from, int to)
{
    double sum = 0.0;
    from = juce::jmax (0, from);
    to = juce::jmin (to, audio.getNumSamples());
    for (int i = from; i < to; ++i)
        sum += (double) audio.getSample (channel, i) * audio.getSample (channel, i);
    return 10.0 * std::log10 (sum / juce::jmax (1, to - from) + 1e-12);
}

// A sung vowel: fundamental f0 with vibrato (5.5 Hz, ±1 %), twelve harmonics falling 6 dB per octave
// with a formant lift near 700 Hz and 1200 Hz, a 60 ms breathy onset (noise fading into the tone) and a
// 30 ms release. Written into `out` from `start` for `seconds`, at an RMS of about `levelDb` dBFS.
inline void addSungPhrase (juce::AudioBuffer<float>& out, double rate, int start, double seconds, double f0,
                           double levelDb, juce::int64 seed = 11)
{
    const int n = (int) (seconds * rate);
    juce::Random random (seed);
    double phase = 0.0;
    const double onset = 0.06, release = 0.03;
    // the harmonic sum below has an RMS of about 0.55 at unit amplitude
    const double amplitude = std::pow (10.0, levelDb / 20.0) / 0.55;
    for (int i = 0; i < n && start + i < out.getNumSamples(); ++i)
    {
        const double t = (double) i / rate;
        const double f = f0 * (1.0 + 0.01 * std::sin (twoPi * 5.5 * t));
        phase += twoPi * f / rate;
        double v = 0.0;
        for (int h = 1; h <= 12; ++h)
        {
            const double fh = f0 * h;
            if (fh > 0.45 * rate)
                break;
            const double formant = 1.0 + 1.5 * std::exp (-std::pow ((fh - 700.0) / 250.0, 2.0))
                                       + 1.0 * std::exp (-std::pow ((fh - 1200.0) / 300.0, 2.0));
            v += formant * std::sin (phase * h) / h;
        }
        const double toneShare = juce::jlimit (0.0, 1.0, t / onset);
        const double breath = (1.0 - toneShare) * 0.5 * (2.0 * random.nextDouble() - 1.0);
        const double envelope = juce::jlimit (0.0, 1.0, (seconds - t) / release);
        const float s = (float) (amplitude * envelope * (toneShare * v + breath));
        for (int c = 0; c < out.getNumChannels(); ++c)
            out.addSample (c, start + i, s);
    }
}

// Noise through a one-pole filter: `lowPassHz` > 0 keeps the band below it (breath-like, little
// above 4 kHz); `highPassHz` > 0 keeps the band above it (sibilant-like, rich above 4 kHz).
inline void addNoise (juce::AudioBuffer<float>& out, double rate, int start, double seconds, double levelDb,
                      double lowPassHz, double highPassHz, juce::int64 seed = 5)
{
    const int n = (int) (seconds * rate);
    juce::Random random (seed);
    double lp = 0.0, hpState = 0.0;
    const double aLow = lowPassHz > 0 ? 1.0 - std::exp (-twoPi * lowPassHz / rate) : 1.0;
    const double aHigh = highPassHz > 0 ? 1.0 - std::exp (-twoPi * highPassHz / rate) : 0.0;
    std::vector<float> buffer ((size_t) juce::jmax (0, n));
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double white = 2.0 * random.nextDouble() - 1.0;
        lp += aLow * (white - lp);
        double v = lp;
        if (highPassHz > 0)
        {
            hpState += aHigh * (v - hpState);
            v -= hpState;
        }
        buffer[(size_t) i] = (float) v;
        sum += v * v;
    }
    const double rms = std::sqrt (sum / juce::jmax (1, n) + 1e-30);
    const double gain = std::pow (10.0, levelDb / 20.0) / rms;
    for (int i = 0; i < n && start + i < out.getNumSamples(); ++i)
        for (int c = 0; c < out.getNumChannels(); ++c)
            out.addSample (c, start + i, (float) (gain * buffer[(size_t) i]));
}
}
