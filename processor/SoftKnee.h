#pragma once

#include <cmath>

// Gain change in dB of a compressor for a level `over` dB above its threshold, with a quadratic
// knee `knee` dB wide centred on the threshold. 0 or below.
inline float softKneeGainDb (float over, float ratio, float knee) noexcept
{
    const float slope = 1.0f / ratio - 1.0f;
    if (2.0f * over <= -knee)
        return 0.0f;
    if (2.0f * over >= knee)
        return slope * over;
    const float intoKnee = over + knee / 2.0f;
    return slope * intoKnee * intoKnee / (2.0f * knee);
}

// The mean square under which a level lies clearly under the knee of a threshold, where the gain
// change is exactly 0 and its logarithm need not be taken; kept for the last threshold asked for.
class KneeStart
{
public:
    float meanSquare (float thresholdDb, float knee) noexcept
    {
        if (thresholdDb != lastThresholdDb)
        {
            // the knee starts knee/2 under the threshold; a hair lower so rounding never decides
            lastThresholdDb = thresholdDb;
            start = 0.999f * std::pow (10.0f, (thresholdDb - 0.5f * knee) / 10.0f);
        }
        return start;
    }

private:
    float lastThresholdDb = 1.0e9f;
    float start = 0.0f;
};
