// Shared main: JUCE's message manager lives on the test thread, as on a host's message thread.
#include "tools/XDisplay.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    xdisplay::prepare(); // before any X call: the tests open windows, hosted plug-ins' too
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
