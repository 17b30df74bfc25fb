#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/BypassMixer.h"
#include "processor/ChannelState.h"
#include "processor/LearnedValues.h"
#include "processor/LevelHistory.h"
#include "processor/Parameters.h"
#include "processor/Presets.h"
#include "processor/PublishedValues.h"

#include <atomic>
#include <vector>

class SorvaneProcessor : public juce::AudioProcessor,
                         private juce::AsyncUpdater
{
public:
    SorvaneProcessor();
    ~SorvaneProcessor() override;

    const juce::String getName() const override { return "Sorvane"; }
    void prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    void setLatencyMode (bool low);
    void resetState();
    void processSamples (juce::AudioBuffer<float>& buffer);

    // Factory presets (Presets.cpp) and the Relearn button (SavedState.cpp).
    int findMatchingPreset() const;
    void applyPreset (int index);
    void relearn();

    int getTotalLatency() const noexcept { return totalLatency.load(); }
    double getPreparedSampleRate() const noexcept { return sampleRate; }

    juce::AudioProcessorValueTreeState parameters;
    juce::AbstractFifo historyFifo { historyCapacity };
    HistoryBuffer historyBuffer {};
    PublishedValues published;
    LearnedValueExchange learnedValues;

private:
    void handleAsyncUpdate() override;
    void reportLatency();
    void processInChunks (juce::AudioBuffer<float>& buffer);
    bool stepLatencySwitch();
    void runDelayPath (juce::AudioBuffer<float>& buffer, int numChannels);

    LatencyBypassMixer bypassMixer;

    double sampleRate = 48000.0;
    int lookAhead = 960;
    int limiterWindow = 193;
    std::atomic<int> totalLatency { 1152 };

    ChannelState channelStates[2];

    std::vector<float> musicMono;

    int historyPeriod = 480;
    bool wasPlaying = false;
    bool jumpMakeup = true;

    // Latency-mode switch.
    bool lowLatencyActive = false;
    float fadeGain = 1.0f;
    float fadeTarget = 1.0f;
    float fadeStep = 0.002f;
    int fadeHold = 0;

    std::atomic<float>* rawFollow = nullptr;
    std::atomic<float>* rawSmooth = nullptr;
    std::atomic<float>* rawGrab = nullptr;
    std::atomic<float>* rawTarget = nullptr;
    std::atomic<float>* rawRange = nullptr;
    std::atomic<float>* rawSpeed = nullptr;
    std::atomic<float>* rawTone = nullptr;
    std::atomic<float>* rawBreath = nullptr;
    std::atomic<float>* rawPeaks = nullptr;
    std::atomic<float>* rawFloor = nullptr;
    std::atomic<float>* rawLowLatency = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvaneProcessor)
};
