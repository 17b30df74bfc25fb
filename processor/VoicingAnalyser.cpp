#include "processor/VoicingAnalyser.h"

#include "processor/Filters.h"

#include <algorithm>
#include <cmath>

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

inline void addBlock (const double* a, const double* b, double (&partial)[8]) noexcept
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
}

#if defined (__GNUC__) && defined (__x86_64__)
#include <immintrin.h>

namespace
{
// Faster copies of the same sums for processors with AVX2 or AVX-512, chosen once at prepare. A
// product of two floats is exact in double, so a fused multiply-add rounds as the separate multiply
// and add do, and every copy gives the baseline's sums. (MSVC has no per-function instruction sets,
// so it builds the baseline only.) These copies call no code built for the baseline instruction set
// and clear the upper register halves before they return: older SSE code that runs while those
// halves hold data is several times slower on some processors.

// Four lags per pass with AVX2: the partial sums 0-3 and 4-7 of a lag are one register each.
__attribute__ ((target ("avx2,fma")))
double finishLagSumAvx2 (__m256d low, __m256d high, const double* a, const double* b, int from, int count) noexcept
{
    double partial[8];
    _mm256_storeu_pd (partial, low);
    _mm256_storeu_pd (partial + 4, high);
    double tail = 0.0;
    for (int i = from; i < count; ++i)
        tail += a[i] * b[i];
    return ((partial[0] + partial[1]) + (partial[2] + partial[3]))
         + ((partial[4] + partial[5]) + (partial[6] + partial[7])) + tail;
}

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
            const double* b = frame + lag + g;
            const int count = window - lag - g;
            int i = sharedBlocks * 8;
            if (i + 8 <= count)
            {
                low[g] = _mm256_fmadd_pd (_mm256_loadu_pd (frame + i), _mm256_loadu_pd (b + i), low[g]);
                high[g] = _mm256_fmadd_pd (_mm256_loadu_pd (frame + i + 4), _mm256_loadu_pd (b + i + 4), high[g]);
                i += 8;
            }
            sums[lag + g] = finishLagSumAvx2 (low[g], high[g], frame, b, i, count);
        }
    }

    for (; lag <= maxLag; ++lag)
    {
        const double* b = frame + lag;
        const int count = window - lag;
        __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
        int i = 0;
        for (; i + 8 <= count; i += 8)
        {
            low = _mm256_fmadd_pd (_mm256_loadu_pd (frame + i), _mm256_loadu_pd (b + i), low);
            high = _mm256_fmadd_pd (_mm256_loadu_pd (frame + i + 4), _mm256_loadu_pd (b + i + 4), high);
        }
        sums[lag] = finishLagSumAvx2 (low, high, frame, b, i, count);
    }
    _mm256_zeroupper();
}

