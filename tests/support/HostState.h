#pragma once

// The project data a host keeps for the plug-in, taken apart and put together again.
// JUCE's VST3 host stores XML "VST3PluginState" with the component's state as base64 under
// "IComponent"; the component's state is the plug-in's own block followed by JUCE's private trailer.
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>

namespace hoststate
{
inline juce::MemoryBlock save (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock block;
    plugin.getStateInformation (block);
    return block;
}

inline juce::MemoryBlock componentState (const juce::MemoryBlock& project)
{
    juce::MemoryBlock component;
    if (auto head = juce::AudioProcessor::getXmlFromBinary (project.getData(), (int) project.getSize()))
        if (auto* child = head->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());
    return component;
}

inline juce::MemoryBlock withComponentState (const juce::MemoryBlock& project, const juce::MemoryBlock& component)
{
    auto head = juce::AudioProcessor::getXmlFromBinary (project.getData(), (int) project.getSize());
    auto* child = head->getChildByName ("IComponent");
    child->deleteAllChildElements();
    child->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (*head, result);
    return result;
}

// The plug-in's own XML, at the front of the component's state.
inline std::unique_ptr<juce::XmlElement> pluginXml (const juce::MemoryBlock& project)
{
    const auto component = componentState (project);
    return juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
}

// The framework's memory-block wrapper around any text, written out by hand: marker, text length,
// text, a zero byte.
inline juce::MemoryBlock wrapText (const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

// The project with the plug-in's own block replaced and JUCE's trailer kept.
inline juce::MemoryBlock withPluginBlock (const juce::MemoryBlock& project, const juce::MemoryBlock& own)
{
    const auto component = componentState (project);
    const auto ownBytes = 8 + (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (component.getData()) + 4) + 1;
    auto replaced = own;
    replaced.append (static_cast<const char*> (component.getData()) + ownBytes, component.getSize() - ownBytes);
    return withComponentState (project, replaced);
}

inline juce::MemoryBlock withPluginXml (const juce::MemoryBlock& project, const juce::XmlElement& xml)
{
    juce::MemoryBlock own;
    juce::AudioProcessor::copyXmlToBinary (xml, own);
    return withPluginBlock (project, own);
}

inline double parameterValue (const juce::XmlElement& xml, const juce::String& id)
{
    for (auto* child : xml.getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == id)
            return child->getDoubleAttribute ("value");
    return std::numeric_limits<double>::quiet_NaN();
}
}
