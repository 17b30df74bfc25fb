/*
 * Prepares and clears the voice and sidechain detectors, mixes each call's sidechain to mono, and
 * decides whether that sidechain only repeats the vocal. Per-call energies of the vocal, the
 * sidechain and their product are smoothed with a 300 ms time constant. A hysteresis on how much
 * sidechain energy no scaled vocal explains sets musicIsVocal. beginCall must run once per call
 * before processRun, which reads musicMono and sidechainUsable.
 */
#include "processor/Detectors.h"

#include <algorithm>
#include <cmath>

void VoiceDetectors::prepare (double sampleRate)
{
    detectorHighPass = makeHighPass (80.0, sampleRate);
    airHighPass = makeHighPass (4000.0, sampleRate);
    detectorCoefficient = onePoleCoefficient (0.02, sampleRate);
    makeKWeighting (voiceWeighting, sampleRate);
    voicingAnalyser.prepare (sampleRate);
    voiceCoefficient = onePoleCoefficient (0.04, sampleRate);
    // Called after the designs, so every state starts from zero.
    reset();
}

void VoiceDetectors::reset() noexcept
{
    detectorHighPass.reset();
    airHighPass.reset();
    airMeanSquare = 0.0f;
    fullMeanSquare = 0.0f;
    voiceWeighting.reset();
    voicingAnalyser.reset();
    voiceMeanSquare = 0.0f;
}

void MusicDetector::prepare (double sampleRate, int maxBlock)
{
    musicMono.resize ((size_t) std::max (maxBlock, 512), 0.0f);
    makeKWeighting (musicWeighting, sampleRate);
    musicCoefficient = onePoleCoefficient (0.4, sampleRate);
    reset();
}

void MusicDetector::reset() noexcept
{
    musicWeighting.reset();
    musicMeanSquare = 0.0f;
    bleedVocalEnergy = 0.0;
    bleedMusicEnergy = 0.0;
    bleedCrossEnergy = 0.0;
    musicIsVocal = false;
}

bool MusicDetector::beginCall (const float* const* music, int musicChannels,
                               const float* const* mainIn, int mainInChannels, int n, double sampleRate)
{
    // Cleared first, so each early return leaves process() fading as if the sidechain were silent.
    sidechainUsable = false;
    if (music == nullptr || musicChannels <= 0 || n <= 0)
        return false;

    // Only a call longer than the prepared block size can get here, i.e. before the first prepare.
    if (musicMono.size() < (size_t) n)
        musicMono.resize ((size_t) n, 0.0f);

    // The plain mean of the channels; two channels of 0.4 and 0.2 give 0.3.
    const float musicScale = 1.0f / (float) musicChannels;
    for (int i = 0; i < n; ++i)
    {
        float sum = 0.0f;
        for (int c = 0; c < musicChannels; ++c)
            sum += music[c][i];
        musicMono[(size_t) i] = sum * musicScale;
    }

    checkBleed (mainIn, mainInChannels, n, sampleRate);
    sidechainUsable = ! musicIsVocal;
    return sidechainUsable;
}

// The residual is the share of the band's energy that no scaled copy of the vocal explains; near 0
// the sidechain carries the vocal itself, and it is ignored until the residual clearly rises again.
void MusicDetector::checkBleed (const float* const* mainIn, int mainInChannels, int n, double sampleRate) noexcept
{
    const int vocalChannels = mainIn != nullptr ? std::max (mainInChannels, 0) : 0;
    // With no main input the vocal is 0 and the divisor stays 1, so no division by zero.
    const float vocalDivisor = (float) std::max (1, vocalChannels);

    double vocalEnergy = 0.0, musicEnergy = 0.0, crossEnergy = 0.0;
    for (int i = 0; i < n; ++i)
    {
        float sum = 0.0f;
        for (int c = 0; c < vocalChannels; ++c)
            sum += mainIn[c][i];
        const double vocal = sum / vocalDivisor;
        const double band = musicMono[(size_t) i];
        vocalEnergy += vocal * vocal;
        musicEnergy += band * band;
        crossEnergy += vocal * band;
    }

    // Scales the smoothing to the call's length, giving about 300 ms at any block size; e.g. n =
    // 480 at 48 kHz gives c of about 0.0328.
    const double c = 1.0 - std::exp (-n / (0.3 * sampleRate));
    bleedVocalEnergy += c * (vocalEnergy - bleedVocalEnergy);
    bleedMusicEnergy += c * (musicEnergy - bleedMusicEnergy);
    bleedCrossEnergy += c * (crossEnergy - bleedCrossEnergy);

    // Below this floor nothing is decided and musicIsVocal keeps its value.
    const double floor = n * 1e-9;
    if (bleedMusicEnergy > floor && bleedVocalEnergy > floor)
    {
        // This is 1 minus the squared correlation; a sidechain of 0.5 x the vocal gives cross 0.5V
        // and music 0.25V, so (0.25V - 0.25V) / 0.25V = 0.
        const double residual = (bleedMusicEnergy - bleedCrossEnergy * bleedCrossEnergy / bleedVocalEnergy)
                              / bleedMusicEnergy;
        // Between 0.01 and 0.05 the previous decision stands.
        if (residual < 0.01)
            musicIsVocal = true;
        else if (residual > 0.05)
            musicIsVocal = false;
    }
}
