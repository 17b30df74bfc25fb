#pragma once

// Runs a piece of work on a thread of its own with a small stack, so that recursion far deeper than
// the strict readers allow overflows it (a crash, which the child-process runner reports) instead of
// passing unnoticed on a test thread's large stack.
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <stdexcept>

namespace smallstack
{
// Enough for everything the plug-in does with text nested as deep as the strict readers allow;
// JUCE's XML parser overflows it near 1000 levels, its JSON parser near 2000.
constexpr size_t defaultBytes = 256 * 1024;

inline void run (const std::function<void()>& work, size_t stackBytes = defaultBytes)
{
    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    if (pthread_attr_setstacksize (&attributes, stackBytes) != 0)
    {
        pthread_attr_destroy (&attributes);
        throw std::runtime_error ("the small stack's size was refused");
    }

    pthread_t thread;
    const auto started = pthread_create (
        &thread, &attributes,
        [] (void* w) -> void*
        {
            (*static_cast<const std::function<void()>*> (w))();
            return nullptr;
        },
        const_cast<std::function<void()>*> (&work));
    pthread_attr_destroy (&attributes);

    if (started != 0)
        throw std::runtime_error ("no thread for the small stack");
    pthread_join (thread, nullptr);
}
}
