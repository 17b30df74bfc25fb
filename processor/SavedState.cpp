#include "processor/SorvaneProcessor.h"

#include "compat/ParserGuards.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace
{
const juce::Identifier pivotProperty ("pivot");
const juce::Identifier pivotLockedProperty ("pivotLocked");
const juce::Identifier musicAutoProperty ("musicAuto");
const juce::Identifier musicRefProperty ("musicRef");

// How AudioProcessorValueTreeState keeps each parameter in its tree.
const juce::Identifier parameterType ("PARAM");
const juce::Identifier idProperty ("id");
const juce::Identifier valueProperty ("value");

constexpr float noLevel = std::numeric_limits<float>::quiet_NaN();

// Nothing measures below -120 dB (the silence floor) and no real vocal or band averages anywhere near
// +40 dBFS: a stored level outside this span comes from a damaged project and is not handed to the rider.
constexpr float lowestLevelDb = -120.0f;
constexpr float highestLevelDb = 40.0f;

// The marker juce::AudioProcessor::copyXmlToBinary writes before the length and the text.
constexpr juce::uint32 xmlBlockMarker = 0x21324356;
constexpr int xmlBlockHeaderBytes = 8;

float firstFinite (float preferred, float fallback)
{
    return std::isfinite (preferred) ? preferred : fallback;
}

void setOrRemoveLevel (juce::ValueTree& tree, const juce::Identifier& property, float level)
{
    if (std::isfinite (level))
        tree.setProperty (property, (double) level, nullptr);
    else
        tree.removeProperty (property, nullptr);
}

float levelFromProperty (const juce::var& value)
{
    if (value.isVoid())
        return noLevel;
    if (value.isString() && value.toString().trim().isEmpty())
        return noLevel;

    const auto level = (float) (double) value;
    if (! std::isfinite (level) || level == 0.0f || level < lowestLevelDb || level > highestLevelDb)
        return noLevel;
    return level;
}

// copyXmlToBinary's format, read with the refusals the framework's getXmlFromBinary lacks: text that
// is not valid UTF-8, a document type declaration or deep nesting never reaches the parser.
std::unique_ptr<juce::XmlElement> unwrapStateXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= xmlBlockHeaderBytes)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    const auto textLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (juce::ByteOrder::littleEndianInt (bytes) != xmlBlockMarker || textLength <= 0)
        return {};

    // Our documents hold a root and one level of PARAM children.
    const int textBytes = juce::jmin (sizeInBytes - xmlBlockHeaderBytes, textLength);
    const auto text = compat::xmlTextSafeToParse (bytes + xmlBlockHeaderBytes, textBytes);
    if (text.isEmpty())
        return {};
    return juce::parseXML (text);
}

// A parameter value as a number; nothing for text that is not one (or reads as NaN).
std::optional<double> numberFrom (const juce::var& value)
{
    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
    {
        const auto number = (double) value;
        return std::isnan (number) ? std::nullopt : std::optional<double> (number);
    }
    if (! value.isString())
        return std::nullopt;

    auto text = value.toString().trim();
    if (text.startsWithChar ('+'))
        text = text.substring (1);
    const auto utf8 = text.toStdString();
    double number = 0.0;
    const auto* end = utf8.data() + utf8.size();
    const auto [stop, error] = std::from_chars (utf8.data(), end, number);
    if (error != std::errc() || stop != end || std::isnan (number))
        return std::nullopt;
    return number;
}

// The framework takes a parameter's value from the last child of any type whose id names it, and
// clamps finite values only: "nan" passes through. That child becomes one PARAM child with its value
// clamped to the range (the default when it is missing or not a number); a parameter no child names
// gets one with its default. A damaged project thus loads the values it loaded before, but finite,
// and saves clean.
void makeParameterValuesSafe (juce::ValueTree& tree, const juce::Array<juce::AudioProcessorParameter*>& all)
{
    for (auto* parameter : all)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        const auto& range = ranged->getNormalisableRange();
        const double byDefault = range.convertFrom0to1 (ranged->getDefaultValue());

        int last = -1;
        for (int i = tree.getNumChildren(); --i >= 0;)
        {
            if (tree.getChild (i)[idProperty].toString() != ranged->paramID)
                continue;
            if (last < 0)
            {
                last = i;
                continue;
            }
            tree.removeChild (i, nullptr);
            --last; // it sat after the child removed
        }

        const auto number = last >= 0 ? numberFrom (tree.getChild (last)[valueProperty]) : std::nullopt;
        juce::ValueTree clean (parameterType);
        clean.setProperty (idProperty, ranged->paramID, nullptr);
        clean.setProperty (valueProperty,
                           number ? juce::jlimit ((double) range.start, (double) range.end, *number) : byDefault,
                           nullptr);

        if (last >= 0)
            tree.removeChild (last, nullptr);
        tree.addChild (clean, last, nullptr);
    }
}
}

void SorvaneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Only the copy takes the tree's lock; the learned levels are added to the copy.
    auto state = parameters.copyState();
    setOrRemoveLevel (state, pivotProperty,
                      firstFinite (published.learnedPivotDb.load(), learnedValues.storedPivotDb.load()));
    state.setProperty (pivotLockedProperty, false, nullptr);
    setOrRemoveLevel (state, musicAutoProperty,
                      firstFinite (learnedValues.autoMusicRefDb.load(), learnedValues.storedMusicAutoDb.load()));

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void SorvaneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = unwrapStateXml (data, sizeInBytes);
    const auto treeType = parameters.state.getType();
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (treeType.toString()))
        return;

    // A root that differs only in letter case is kept under the tree's own type.
    xml->setTagName (treeType);
    auto state = juce::ValueTree::fromXml (*xml);
    if (! state.isValid())
        return;

    // Edited before it goes live, so only the swap itself needs the tree's lock.
    makeParameterValuesSafe (state, getParameters());
    state.removeProperty (musicRefProperty, nullptr);
    state.setProperty (pivotLockedProperty, false, nullptr);
    const auto pivot = levelFromProperty (state[pivotProperty]);
    const auto musicAuto = levelFromProperty (state[musicAutoProperty]);

    parameters.replaceState (state);

    learnedValues.storedPivotDb.exchange (pivot);
    learnedValues.storedMusicAutoDb.exchange (musicAuto);
    learnedValues.relearnAfterLoad.exchange (true);
}

void SorvaneProcessor::relearn()
{
    learnedValues.storedPivotDb.exchange (noLevel);
    parameters.state.removeProperty (pivotProperty, nullptr);
    parameters.state.setProperty (pivotLockedProperty, false, nullptr);
    parameters.state.removeProperty (musicRefProperty, nullptr);
    learnedValues.storedMusicAutoDb.exchange (noLevel);
    parameters.state.removeProperty (musicAutoProperty, nullptr);
    learnedValues.relearnRequested.exchange (true);
}
