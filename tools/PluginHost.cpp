/*
 * Finds the built plug-in bundle and loads it through JUCE's VST3 hosting: bundleFile gives the
 * path, describeBundle reads its description, and loadSorvane creates an instance from that
 * description. The remaining helpers work on a loaded instance, setting bus layouts and parameters
 * and running message-thread work, with failures reported through the error string.
 */
#include "tools/PluginHost.h"

namespace testhost
{
juce::File bundleFile()
{
    // A set, non-empty environment variable wins over the path built in.
    if (auto fromEnv = juce::SystemStats::getEnvironmentVariable ("SORVANE_VST3", {}); fromEnv.isNotEmpty())
        return juce::File (fromEnv);
    return juce::File (SORVANE_VST3_BUNDLE);
}

juce::PluginDescription describeBundle (juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundleFile().getFullPathName());
    if (found.isEmpty())
    {
        error = "no plug-in found in " + bundleFile().getFullPathName();
        // Failure is signalled by the error text, not by the empty description.
        return {};
    }
    // Only the first type is used when the bundle holds several.
    return *found.getFirst();
}

std::unique_ptr<juce::AudioPluginInstance> loadSorvane (double sampleRate, int blockSize, juce::String& error)
{
    const auto description = describeBundle (error);
    // The error must be empty on entry, since any text here counts as failure.
    if (error.isNotEmpty())
        return nullptr;

    juce::VST3PluginFormat format;
    return format.createInstanceFromDescription (description, sampleRate, blockSize, error);
}

bool setLayout (juce::AudioPluginInstance& plugin,
                const juce::AudioChannelSet& input,
                const juce::AudioChannelSet& output,
                const juce::AudioChannelSet& music)
{
    auto layout = plugin.getBusesLayout();
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;
    layout.inputBuses.getReference (0) = input;
    layout.outputBuses.getReference (0) = output;
    // The music layout applies only when a second input bus exists; otherwise it is ignored.
    if (layout.inputBuses.size() > 1)
        layout.inputBuses.getReference (1) = music;
    return plugin.setBusesLayout (layout);
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (1024) == name)
            return p;
    return nullptr;
}

juce::String vst3IdFor (const juce::String& identifier)
{
    // JUCE's VST3 client hashes the identifier string (the Studio One compatible form keeps 31 bits).
    return juce::String ((juce::uint32) identifier.hashCode() & 0x7fffffffu);
}

void setNormalised (juce::AudioPluginInstance& plugin, const juce::String& name, float normalised)
{
    // An unknown name changes nothing.
    if (auto* p = findParameter (plugin, name))
        p->setValueNotifyingHost (normalised);
}

void pumpMessages (int milliseconds)
{
    // Without a message manager the call returns at once.
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
        mm->runDispatchLoopUntil (milliseconds);
}
}
