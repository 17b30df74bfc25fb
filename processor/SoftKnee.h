#pragma once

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
