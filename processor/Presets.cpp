#include "processor/Presets.h"
#include "processor/SorvaneProcessor.h"

#include <cmath>

std::array<PresetValue, 8> presetValues (const FactoryPreset& preset)
{
    // Range and floor are in dB; the six amounts run from 0 to 1, so half a percent may stray.
    constexpr float decibels = 0.05f;
    constexpr float amount = 0.005f;
    return { {
        { ParamIDs::range, preset.range, decibels },
        { ParamIDs::speed, preset.speed, amount },
        { ParamIDs::tone, preset.tone, amount },
        { ParamIDs::breath, preset.breath, amount },
        { ParamIDs::peaks, preset.peaks, amount },
        { ParamIDs::smooth, preset.smooth, amount },
        { ParamIDs::grab, preset.grab, amount },
        { ParamIDs::floor, preset.floor, decibels },
    } };
}

int SorvaneProcessor::findMatchingPreset() const
{
    for (int index = 0; index < (int) factoryPresets.size(); ++index)
    {
        bool matches = true;
        for (const auto& entry : presetValues (factoryPresets[(size_t) index]))
        {
            const auto* raw = parameters.getRawParameterValue (entry.parameterID);
            if (raw == nullptr || ! (std::abs (raw->load() - entry.value) <= entry.tolerance))
            {
                matches = false;
                break;
            }
        }
        if (matches)
            return index;
    }
    return -1;
}

// Each parameter gets a gesture of its own, so a host's automation lane records each change.
void SorvaneProcessor::applyPreset (int index)
{
    if (index < 0 || index >= (int) factoryPresets.size())
        return;

    for (const auto& entry : presetValues (factoryPresets[(size_t) index]))
    {
        auto* parameter = parameters.getParameter (entry.parameterID);
        if (parameter == nullptr)
            continue;

        const auto& range = parameter->getNormalisableRange();
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue (entry.value)));
        parameter->endChangeGesture();
    }
}

int SorvaneProcessor::getNumPrograms()
{
    return (int) factoryPresets.size();
}

// No current program is stored: it is whatever preset the settings match, or the first.
int SorvaneProcessor::getCurrentProgram()
{
    return juce::jmax (0, findMatchingPreset());
}

void SorvaneProcessor::setCurrentProgram (int index)
{
    applyPreset (index);
}

const juce::String SorvaneProcessor::getProgramName (int index)
{
    if (index < 0 || index >= (int) factoryPresets.size())
        return {};
    return factoryPresets[(size_t) index].name;
}

void SorvaneProcessor::changeProgramName (int, const juce::String&)
{
}
