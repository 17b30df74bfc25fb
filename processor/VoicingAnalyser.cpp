#include "processor/VoicingAnalyser.h"

#include "processor/Filters.h"

#include <algorithm>
#include <cmath>

#if defined (__GNUC__) && defined (__x86_64__)
 #include <immintrin.h>
#endif

namespace
{
// Each lag's sum of frame[i] * frame[i + lag] runs as eight partial sums over blocks of eight
// products, then a plain tail, added up in one fixed order. Eight independent sums let the adds
// overlap and vectorise, where one running sum would wait on every add. Every copy below keeps this
// structure, so all of them give the same sums to the last bit.
double finishLagSum (const double (&partial)[8], double tail) noexcept
{
    return ((partial[0] + partial[1]) + (partial[2] + partial[3]))
         + ((partial[4] + partial[5]) + (partial[6] + partial[7])) + tail;
}

void addBlock (const double* a, const double* b, double (&partial)[8]) noexcept
{
    for (int k = 0; k < 8; ++k)
        partial[k] += a[k] * b[k];
}

double tailSum (const double* a, const double* b, int from, int count) noexcept
{
    double tail = 0.0;
    for (int i = from; i < count; ++i)
        tail += a[i] * b[i];
    return tail;
}

double lagSum (const double* frame, int window, int lag) noexcept
{
    const double* b = frame + lag;
    const int count = window - lag;
    double partial[8] = {};
    int i = 0;
    for (; i + 8 <= count; i += 8)
        addBlock (frame + i, b + i, partial);
    return finishLagSum (partial, tailSum (frame, b, i, count));
}

void lagSumsBaseline (const double* frame, int window, int minLag, int maxLag, double* sums) noexcept
{
    for (int lag = minLag; lag <= maxLag; ++lag)
        sums[lag] = lagSum (frame, window, lag);
}

#if defined (__GNUC__) && defined (__x86_64__)
// The same sums, four lags per pass over the frame, with AVX2: the partial sums 0-3 and 4-7 of a lag
// are one register each. A product of two floats is exact in double, so a fused multiply-add rounds
// as the separate multiply and add do. (MSVC has no per-function instruction sets, so it builds the
// baseline only.)
__attribute__ ((target ("avx2,fma")))
void lagSumsAvx2 (const double* frame, int window, int minLag, int maxLag, double* sums) noexcept
{
    int lag = minLag;
    for (; lag + 3 <= maxLag; lag += 4)
    {
        // the four overlaps differ by at most 3, so their numbers of whole blocks by at most 1
        const int sharedBlocks = (window - lag - 3) / 8;
        __m256d low[4], high[4];
        for (int g = 0; g < 4; ++g)
            low[g] = high[g] = _mm256_setzero_pd();

        for (int i = 0; i < sharedBlocks * 8; i += 8)
        {
            const __m256d aLow = _mm256_loadu_pd (frame + i);
            const __m256d aHigh = _mm256_loadu_pd (frame + i + 4);
            for (int g = 0; g < 4; ++g)
            {
                const double* b = frame + lag + g + i;
                low[g] = _mm256_fmadd_pd (aLow, _mm256_loadu_pd (b), low[g]);
                high[g] = _mm256_fmadd_pd (aHigh, _mm256_loadu_pd (b + 4), high[g]);
            }
        }

        for (int g = 0; g < 4; ++g)
        {
            double partial[8];
            _mm256_storeu_pd (partial, low[g]);
            _mm256_storeu_pd (partial + 4, high[g]);
            const double* b = frame + lag + g;
            const int count = window - lag - g;
            int i = sharedBlocks * 8;
            if (i + 8 <= count)
            {
                addBlock (frame + i, b + i, partial);
                i += 8;
            }
            sums[lag + g] = finishLagSum (partial, tailSum (frame, b, i, count));
        }
    }
    for (; lag <= maxLag; ++lag)
        sums[lag] = lagSum (frame, window, lag);
}

// The same again with AVX-512, sixteen lags per pass: one register holds the eight partial sums of
// a lag, and they are added up in registers in the same order as finishLagSum does.
__attribute__ ((target ("avx512f")))
inline double finishLagSum (__m512d partial, double tail) noexcept
{
    // (the masked forms with every lane set: GCC 12 warns on the unmasked ones' undefined source)
    const __m512d pairs = _mm512_add_pd (partial, _mm512_mask_permute_pd (partial, 0xff, partial, 0x55));   // p0+p1, p2+p3, ...
    const __m512d quads = _mm512_add_pd (pairs, _mm512_mask_permutex_pd (pairs, 0xff, pairs, 0x4e));       // lanes 0 and 4
    const __m256d zero = _mm256_setzero_pd();
    const __m128d low = _mm256_castpd256_pd128 (_mm512_mask_extractf64x4_pd (zero, 0xf, quads, 0));
    const __m128d high = _mm256_castpd256_pd128 (_mm512_mask_extractf64x4_pd (zero, 0xf, quads, 1));
    return _mm_cvtsd_f64 (_mm_add_sd (low, high)) + tail;
}

template <int lags>
__attribute__ ((target ("avx512f")))
void sumLagGroupAvx512 (const double* frame, int window, int firstLag, double* sums) noexcept
{
    const int sharedBlocks = (window - firstLag - (lags - 1)) / 8;
    __m512d partial[lags];
    for (int g = 0; g < lags; ++g)
        partial[g] = _mm512_setzero_pd();

    for (int i = 0; i < sharedBlocks * 8; i += 8)
    {
        const __m512d a = _mm512_loadu_pd (frame + i);
        for (int g = 0; g < lags; ++g)
            partial[g] = _mm512_fmadd_pd (a, _mm512_loadu_pd (frame + firstLag + g + i), partial[g]);
    }

    for (int g = 0; g < lags; ++g)
    {
        const double* b = frame + firstLag + g;
        const int count = window - firstLag - g;
        int i = sharedBlocks * 8;
        for (; i + 8 <= count; i += 8)
            partial[g] = _mm512_fmadd_pd (_mm512_loadu_pd (frame + i), _mm512_loadu_pd (b + i), partial[g]);
        sums[firstLag + g] = finishLagSum (partial[g], tailSum (frame, b, i, count));
    }
}

__attribute__ ((target ("avx512f")))
void lagSumsAvx512 (const double* frame, int window, int minLag, int maxLag, double* sums) noexcept
{
    int lag = minLag;
    for (; lag + 15 <= maxLag; lag += 16)
        sumLagGroupAvx512<16> (frame, window, lag, sums);
    for (; lag + 3 <= maxLag; lag += 4)
        sumLagGroupAvx512<4> (frame, window, lag, sums);
    for (; lag <= maxLag; ++lag)
        sums[lag] = lagSum (frame, window, lag);
}

VoicingAnalyser::LagSums chooseLagSums() noexcept
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports ("avx512f"))
        return lagSumsAvx512;
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma") ? lagSumsAvx2 : lagSumsBaseline;
}
#else
VoicingAnalyser::LagSums chooseLagSums() noexcept
{
    return lagSumsBaseline;
}
#endif
}