// With AVX-512 one register holds the eight partial sums of a lag. The eight lags of a register
// group are finished together: lane l of the result is ((p0 + p1) + (p2 + p3)) + ((p4 + p5) +
// (p6 + p7)) of lag l, added in that order.
__attribute__ ((target ("avx512f")))
__m512d finishEightLagSums (const __m512d* partial) noexcept
{
    // pairs of lags ab: [a0+a1 b0+b1 a2+a3 b2+b3 | a4+a5 b4+b5 a6+a7 b6+b7] (the masked forms with
    // every lane set: GCC 12 warns on the unmasked ones' undefined source)
    const __m512d pairs01 = _mm512_add_pd (_mm512_mask_unpacklo_pd (partial[0], 0xff, partial[0], partial[1]), _mm512_mask_unpackhi_pd (partial[0], 0xff, partial[0], partial[1]));
    const __m512d pairs23 = _mm512_add_pd (_mm512_mask_unpacklo_pd (partial[2], 0xff, partial[2], partial[3]), _mm512_mask_unpackhi_pd (partial[2], 0xff, partial[2], partial[3]));
    const __m512d pairs45 = _mm512_add_pd (_mm512_mask_unpacklo_pd (partial[4], 0xff, partial[4], partial[5]), _mm512_mask_unpackhi_pd (partial[4], 0xff, partial[4], partial[5]));
    const __m512d pairs67 = _mm512_add_pd (_mm512_mask_unpacklo_pd (partial[6], 0xff, partial[6], partial[7]), _mm512_mask_unpackhi_pd (partial[6], 0xff, partial[6], partial[7]));

    // four lags: [(p0+p1)+(p2+p3) of each | (p4+p5)+(p6+p7) of each]
    const __m512i firstPairs = _mm512_set_epi64 (13, 12, 5, 4, 9, 8, 1, 0);
    const __m512i secondPairs = _mm512_set_epi64 (15, 14, 7, 6, 11, 10, 3, 2);
    const __m512d halves0123 = _mm512_add_pd (_mm512_permutex2var_pd (pairs01, firstPairs, pairs23),
                                              _mm512_permutex2var_pd (pairs01, secondPairs, pairs23));
    const __m512d halves4567 = _mm512_add_pd (_mm512_permutex2var_pd (pairs45, firstPairs, pairs67),
                                              _mm512_permutex2var_pd (pairs45, secondPairs, pairs67));

    return _mm512_add_pd (_mm512_mask_shuffle_f64x2 (halves0123, 0xff, halves0123, halves4567, 0x44),
                          _mm512_mask_shuffle_f64x2 (halves0123, 0xff, halves0123, halves4567, 0xee));
}

// Eight consecutive lags from firstLag, whose partial sums already hold the blocks they share.
// Each lag takes its own remaining whole blocks, then its tail, product by product in order; lane l
// of the tails is the tail of lag firstLag + l. Reads up to 16 samples past the window, which the
// frame keeps at 0.
__attribute__ ((target ("avx512f")))
void finishEightLags (const double* frame, int window, int firstLag, int sharedBlocks, __m512d* partial, double* sums) noexcept
{
    const int longest = window - firstLag;
    for (int l = 0; l < 8; ++l)
        for (int i = sharedBlocks * 8; i + 8 <= longest - l; i += 8)
            partial[l] = _mm512_fmadd_pd (_mm512_loadu_pd (frame + i), _mm512_loadu_pd (frame + firstLag + l + i), partial[l]);

    // A lag's tail starts at its last multiple of 8: the first lags' at start, the others' 8 earlier.
    const int start = (longest / 8) * 8;
    const __mmask8 fromStart = (__mmask8) ((1u << (longest - start + 1)) - 1u);
    const __m512i lengths = _mm512_sub_epi64 (_mm512_sub_epi64 (_mm512_set1_epi64 (longest), _mm512_set_epi64 (7, 6, 5, 4, 3, 2, 1, 0)),
                                              _mm512_mask_blend_epi64 (fromStart, _mm512_set1_epi64 (start - 8), _mm512_set1_epi64 (start)));
    __m512d tails = _mm512_setzero_pd();
    for (int j = 0; j < 7; ++j)
    {
        const __mmask8 taking = _mm512_cmpgt_epi64_mask (lengths, _mm512_set1_epi64 (j));
        const __m512d a = _mm512_mask_blend_pd (fromStart, _mm512_set1_pd (frame[start - 8 + j]), _mm512_set1_pd (frame[start + j]));
        const __m512d b = _mm512_mask_blend_pd (fromStart, _mm512_loadu_pd (frame + start - 8 + j + firstLag),
                                                _mm512_loadu_pd (frame + start + j + firstLag));
        tails = _mm512_mask3_fmadd_pd (a, b, tails, taking);
    }

    _mm512_storeu_pd (sums + firstLag, _mm512_add_pd (finishEightLagSums (partial), tails));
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

    for (int g = 0; g < lags; g += 8)
        finishEightLags (frame, window, firstLag + g, sharedBlocks, partial + g, sums);
}

