#pragma once

// The four factory programs as the product documents them: the eight values each sets, in the order
// it sets them (range, speed, tone, breath, peaks (Limit), smooth, grab (Peaks), floor).
namespace programtable
{
inline const char* const presetIds[8] = { "range", "speed", "tone", "breath", "peaks", "smooth", "grab", "floor" };

struct Program
{
    const char* name;
    float values[8];
};

inline const Program programs[4] = {
    { "Natural", { 8.0f, 0.5f, 0.35f, 0.5f, 0.3f, 0.25f, 0.3f, -50.0f } },
    { "Upfront", { 12.0f, 0.75f, 0.5f, 0.65f, 0.5f, 0.45f, 0.6f, -50.0f } },
    { "Tight", { 12.0f, 0.95f, 0.55f, 0.7f, 0.6f, 0.65f, 1.0f, -50.0f } },
    { "Bus", { 2.0f, 0.1f, 0.2f, 0.0f, 0.3f, 0.5f, 0.35f, -40.0f } },
};
}
