#pragma once

#include "processor/BiquadPair.h"
#include "processor/Filters.h"
#include "processor/LevelHistory.h"

#include <cmath>

// The input and output meters (K-weighted, 50 ms), the output peak meter's ballistics and the
// 10 ms history period with its presence average.
class Meters
{
public:
    void prepare (double sampleRate) noexcept
    {
        makeKWeighting (inputMeterWeighting, sampleRate);
        makeKWeighting (outputMeterWeighting, sampleRate);
        meterCoefficient = onePoleCoefficient (0.05, sampleRate);
    }

    void reset() noexcept
    {
        inputMeterWeighting.reset();
        outputMeterWeighting.reset();
        inputMeterMeanSquare = outputMeterMeanSquare = 0.0f;
        historyCounter = 0;
        presenceSum = 0.0f;
        outputMeterLevel = 0.0f;
    }

    // One sample: the latency-aligned input and the output, each already the mean over the channels.
    // Returns true when the history period completes on this sample.
    bool process (float input, float output, float presence, int historyPeriod) noexcept
    {
        return processRun (&input, &output, 1, presence, historyPeriod);
    }

    // `count` samples that end, at the latest, on the last sample of the history period. Returns true
    // when the period completes on the last of them.
    bool processRun (const float* input, const float* output, int count, float presence, int historyPeriod) noexcept
    {
        {
            Run run (*this, presence);
            for (int i = 0; i < count; ++i)
                run.take (input[i], output[i]);
        }
        return historyCounter >= historyPeriod;
    }

    // The meters over a run of samples, their states in registers, for a caller that feeds them
    // inside its own per-sample loop; stored back when the run ends. The run ends, at the latest, on
    // the last sample of the history period (periodCount() then reaches the period).
    class Run
    {
    public:
        Run (Meters& meters, float presence) noexcept
            : owner (meters), coefficient (meters.meterCoefficient), presenceNow (presence),
              inputSquare (meters.inputMeterMeanSquare), outputSquare (meters.outputMeterMeanSquare),
              presenceTotal (meters.presenceSum), samples (meters.historyCounter)
        {
            // The two weightings share their design, so they run side by side.
            highPasses.load (meters.inputMeterWeighting.highPass, meters.outputMeterWeighting.highPass);
            shelves.load (meters.inputMeterWeighting.shelf, meters.outputMeterWeighting.shelf);
        }

        ~Run()
        {
            highPasses.storeStates (owner.inputMeterWeighting.highPass, owner.outputMeterWeighting.highPass);
            shelves.storeStates (owner.inputMeterWeighting.shelf, owner.outputMeterWeighting.shelf);
            owner.inputMeterMeanSquare = inputSquare;
            owner.outputMeterMeanSquare = outputSquare;
            owner.presenceSum = presenceTotal;
            owner.historyCounter = samples;
        }

        // One sample: the latency-aligned input and the output, each the mean over the channels.
        void take (float input, float output) noexcept
        {
            float weightedIn = input, weightedOut = output;
            highPasses.process (weightedIn, weightedOut);
            shelves.process (weightedIn, weightedOut);
            inputSquare += coefficient * (weightedIn * weightedIn - inputSquare);
            outputSquare += coefficient * (weightedOut * weightedOut - outputSquare);
            presenceTotal += presenceNow;
            ++samples;
        }

        Run (const Run&) = delete;
        Run& operator= (const Run&) = delete;

    private:
        Meters& owner;
        BiquadPair highPasses, shelves;
        const float coefficient, presenceNow;
        float inputSquare, outputSquare, presenceTotal;
        int samples;
    };

    // Samples of the current history period so far.
    int periodCount() const noexcept { return historyCounter; }

    float inputLevelDb() const noexcept { return 10.0f * std::log10 (inputMeterMeanSquare + 1e-12f); }
    float outputLevelDb() const noexcept { return 10.0f * std::log10 (outputMeterMeanSquare + 1e-12f); }
    float periodPresence() const noexcept { return presenceSum / (float) historyCounter; }

    void startPeriod() noexcept
    {
        historyCounter = 0;
        presenceSum = 0.0f;
    }

    // Once per call: rises with 30 ms, falls with 300 ms toward 1.4 x the call's peak.
    void updatePeakMeter (float blockPeak, int numSamples, double sampleRate) noexcept
    {
        const float p = juce::jlimit (0.0f, 1.0f, 1.4f * blockPeak);
        const float seconds = p > outputMeterLevel ? 0.03f : 0.3f;
        outputMeterLevel += (1.0f - std::exp (-((float) numSamples / (float) sampleRate) / seconds)) * (p - outputMeterLevel);
    }

    float outputMeter() const noexcept { return outputMeterLevel; }

private:
    KWeighting inputMeterWeighting;
    KWeighting outputMeterWeighting;
    float inputMeterMeanSquare = 0.0f;
    float outputMeterMeanSquare = 0.0f;
    float meterCoefficient = 0.0f;
    int historyCounter = 0;
    float presenceSum = 0.0f;
    float outputMeterLevel = 0.0f;
};
