#pragma once

#include <atomic>
#include <limits>

// What the engine tells the other threads, stored at the end of every call that processed samples.
// Each member is atomic on its own; readers may see members of two successive calls.
struct PublishedValues
{
    std::atomic<float> rideDb { 0.0f };
    std::atomic<float> smoothReductionDb { 0.0f };
    std::atomic<float> peakCatcherReductionDb { 0.0f };
    std::atomic<float> limiterReductionDb { 0.0f };
    std::atomic<float> voicePresence { 0.0f };
    std::atomic<float> outputMeter { 0.0f };
    std::atomic<float> followOffsetDb { 0.0f };
    std::atomic<bool> musicActive { false };
    std::atomic<bool> tooHot { false };
    std::atomic<bool> inputTooQuiet { false };
    std::atomic<float> learnedPivotDb { std::numeric_limits<float>::quiet_NaN() };
    std::atomic<float> learnProgress { 0.0f };

    static_assert (std::atomic<float>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
};
