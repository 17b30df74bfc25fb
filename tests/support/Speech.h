#pragma once

// Recorded-voice material made at test time: Debian's espeak-ng speaks a few sentences, sox brings
// them to the test's sample rate. Needs juce_audio_formats.
#include <juce_audio_formats/juce_audio_formats.h>

namespace speech
{
// Mono speech of `text` at `rate`, or an empty buffer when espeak-ng or sox is missing.
inline juce::AudioBuffer<float> speak (const juce::String& text, double rate)
{
    const auto folder = juce::File::createTempFile ("sorvane-speech");
    folder.createDirectory();
    const auto raw = folder.getChildFile ("raw.wav");
    const auto resampled = folder.getChildFile ("speech.wav");

    juce::ChildProcess espeak;
    juce::StringArray args { "espeak-ng", "-v", "en", "-s", "150", "-w", raw.getFullPathName(), text };
    juce::AudioBuffer<float> audio;
    if (espeak.start (args) && espeak.waitForProcessToFinish (60000) && raw.existsAsFile())
    {
        juce::ChildProcess sox;
        juce::StringArray soxArgs { "sox", raw.getFullPathName(), "-r", juce::String ((int) rate), "-c", "1",
                                    "-b", "32", "-e", "floating-point", resampled.getFullPathName() };
        if (sox.start (soxArgs) && sox.waitForProcessToFinish (60000) && resampled.existsAsFile())
        {
            juce::WavAudioFormat wav;
            if (std::unique_ptr<juce::AudioFormatReader> reader { wav.createReaderFor (resampled.createInputStream().release(), true) })
            {
                audio.setSize (1, (int) reader->lengthInSamples);
                reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, false);
            }
        }
    }
    folder.deleteRecursively();
    return audio;
}
}
