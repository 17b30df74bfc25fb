#pragma once

#include "processor/Biquad.h"
#include "processor/Filters.h"
#include "processor/VoicingAnalyser.h"

#include <cstddef>
#include <vector>

// The measuring chain on the mono mix of the peak-caught vocal, run on every sample: an 80 Hz
// high-pass, then the K-weighted voice level (40 ms), the air band above 4 kHz and the whole band
// (20 ms each) and the voicing analysis. The rider reads the results at its control ticks.
struct VoiceDetectors
{
    void prepare (double sampleRate);
    // Clears every filter state, mean square and the analyser; coefficients and sizes stay.
    void reset() noexcept;

    void process (float mono) noexcept
    {
        const float highPassed = detectorHighPass.process (mono);
        const float weighted = voiceWeighting.process (highPassed);
        voicingAnalyser.push (highPassed);

        const float air = airHighPass.process (highPassed);
        airMeanSquare += detectorCoefficient * (air * air - airMeanSquare);
        fullMeanSquare += detectorCoefficient * (highPassed * highPassed - fullMeanSquare);

        voiceMeanSquare += voiceCoefficient * (weighted * weighted - voiceMeanSquare);
    }

    float periodicity() const noexcept { return voicingAnalyser.periodicity; }

    Biquad detectorHighPass;        // 80 Hz
    Biquad airHighPass;             // 4000 Hz
    float airMeanSquare = 0.0f;
    float fullMeanSquare = 0.0f;
    float detectorCoefficient = 0.0f;  // 20 ms, shared by the air and full mean squares
    KWeighting voiceWeighting;
    VoicingAnalyser voicingAnalyser;
    float voiceMeanSquare = 0.0f;
    float voiceCoefficient = 0.0f;     // 40 ms
};

// The band on the sidechain: its mono mix for the current call, the bleed check that ignores a
// sidechain carrying the vocal itself, and the 400 ms K-weighted mean square the rider follows.
struct MusicDetector
{
    // Sizes musicMono for calls of up to max(maxBlock, 512) samples and designs the weighting.
    void prepare (double sampleRate, int maxBlock);
    // Clears the weighting, the mean square, the bleed energies and musicIsVocal.
    void reset() noexcept;

    // Once at the start of a call, before anything touches the main input: mixes the sidechain to
    // mono and runs the bleed check on it against the main input as delivered. A missing sidechain
    // (null or no channels) leaves the bleed state as it was. Returns whether this call has a usable
    // sidechain, which process() then follows.
    bool beginCall (const float* const* music, int musicChannels,
                    const float* const* mainIn, int mainInChannels, int n, double sampleRate);

    // Sample i of the call: follows the weighted sidechain, or fades as if it were silent.
    void process (int i) noexcept
    {
        if (sidechainUsable)
        {
            const float weighted = musicWeighting.process (musicMono[(std::size_t) i]);
            musicMeanSquare += musicCoefficient * (weighted * weighted - musicMeanSquare);
        }
        else
        {
            musicMeanSquare -= musicCoefficient * musicMeanSquare;
        }
    }

    std::vector<float> musicMono;
    KWeighting musicWeighting;
    float musicMeanSquare = 0.0f;
    float musicCoefficient = 0.0f;  // 400 ms
    double bleedVocalEnergy = 0.0;
    double bleedMusicEnergy = 0.0;
    double bleedCrossEnergy = 0.0;
    bool musicIsVocal = false;
    bool sidechainUsable = false;   // decided by the last beginCall

private:
    void checkBleed (const float* const* mainIn, int mainInChannels, int n, double sampleRate) noexcept;
};
