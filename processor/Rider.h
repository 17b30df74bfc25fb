#pragma once

#include "processor/ChannelState.h"
#include "processor/LearnedValues.h"

#include <cmath>

// What one control tick reads: the chunk's raw parameter values and the detectors after the current sample.
struct RiderInputs
{
    float target = -18.0f;   // dB
    float range = 8.0f;      // dB
    float speed = 0.5f;
    float breath = 0.5f;
    float tone = 0.35f;
    float floor = -50.0f;    // dB
    float follow = 0.0f;

    float voiceMeanSquare = 0.0f;   // K-weighted voice, 40 ms
    float musicMeanSquare = 0.0f;   // K-weighted band on the sidechain, 400 ms
    float airMeanSquare = 0.0f;     // voice above 4 kHz, 20 ms
    float fullMeanSquare = 0.0f;    // high-passed voice, 20 ms
    float periodicity = 0.0f;       // 0..1 from the voicing analyser
};

// The rider's state. Levels in dB, times in seconds; values are those of a new processor.
struct RiderState
{
    float musicEnvelope = -100.0f;
    float musicLevel = -100.0f;
    bool musicActive = false;
    float musicSilence = 0.0f;
    float effTarget = -20.0f;
    float autoMusicRef = -100.0f;
    float autoLearnTime = 0.0f;
    bool autoLearned = false;
    float fastLevel = -120.0f;
    float slowLevel = -120.0f;
    float presence = 0.0f;
    float presenceAttack = 0.0f;    // stays 0 until the first prepare
    float presenceRelease = 0.0f;
    float belowFloorTime = 0.0f;
    bool voiceOn = false;
    float onsetTime = 1.0f;
    float phraseLevel = -100.0f;
    bool hasPhrase = false;
    float phraseSilence = 0.0f;
    double phrasePower = 0.0;
    float phraseWeight = 0.0f;
    float pivot = -100.0f;
    float learnTime = 0.0f;
    bool learned = false;
    float maxPhrase = -120.0f;
    float longTermLevel = -100.0f;
    float centre = -100.0f;
    bool centreSeeded = false;
    float riderGain = 0.0f;
    float makeup = 0.0f;
    bool jumpMakeup = true;
    float ride = 0.0f;
    float gainTarget = 1.0f;           // linear, reached at the next tick
    float previousGainTarget = 1.0f;   // linear, the gain target of the previous tick
    float toneRelative = 0.0f;
    float toneLowDb = 0.0f;            // 240 Hz tone filter as last designed
    float toneHighDb = 0.0f;           // 2800 Hz tone filter as last designed
    float learnProgress = 0.0f;
};

using ChannelPair = ChannelState[2];

// Soft dead band of width w: about 0 for |x| << w, about x - w * sign(x) for |x| >> w.
inline float softDeadband (float x, float w) noexcept
{
    return x - x * w / std::sqrt (x * x + w * w);
}

inline float clampTo (float x, float lo, float hi) noexcept
{
    return x < lo ? lo : (x > hi ? hi : x);
}

// How far the band above its learned reference moves the target, at most 8 dB either way.
inline float followOffset (float music, float reference, float follow) noexcept
{
    return clampTo (music - reference, -8.0f, 8.0f) * follow;
}

// Speed laws: phrase time constant (s), dead band (dB) and weight of the word-level term.
inline float phraseTimeConstant (float speed) noexcept { return 1.5f - 0.6f * speed; }
inline float fastDeadband (float speed) noexcept { return 3.0f - 2.0f * speed; }
inline float fastWeight (float speed) noexcept { return 0.2f + 0.6f * speed; }

// The control-rate rider: every 16 samples it measures band and voice, follows phrases, learns the
// singer's average level and the band reference, and sets the gain target and the tone filters.
// Audio thread only; it never allocates.
class Rider
{
public:
    Rider() noexcept;

    // Coefficients at the control rate sampleRate / 16.
    void prepare (double sampleRate) noexcept;

    // Clears the signal state and keeps what was learned; designs both tone filters flat.
    void reset (float rawTarget, float rawTone, ChannelPair& channels) noexcept;

    // One control tick. Takes relearn requests and restored levels from the exchange.
    void tick (const RiderInputs& in, LearnedValueExchange& exchange, ChannelPair& channels) noexcept;

    // At a transport start, learning that has run between 10 and 30 s becomes final.
    void endLearningEarly() noexcept;
    // After arithmetic overflowed (absurdly large input): forgets what was learned where it is no
    // longer a finite number, so a reset can start cleanly; finite values stay.
    void discardNonFiniteLearning() noexcept;

    // Sets the tone filters' coefficients (never their state) when a gain moved by more than 0.01 dB.
    void updateToneFilters (float rideDb, float relativeDb, float tone, bool force, ChannelPair& channels) noexcept;

    const RiderState& state() const noexcept { return s; }

    // What the engine publishes from the rider.
    float followOffsetDb (float rawTarget) const noexcept { return s.effTarget - rawTarget; }
    bool inputTooQuiet() const noexcept { return s.belowFloorTime >= 5.0f; }
    float learnedPivotDb() const noexcept;        // NaN while nothing is learned
    float learnedMusicRefDb() const noexcept;     // NaN while no band reference is learned
    float historyMusicLevelDb() const noexcept;   // -100 while the band is absent

private:
    struct Coefficients
    {
        double controlRate = 3000.0;
        float tickSeconds = 16.0f / 48000.0f;
        float musicUp = 0, musicDown = 0, musicLevel = 0, effTarget = 0;
        float fastUp = 0, fastDown = 0, slow = 0;
        float longTerm = 0, centre = 0;
        float gainRise = 0, gainFall = 0, makeup = 0, ride = 0;
        float toneUp = 0, toneDown = 0;
        float phraseSpeed = 0, phrase = 0;   // the phrase coefficient for the speed last seen
    };

    struct LearningScale
    {
        float workingPivot;
        float makeupScale;
    };

    void setRate (double newSampleRate) noexcept;

    void updateBand (const RiderInputs& in) noexcept;
    float musicLevelDb (float musicMeanSquare) noexcept;
    void updateEffectiveTarget (const RiderInputs& in) noexcept;
    void updateVoice (const RiderInputs& in, float voiceDb) noexcept;
    bool updatePhrases (const RiderInputs& in, float voiceDb) noexcept;  // true within an onset
    float phraseCoefficient (float speed) noexcept;
    void finishPhrase() noexcept;
    void takeRelearnRequests (LearnedValueExchange& exchange) noexcept;
    void learnPivot (const LearnedValueExchange& exchange) noexcept;
    void learnBandReference (const LearnedValueExchange& exchange) noexcept;
    LearningScale learningScale() noexcept;
    void updateCentre() noexcept;
    void applyGainLaw (const RiderInputs& in, bool withinOnset) noexcept;
    void updateMakeup (float workingPivot, float makeupScale) noexcept;
    void updateRide (const RiderInputs& in) noexcept;
    void updateTone (const RiderInputs& in, ChannelPair& channels) noexcept;

    RiderState s;
    Coefficients coef;
    float lastMusicMeanSquare = -1.0f;   // the band's last mean square and its level
    float lastMusicDb = 0.0f;
    double sampleRate = 48000.0;
};