void VoicingAnalyser::prepare (double sampleRate)
{
    decimation = (int) std::lround (sampleRate / 11025.0);
    if (decimation < 2)
        decimation = 1;
    decimatedRate = sampleRate / decimation;

    // Both sections run at the full rate, ahead of the decimation.
    lowPass[0] = makeLowPass (0.4 * decimatedRate, sampleRate);
    lowPass[1] = lowPass[0];

    window = (int) std::lround (0.032 * decimatedRate);
    minLag = std::max (2, (int) std::floor (decimatedRate / 1000.0));
    maxLag = std::min ((int) std::ceil (decimatedRate / 70.0), window - 8);
    hop = std::max (1, (int) std::lround (0.005 * decimatedRate));

    ring.resize ((size_t) ringSize, 0.0f);
    frame.resize ((size_t) window, 0.0f);
    wideFrame.resize ((size_t) window, 0.0);
    lagSumValues.resize ((size_t) std::max (window, maxLag + 1), 0.0);
    lagSums = chooseLagSums();
    reset();
}

void VoicingAnalyser::reset() noexcept
{
    lowPass[0].reset();
    lowPass[1].reset();
    std::fill (ring.begin(), ring.end(), 0.0f);
    writePosition = 0;
    decimationPhase = 0;
    hopCounter = 0;
    periodicity = 0.0f;
}

void VoicingAnalyser::analyse() noexcept
{
    const int w = window;
    if (ring.empty() || (int) frame.size() != w)
        return;

    double energy = 0.0;
    for (int i = 0; i < w; ++i)
    {
        const float sample = ring[(size_t) ((writePosition - w + i) & ringMask)];
        frame[(size_t) i] = sample;
        wideFrame[(size_t) i] = sample;
        energy += (double) sample * sample;
    }

    if (energy < w * 1e-9)
    {
        periodicity = 0.0f;
        return;
    }

    const double* f = wideFrame.data();
    lagSums (f, w, minLag, maxLag, lagSumValues.data());

    // The normaliser of lag tau sums the squares of both overlapping parts; start it at lag minLag - 1.
    double normaliser = 2.0 * energy;
    for (int k = 0; k <= minLag - 2; ++k)
        normaliser -= f[w - 1 - k] * f[w - 1 - k] + f[k] * f[k];

    bool dipped = false;
    float best = 0.0f;
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        normaliser -= f[w - lag] * f[w - lag] + f[lag - 1] * f[lag - 1];
        const float nsdf = normaliser > 1e-12 ? (float) (2.0 * lagSumValues[(size_t) lag] / normaliser) : 0.0f;
        if (nsdf < 0.0f)
            dipped = true;
        else if (dipped && nsdf > best)
            best = nsdf;
    }

    periodicity = std::min (best, 1.0f);
}
