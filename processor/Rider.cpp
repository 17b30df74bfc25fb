#include "processor/Rider.h"

#include "processor/Filters.h"

#include <algorithm>
#include <limits>

namespace
{
constexpr float notLearned = std::numeric_limits<float>::quiet_NaN();

float levelDb (float meanSquare) noexcept
{
    return 10.0f * std::log10 (meanSquare + 1.0e-12f);
}

void follow (float& state, float goal, float coefficient) noexcept
{
    state += coefficient * (goal - state);
}

void followUpDown (float& state, float goal, float up, float down) noexcept
{
    state += (goal > state ? up : down) * (goal - state);
}

// A restored level is final at once (180 s of learning); otherwise learning starts from the current level.
void seedLearnedLevel (float& level, float& learnTime, float restored, float current) noexcept
{
    const bool hasRestored = std::isfinite (restored);
    level = hasRestored ? restored : current;
    learnTime = hasRestored ? 180.0f : 0.0f;
}

// A presence-weighted running mean over the first 30 s, with a one-second floor under the divisor.
void learnRunningMean (float& level, float& learnTime, float weight, float current) noexcept
{
    learnTime += weight;
    level += (weight / std::max (learnTime, 1.0f)) * (current - level);
}
}

// Until the first prepare the rider runs at the processor's 48 kHz placeholder rate;
// the presence coefficients stay 0 until then.
Rider::Rider() noexcept
{
    setRate (48000.0);
}

void Rider::prepare (double newSampleRate) noexcept
{
    setRate (newSampleRate);
    s.presenceAttack = onePoleCoefficient (0.006, coef.controlRate);
    s.presenceRelease = onePoleCoefficient (0.07, coef.controlRate);
}

void Rider::setRate (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    coef.controlRate = newSampleRate / 16.0;
    coef.tickSeconds = (float) (16.0 / newSampleRate);

    const auto perTick = [rate = coef.controlRate] (double seconds) { return onePoleCoefficient (seconds, rate); };
    coef.musicUp = perTick (0.3);
    coef.musicDown = perTick (20.0);
    coef.musicLevel = perTick (0.8);
    coef.effTarget = perTick (0.2);
    coef.fastUp = perTick (0.005);
    coef.fastDown = perTick (0.25);
    coef.slow = perTick (0.08);
    coef.longTerm = perTick (12.0);
    coef.centre = perTick (1.0);
    coef.gainRise = perTick (0.25);
    coef.gainFall = perTick (2.0);
    coef.makeup = perTick (0.3);
    coef.ride = perTick (0.025);
    coef.toneUp = perTick (0.015);
    coef.toneDown = perTick (0.25);
    coef.phraseSpeed = std::numeric_limits<float>::quiet_NaN();  // computed at the first tick
}

void Rider::reset (float rawTarget, float rawTone, ChannelPair& channels) noexcept
{
    s.musicEnvelope = -100.0f;
    s.musicLevel = -100.0f;
    s.musicActive = false;
    s.musicSilence = 0.0f;
    s.effTarget = rawTarget;

    s.fastLevel = -120.0f;
    s.phraseLevel = -100.0f;
    s.phraseSilence = 0.0f;
    s.presence = 0.0f;
    s.hasPhrase = false;
    s.centreSeeded = false;
    s.riderGain = 0.0f;
    s.ride = 0.0f;
    s.slowLevel = -120.0f;
    s.onsetTime = 1.0f;   // so the first voiced tick is an onset
    s.voiceOn = false;
    s.jumpMakeup = true;
    s.gainTarget = 1.0f;
    s.previousGainTarget = 1.0f;
    s.toneRelative = 0.0f;

    updateToneFilters (0.0f, 0.0f, rawTone, true, channels);
}

