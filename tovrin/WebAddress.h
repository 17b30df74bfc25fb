#pragma once

#include <juce_core/juce_core.h>

namespace tovrin
{
// True for an absolute http or https address made only of URL characters. The downloads-page
// address comes from the network and is handed to the desktop's opener (on Linux through a shell
// command line), so anything else, a file, a path or text a shell would expand, is refused.
bool isLaunchableWebAddress (const juce::String& address);
}
