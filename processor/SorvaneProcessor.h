#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/BypassMixer.h"
#include "processor/ChannelState.h"
#include "processor/Detectors.h"
#include "processor/LearnedValues.h"
#include "processor/LevelHistory.h"
#include "processor/Meters.h"
#include "processor/OutputLimiter.h"
#include "processor/Parameters.h"
#include "processor/PeakCatcher.h"
#include "processor/Presets.h"
#include "processor/PublishedValues.h"
#include "processor/Rider.h"
#include "processor/SmoothingStage.h"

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

    // A saved state this plug-in writes is about 600 bytes of XML with a dozen elements and two dozen
    // attributes; text past these bounds is refused whole, as damaged text is. Within them every
    // state loads and saves quickly, however JUCE treats its names and references.
    static constexpr size_t largestStateText = 1 << 20;
    static constexpr int mostStateElements = 4096;
    static constexpr int mostStateAttributes = 4096;
    static constexpr int mostAttributesOnAnElement = 64;

    // True when setStateInformation takes this text (the state's XML, up to its first zero byte).
    static bool isReadableStateText (const char* text, size_t bytes);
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

    // Read-only views of the engine's stages, for tests and diagnostics.
    const Rider& getRider() const noexcept { return rider; }
    const VoiceDetectors& getVoiceDetectors() const noexcept { return voiceDetectors; }
    const MusicDetector& getMusicDetector() const noexcept { return musicDetector; }
    const ChannelState& getChannelState (int channel) const noexcept { return channelStates[channel]; }

private:
    // The raw parameter values the engine reads once per call.
    struct CallParameters
    {
        float follow, target, range, speed, tone, breath, peaks, smooth, grab, floor;
    };

    // The longest run of samples the stages take at a time: the samples between two control ticks.
    static constexpr int maxRun = 16;

    // What one call of the engine shares between its runs.
    struct EngineCall
    {
        CallParameters parameters;
        float* channels[2] = { nullptr, nullptr };
        int alignedDelay = 0;        // the whole latency, where the input meter reads
        int firstCounter = 0;        // controlCounter before the call's first sample
        int inputPeriodCount = 0;    // samples of the history period the input side has taken
        float blockPeak = 0.0f;

        // The peak catcher's deepest reduction of each history period that the input side has
        // finished and the output side has not yet recorded; the input side runs up to one control
        // period ahead.
        static constexpr int pendingCapacity = 32;
        float pendingPeakCatcherMinDb[pendingCapacity] = {};
        int periodsMeasured = 0;
        int periodsRecorded = 0;
    };

    void handleAsyncUpdate() override;
    void reportLatency();
    void processInChunks (juce::AudioBuffer<float>& buffer);

    static bool isFinite (const juce::AudioBuffer<float>& buffer, int numChannels, int n) noexcept;
    static bool replaceNonFinite (juce::AudioBuffer<float>& buffer, int numChannels, int n) noexcept;

    // The engine's steps, in the order processSamples takes them.
    void beginSidechain (const juce::AudioBuffer<float>& buffer, int mainInputs, int n);
    void stepLatencySwitch();
    void checkTransportStart();
    CallParameters readParameters() const noexcept;
    // The runs of the samples, for one or two processed channels.
    template <int numChannels> void processRuns (EngineCall& call, int n) noexcept;
    template <int numChannels> void measureInput (EngineCall& call, int from, int to) noexcept;
    template <int numChannels> void catchPeaks (EngineCall& call, int from, int count) noexcept;
    template <int numChannels> void detect (EngineCall& call, int from, int count) noexcept;
    void controlTick (const CallParameters& call) noexcept;
    template <int numChannels> void renderOutput (EngineCall& call, int from, int to) noexcept;
    template <int numChannels> void renderRun (EngineCall& call, int from, int count) noexcept;
    template <int numChannels>
    void rideAndLimit (EngineCall& call, int from, int count, float* alignedInput,
                       float (&limited)[2][maxRun], float* limitedMeanSquare, float* fade) noexcept;
    void recordHistory (EngineCall& call) noexcept;
    void publish (const CallParameters& call) noexcept;

    LatencyBypassMixer bypassMixer;

    double sampleRate = 48000.0;
    int lookAhead = 960;
    int limiterWindow = 193;
    std::atomic<int> totalLatency { 1152 };

    ChannelState channelStates[2];

    // The stages, in signal order.
    PeakCatcher peakCatcher;
    VoiceDetectors voiceDetectors;
    MusicDetector musicDetector;
    Rider rider;
    OutputLimiter outputLimiter;
    SmoothingStage smoothingStage;
    Meters meters;

    int controlCounter = 0;
    int historyPeriod = 480;
    bool wasPlaying = false;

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