void Rider::tick (const RiderInputs& in, LearnedValueExchange& exchange, ChannelPair& channels) noexcept
{
    updateBand (in);
    updateEffectiveTarget (in);

    const float voiceDb = levelDb (in.voiceMeanSquare);
    updateVoice (in, voiceDb);
    const bool withinOnset = updatePhrases (in, voiceDb);

    takeRelearnRequests (exchange);
    learnPivot (exchange);
    learnBandReference (exchange);
    const auto scale = learningScale();
    updateCentre();

    applyGainLaw (in, withinOnset);
    updateMakeup (scale.workingPivot, scale.makeupScale);
    updateRide (in);
    updateTone (in, channels);

    s.learnProgress = s.learned ? std::min (s.learnTime / 30.0f, 1.0f) : 0.0f;
}

void Rider::discardNonFiniteLearning() noexcept
{
    const RiderState fresh;
    if (! std::isfinite (s.pivot) || ! std::isfinite (s.learnTime) || ! std::isfinite (s.maxPhrase))
    {
        s.pivot = fresh.pivot;
        s.learnTime = fresh.learnTime;
        s.maxPhrase = fresh.maxPhrase;
        s.learned = false;
    }
    if (! std::isfinite (s.autoMusicRef) || ! std::isfinite (s.autoLearnTime))
    {
        s.autoMusicRef = fresh.autoMusicRef;
        s.autoLearnTime = fresh.autoLearnTime;
        s.autoLearned = false;
    }
    for (auto [value, initial] : { std::pair<float*, float> { &s.makeup, fresh.makeup },
                                   { &s.longTermLevel, fresh.longTermLevel },
                                   { &s.centre, fresh.centre },
                                   { &s.belowFloorTime, fresh.belowFloorTime },
                                   { &s.phraseWeight, fresh.phraseWeight },
                                   { &s.learnProgress, fresh.learnProgress } })
        if (! std::isfinite (*value))
            *value = initial;
    if (! std::isfinite (s.phrasePower))
        s.phrasePower = fresh.phrasePower;
}

void Rider::endLearningEarly() noexcept
{
    if (s.learned && s.learnTime >= 10.0f && s.learnTime < 30.0f)
        s.learnTime = 30.0f;
    if (s.autoLearned && s.autoLearnTime >= 10.0f && s.autoLearnTime < 30.0f)
        s.autoLearnTime = 30.0f;
}

// The band is present while it stays above -60 dB and within 15 dB of its envelope; it counts
// as gone only after 5 s without passing that gate.
void Rider::updateBand (const RiderInputs& in) noexcept
{
    const float musicDb = musicLevelDb (in.musicMeanSquare);
    bool passesGate = false;
    if (musicDb > -60.0f)
    {
        followUpDown (s.musicEnvelope, musicDb, coef.musicUp, coef.musicDown);
        passesGate = musicDb > s.musicEnvelope - 15.0f;
    }

    if (passesGate)
    {
        s.musicSilence = 0.0f;
        if (! s.musicActive)
        {
            s.musicLevel = musicDb;
            s.musicActive = true;
        }
        follow (s.musicLevel, musicDb, coef.musicLevel);
    }
    else
    {
        s.musicSilence += coef.tickSeconds;
        if (s.musicSilence > 5.0f)
            s.musicActive = false;
    }
}

// Without a sidechain the band's mean square rests at 0, and its level need not be taken again.
float Rider::musicLevelDb (float musicMeanSquare) noexcept
{
    if (! (musicMeanSquare == lastMusicMeanSquare))
    {
        lastMusicMeanSquare = musicMeanSquare;
        lastMusicDb = levelDb (musicMeanSquare);
    }
    return lastMusicDb;
}

void Rider::updateEffectiveTarget (const RiderInputs& in) noexcept
{
    float offset = 0.0f;
    if (s.musicActive && s.autoLearned)
    {
        offset = followOffset (s.musicLevel, s.autoMusicRef, in.follow);
        // A band reference still being learned raises the target only gradually.
        if (offset > 0.0f && s.autoLearnTime < 30.0f)
            offset *= s.autoLearnTime / 30.0f;
    }
    follow (s.effTarget, in.target + offset, coef.effTarget);
}

