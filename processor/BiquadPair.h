#pragma once

#include "processor/Biquad.h"

#if defined (__SSE2__) || defined (_M_X64)
 #include <emmintrin.h>
#endif

// Two Biquad sections run side by side, one per lane: the two channels of one filter, or two
// filters of the same signal path. Each lane does exactly the arithmetic of Biquad::process, so
// the results are those of the two sections run one after the other. The pair holds copies: load
// it from the sections before a run of samples, and store the states back after it.
struct BiquadPair
{
    void load (const Biquad& first, const Biquad& second) noexcept
    {
        b0 = lanes (first.b0, second.b0);
        b1 = lanes (first.b1, second.b1);
        b2 = lanes (first.b2, second.b2);
        a1 = lanes (first.a1, second.a1);
        a2 = lanes (first.a2, second.a2);
        s1 = lanes (first.s1, second.s1);
        s2 = lanes (first.s2, second.s2);
    }

    void storeStates (Biquad& first, Biquad& second) const noexcept
    {
        first.s1 = lane0 (s1); second.s1 = lane1 (s1);
        first.s2 = lane0 (s2); second.s2 = lane1 (s2);
    }

    // One sample in each lane, filtered in place.
    void process (float& first, float& second) noexcept
    {
        const Lanes x = widen (first, second);
        const Lanes y = add (mul (b0, x), s1);
        s1 = add (sub (mul (b1, x), mul (a1, y)), s2);
        s2 = sub (mul (b2, x), mul (a2, y));
        narrow (y, first, second);
    }

private:
#if defined (__SSE2__) || defined (_M_X64)
    using Lanes = __m128d;
    static Lanes lanes (double first, double second) noexcept { return _mm_set_pd (second, first); }
    static double lane0 (Lanes v) noexcept { return _mm_cvtsd_f64 (v); }
    static double lane1 (Lanes v) noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }
    // The conversions go through the instructions themselves: GCC 12's vectoriser otherwise folds
    // the rounding to single precision and back away, which would change the samples.
    static Lanes widen (float first, float second) noexcept { return _mm_cvtps_pd (_mm_set_ps (0.0f, 0.0f, second, first)); }
    static void narrow (Lanes v, float& first, float& second) noexcept
    {
        const __m128 narrowed = _mm_cvtpd_ps (v);
        first = _mm_cvtss_f32 (narrowed);
        second = _mm_cvtss_f32 (_mm_shuffle_ps (narrowed, narrowed, 1));
    }
    static Lanes add (Lanes a, Lanes b) noexcept { return _mm_add_pd (a, b); }
    static Lanes sub (Lanes a, Lanes b) noexcept { return _mm_sub_pd (a, b); }
    static Lanes mul (Lanes a, Lanes b) noexcept { return _mm_mul_pd (a, b); }
#else
    struct Lanes { double first, second; };
    static Lanes lanes (double first, double second) noexcept { return { first, second }; }
    static double lane0 (Lanes v) noexcept { return v.first; }
    static double lane1 (Lanes v) noexcept { return v.second; }
    static Lanes widen (float first, float second) noexcept { return { first, second }; }
    static void narrow (Lanes v, float& first, float& second) noexcept
    {
        first = (float) v.first;
        second = (float) v.second;
    }
    static Lanes add (Lanes a, Lanes b) noexcept { return { a.first + b.first, a.second + b.second }; }
    static Lanes sub (Lanes a, Lanes b) noexcept { return { a.first - b.first, a.second - b.second }; }
    static Lanes mul (Lanes a, Lanes b) noexcept { return { a.first * b.first, a.second * b.second }; }
#endif

    Lanes b0, b1, b2, a1, a2, s1, s2;
};
