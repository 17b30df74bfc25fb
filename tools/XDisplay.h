#pragma once

// A console program that opens a hosted plug-in's window on an X display must set Xlib up itself: JUCE
// does it only inside a full JUCE application. Thread support has to be switched on before any other
// X call, and the default error handler ends the process on any error, which JUCE 7.0.5 causes when no
// window manager runs (a ChangeProperty with atom 0). Xlib is opened by name, as JUCE opens it, so
// nothing links against it.
#include <cstdlib>
#include <dlfcn.h>

namespace xdisplay
{
// Call first in main. Returns false when there is no display to prepare.
inline bool prepare()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return false;

    void* xlib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (xlib == nullptr)
        return false;

    using InitThreads = int (*)();
    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

    if (auto initThreads = reinterpret_cast<InitThreads> (dlsym (xlib, "XInitThreads")))
        initThreads();
    if (auto setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (xlib, "XSetErrorHandler")))
        setErrorHandler ([] (void*, void*) { return 0; });
    return true;
}
}
