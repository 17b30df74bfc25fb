#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Parameter identifiers, in the order the host lists them. Note the cross-over: `peaks` is the output
// limiter (shown as "Limit"), `grab` the input peak catcher (shown as "Peaks").
namespace ParamIDs
{
    inline constexpr const char* target = "target";
    inline constexpr const char* range = "range";
    inline constexpr const char* speed = "speed";
    inline constexpr const char* tone = "tone";
    inline constexpr const char* breath = "breath";
    inline constexpr const char* peaks = "peaks";
    inline constexpr const char* floor = "floor";
    inline constexpr const char* lowLatency = "lowLatency";
    inline constexpr const char* follow = "follow";
    inline constexpr const char* smooth = "smooth";
    inline constexpr const char* grab = "grab";
}

// Value texts and parsers shown by the host and under the knobs.
juce::String decibelText (float value, int maximumLength);
juce::String rangeText (float value, int maximumLength);
juce::String percentText (float value, int maximumLength);
float parseDecibels (const juce::String& text);
float parseRange (const juce::String& text);
float parsePercent (const juce::String& text);

juce::AudioParameterFloatAttributes makeDecibelAttributes();
