#pragma once

#include "processor/Biquad.h"

// Coefficient of a one-pole smoother with time constant `seconds` at `rate` steps per second:
// the state moves by coefficient * (input - state) per step.
float onePoleCoefficient (double seconds, double rate) noexcept;

// Audio EQ Cookbook designs (coefficients only; the returned section has clear state).
Biquad makePeakingEq (double frequency, double q, double gainDb, double sampleRate) noexcept;
Biquad makeHighPass (double frequency, double sampleRate) noexcept;  // Q 0.707
Biquad makeLowPass (double frequency, double sampleRate) noexcept;   // Q 0.707

// ITU-R BS.1770 K-weighting from rounded parameters: a 38 Hz high-pass, then a +4 dB shelf at 1681 Hz.
struct KWeighting
{
    Biquad highPass;
    Biquad shelf;

    float process (float x) noexcept { return shelf.process (highPass.process (x)); }
    void reset() noexcept { highPass.reset(); shelf.reset(); }
};

void makeKWeighting (KWeighting& pair, double sampleRate) noexcept;