void Rider::updateVoice (const RiderInputs& in, float voiceDb) noexcept
{
    const float levelWeight = clampTo ((voiceDb - in.floor) / 6.0f, 0.0f, 1.0f);

    followUpDown (s.fastLevel, voiceDb, coef.fastUp, coef.fastDown);
    s.fastLevel = std::max (s.fastLevel, -120.0f);

    const float voicing = clampTo ((in.periodicity - 0.5f) / (0.78f - 0.5f), 0.0f, 1.0f);

    // Clearly voiced input just above the floor, added up over passages until a pivot is learned.
    if (s.learned)
        s.belowFloorTime = 0.0f;
    else if (voicing > 0.8f && levelWeight < 0.2f && voiceDb > in.floor - 45.0f)
        s.belowFloorTime += coef.tickSeconds;

    const float goal = voicing * levelWeight;
    s.presence += (goal > s.presence ? s.presenceAttack : s.presenceRelease) * (goal - s.presence);
}

// The speed is read once per call, so its coefficient is computed again only when it changes.
float Rider::phraseCoefficient (float speed) noexcept
{
    if (! (speed == coef.phraseSpeed))
    {
        coef.phraseSpeed = speed;
        coef.phrase = onePoleCoefficient ((double) phraseTimeConstant (speed), coef.controlRate);
    }
    return coef.phrase;
}

bool Rider::updatePhrases (const RiderInputs& in, float voiceDb) noexcept
{
    const float p = s.presence;
    const float dt = coef.tickSeconds;

    if (s.slowLevel > voiceDb)
        s.slowLevel = voiceDb;
    else
        follow (s.slowLevel, voiceDb, coef.slow);
    s.onsetTime += dt;

    if (p > 0.5f)
    {
        const bool justOn = ! s.voiceOn;
        s.voiceOn = true;
        if (s.onsetTime > 0.12f && (justOn || voiceDb - s.slowLevel > 4.0f))
        {
            if (s.phraseWeight > 0.0f && s.hasPhrase)
                finishPhrase();
            s.slowLevel = voiceDb;
            s.fastLevel = voiceDb;
            s.phrasePower = 0.0;
            s.phraseWeight = 0.0f;
            s.onsetTime = 0.0f;
        }
    }
    else if (p < 0.3f)
    {
        s.voiceOn = false;
    }

    const bool withinOnset = s.onsetTime < 0.06f;

    if (p > 0.5f)
    {
        s.phrasePower += (double) p * std::pow (10.0, (double) voiceDb / 10.0);
        s.phraseWeight += p;
        if (! s.hasPhrase)
        {
            s.phraseLevel = s.fastLevel;
            s.hasPhrase = true;
        }
    }

    if (p < 0.3f)
    {
        s.phraseSilence += dt;
        if (s.phraseWeight > 0.0f && s.hasPhrase && s.phraseSilence <= 0.25f)
        {
            finishPhrase();
            s.phrasePower = 0.0;
            s.phraseWeight = 0.0f;
        }
        // In pauses the phrase level returns to the singer's average.
        if (s.phraseSilence > 0.25f && s.learned)
            s.phraseLevel = s.pivot;
    }
    else
    {
        s.phraseSilence = 0.0f;
    }

    // The phrase level holds for the first 60 ms after an onset.
    if (! withinOnset)
        s.phraseLevel += phraseCoefficient (in.speed) * p * (s.fastLevel - s.phraseLevel);
    return withinOnset;
}

// Moves the phrase level toward the phrase's mean power, by at most 2.5 dB and less for phrases
// shorter than 0.4 s of presence-weighted time.
void Rider::finishPhrase() noexcept
{
    const float durationShare = clampTo (s.phraseWeight * coef.tickSeconds / 0.4f, 0.0f, 1.0f);
    const float meanPowerDb = levelDb ((float) (s.phrasePower / (double) s.phraseWeight));
    s.phraseLevel += clampTo (0.5f * durationShare * (meanPowerDb - s.phraseLevel), -2.5f, 2.5f);
}

