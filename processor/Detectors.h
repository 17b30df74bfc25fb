#pragma once

#include "processor/Biquad.h"
#include "processor/BiquadPair.h"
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

    void process (float mono) noexcept { processRun (&mono, 1); }

    // `count` samples of the mono mix, one after the other.
    void processRun (const float* mono, int count) noexcept
    {
        if (count <= 0)
            return;

        // Filter states live in registers for the run. The K-weighting runs beside the analyser's
        // low-pass, whose two sections sit at the same places in their chain; the air band's
        // high-pass runs beside the next sample's 80 Hz high-pass, one sample behind it.
        Biquad highPass = detectorHighPass;
        float highPassed = highPass.process (mono[0]);
        BiquadPair highPassAndAir, firstSections, secondSections;
        highPassAndAir.load (highPass, airHighPass);
        firstSections.load (voiceWeighting.highPass, voicingAnalyser.lowPass[0]);
        secondSections.load (voiceWeighting.shelf, voicingAnalyser.lowPass[1]);
        float airSquare = airMeanSquare, fullSquare = fullMeanSquare, voiceSquare = voiceMeanSquare;

        for (int i = 0;; ++i)
        {
            float weighted = highPassed, low = highPassed;
            firstSections.process (weighted, low);
            secondSections.process (weighted, low);
            voicingAnalyser.pushLowPassed (low);
            fullSquare += detectorCoefficient * (highPassed * highPassed - fullSquare);
            voiceSquare += voiceCoefficient * (weighted * weighted - voiceSquare);

            if (i + 1 == count)
                break;
            float next = mono[i + 1], band = highPassed;
            highPassAndAir.process (next, band);
            airSquare += detectorCoefficient * (band * band - airSquare);
            highPassed = next;
        }

        highPassAndAir.storeStates (detectorHighPass, airHighPass);
        const float band = airHighPass.process (highPassed);
        airSquare += detectorCoefficient * (band * band - airSquare);

        firstSections.storeStates (voiceWeighting.highPass, voicingAnalyser.lowPass[0]);
        secondSections.storeStates (voiceWeighting.shelf, voicingAnalyser.lowPass[1]);
        airMeanSquare = airSquare;
        fullMeanSquare = fullSquare;
        voiceMeanSquare = voiceSquare;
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
    void process (int i) noexcept { processRun (i, 1); }

    // Samples first to first + count - 1 of the call.
    void processRun (int first, int count) noexcept
    {
        float meanSquare = musicMeanSquare;
        if (sidechainUsable)
        {
            KWeighting weighting = musicWeighting;
            for (int i = first; i < first + count; ++i)
            {
                const float weighted = weighting.process (musicMono[(std::size_t) i]);
                meanSquare += musicCoefficient * (weighted * weighted - meanSquare);
            }
            musicWeighting = weighting;
        }
        else
        {
            for (int i = 0; i < count; ++i)
                meanSquare -= musicCoefficient * meanSquare;
        }
        musicMeanSquare = meanSquare;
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
