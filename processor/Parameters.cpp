#include "processor/Parameters.h"
#include "processor/SorvaneProcessor.h"

juce::String decibelText (float value, int)
{
    return juce::String ((double) value, 1, false) + " dB";
}

juce::String rangeText (float value, int)
{
    return juce::String (juce::CharPointer_UTF8 ("\xc2\xb1")) + juce::String ((double) value, 1, false) + " dB";
}

juce::String percentText (float value, int)
{
    return juce::String (juce::roundToInt (value * 100.0f)) + "%";
}

float parseDecibels (const juce::String& text)
{
    return text.getFloatValue();
}

float parseRange (const juce::String& text)
{
    return text.retainCharacters ("0123456789.").getFloatValue();
}

float parsePercent (const juce::String& text)
{
    return text.getFloatValue() / 100.0f;
}

juce::AudioParameterFloatAttributes makeDecibelAttributes()
{
    return juce::AudioParameterFloatAttributes()
        .withLabel ("dB")
        .withStringFromValueFunction (decibelText)
        .withValueFromStringFunction (parseDecibels);
}

juce::AudioProcessorValueTreeState::ParameterLayout SorvaneProcessor::createLayout()
{
    using Float = juce::AudioParameterFloat;
    using Range = juce::NormalisableRange<float>;

    const auto percent = juce::AudioParameterFloatAttributes()
                             .withStringFromValueFunction (percentText)
                             .withValueFromStringFunction (parsePercent);
    const auto range = juce::AudioParameterFloatAttributes()
                           .withLabel ("dB")
                           .withStringFromValueFunction (rangeText)
                           .withValueFromStringFunction (parseRange);

    auto id = [] (const char* name) { return juce::ParameterID { name, 1 }; };
    auto amount = [&] (const char* name, const char* shownAs, float byDefault)
    {
        return std::make_unique<Float> (id (name), shownAs, Range (0.0f, 1.0f, 0.0f), byDefault, percent);
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<Float> (id (ParamIDs::target), "Output Level", Range (-30.0f, -10.0f, 0.1f), -18.0f, makeDecibelAttributes()));
    layout.add (std::make_unique<Float> (id (ParamIDs::range), "Range", Range (0.0f, 12.0f, 0.1f), 8.0f, range));
    layout.add (amount (ParamIDs::speed, "Speed", 0.5f));
    layout.add (amount (ParamIDs::tone, "Tone", 0.35f));
    layout.add (amount (ParamIDs::breath, "Breath", 0.5f));
    layout.add (amount (ParamIDs::peaks, "Limit", 0.3f));
    layout.add (std::make_unique<Float> (id (ParamIDs::floor), "Floor", Range (-70.0f, -30.0f, 0.1f), -50.0f, makeDecibelAttributes()));
    layout.add (std::make_unique<juce::AudioParameterBool> (id (ParamIDs::lowLatency), "Low Latency", false, juce::AudioParameterBoolAttributes()));
    layout.add (amount (ParamIDs::follow, "Follow", 0.0f));
    layout.add (amount (ParamIDs::smooth, "Smooth", 0.25f));
    layout.add (amount (ParamIDs::grab, "Peaks", 0.3f));
    return layout;
}