// Both requests are taken on every tick, so each is acted on exactly once. Only the learned
// flags are cleared: the old levels stay until learning replaces them.
void Rider::takeRelearnRequests (LearnedValueExchange& exchange) noexcept
{
    const bool afterLoad = exchange.relearnAfterLoad.exchange (false);
    const bool requested = exchange.relearnRequested.exchange (false);
    if (! (afterLoad || requested))
        return;

    s.learned = false;
    s.autoLearned = false;
    s.learnTime = 0.0f;
    s.maxPhrase = -120.0f;
    s.belowFloorTime = 0.0f;
}

// The singer's average: the fast level over the first 30 s of singing.
void Rider::learnPivot (const LearnedValueExchange& exchange) noexcept
{
    const float p = s.presence;
    if (p > 0.5f && ! s.learned)
    {
        seedLearnedLevel (s.pivot, s.learnTime, exchange.storedPivotDb.load(), s.fastLevel);
        s.learned = true;
    }

    if (s.learned && s.learnTime < 30.0f)
        learnRunningMean (s.pivot, s.learnTime, coef.tickSeconds * p, s.fastLevel);
}

// The band reference learns like the pivot, only while the band passed its gate and the voice sings.
void Rider::learnBandReference (const LearnedValueExchange& exchange) noexcept
{
    const float p = s.presence;
    if (! (s.musicActive && s.musicSilence == 0.0f && p > 0.5f))
        return;

    if (! s.autoLearned)
    {
        seedLearnedLevel (s.autoMusicRef, s.autoLearnTime, exchange.storedMusicAutoDb.load(), s.musicLevel);
        s.autoLearned = true;
    }

    if (s.autoLearnTime < 30.0f)
        learnRunningMean (s.autoMusicRef, s.autoLearnTime, coef.tickSeconds * p, s.musicLevel);
}

// While learning, the working pivot leans toward the loudest phrase so far (less 6 dB), fading out
// over the 30 s, and a positive makeup is applied only in part during the first 8 s.
Rider::LearningScale Rider::learningScale() noexcept
{
    LearningScale scale { s.pivot, 1.0f };
    if (! (s.learned && s.learnTime < 30.0f))
        return scale;

    if (s.hasPhrase && s.presence > 0.5f)
        s.maxPhrase = std::max (s.phraseLevel, s.maxPhrase);

    const float lean = 1.0f - std::min (s.learnTime / 30.0f, 1.0f);
    scale.workingPivot = s.pivot + std::max (s.maxPhrase - 6.0f - s.pivot, 0.0f) * lean * lean;
    scale.makeupScale = 0.35f + 0.65f * std::min (s.learnTime / 8.0f, 1.0f);
    return scale;
}

// With the band present the rider centres on the pivot; alone, it leans 60 % toward the
// long-term level of the voice.
void Rider::updateCentre() noexcept
{
    if (! s.learned)
        return;

    const float p = s.presence;
    if (p > 0.5f)
    {
        if (! s.centreSeeded)
        {
            s.longTermLevel = s.centre = s.pivot;
            s.centreSeeded = true;
        }
        s.longTermLevel += coef.longTerm * p * (s.fastLevel - s.longTermLevel);
    }
    if (! s.centreSeeded)
        s.longTermLevel = s.centre = s.pivot;

    const float goal = s.musicActive ? s.pivot : s.pivot + 0.6f * (s.longTermLevel - s.pivot);
    follow (s.centre, goal, coef.centre);
}

