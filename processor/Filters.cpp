/*
 * Designs second-order filter sections from the Audio EQ Cookbook formulas, plus the one-pole
 * smoothing coefficient that the meters and the limiter use. Every design turns the frequency into
 * w0 = 2π f / fs and derives alpha from sin(w0). It then builds six raw coefficients and hands
 * them to normalised, which divides by a0 so each Biquad stores five. The K-weighting pair is a 38
 * Hz high-pass with Q 0.5, followed by a high shelf at 1681 Hz.
 */
#include "processor/Filters.h"

#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// Divides every coefficient by a0 so the section's recursion needs no a0 term; a0 must not be
// zero.
Biquad normalised (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
{
    Biquad section;
    section.b0 = b0 / a0;
    section.b1 = b1 / a0;
    section.b2 = b2 / a0;
    section.a1 = a1 / a0;
    section.a2 = a2 / a0;
    return section;
}

// alphaDivisor is 2Q, so 1.414 gives Q 0.707 and 1.0 gives Q 0.5. The three b coefficients sum to
// zero, which puts a zero at DC.
Biquad highPassWithAlpha (double frequency, double sampleRate, double alphaDivisor) noexcept
{
    const double w0 = twoPi * frequency / sampleRate;
    const double cosW0 = std::cos (w0);
    const double alpha = std::sin (w0) / alphaDivisor;
    return normalised ((1.0 + cosW0) / 2.0, -(1.0 + cosW0), (1.0 + cosW0) / 2.0,
                       1.0 + alpha, -2.0 * cosW0, 1.0 - alpha);
}
}

float onePoleCoefficient (double seconds, double rate) noexcept
{
    const double product = seconds * rate;
    // The product is the time constant in samples: 0.05 s at 48000 Hz gives 2400, so the
    // coefficient is 1 - e^(-1/2400), about 0.000417, and the state covers about 63% of a step in
    // 2400 samples.
    return 1.0f - std::exp (-1.0f / (float) product);
}

Biquad makePeakingEq (double frequency, double q, double gainDb, double sampleRate) noexcept
{
    // A is the square root of the linear gain. At 0 dB it is 1, numerator and denominator match,
    // and the section passes the signal unchanged.
    const double a = std::pow (10.0, gainDb / 40.0);
    const double w0 = twoPi * frequency / sampleRate;
    const double cosW0 = std::cos (w0);
    const double alpha = std::sin (w0) / (2.0 * q);
    return normalised (1.0 + alpha * a, -2.0 * cosW0, 1.0 - alpha * a,
                       1.0 + alpha / a, -2.0 * cosW0, 1.0 - alpha / a);
}

Biquad makeHighPass (double frequency, double sampleRate) noexcept
{
    return highPassWithAlpha (frequency, sampleRate, 1.414);
}

Biquad makeLowPass (double frequency, double sampleRate) noexcept
{
    const double w0 = twoPi * frequency / sampleRate;
    const double cosW0 = std::cos (w0);
    const double alpha = std::sin (w0) / 1.414;
    return normalised ((1.0 - cosW0) / 2.0, 1.0 - cosW0, (1.0 - cosW0) / 2.0,
                       1.0 + alpha, -2.0 * cosW0, 1.0 - alpha);
}

void makeKWeighting (KWeighting& pair, double sampleRate) noexcept
{
    pair.highPass = highPassWithAlpha (38.0, sampleRate, 1.0);

    // A = 10^(4/40), the cookbook shelf amplitude for +4 dB. The shelf's alpha uses the same 1.414
    // divisor as the Q 0.707 designs.
    const double a = std::pow (10.0, 0.1);
    const double w0 = twoPi * 1681.0 / sampleRate;
    const double cosW0 = std::cos (w0);
    const double alpha = std::sin (w0) / 1.414;
    const double twoRootAAlpha = 2.0 * std::sqrt (a) * alpha;
    pair.shelf = normalised (a * ((a + 1.0) + (a - 1.0) * cosW0 + twoRootAAlpha),
                             -2.0 * a * ((a - 1.0) + (a + 1.0) * cosW0),
                             a * ((a + 1.0) + (a - 1.0) * cosW0 - twoRootAAlpha),
                             (a + 1.0) - (a - 1.0) * cosW0 + twoRootAAlpha,
                             2.0 * ((a - 1.0) - (a + 1.0) * cosW0),
                             (a + 1.0) - (a - 1.0) * cosW0 - twoRootAAlpha);
}
