// Loads the built bundle as a DAW does and prints what the host sees.
#include "tools/PluginHost.h"

#include <iostream>

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::String error;
    const auto description = testhost::describeBundle (error);
    if (error.isNotEmpty())
    {
        std::cerr << error << "\n";
        return 1;
    }
    auto plugin = testhost::loadSorvane (48000.0, 512, error);
    if (plugin == nullptr)
    {
        std::cerr << error << "\n";
        return 1;
    }

    std::cout << description.name << " by " << description.manufacturerName << ", version " << description.version
              << ", category " << description.category << "\n";
    for (int i = 0; i < plugin->getBusCount (true); ++i)
        std::cout << "input bus " << i << ": " << plugin->getBus (true, i)->getName() << "\n";
    for (int i = 0; i < plugin->getBusCount (false); ++i)
        std::cout << "output bus " << i << ": " << plugin->getBus (false, i)->getName() << "\n";

    plugin->prepareToPlay (48000.0, 512);
    testhost::pumpMessages (50);
    std::cout << "latency at 48 kHz: " << plugin->getLatencySamples() << " samples\n";

    for (auto* p : plugin->getParameters())
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        std::cout << "  " << (hosted ? hosted->getParameterID() : juce::String()) << "  \"" << p->getName (64)
                  << "\"  " << p->getCurrentValueAsText() << "\n";
    }
    plugin->releaseResources();
    return 0;
}
