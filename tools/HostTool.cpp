// Loads the built bundle as a DAW does and prints what the host sees.
//   sorvane-host                      buses, latency and parameters
//   sorvane-host --screenshot FILE    the plug-in's window, after some singing, as a PNG (needs an X
//                                     display: xvfb-run -a sorvane-host --screenshot docs/screenshot.png)
#include "tools/HostedWindow.h"
#include "tools/PluginHost.h"
#include "tools/XDisplay.h"
#include "tests/support/Vocals.h"

#include <cstdlib>
#include <iostream>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 480;

int describe (juce::AudioPluginInstance& plugin, const juce::PluginDescription& description)
{
    std::cout << description.name << " by " << description.manufacturerName << ", version " << description.version
              << ", category " << description.category << "\n";
    for (int i = 0; i < plugin.getBusCount (true); ++i)
        std::cout << "input bus " << i << ": " << plugin.getBus (true, i)->getName() << "\n";
    for (int i = 0; i < plugin.getBusCount (false); ++i)
        std::cout << "output bus " << i << ": " << plugin.getBus (false, i)->getName() << "\n";

    plugin.prepareToPlay (rate, 512);
    testhost::pumpMessages (50);
    std::cout << "latency at 48 kHz: " << plugin.getLatencySamples() << " samples\n";

    for (auto* p : plugin.getParameters())
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        std::cout << "  " << (hosted ? hosted->getParameterID() : juce::String()) << "  \"" << p->getName (64)
                  << "\"  " << p->getCurrentValueAsText() << "\n";
    }
    plugin.releaseResources();
    return 0;
}

// Forty-four seconds of lines 14 dB apart, ending inside a quiet line that the rider lifts.
juce::AudioBuffer<float> singing()
{
    constexpr int phrases = 15;
    juce::AudioBuffer<float> take (2, (int) ((0.5 + 3.0 * (phrases - 1) + 1.6) * rate));
    take.clear();
    for (int i = 0; i < phrases; ++i)
    {
        const double f0 = i % 3 == 0 ? 196.0 : (i % 3 == 1 ? 247.0 : 294.0);
        vocals::addSungPhrase (take, rate, (int) ((0.5 + 3.0 * i) * rate), 2.5, f0, i % 2 == 0 ? -34.0 : -20.0, 11 + i);
    }
    return take;
}

// The window open while the singing plays through, as a user watches it, then written as a PNG.
int screenshot (juce::AudioPluginInstance& plugin, const juce::File& file)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
    {
        std::cerr << "--screenshot needs an X display (run it under xvfb-run -a)\n";
        return 1;
    }
    // The window's version check stays on this machine: a loopback port where nothing listens.
    ::setenv ("TOVRIN_UPDATE_URL", "http://127.0.0.1:9/versions.json", 1);

    plugin.setRateAndBufferSizeDetails (rate, blockSize);
    plugin.prepareToPlay (rate, blockSize);
    testhost::HostedWindow window (plugin);
    if (window.view() == nullptr)
    {
        std::cerr << "the plug-in opened no view\n";
        return 1;
    }

    const auto take = singing();
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start + blockSize <= take.getNumSamples(); start += blockSize)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, take, c, start, blockSize);
        plugin.processBlock (block, midi);
        testhost::pumpMessages (1); // the window's timer drains the history as it goes
    }
    testhost::pumpMessages (600); // the meters settle

    const auto picture = window.capture();
    plugin.releaseResources();
    if (! picture.isValid())
    {
        std::cerr << "could not read the window from the display\n";
        return 1;
    }

    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    if (! out.openedOk() || ! png.writeImageToStream (picture, out))
    {
        std::cerr << "could not write " << file.getFullPathName() << "\n";
        return 1;
    }
    std::cout << "wrote " << file.getFullPathName() << " (" << picture.getWidth() << " x " << picture.getHeight() << ")\n";
    return 0;
}
}

int main (int argc, char** argv)
{
    const juce::StringArray arguments (argv + 1, argc - 1);
    const int screenshotAt = arguments.indexOf ("--screenshot");
    if (screenshotAt >= 0 && screenshotAt + 1 >= arguments.size())
    {
        std::cerr << "usage: sorvane-host [--screenshot FILE.png]\n";
        return 2;
    }
    if (screenshotAt >= 0)
        xdisplay::prepare(); // before JUCE makes any X call

    juce::ScopedJuceInitialiser_GUI juce;
    juce::String error;
    const auto description = testhost::describeBundle (error);
    if (error.isNotEmpty())
    {
        std::cerr << error << "\n";
        return 1;
    }
    auto plugin = testhost::loadSorvane (rate, 512, error);
    if (plugin == nullptr)
    {
        std::cerr << error << "\n";
        return 1;
    }

    if (screenshotAt >= 0)
        return screenshot (*plugin, juce::File::getCurrentWorkingDirectory().getChildFile (arguments[screenshotAt + 1]));
    return describe (*plugin, description);
}
