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
        // The two weightings share their design, so they run side by side in registers.
        BiquadPair highPasses, shelves;
        highPasses.load (inputMeterWeighting.highPass, outputMeterWeighting.highPass);
        shelves.load (inputMeterWeighting.shelf, outputMeterWeighting.shelf);
        float inputSquare = inputMeterMeanSquare, outputSquare = outputMeterMeanSquare, presenceTotal = presenceSum;

        for (int i = 0; i < count; ++i)
        {
            float weightedIn = input[i], weightedOut = output[i];
            highPasses.process (weightedIn, weightedOut);
            shelves.process (weightedIn, weightedOut);
            inputSquare += meterCoefficient * (weightedIn * weightedIn - inputSquare);
            outputSquare += meterCoefficient * (weightedOut * weightedOut - outputSquare);
            presenceTotal += presence;
        }

        highPasses.storeStates (inputMeterWeighting.highPass, outputMeterWeighting.highPass);
        shelves.storeStates (inputMeterWeighting.shelf, outputMeterWeighting.shelf);
        inputMeterMeanSquare = inputSquare;
        outputMeterMeanSquare = outputSquare;
        presenceSum = presenceTotal;
        historyCounter += count;
        return historyCounter >= historyPeriod;
    }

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
