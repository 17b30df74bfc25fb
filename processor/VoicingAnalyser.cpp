#include "processor/VoicingAnalyser.h"

#include "processor/Filters.h"

#include <algorithm>
#include <cmath>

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

    // The normaliser of lag tau sums the squares of both overlapping parts; start it at lag minLag - 1.
    double normaliser = 2.0 * energy;
    for (int k = 0; k <= minLag - 2; ++k)
        normaliser -= f[w - 1 - k] * f[w - 1 - k] + f[k] * f[k];

    bool dipped = false;
    float best = 0.0f;
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        normaliser -= f[w - lag] * f[w - lag] + f[lag - 1] * f[lag - 1];
        const float nsdf = normaliser > 1e-12 ? (float) (2.0 * correlation (lag) / normaliser) : 0.0f;
        if (nsdf < 0.0f)
            dipped = true;
        else if (dipped && nsdf > best)
            best = nsdf;
    }

    periodicity = std::min (best, 1.0f);
}

// Sum of frame[i] * frame[i + lag] over the overlap. Eight independent partial sums let the adds
// overlap and vectorise, where one running sum would wait on every add.
double VoicingAnalyser::correlation (int lag) const noexcept
{
    const double* a = wideFrame.data();
    const double* b = a + lag;
    const int count = window - lag;

    double partial[8] = {};
    int i = 0;
    for (; i + 8 <= count; i += 8)
        for (int k = 0; k < 8; ++k)
            partial[k] += a[i + k] * b[i + k];

    double tail = 0.0;
    for (; i < count; ++i)
        tail += a[i] * b[i];

    return ((partial[0] + partial[1]) + (partial[2] + partial[3]))
         + ((partial[4] + partial[5]) + (partial[6] + partial[7])) + tail;
}