__attribute__ ((target ("avx512f")))
void lagSumsAvx512 (const double* frame, int window, int minLag, int maxLag, double* sums) noexcept
{
    int lag = minLag;
    for (; lag + 15 <= maxLag; lag += 16)
        sumLagGroupAvx512<16> (frame, window, lag, sums);
    for (; lag + 7 <= maxLag; lag += 8)
        sumLagGroupAvx512<8> (frame, window, lag, sums);

    for (; lag <= maxLag; ++lag)
    {
        const double* b = frame + lag;
        const int count = window - lag;
        __m512d partial = _mm512_setzero_pd();
        int i = 0;
        for (; i + 8 <= count; i += 8)
            partial = _mm512_fmadd_pd (_mm512_loadu_pd (frame + i), _mm512_loadu_pd (b + i), partial);
        double tail = 0.0;
        for (; i < count; ++i)
            tail += frame[i] * b[i];
        double partialSums[8];
        _mm512_storeu_pd (partialSums, partial);
        sums[lag] = ((partialSums[0] + partialSums[1]) + (partialSums[2] + partialSums[3]))
                  + ((partialSums[4] + partialSums[5]) + (partialSums[6] + partialSums[7])) + tail;
    }
    _mm256_zeroupper();
}

// The copy, or nullptr when this processor cannot run it.
VoicingAnalyser::LagSums lagSumsCopy (VoicingAnalyser::LagSumsCopy copy) noexcept
{
    __builtin_cpu_init();
    switch (copy)
    {
        case VoicingAnalyser::LagSumsCopy::baseline:
            return lagSumsBaseline;
        case VoicingAnalyser::LagSumsCopy::avx2:
            return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma") ? lagSumsAvx2 : nullptr;
        case VoicingAnalyser::LagSumsCopy::avx512:
            return __builtin_cpu_supports ("avx512f") ? lagSumsAvx512 : nullptr;
    }
    return nullptr;
}
}
#else
namespace
{
VoicingAnalyser::LagSums lagSumsCopy (VoicingAnalyser::LagSumsCopy copy) noexcept
{
    return copy == VoicingAnalyser::LagSumsCopy::baseline ? lagSumsBaseline : nullptr;
}
}
#endif

namespace
{
// The fastest copy this processor runs, chosen once at prepare.
VoicingAnalyser::LagSums chooseLagSums() noexcept
{
    for (const auto copy : { VoicingAnalyser::LagSumsCopy::avx512, VoicingAnalyser::LagSumsCopy::avx2 })
        if (const auto run = lagSumsCopy (copy))
            return run;
    return lagSumsBaseline;
}
}

std::vector<VoicingAnalyser::LagSumsCopy> VoicingAnalyser::supportedLagSumsCopies()
{
    std::vector<LagSumsCopy> copies;
    for (const auto copy : { LagSumsCopy::baseline, LagSumsCopy::avx2, LagSumsCopy::avx512 })
        if (lagSumsCopy (copy) != nullptr)
            copies.push_back (copy);
    return copies;
}

void VoicingAnalyser::runLagSums (LagSumsCopy copy, double* sums) const noexcept
{
    if (const auto run = lagSumsCopy (copy); run != nullptr && (int) wideFrame.size() >= window + 16)
        run (wideFrame.data(), window, minLag, maxLag, sums);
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
    wideFrame.assign ((size_t) window + 16, 0.0);   // the fast lag sums read up to 16 past the frame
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

    // The last w samples in time order, from at most two stretches of the ring.
    const int start = (writePosition - w) & ringMask;
    const int firstPart = std::min (w, ringSize - start);
    std::copy_n (ring.data() + start, firstPart, frame.data());
    std::copy_n (ring.data(), w - firstPart, frame.data() + firstPart);
    std::copy_n (frame.data(), w, wideFrame.data());

    // The energy is the sum at lag 0, in the same partial sums as every lag's.
    const double energy = lagSum (wideFrame.data(), w, 0);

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
