#include "editor/SorvaneEditor.h"
#include "processor/SorvaneProcessor.h"

// Defined beside the editor, so nothing of the processor's own sources needs an editor header.
juce::AudioProcessorEditor* SorvaneProcessor::createEditor()
{
    return new SorvaneEditor (*this);
}
