#pragma once

#include "processor/Biquad.h"
#include <vector>

// Per processed channel: the look-ahead line, the line in front of the limiter and the two tone filters.
struct ChannelState
{
    std::vector<float> lookAheadLine;
    int lookAheadPos = 0;
    std::vector<float> limiterLine;
    int limiterPos = 0;
    Biquad toneLow;   // 240 Hz
    Biquad toneHigh;  // 2800 Hz
};
