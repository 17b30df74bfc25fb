#pragma once

#include <atomic>
#include <limits>

// Learned levels handed from the message thread (state restore, Relearn) to the rider, which takes
// the two requests with an exchange at its next control tick and reads the levels when it seeds.
struct LearnedValueExchange
{
    std::atomic<float> storedPivotDb { std::numeric_limits<float>::quiet_NaN() };
    std::atomic<float> storedMusicAutoDb { std::numeric_limits<float>::quiet_NaN() };
    std::atomic<bool> relearnAfterLoad { false };
    std::atomic<bool> relearnRequested { false };

    // Written by the engine beside the published values, read by the state save.
    std::atomic<float> autoMusicRefDb { std::numeric_limits<float>::quiet_NaN() };
};
