#pragma once

// One step of JUCE's message loop for the unit tests. The plug-in's JUCE is built without modal loops,
// which compiles MessageManager::runDispatchLoopUntil out; this is the call it would make.
#include <juce_events/juce_events.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace messageloop
{
// Runs the message loop, timers and asynchronous updates included, until the condition holds or the
// time is up.
template <typename Condition>
bool runUntil (Condition done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
    return done();
}
}
