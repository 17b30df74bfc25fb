#pragma once

#include <array>

// One factory preset: eight of the eleven parameters, in parameter units. `target`, `lowLatency` and
// `follow` belong to no preset. The values stand in the order presets are matched and applied.
struct FactoryPreset
{
    const char* name;
    float range;
    float speed;
    float tone;
    float breath;
    float peaks;   // the output limiter, shown "Limit"
    float smooth;
    float grab;    // the peak catcher, shown "Peaks"
    float floor;
};

// A row's index is its program number and its button's position. "Natural" holds the defaults.
inline constexpr std::array<FactoryPreset, 4> factoryPresets { {
    { "Natural", 8.0f, 0.5f, 0.35f, 0.5f, 0.3f, 0.25f, 0.3f, -50.0f },
    { "Upfront", 12.0f, 0.75f, 0.5f, 0.65f, 0.5f, 0.45f, 0.6f, -50.0f },
    { "Tight", 12.0f, 0.95f, 0.55f, 0.7f, 0.6f, 0.65f, 1.0f, -50.0f },
    { "Bus", 2.0f, 0.1f, 0.2f, 0.0f, 0.3f, 0.5f, 0.35f, -40.0f },
} };

// One value of a preset with the parameter it sets and how far a current value may stray and still
// count as that preset.
struct PresetValue
{
    const char* parameterID;
    float value;
    float tolerance;
};

// The eight values of a row in matching and applying order: range, speed, tone, breath, peaks,
// smooth, grab, floor.
std::array<PresetValue, 8> presetValues (const FactoryPreset& preset);
