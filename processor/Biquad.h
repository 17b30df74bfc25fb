#pragma once

// One second-order section: double coefficients and state in transposed direct form II,
// single-precision samples in and out. A new Biquad passes samples through unchanged.
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    float process (float input) noexcept
    {
        const double x = input;
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return (float) y;
    }

    void reset() noexcept { s1 = s2 = 0.0; }

    void setCoefficients (const Biquad& design) noexcept
    {
        b0 = design.b0; b1 = design.b1; b2 = design.b2; a1 = design.a1; a2 = design.a2;
    }
};
