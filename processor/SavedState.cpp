#include "processor/SorvaneProcessor.h"

#include "compat/StrictParsers.h"

#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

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

// No level within that span is written with more characters than this one: JUCE writes a double
// between 1e-5 and 1e-4 with 20 decimals, and none of this one's are trailing zeros.
constexpr float longestLevel = -1.3964390745968558e-05f;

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

// The state as saved: the tree with the learned levels (where known) and pivotLocked false, as XML
// in copyXmlToBinary's wrapper.
void writeState (juce::ValueTree state, float pivot, float musicAuto, juce::MemoryBlock& destData)
{
    setOrRemoveLevel (state, pivotProperty, pivot);
    state.setProperty (pivotLockedProperty, false, nullptr);
    setOrRemoveLevel (state, musicAutoProperty, musicAuto);

    if (auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

// copyXmlToBinary's format, read as getXmlFromBinary reads it, except that JUCE's parser sees only
// text that the strict reader accepted within the state's bounds, and only up to its first zero byte
// (JUCE's reader steps over one in places, so it must see no text the strict reader did not).
std::unique_ptr<juce::XmlElement> unwrapStateXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= xmlBlockHeaderBytes)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    const auto textLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (juce::ByteOrder::littleEndianInt (bytes) != xmlBlockMarker || textLength <= 0)
        return {};

    const auto* text = bytes + xmlBlockHeaderBytes;
    // A text past the bound is refused without reading it all.
    const auto textBytes = strnlen (text, juce::jmin ((size_t) juce::jmin (sizeInBytes - xmlBlockHeaderBytes, textLength),
                                                     SorvaneProcessor::largestStateText + 1));
    if (! SorvaneProcessor::isReadableStateText (text, textBytes))
        return {};
    return juce::parseXML (juce::String::fromUTF8 (text, (int) textBytes));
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

// One PARAM child for a parameter, its value clamped to the range (the default when it is missing or
// not a number).
juce::ValueTree safeParameterChild (const juce::RangedAudioParameter& parameter, const juce::var& value)
{
    const auto& range = parameter.getNormalisableRange();
    const auto number = numberFrom (value);
    juce::ValueTree clean (parameterType);
    clean.setProperty (idProperty, parameter.paramID, nullptr);
    clean.setProperty (valueProperty,
                       number ? juce::jlimit ((double) range.start, (double) range.end, *number)
                              : (double) range.convertFrom0to1 (parameter.getDefaultValue()),
                       nullptr);
    return clean;
}

// The framework takes a parameter's value from the last child of any type whose id names it, and
// clamps finite values only: "nan" passes through. That child becomes one PARAM child with a safe
// value, the other children naming that parameter go, and a parameter no child names gets one with
// its default, after the others. A damaged project thus loads the values it loaded before, but
// finite, and saves clean. One pass over the children, however many there are.
void makeParameterValuesSafe (juce::ValueTree& tree, const juce::Array<juce::AudioProcessorParameter*>& all)
{
    struct Named
    {
        const juce::RangedAudioParameter* parameter;
        int lastChild;
    };
    std::vector<Named> named;
    for (auto* parameter : all)
        if (auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter))
            named.push_back ({ ranged, -1 });

    const auto namedBy = [&named] (const juce::ValueTree& child) -> Named*
    {
        const auto id = child[idProperty].toString();
        for (auto& n : named)
            if (n.parameter->paramID == id)
                return &n;
        return nullptr;
    };

    const int children = tree.getNumChildren();
    for (int i = 0; i < children; ++i)
        if (auto* n = namedBy (tree.getChild (i)))
            n->lastChild = i;

    std::vector<juce::ValueTree> kept;
    kept.reserve ((size_t) children + named.size());
    for (int i = 0; i < children; ++i)
    {
        auto child = tree.getChild (i);
        if (auto* n = namedBy (child))
        {
            if (n->lastChild == i)
                kept.push_back (safeParameterChild (*n->parameter, child[valueProperty]));
        }
        else
        {
            kept.push_back (child);
        }
    }
    for (const auto& n : named)
        if (n.lastChild < 0)
            kept.push_back (safeParameterChild (*n.parameter, {}));

    tree.removeAllChildren (nullptr);
    for (auto& child : kept)
        tree.appendChild (child, nullptr);
}
}

bool SorvaneProcessor::isReadableStateText (const char* text, size_t bytes)
{
    compat::XmlBounds bounds;
    bounds.largestText = largestStateText;
    bounds.mostElements = mostStateElements;
    bounds.mostAttributes = mostStateAttributes;
    bounds.mostAttributesOnAnElement = mostAttributesOnAnElement;
    return compat::isStrictXml (text, bytes, bounds);
}

void SorvaneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Only the copy takes the tree's lock; the learned levels are added to the copy.
    writeState (parameters.copyState(),
                firstFinite (published.learnedPivotDb.load(), learnedValues.storedPivotDb.load()),
                firstFinite (learnedValues.autoMusicRefDb.load(), learnedValues.storedMusicAutoDb.load()),
                destData);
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

    // JUCE's writer escapes more than a reader needs, and a load can add parameter children: a state
    // whose next save would be past the bounds, even with both levels at their longest, is refused
    // now, so that whatever loads saves as text that loads again.
    juce::MemoryBlock nextSave;
    writeState (state.createCopy(), longestLevel, longestLevel, nextSave);
    if (nextSave.getSize() <= xmlBlockHeaderBytes
        || ! isReadableStateText (static_cast<const char*> (nextSave.getData()) + xmlBlockHeaderBytes,
                                  nextSave.getSize() - xmlBlockHeaderBytes - 1))
        return;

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
