#pragma once

#include "processor/Biquad.h"

#include <cstddef>
#include <vector>

// How periodic (voiced) the voice is: the high-passed voice is low-passed, decimated to about 11 kHz
// and, every 5 ms, the last 32 ms are searched for the highest peak of the normalised square
// difference function after its first dip below zero (McLeod pitch method, peak height only).
struct VoicingAnalyser
{
    static constexpr int ringSize = 2048;
    static constexpr int ringMask = ringSize - 1;

    // Sets the decimation, frame, lag range and hop for `sampleRate`, sizes the buffers, then resets.
    void prepare (double sampleRate);
    void reset() noexcept;

    // One input sample of the high-passed voice: both low-pass sections, decimation, and an analysis
    // at every hop-th decimated sample. Does nothing before prepare().
    void push (float highPassedSample) noexcept
    {
        pushLowPassed (lowPass[1].process (lowPass[0].process (highPassedSample)));
    }

    // The same after both low-pass sections, for a caller that runs them itself.
    void pushLowPassed (float low) noexcept
    {
        if (++decimationPhase < decimation)
            return;
        decimationPhase = 0;
        if (ring.empty())
            return;
        ring[(std::size_t) writePosition] = low;
        writePosition = (writePosition + 1) & ringMask;
        if (++hopCounter >= hop)
        {
            hopCounter = 0;
            analyse();
        }
    }

    // Recomputes `periodicity` from the last `window` decimated samples.
    void analyse() noexcept;

    // Fills sums[lag] for minLag <= lag <= maxLag with the sum of frame[i] * frame[i + lag].
    using LagSums = void (*) (const double* frame, int window, int minLag, int maxLag, double* sums) noexcept;

    // The copies of the lag sums, one per instruction set; prepare() takes the fastest this processor
    // runs. All of them give the same sums to the last bit.
    enum class LagSumsCopy { baseline, avx2, avx512 };

    // The copies this processor runs, baseline first.
    static std::vector<LagSumsCopy> supportedLagSumsCopies();

    // Runs `copy`, one of the supported, on the frame of the last analysis: sums[lag] for
    // minLag <= lag <= maxLag; `sums` holds at least maxLag + 1 values. Nothing before prepare().
    void runLagSums (LagSumsCopy copy, double* sums) const noexcept;

    float periodicity = 0.0f;  // 0..1, 0 for silence
    Biquad lowPass[2];
    std::vector<float> ring;
    std::vector<float> frame;  // oldest sample first
    int decimation = 4;
    int window = 352;
    int minLag = 11;
    int maxLag = 158;
    int hop = 55;
    double decimatedRate = 11025.0;
    int writePosition = 0;
    int decimationPhase = 0;
    int hopCounter = 0;

private:
    std::vector<double> wideFrame;     // the frame in double, so the lag sums load without conversion
    std::vector<double> lagSumValues;  // indexed by lag
    LagSums lagSums = nullptr;         // the fastest copy this processor runs, chosen by prepare()
};