// Levels phrase against phrase around the centre, and words within a phrase as speed asks;
// the gain rises eight times faster than it falls and holds without voice.
void Rider::applyGainLaw (const RiderInputs& in, bool withinOnset) noexcept
{
    if (! (s.hasPhrase && s.learned))
        return;

    const float phraseTerm = softDeadband (s.phraseLevel - s.centre, 0.5f);
    const float wordTerm = fastWeight (in.speed) * softDeadband (s.fastLevel - s.phraseLevel, fastDeadband (in.speed));
    const float rideTarget = clampTo (-(phraseTerm + wordTerm), -in.range, in.range);

    const float step = withinOnset ? 1.0f : (rideTarget > s.riderGain ? coef.gainRise : coef.gainFall);
    s.riderGain += step * s.presence * (rideTarget - s.riderGain);
}

void Rider::updateMakeup (float workingPivot, float makeupScale) noexcept
{
    float goal = s.learned ? clampTo (s.effTarget - workingPivot, -30.0f, 30.0f) : 0.0f;
    if (goal > 0.0f)
        goal *= makeupScale;

    // After a reset the makeup lands on its value at the first learned tick instead of sliding there.
    if (s.jumpMakeup && s.learned)
    {
        s.makeup = goal;
        s.jumpMakeup = false;
    }
    follow (s.makeup, goal, coef.makeup);
}

// Voiced material and material rich above 4 kHz keep the rider gain; unvoiced material with little
// air loses the boost as breath goes to 0.5 and is cut by up to min(range, 4) dB toward 1.
void Rider::updateRide (const RiderInputs& in) noexcept
{
    const float g = s.riderGain;
    const float p = s.presence;
    const float twiceBreath = 2.0f * in.breath;
    const float airRatio = clampTo ((levelDb (in.airMeanSquare) - levelDb (in.fullMeanSquare) + 8.0f) / 4.0f, 0.0f, 1.0f);

    const float base = (1.0f - std::min (twiceBreath, 1.0f)) * std::max (0.0f, g) + std::min (0.0f, g)
                       - std::max (twiceBreath - 1.0f, 0.0f) * std::min (in.range, 4.0f);
    const float goal = (base * (1.0f - airRatio) + airRatio * g) * (1.0f - p) + p * g;

    s.previousGainTarget = s.gainTarget;
    follow (s.ride, goal, coef.ride);
    s.gainTarget = std::pow (10.0f, (s.makeup + s.ride) / 20.0f);
}

void Rider::updateTone (const RiderInputs& in, ChannelPair& channels) noexcept
{
    const float goal = s.learned ? (s.fastLevel - s.pivot) * s.presence : 0.0f;
    followUpDown (s.toneRelative, goal, coef.toneUp, coef.toneDown);
    updateToneFilters (s.ride, s.toneRelative, in.tone, false, channels);
}

// A warmth boost at 240 Hz with positive ride and a presence cut at 2800 Hz while the voice lies
// more than 1 dB above the pivot, both scaled by the tone knob.
void Rider::updateToneFilters (float rideDb, float relativeDb, float tone, bool force, ChannelPair& channels) noexcept
{
    const float low = clampTo (0.15f * rideDb, 0.0f, 1.5f) * tone;
    const float high = clampTo (-0.75f * (relativeDb - 1.0f), -6.0f, 0.0f) * tone;

    if (! force && std::abs (low - s.toneLowDb) <= 0.01f && std::abs (high - s.toneHighDb) <= 0.01f)
        return;

    s.toneLowDb = low;
    s.toneHighDb = high;
    const Biquad lowDesign = makePeakingEq (240.0, 0.7, low, sampleRate);
    const Biquad highDesign = makePeakingEq (2800.0, 0.8, high, sampleRate);
    for (auto& channel : channels)
    {
        channel.toneLow.setCoefficients (lowDesign);
        channel.toneHigh.setCoefficients (highDesign);
    }
}

float Rider::learnedPivotDb() const noexcept
{
    return s.learned ? s.pivot : notLearned;
}

float Rider::learnedMusicRefDb() const noexcept
{
    return s.autoLearned ? s.autoMusicRef : notLearned;
}

float Rider::historyMusicLevelDb() const noexcept
{
    return s.musicActive ? s.musicLevel : -100.0f;
}
