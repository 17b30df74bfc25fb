/*
 * Builds the plug-in's parameter layout together with the text formatting and parsing its
 * parameters use. Each float range is wrapped so that a NaN value or proportion from a host falls
 * back to that parameter's default. The parsers turn text with no number into 0, and the on/off
 * switch reports exactly 0 or 1. Levels display as one-decimal dB, the range with a leading
 * symbol, and the 0-1 amounts as whole percentages.
 */
#include "processor/Parameters.h"
#include "processor/SorvaneProcessor.h"

#include <cmath>

namespace
{
// getFloatValue reads "nan" as NaN; like any text without a number, it gives 0.
float readNumber (const juce::String& text)
{
    const float value = text.getFloatValue();
    return std::isnan (value) ? 0.0f : value;
}

// JUCE's linear range, except that a value or proportion that is no number (which its clamps let
// through) takes the default: a host's NaN never reaches the raw value, the text or the engine.
juce::NormalisableRange<float> linearRange (float start, float end, float interval, float byDefault)
{
    const juce::NormalisableRange<float> plain (start, end, interval);
    // Each lambda ignores the start, end and interval it receives and defers to the plain range,
    // so mapping and snapping of real numbers match JUCE's own linear range.
    juce::NormalisableRange<float> range (
        start, end,
        [plain, byDefault] (float, float, float proportion) { return std::isnan (proportion) ? byDefault : plain.convertFrom0to1 (proportion); },
        [plain, byDefault] (float, float, float value) { return plain.convertTo0to1 (std::isnan (value) ? byDefault : value); },
        [plain, byDefault] (float, float, float value) { return std::isnan (value) ? byDefault : plain.snapToLegalValue (value); });
    // The constructor that takes lambdas takes no step, so the interval is set on the field
    // afterwards for anything that reads it.
    range.interval = interval;
    return range;
}

// JUCE's switch keeps whatever normalised value the host sends (NaN too) and acts on it as on or off;
// it reads back as it acts.
class SwitchParameter : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

private:
    float getValue() const override { return get() ? 1.0f : 0.0f; }
};
}

juce::String decibelText (float value, int)
{
    // One decimal place without scientific notation: -18 becomes "-18.0 dB".
    return juce::String ((double) value, 1, false) + " dB";
}

juce::String rangeText (float value, int)
{
    return juce::String (juce::CharPointer_UTF8 ("\xc2\xb1")) + juce::String ((double) value, 1, false) + " dB";
}

juce::String percentText (float value, int)
{
    // The value is the 0-1 amount, so 0.35 rounds to "35%".
    return juce::String (juce::roundToInt (value * 100.0f)) + "%";
}

float parseDecibels (const juce::String& text)
{
    return readNumber (text);
}

float parseRange (const juce::String& text)
{
    // Keeps only digits and dots, which drops the unit, the leading symbol and any minus sign:
    // "8.0 dB" parses to 8 and "-3" to 3.
    return readNumber (text.retainCharacters ("0123456789."));
}

float parsePercent (const juce::String& text)
{
    // Reads the number before any % sign and scales it back to 0-1: "35%" gives 0.35.
    return readNumber (text) / 100.0f;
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
        // Interval 0 lets the 0-1 amounts move continuously; they display and parse as
        // percentages.
        return std::make_unique<Float> (id (name), shownAs, linearRange (0.0f, 1.0f, 0.0f, byDefault), byDefault, percent);
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The target spans -30 to -10 dB in 0.1 dB steps with default -18, the same value HistoryEntry
    // starts its effectiveTargetDb at.
    layout.add (std::make_unique<Float> (id (ParamIDs::target), "Output Level", linearRange (-30.0f, -10.0f, 0.1f, -18.0f), -18.0f, makeDecibelAttributes()));
    layout.add (std::make_unique<Float> (id (ParamIDs::range), "Range", linearRange (0.0f, 12.0f, 0.1f, 8.0f), 8.0f, range));
    layout.add (amount (ParamIDs::speed, "Speed", 0.5f));
    layout.add (amount (ParamIDs::tone, "Tone", 0.35f));
    layout.add (amount (ParamIDs::breath, "Breath", 0.5f));
    layout.add (amount (ParamIDs::peaks, "Limit", 0.3f));
    layout.add (std::make_unique<Float> (id (ParamIDs::floor), "Floor", linearRange (-70.0f, -30.0f, 0.1f, -50.0f), -50.0f, makeDecibelAttributes()));
    // The only switch in the layout; it starts off.
    layout.add (std::make_unique<SwitchParameter> (id (ParamIDs::lowLatency), "Low Latency", false, juce::AudioParameterBoolAttributes()));
    layout.add (amount (ParamIDs::follow, "Follow", 0.0f));
    layout.add (amount (ParamIDs::smooth, "Smooth", 0.25f));
    // The grab parameter is shown as "Peaks", while peaks itself is shown as "Limit".
    layout.add (amount (ParamIDs::grab, "Peaks", 0.3f));
    return layout;
}
