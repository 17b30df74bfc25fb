/*
 * Checks how the processor writes and reads its saved state, in the host's binary block form.
 * Helpers build a block from a configured instance, wrap hand-edited XML text into a block, and
 * take a Snapshot of every parameter and learned-level field so that a load can be compared before
 * and after. The tests cover what a save holds, which learned level a save prefers, how stored
 * levels and parameter values are read, which blocks are refused whole, fuzzed input, and save and
 * load racing a running audio thread. Most tests follow one order: make a processor, set it up,
 * call setStateInformation, then read learnedValues or save again and compare the XML.
 */
#include "tests/support/AllocationGuard.h"
#include "tests/support/HostState.h"
#include "tests/support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <thread>

using fixture::setParameter;

namespace
{
// NaN marks "no level stored". sameFloat treats two NaNs as equal, so a missing level can be
// compared like a number.
constexpr float noLevel = std::numeric_limits<float>::quiet_NaN();

// One parameter's id, its inclusive bounds and its default, checked by parametersSafe and by the
// fresh-save test.
struct Range
{
    const char* id;
    // A value is in range when start <= value <= end. byDefault is what a fresh save writes and
    // what a missing or non-numeric value falls back to on load.
    float start, end, byDefault;
};
// Every parameter with its range and default, in layout order.
const Range ranges[11] = {
    { "target", -30.0f, -10.0f, -18.0f }, { "range", 0.0f, 12.0f, 8.0f },  { "speed", 0.0f, 1.0f, 0.5f },
    { "tone", 0.0f, 1.0f, 0.35f },        { "breath", 0.0f, 1.0f, 0.5f },  { "peaks", 0.0f, 1.0f, 0.3f },
    { "floor", -70.0f, -30.0f, -50.0f },  { "lowLatency", 0.0f, 1.0f, 0.0f }, { "follow", 0.0f, 1.0f, 0.0f },
    { "smooth", 0.0f, 1.0f, 0.25f },      { "grab", 0.0f, 1.0f, 0.3f },
};
// A setting away from every default, for each parameter in layout order.
const float elsewhere[11] = { -14.0f, 11.5f, 0.8f, 0.1f, 0.9f, 0.65f, -61.3f, 1.0f, 0.45f, 0.05f, 0.7f };

// Asks the processor for its state the way a host would. The resulting block is what
// setStateInformation and xmlOf take.
juce::MemoryBlock save (SorvaneProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    // getXmlFromBinary returns null when the block is not binary XML, so tests assert non-null
    // before they use the result.
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

juce::MemoryBlock wrap (const juce::String& text)
{
    // Gives the same block layout a save has. Tests here overwrite its first word as the marker
    // and the word at offset 4 as the text length.
    return hoststate::wrapText (text.toStdString());
}

void writeWord (void* data, int offset, juce::uint32 value)
{
    // The word is stored little-endian whatever the host's byte order, so a length written at
    // offset 4 reads back as the same number.
    value = juce::ByteOrder::swapIfBigEndian (value);
    std::memcpy (static_cast<char*> (data) + offset, &value, sizeof (value));
}

juce::String textOf (const juce::XmlElement& xml)
{
    // Single-line text has no line breaks or indentation, so find, insert and replace on the
    // string can match tags directly.
    return xml.toString (juce::XmlElement::TextFormat().singleLine());
}

// Moves all 11 parameters off their defaults. After a load, a default or a restored value can then
// be told apart from what was already set.
void setEverywhere (SorvaneProcessor& processor)
{
    for (int i = 0; i < 11; ++i)
        setParameter (processor, ranges[i].id, elsewhere[i]);
}

struct Setting
{
    const char* id;
    float value;
};

// Reads the parameter's live atomic value in its own units, not normalised. It can therefore be
// compared straight against the values in ranges and elsewhere.
float raw (const SorvaneProcessor& processor, const char* id)
{
    return processor.parameters.getRawParameterValue (id)->load();
}

bool sameFloat (float a, float b)
{
    // NaN never equals itself, so two "no level" values are matched explicitly. Otherwise this is
    // plain equality, so 0 and -0 also match.
    return (std::isnan (a) && std::isnan (b)) || a == b;
}

// Everything a state load may change.
struct Snapshot
{
    // One entry per parameter, in the same order as ranges.
    std::array<float, 11> values {};
    float storedPivot = 0, storedMusicAuto = 0;
    bool relearnAfterLoad = false, relearnRequested = false;

    // Each atomic is loaded once, so a later comparison sees the values as they were when the
    // snapshot was taken.
    explicit Snapshot (const SorvaneProcessor& p)
    {
        for (int i = 0; i < 11; ++i)
            values[(size_t) i] = raw (p, ranges[i].id);
        storedPivot = p.learnedValues.storedPivotDb.load();
        storedMusicAuto = p.learnedValues.storedMusicAutoDb.load();
        relearnAfterLoad = p.learnedValues.relearnAfterLoad.load();
        relearnRequested = p.learnedValues.relearnRequested.load();
    }

    // Two snapshots are equal only if all 11 values, both stored levels and both flags match. A
    // refused load must leave every one of them unchanged.
    bool operator== (const Snapshot& o) const
    {
        for (size_t i = 0; i < values.size(); ++i)
            if (! sameFloat (values[i], o.values[i]))
                return false;
        return sameFloat (storedPivot, o.storedPivot) && sameFloat (storedMusicAuto, o.storedMusicAuto)
               && relearnAfterLoad == o.relearnAfterLoad && relearnRequested == o.relearnRequested;
    }
};

// Every parameter finite and inside its range.
::testing::AssertionResult parametersSafe (const SorvaneProcessor& processor)
{
    // Returns a failure naming the first parameter that is non-finite or outside [start, end]. NaN
    // is caught by isfinite, because both range comparisons are false for NaN.
    for (const auto& r : ranges)
    {
        const float v = raw (processor, r.id);
        if (! std::isfinite (v) || v < r.start || v > r.end)
            return ::testing::AssertionFailure() << r.id << " = " << v;
    }
    return ::testing::AssertionSuccess();
}

bool levelSafe (float level)
{
    // NaN is accepted as "no level". Any other value must be finite and within -120 to 40 dB, the
    // same window a load accepts: "-121" and "41" load as none.
    return std::isnan (level) || (std::isfinite (level) && level >= -120.0f && level <= 40.0f);
}

// A state as this version writes it, with learned levels.
juce::String goodStateText (float pivot = -21.5f, float musicAuto = -30.0f)
{
    // Uses a fresh instance so that only the values set here end up in the text.
    auto processor = fixture::makeProcessor();
    setEverywhere (*processor);
    // The save prefers these engine-side values, so the text carries pivot and musicAuto
    // attributes. With the defaults they are -21.5 and -30.
    processor->published.learnedPivotDb = pivot;
    processor->learnedValues.autoMusicRefDb = musicAuto;
    return textOf (*xmlOf (save (*processor)));
}

juce::XmlElement* paramElement (juce::XmlElement& root, const juce::String& id)
{
    // Matches the id exactly and returns the first matching PARAM child, or null when none
    // matches.
    for (auto* child : root.getChildWithTagNameIterator ("PARAM"))
        if (child->getStringAttribute ("id") == id)
            return child;
    return nullptr;
}

bool outputFinite (SorvaneProcessor& processor)
{
    // Renders noise through the processor in 512-sample blocks and checks that no output sample is
    // NaN or infinite.
    const auto input = render::noise (2, 4096, 0.5f, 5);
    return render::allFinite (render::run (processor, input, { { 512 } }));
}
}

TEST (SavedState, FreshInstanceSavesAnUnlockedTreeWithoutLevels)
{
    // A fresh instance saves an explicit pivotLocked of false, no level attributes, and exactly 11
    // PARAM children, each at its default.
    auto processor = fixture::makeProcessor();
    const auto xml = xmlOf (save (*processor));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Sorvane");
    EXPECT_TRUE (xml->hasAttribute ("pivotLocked"));
    EXPECT_FALSE (xml->getBoolAttribute ("pivotLocked", true));
    EXPECT_FALSE (xml->hasAttribute ("pivot"));
    EXPECT_FALSE (xml->hasAttribute ("musicAuto"));
    EXPECT_FALSE (xml->hasAttribute ("musicRef"));

    ASSERT_EQ (xml->getNumChildElements(), 11);
    for (const auto& r : ranges)
    {
        auto* param = paramElement (*xml, r.id);
        ASSERT_NE (param, nullptr) << r.id;
        // The 1e9 fallback makes a PARAM without a value attribute fail the comparison instead of
        // passing by chance.
        EXPECT_FLOAT_EQ ((float) param->getDoubleAttribute ("value", 1e9), r.byDefault) << r.id;
    }
}

// The engine's learned level first, else the one taken from the last load; neither: left out.
TEST (SavedState, SaveWritesTheLearnedLevelElseTheLoadedOne)
{
    // learned is the engine's value, stored is the value kept from a load, and written is the
    // attribute a save should produce, or none.
    struct Case { float learned; float stored; std::optional<double> written; };
    const float inf = std::numeric_limits<float>::infinity();
    // Traces: {-20, -21.5} writes -20 because the learned value wins. {inf, -21.5} writes -21.5
    // because a non-finite learned value is passed over. {noLevel, inf} and {-inf, noLevel} write
    // nothing. {0, noLevel} writes 0, even though a load reads "0" as no level.
    const Case cases[] = {
        { noLevel, noLevel, std::nullopt }, { -20.0f, noLevel, -20.0 }, { noLevel, -21.5f, -21.5 }, { -20.0f, -21.5f, -20.0 },
        { 0.0f, noLevel, 0.0 }, { inf, -21.5f, -21.5 }, { -inf, noLevel, std::nullopt }, { noLevel, inf, std::nullopt },
        { -17.3f, noLevel, (double) -17.3f },
    };
    for (const auto& c : cases)
    {
        auto processor = fixture::makeProcessor();
        processor->published.learnedPivotDb = c.learned;
        processor->learnedValues.storedPivotDb = c.stored;
        // The same learned and stored pair is given to both the pivot and the band level, so one
        // expected result covers both attributes.
        processor->learnedValues.autoMusicRefDb = c.learned;
        processor->learnedValues.storedMusicAutoDb = c.stored;
        const auto xml = xmlOf (save (*processor));
        ASSERT_NE (xml, nullptr);
        for (const char* property : { "pivot", "musicAuto" })
        {
            EXPECT_EQ (xml->hasAttribute (property), c.written.has_value()) << property << " " << c.learned << " / " << c.stored;
            if (c.written)
            {
                EXPECT_EQ ((float) xml->getDoubleAttribute (property), (float) *c.written) << property;
            }
        }
        // isVoid means parameters.state never got a pivot property from the save.
        EXPECT_TRUE (processor->parameters.state.getProperty ("pivot").isVoid()) << "save leaves the live tree alone";
    }
}

TEST (SavedState, RoundTripRestoresParametersAndHandsTheLevelsToTheEngine)
{
    auto first = fixture::makeProcessor();
    setEverywhere (*first);
    first->published.learnedPivotDb = -23.25f;
    first->learnedValues.autoMusicRefDb = -31.5f;
    // The block carries moved parameters and two learned levels, which the second instance must
    // take over.
    const auto block = save (*first);

    auto second = fixture::makeProcessor();
    second->setStateInformation (block.getData(), (int) block.getSize());
    for (int i = 0; i < 11; ++i)
        EXPECT_FLOAT_EQ (raw (*second, ranges[i].id), elsewhere[i]) << ranges[i].id;
    // Loaded levels go into the stored fields, not the engine's learned fields. relearnAfterLoad
    // asks the engine to take them over; relearnRequested stays false because a load is not a
    // relearn.
    EXPECT_EQ (second->learnedValues.storedPivotDb.load(), -23.25f);
    EXPECT_EQ (second->learnedValues.storedMusicAutoDb.load(), -31.5f);
    EXPECT_TRUE (second->learnedValues.relearnAfterLoad.load());
    EXPECT_FALSE (second->learnedValues.relearnRequested.load());

    // saved again before the engine has learned anything: the same project
    const auto again = xmlOf (save (*second));
    ASSERT_NE (again, nullptr);
    // isEquivalentTo with false also requires the attributes in the same order, so the resave must
    // match the loaded tree attribute for attribute.
    EXPECT_TRUE (again->isEquivalentTo (xmlOf (block).get(), false)) << textOf (*again);
}

// What a stored level reads as when loaded.
TEST (SavedState, LoadedLevelsAreNumbersOrNone)
{
    // Cases trace the accepted window: surrounding spaces are trimmed (" -18.25 "), -119.5 and 12
    // lie inside -120 to 40 dB, while 0, non-numbers, infinities, overflow and values past the
    // window ("-121", "41") load as no level.
    struct Case { const char* text; float level; };
    const Case cases[] = {
        { "-21.5", -21.5f }, { "-18", -18.0f }, { " -18.25 ", -18.25f }, { "-119.5", -119.5f }, { "12", 12.0f },
        { nullptr, noLevel }, { "0", noLevel }, { "0.0", noLevel }, { "", noLevel }, { "   ", noLevel }, { "abc", noLevel },
        { "inf", noLevel }, { "-inf", noLevel }, { "nan", noLevel }, { "1e39", noLevel }, { "-1e39", noLevel },
        { "-500", noLevel }, { "1e30", noLevel }, { "-121", noLevel }, { "41", noLevel },
    };
    for (const char* property : { "pivot", "musicAuto" })
    {
        for (const auto& c : cases)
        {
            // Each case starts from fresh good text and removes the attribute; a null text leaves
            // it absent.
            auto xml = juce::parseXML (goodStateText());
            xml->removeAttribute (property);
            if (c.text != nullptr)
                xml->setAttribute (property, c.text);
            const auto block = wrap (textOf (*xml));

            auto processor = fixture::makeProcessor();
            processor->setStateInformation (block.getData(), (int) block.getSize());
            // Selects the stored field that belongs to the attribute under test.
            const auto& stored = juce::String (property) == "pivot" ? processor->learnedValues.storedPivotDb
                                                                    : processor->learnedValues.storedMusicAutoDb;
            EXPECT_TRUE (sameFloat (stored.load(), c.level)) << property << "=\"" << (c.text ? c.text : "(absent)")
                                                             << "\" loads as " << stored.load();
            EXPECT_TRUE (processor->learnedValues.relearnAfterLoad.load());

            // saved at once: the loaded level again, or none
            const auto again = xmlOf (save (*processor));
            // The save writes the attribute only when the load produced a number, and then writes
            // that same number.
            EXPECT_EQ (again->hasAttribute (property), ! std::isnan (c.level)) << property << " " << (c.text ? c.text : "");
            if (! std::isnan (c.level))
            {
                EXPECT_FLOAT_EQ ((float) again->getDoubleAttribute (property), c.level);
            }
        }
    }
}

// Save prefers what the engine has learned: right after a load that is still its earlier level; once
// the engine has taken the load over and not heard the singer again, it is the loaded level.
TEST (SavedState, LoadedLevelsAreSavedUntilTheEngineLearnsAgain)
{
    const auto block = wrap (goodStateText (-21.5f, -30.0f));

    auto earlier = fixture::makeProcessor();
    // These engine-side levels exist before the load, and the load does not replace them.
    earlier->published.learnedPivotDb = -19.0f;
    earlier->learnedValues.autoMusicRefDb = -28.0f;
    earlier->setStateInformation (block.getData(), (int) block.getSize());
    auto xml = xmlOf (save (*earlier));
    EXPECT_EQ (xml->getDoubleAttribute ("pivot"), -19.0);
    EXPECT_EQ (xml->getDoubleAttribute ("musicAuto"), -28.0);

    // A second instance is prepared, loads the state and processes one second of silence (48000
    // samples at 48 kHz) before it saves.
    auto fresh = fixture::makeProcessor (2, 2, 2);
    fixture::prepare (*fresh, 48000.0, 512);
    fresh->setStateInformation (block.getData(), (int) block.getSize());
    juce::AudioBuffer<float> silence (4, 48000);
    silence.clear();
    render::run (*fresh, silence, { { 512 } });
    xml = xmlOf (save (*fresh));
    // After processing, the engine has taken the load over and heard no singer, so the save falls
    // back to the loaded levels.
    EXPECT_EQ (xml->getDoubleAttribute ("pivot"), -21.5);
    EXPECT_EQ (xml->getDoubleAttribute ("musicAuto"), -30.0);
}

TEST (SavedState, LoadDropsTheBandReferenceAndUnlocksThePivot)
{
    // A stale band reference and a locked pivot are added to an otherwise good state.
    auto xml = juce::parseXML (goodStateText());
    xml->setAttribute ("musicRef", -12.0);
    xml->setAttribute ("pivotLocked", "1");
    const auto block = wrap (textOf (*xml));

    auto processor = fixture::makeProcessor();
    processor->setStateInformation (block.getData(), (int) block.getSize());
    const auto& live = processor->parameters.state;
    // The load drops musicRef and forces pivotLocked to false, but keeps pivot on the live tree.
    EXPECT_FALSE (live.hasProperty ("musicRef"));
    EXPECT_FALSE ((bool) live.getProperty ("pivotLocked", true));
    EXPECT_EQ ((double) live.getProperty ("pivot"), -21.5) << "kept on the live tree as loaded";

    const auto again = xmlOf (save (*processor));
    EXPECT_FALSE (again->hasAttribute ("musicRef"));
    EXPECT_FALSE (again->getBoolAttribute ("pivotLocked", true));
}

TEST (SavedState, RelearnForgetsBothLevels)
{
    // Loads levels, then clears relearnAfterLoad and sets musicRef, so that relearn has something
    // to clear in every field it touches.
    const auto block = wrap (goodStateText (-21.5f, -30.0f));
    auto processor = fixture::makeProcessor();
    processor->setStateInformation (block.getData(), (int) block.getSize());
    processor->learnedValues.relearnAfterLoad = false; // the engine took the load over
    processor->parameters.state.setProperty ("musicRef", -9.0, nullptr);

    processor->relearn();
    // relearn sets both stored levels to NaN, raises relearnRequested and clears relearnAfterLoad.
    EXPECT_TRUE (std::isnan (processor->learnedValues.storedPivotDb.load()));
    EXPECT_TRUE (std::isnan (processor->learnedValues.storedMusicAutoDb.load()));
    EXPECT_TRUE (processor->learnedValues.relearnRequested.load());
    EXPECT_FALSE (processor->learnedValues.relearnAfterLoad.load());
    const auto& live = processor->parameters.state;
    // It also removes the level properties and musicRef from the live tree and leaves the pivot
    // unlocked.
    EXPECT_FALSE (live.hasProperty ("pivot"));
    EXPECT_FALSE (live.hasProperty ("musicAuto"));
    EXPECT_FALSE (live.hasProperty ("musicRef"));
    EXPECT_FALSE ((bool) live.getProperty ("pivotLocked", true));

    auto xml = xmlOf (save (*processor));
    EXPECT_FALSE (xml->hasAttribute ("pivot"));
    EXPECT_FALSE (xml->hasAttribute ("musicAuto"));

    // until the engine has taken the request over, its previous levels are still what it has learned
    processor->published.learnedPivotDb = -19.0f;
    processor->learnedValues.autoMusicRefDb = -28.0f;
    // The engine has not processed since the first relearn, so this save writes the engine-side
    // values set just above.
    processor->relearn();
    xml = xmlOf (save (*processor));
    EXPECT_EQ (xml->getDoubleAttribute ("pivot"), -19.0);
    EXPECT_EQ (xml->getDoubleAttribute ("musicAuto"), -28.0);
    // relearn changes only levels and flags; every parameter keeps the value set by the load.
    for (int i = 0; i < 11; ++i)
        EXPECT_FLOAT_EQ (raw (*processor, ranges[i].id), elsewhere[i]) << "relearn leaves " << ranges[i].id;
}

// States past a bound are refused whole, however well-formed; at the bound they load. The bounds
// sit far above the dozen elements and two dozen attributes a saved state has. So is a state whose
// next save would be past them: the writer escapes more than a reader needs, a load adds the
// parameter children a state lacks and a save adds the learned levels.
TEST (SavedState, StatesPastTheBoundsChangeNothing)
{
    // Counts the good state's elements (the root plus each child) and its attributes across all of
    // them. The bounds below are measured against these counts.
    const auto good = goodStateText (-24.0f, -33.0f).toStdString();
    const auto goodXml = juce::parseXML (good);
    int elements = 1, attributes = goodXml->getNumAttributes();
    for (auto* child : goodXml->getChildIterator())
        elements += 1, attributes += child->getNumAttributes();

    // Inserts extra text just before the closing root tag, so the extra elements become children
    // of the root.
    const auto withExtra = [&good] (const std::string& extra)
    {
        auto text = good;
        return text.insert (text.rfind ("</Sorvane>"), extra);
    };
    const auto repeated = [] (const std::string& piece, int times)
    {
        std::string all;
        for (int i = 0; i < times; ++i)
            all += piece;
        return all;
    };
    const auto emptyAttributes = [] (int count, int from = 0)
    {
        std::string all;
        for (int i = from; i < from + count; ++i)
            all += " a" + std::to_string (i) + "=\"\"";
        return all;
    };
    // A NOTE element that brings the text to exactly `bytes`.
    const auto paddedTo = [&withExtra] (size_t bytes)
    {
        // Measures the text with an empty NOTE, then fills the value with x so the total is
        // exactly bytes. For example, 900 bytes measured and 1000 asked gives 100 x. bytes must be
        // at least the measured length.
        const auto text = withExtra ("<NOTE v=\"\"/>");
        return withExtra ("<NOTE v=\"" + std::string (bytes - text.size(), 'x') + "\"/>");
    };
    const auto rootWith = [&good, &emptyAttributes] (int count)
    {
        auto text = good;
        // The offset 8 is the length of the opening tag text searched for, so the empty attributes
        // land on the root right after its name.
        return text.insert (text.find ("<Sorvane") + 8, emptyAttributes (count));
    };
    // attributesLeft is how many more attributes the total bound admits. The cases spread them
    // over elements of 64 each plus one with the remainder; for example, 200 left gives three
    // elements of 64 and one of 8.
    const int attributesLeft = SorvaneProcessor::mostStateAttributes - attributes;
    // spareElements is how many more elements the element bound admits beyond the good state's
    // own.
    const int spareElements = SorvaneProcessor::mostStateElements - elements;

    struct Case { const char* what; std::string text; bool loads; };
    // Each bound is tested at its limit, where the state loads, and one past it, where the load is
    // refused.
    const Case cases[] = {
        { "text near the size bound, room left for the levels' longest text", paddedTo (SorvaneProcessor::largestStateText - 64), true },
        { "text at the size bound, whose save with longer levels would be past it", paddedTo (SorvaneProcessor::largestStateText), false },
        { "one byte past it", paddedTo (SorvaneProcessor::largestStateText + 1), false },
        { "a third of the size bound in quotes, which the writer escapes in six bytes each",
          withExtra ("<NOTE v='" + std::string (SorvaneProcessor::largestStateText / 3, '"') + "'/>"), false },
        { "as many elements as allowed", withExtra (repeated ("<N/>", spareElements)), true },
        { "one element more", withExtra (repeated ("<N/>", spareElements + 1)), false },
        { "no parameter children and as many elements as allowed, to which a load would add them",
          "<Sorvane>" + repeated ("<N/>", SorvaneProcessor::mostStateElements - 1) + "</Sorvane>", false },
        { "as many attributes as allowed",
          withExtra (repeated ("<N" + emptyAttributes (64) + "/>", attributesLeft / 64) + "<N" + emptyAttributes (attributesLeft % 64) + "/>"),
          true },
        { "one attribute more",
          withExtra (repeated ("<N" + emptyAttributes (64) + "/>", attributesLeft / 64) + "<N" + emptyAttributes (attributesLeft % 64 + 1) + "/>"),
          false },
        { "as many attributes on the root as allowed",
          rootWith (SorvaneProcessor::mostAttributesOnAnElement - goodXml->getNumAttributes()), true },
        { "one more there", rootWith (SorvaneProcessor::mostAttributesOnAnElement - goodXml->getNumAttributes() + 1), false },
        { "a reference that JUCE reads as U+0001 and text", withExtra ("<NOTE v=\"&#x000000010041;\"/>"), false },
    };

    // The load does not start from the good state, so "range" at 3.3 shows whether a case loaded:
    // a loaded case brings it to elsewhere[1], a refused one leaves the snapshot as it was.
    for (const auto& c : cases)
    {
        auto processor = fixture::makeProcessor();
        setParameter (*processor, "range", 3.3f);
        const Snapshot before (*processor);

        const auto block = hoststate::wrapText (c.text);
        processor->setStateInformation (block.getData(), (int) block.getSize());
        if (c.loads)
            EXPECT_FLOAT_EQ (raw (*processor, "range"), elsewhere[1]) << c.what;
        else
            EXPECT_TRUE (Snapshot (*processor) == before) << c.what;
    }
}

// A load is refused when its next save could be past the bounds, judged with both levels written
// with the longest text any stored level can have.
TEST (SavedState, NoStoredLevelIsWrittenLongerThanTheOneLoadsAreJudgedBy)
{
    // This lambda shadows the file-level textOf. It counts the characters juce::var writes for a
    // level widened to double.
    const auto textOf = [] (float level) { return juce::var ((double) level).toString().length(); };
    // This float must give the longest text, 23 characters, and every other level must fit within
    // it.
    const auto longest = textOf (-1.3964390745968558e-05f);
    EXPECT_EQ (longest, 23);

    std::mt19937 random (7);
    std::uniform_real_distribution<float> level (-120.0f, 40.0f);
    std::uniform_int_distribution<int> exponent (-149, 5);
    // 200000 draws each: ordinary levels in -120 to 40, tiny values scaled by 2 to a power down to
    // -149 (the denormal range), and values near -2^-14.
    for (int i = 0; i < 200000; ++i)
    {
        const auto near = level (random), tiny = std::ldexp (level (random) / 120.0f, exponent (random));
        ASSERT_LE (textOf (near), longest) << near;
        ASSERT_LE (textOf (tiny), longest) << tiny;
        ASSERT_LE (textOf (-std::ldexp (1.0f + level (random) / 1000.0f, -14)), longest); // around 6e-5
    }
    // Edge values: both ends of the level window, the floats just inside them, small negative
    // values, and the smallest normal and denormal floats.
    for (const auto edge : { -120.0f, 40.0f, std::nextafter (-120.0f, 0.0f), std::nextafter (40.0f, 0.0f), -1.0e-5f, -1.0e-4f,
                             std::numeric_limits<float>::min(), -std::numeric_limits<float>::denorm_min() })
        EXPECT_LE (textOf (edge), longest) << edge;
}

// Blocks that are not a state of ours change nothing at all: no parameter, no stored level, no request.
// A root differing only in letter case is ours and loads.
TEST (SavedState, BlocksThatAreNotOursChangeNothing)
{
    const auto good = goodStateText (-24.0f, -33.0f);
    const auto goodBlock = wrap (good);
    // Overwrites only the length word at offset 4 and leaves the marker and text alone.
    auto withLength = [&] (juce::uint32 length)
    {
        auto block = goodBlock;
        writeWord (block.getData(), 4, length);
        return block;
    };
    auto withMarkerFlipped = [&]
    {
        auto block = goodBlock;
        // Flipping the lowest bit of the first byte changes the marker while the rest of the block
        // stays valid.
        static_cast<char*> (block.getData())[0] ^= 0x01;
        return block;
    };
    auto invalidUtf8 = [&]
    {
        auto text = good.toStdString();
        text.insert (text.find ("value=\"") + 7, "\xc3\x28"); // a lead byte without its continuation
        return hoststate::wrapText (text);
    };
    // String::replace changes every occurrence, so both the opening and closing root tags are
    // renamed.
    auto renamed = [&] (const char* root) { return wrap (good.replace ("Sorvane", root)); };
    // 100000 opening tags that are never closed.
    const auto deep = juce::String::repeatedString ("<a>", 100000);

    struct Case { const char* what; juce::MemoryBlock block; bool loads; };
    const Case cases[] = {
        { "empty", {}, false },
        { "marker only", juce::MemoryBlock (goodBlock.getData(), 4), false },
        { "8 bytes: marker and length", juce::MemoryBlock (goodBlock.getData(), 8), false },
        { "wrong marker", withMarkerFlipped(), false },
        { "length 0", withLength (0), false },
        { "negative length", withLength (0xfffffff0u), false },
        { "length cuts the text short", withLength ((juce::uint32) good.getNumBytesAsUTF8() / 2), false },
        { "bytes that are not XML", wrap ("Sorvane pivot=-18 range=8"), false },
        { "truncated XML", wrap (good.dropLastCharacters (40)), false },
        { "another root", renamed ("Leveller"), false },
        { "a root named like a child", wrap ("<PARAM id=\"range\" value=\"3\"/>"), false },
        { "text that is not UTF-8", invalidUtf8(), false },
        { "self-referential entity", wrap ("<?xml version=\"1.0\"?><!DOCTYPE Sorvane [<!ENTITY a \"&a;&a;\">]>"
                                           "<Sorvane pivot=\"&a;\"><PARAM id=\"range\" value=\"2\"/></Sorvane>"), false },
        { "elements nested 100000 deep", wrap ("<Sorvane>" + deep), false },
        { "nested 1000 deep behind '/>' in values", wrap ("<Sorvane>" + juce::String::repeatedString ("<a v=\"/>\">", 1000)), false },
        { "root in other letter case", renamed ("sorVANE"), true },
        { "500 empty children beside the parameters",
          wrap (good.replace ("</Sorvane>", juce::String::repeatedString ("<NOTE/>", 500) + "</Sorvane>")), true },
    };

    // Each case first loads a good state, clears relearnAfterLoad and moves two parameters. Any
    // change a refused block makes then shows in the snapshot.
    for (const auto& c : cases)
    {
        auto processor = fixture::makeProcessor();
        const auto earlier = wrap (goodStateText (-21.5f, -30.0f));
        processor->setStateInformation (earlier.getData(), (int) earlier.getSize());
        processor->learnedValues.relearnAfterLoad = false;
        setParameter (*processor, "range", 3.3f);
        setParameter (*processor, "target", -29.0f);
        const Snapshot before (*processor);

        processor->setStateInformation (c.block.getData(), (int) c.block.getSize());
        const Snapshot after (*processor);
        if (! c.loads)
        {
            EXPECT_TRUE (after == before) << c.what;
            continue;
        }
        // A loaded case sets relearnAfterLoad again and takes -24 and -33 from the good text, with
        // "range" back at elsewhere[1].
        EXPECT_TRUE (after.relearnAfterLoad) << c.what;
        EXPECT_EQ (after.storedPivot, -24.0f) << c.what;
        EXPECT_EQ (after.storedMusicAuto, -33.0f) << c.what;
        EXPECT_FLOAT_EQ (raw (*processor, "range"), elsewhere[1]) << c.what;
        // Even a root read in another letter case is saved back under the processor's own tag
        // name.
        EXPECT_EQ (xmlOf (save (*processor))->getTagName(), "Sorvane") << c.what << ": saved under the tree's own type";
    }
}

// A tree of ours whose values are damaged: each parameter stays a finite value inside its range,
// clamped when it was a number, its default when it was missing or not a number.
TEST (SavedState, DamagedValuesAreClampedOrTakeTheDefault)
{
    struct Case { const char* id; const char* text; float value; };
    const char* const noAttribute = "(no value)";
    const char* const noElement = "(no PARAM)";
    // Traces: "1e9" and "inf" clamp to the top of the range, and "-inf" and "-1000" to the bottom.
    // "nan", "abc", "-12dB", "1e999" and "0x10" take the default. " -12.5 " is trimmed, and "+7.5"
    // and "infinity" are read as numbers.
    const Case cases[] = {
        { "target", "1e9", -10.0f }, { "target", "-inf", -30.0f }, { "target", "inf", -10.0f },
        { "target", "nan", -18.0f }, { "target", "-nan", -18.0f }, { "target", "NaN", -18.0f },
        { "target", "abc", -18.0f }, { "target", "", -18.0f }, { "target", "-12dB", -18.0f },
        { "target", noAttribute, -18.0f }, { "target", noElement, -18.0f },
        { "target", "1e999", -18.0f }, { "target", " -12.5 ", -12.5f },
        { "range", "-5", 0.0f }, { "range", "+7.5", 7.5f }, { "floor", "-1000", -70.0f }, { "floor", "0", -30.0f },
        { "speed", "nan", 0.5f }, { "speed", "1.5", 1.0f }, { "speed", "-0.2", 0.0f },
        { "lowLatency", "7", 1.0f }, { "lowLatency", "nan", 0.0f }, { "lowLatency", "-inf", 0.0f },
        { "follow", "infinity", 1.0f }, { "smooth", "0x10", 0.25f }, { "grab", noElement, 0.3f },
    };
    for (const auto& c : cases)
    {
        auto xml = juce::parseXML (goodStateText());
        auto* param = paramElement (*xml, c.id);
        // Compares pointers, not text, so only the two marker constants select removing the
        // element or the attribute.
        if (c.text == noElement)
            xml->removeChildElement (param, true);
        else if (c.text == noAttribute)
            param->removeAttribute ("value");
        else
            param->setAttribute ("value", c.text);
        const auto block = wrap (textOf (*xml));

        auto processor = fixture::makeProcessor();
        setEverywhere (*processor); // so that a default is not the value the parameter already had
        processor->setStateInformation (block.getData(), (int) block.getSize());
        const auto what = juce::String (c.id) + "=\"" + c.text + "\"";
        EXPECT_NEAR (raw (*processor, c.id), c.value, 1e-5f) << what;
        EXPECT_TRUE (parametersSafe (*processor)) << what;
        EXPECT_TRUE (processor->learnedValues.relearnAfterLoad.load()) << what;

        // Prepares after the load, so the rendered audio uses the repaired values.
        fixture::prepare (*processor, 48000.0, 512);
        EXPECT_TRUE (outputFinite (*processor)) << what;
    }
}

// A state written by version 0.9.25 (Upfront, output level -14 dB, follow 40 %, low latency on,
// singer -22.75 dB, band -30.5 dB) still loads to the same values, and saves as it was.
TEST (SavedState, FixtureFromThisVersionLoads)
{
    juce::MemoryBlock block;
    ASSERT_TRUE (juce::File (SORVANE_TEST_DATA "/state/sorvane-0.9.25.state").loadFileAsData (block));
    auto processor = fixture::makeProcessor();
    processor->setStateInformation (block.getData(), (int) block.getSize());

    const Setting expected[] = {
        { "target", -14.0f }, { "range", 12.0f }, { "speed", 0.75f }, { "tone", 0.5f }, { "breath", 0.65f },
        { "peaks", 0.5f }, { "floor", -50.0f }, { "lowLatency", 1.0f }, { "follow", 0.4f }, { "smooth", 0.45f },
        { "grab", 0.6f },
    };
    for (const auto& e : expected)
        EXPECT_FLOAT_EQ (raw (*processor, e.id), e.value) << e.id;
    // The loaded parameters must also match a preset as a whole; findMatchingPreset returns 1 for
    // this file.
    EXPECT_EQ (processor->findMatchingPreset(), 1);
    EXPECT_EQ (processor->learnedValues.storedPivotDb.load(), -22.75f);
    EXPECT_EQ (processor->learnedValues.storedMusicAutoDb.load(), -30.5f);
    EXPECT_TRUE (processor->learnedValues.relearnAfterLoad.load());

    const auto again = xmlOf (save (*processor));
    ASSERT_NE (again, nullptr);
    // Saving with no learning in between reproduces the file's tree, attribute order included.
    EXPECT_TRUE (again->isEquivalentTo (xmlOf (block).get(), false)) << textOf (*again);
}

// Random blocks and damaged good ones, with a fixed seed: never a value out of range, a stored level
// out of reason, non-finite audio or a state that cannot be saved and loaded again.
TEST (SavedState, FuzzedBlocksLeaveTheInstanceSafe)
{
    // A fixed seed makes each failing iteration reproducible.
    juce::Random random (20261215);
    // Three bases: both levels, pivot only, and a fresh save with no levels.
    const juce::String goods[] = { goodStateText(), goodStateText (-40.0f, noLevel), textOf (*xmlOf (save (*fixture::makeProcessor()))) };
    const char* const tokens[] = { "nan", "inf", "-inf", "1e999", "", "abc", "-0", "1e-400", "0x10", "-1e38", "1e38",
                                   "&#0;", "&amp;", "\"", "<", "\xc3\xa9", "-18", "0", "PARAM", "Sorvane", "/>" };

    auto mutate = [&] (int kind) -> juce::MemoryBlock
    {
        // Every mutation kind starts from a random base among the three.
        const auto& base = goods[random.nextInt (3)];
        auto block = wrap (base);
        auto* data = static_cast<unsigned char*> (block.getData());
        const int size = (int) block.getSize();
        switch (kind)
        {
            case 0: // random bytes
            {
                // Up to 299 random bytes with no marker or length.
                juce::MemoryBlock noise ((size_t) random.nextInt (300));
                for (size_t i = 0; i < noise.getSize(); ++i)
                    noise[i] = (char) random.nextInt (256);
                return noise;
            }
            case 1: // random bytes behind the marker and a plausible length
            {
                juce::MemoryBlock noise ((size_t) 8 + (size_t) random.nextInt (300));
                for (size_t i = 8; i < noise.getSize(); ++i)
                    noise[i] = (char) random.nextInt (256);
                // Writes the marker word and a length below 400, so the reader gets past the
                // header into random text.
                writeWord (noise.getData(), 0, 0x21324356);
                writeWord (noise.getData(), 4, (juce::uint32) random.nextInt (400));
                return noise;
            }
            case 2: // a few bytes replaced
                for (int n = 1 + random.nextInt (8); --n >= 0;)
                    data[random.nextInt (size)] = (unsigned char) random.nextInt (256);
                return block;
            case 3: // a few bits flipped
                for (int n = 1 + random.nextInt (4); --n >= 0;)
                    data[random.nextInt (size)] ^= (unsigned char) (1 << random.nextInt (8));
                return block;
            case 4: // cut short
                // The new size is below the original, so at least one byte is always cut.
                block.setSize ((size_t) random.nextInt (size));
                return block;
            case 5: // a token dropped into the text, length kept right
            {
                auto text = base.toStdString();
                // Wrapping again after the insert keeps the length word equal to the new text
                // size.
                text.insert ((size_t) random.nextInt ((int) text.size()), tokens[random.nextInt (juce::numElementsInArray (tokens))]);
                return hoststate::wrapText (text);
            }
            case 6: // an attribute value replaced by a token
            {
                auto text = base.toStdString();
                // Finds the first attribute value after a random point, or the first in the text
                // when none follows.
                auto at = text.find ("=\"", (size_t) random.nextInt ((int) text.size()));
                if (at == std::string::npos)
                    at = text.find ("=\"");
                const auto end = text.find ('"', at + 2);
                text.replace (at + 2, end - at - 2, tokens[random.nextInt (juce::numElementsInArray (tokens))]);
                return hoststate::wrapText (text);
            }
            default: // the length field changed
                // A random length that is almost never the text's real length.
                writeWord (block.getData(), 4, (juce::uint32) random.nextInt());
                return block;
        }
    };

    auto processor = fixture::makeProcessor();
    fixture::prepare (*processor, 48000.0, 256);
    const auto input = render::noise (2, 256, 0.5f, 9);
    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer midi;

    for (int iteration = 0; iteration < 4000; ++iteration)
    {
        // iteration % 8 cycles through the eight kinds, each used 500 times.
        const auto block = mutate (iteration % 8);
        processor->setStateInformation (block.getData(), (int) block.getSize());
        ASSERT_TRUE (parametersSafe (*processor)) << "iteration " << iteration;
        ASSERT_TRUE (levelSafe (processor->learnedValues.storedPivotDb.load())) << "iteration " << iteration;
        ASSERT_TRUE (levelSafe (processor->learnedValues.storedMusicAutoDb.load())) << "iteration " << iteration;

        // The input is copied fresh each time, because processBlock works in place.
        audio.makeCopyOf (input, true);
        processor->processBlock (audio, midi);
        ASSERT_TRUE (render::allFinite (audio)) << "iteration " << iteration;

        // Every 25th iteration, the state is saved and loaded into a new instance. Parameters must
        // come back exactly, and the new instance must have relearnAfterLoad set.
        if (iteration % 25 == 0)
        {
            const auto saved = save (*processor);
            auto reloaded = fixture::makeProcessor();
            reloaded->setStateInformation (saved.getData(), (int) saved.getSize());
            for (const auto& r : ranges)
                ASSERT_EQ (raw (*reloaded, r.id), raw (*processor, r.id)) << r.id << ", iteration " << iteration;
            ASSERT_TRUE (reloaded->learnedValues.relearnAfterLoad.load()) << "iteration " << iteration;
        }
    }
}

// The host may save and load on its message thread while audio runs. The audio thread allocates
// nothing and stays finite; every save holds exactly the parameters of the load before it.
TEST (SavedState, SaveAndLoadWhileAudioRuns)
{
    struct State { juce::MemoryBlock block; std::unique_ptr<juce::XmlElement> xml; };
    std::vector<State> states;
    // Three distinct states, one per preset from 1 to 3. For example, preset 2 gives target -20,
    // follow 0.4 and stored pivot -22.
    for (int preset = 1; preset < 4; ++preset)
    {
        auto source = fixture::makeProcessor();
        source->applyPreset (preset);
        setParameter (*source, "target", -10.0f - (float) preset * 5.0f);
        setParameter (*source, "follow", 0.2f * (float) preset);
        source->learnedValues.storedPivotDb = -20.0f - (float) preset;
        auto block = save (*source);
        states.push_back ({ block, xmlOf (block) });
    }

    auto processor = fixture::makeProcessor (2, 2, 2);
    fixture::prepare (*processor, 48000.0, 256);

    std::atomic<bool> stop { false };
    std::atomic<std::size_t> allocations { 0 };
    std::atomic<bool> allFinite { true };
    std::atomic<int> blocks { 0 };
    // The audio thread runs until stop is set. allocguard counts the allocations made inside each
    // processBlock call.
    std::thread audioThread ([&] {
        const auto input = render::noise (4, 256, 0.3f, 3);
        juce::AudioBuffer<float> audio (4, 256);
        juce::MidiBuffer midi;
        while (! stop)
        {
            audio.makeCopyOf (input, true);
            allocguard::arm();
            processor->processBlock (audio, midi);
            allocations += allocguard::disarm();
            if (! render::allFinite (audio))
                allFinite = false;
            ++blocks;
        }
    });
    // An ASSERT returns from the test early. This guard then stops and joins the thread, because a
    // std::thread destroyed while joinable ends the program.
    struct StopOnExit
    {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~StopOnExit()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
    } stopOnExit { stop, audioThread };

    // many rounds, and at least as many while a good number of blocks went through
    for (int i = 0; i < 600 || blocks < 1000; ++i)
    {
        // i * 7 % 3 visits the states in the order 0, 1, 2, 0, and so on.
        const auto& state = states[(size_t) (i * 7 % 3)];
        processor->setStateInformation (state.block.getData(), (int) state.block.getSize());
        // Every fifth round a relearn comes between the load and the save.
        if (i % 5 == 4)
            processor->relearn();
        const auto saved = xmlOf (save (*processor));
        ASSERT_NE (saved, nullptr);
        // The saved values must be exactly the ones just loaded, with nothing carried over from an
        // earlier state.
        for (const auto& r : ranges)
            ASSERT_EQ (paramElement (*saved, r.id)->getDoubleAttribute ("value"),
                       paramElement (*state.xml, r.id)->getDoubleAttribute ("value")) << r.id << ", round " << i;
        // a loaded level, or one the engine has learned from the noise since a relearn
        if (saved->hasAttribute ("pivot"))
        {
            ASSERT_TRUE (levelSafe ((float) saved->getDoubleAttribute ("pivot"))) << "round " << i;
        }
        // An occasional yield gives the audio thread time to run.
        if (i % 50 == 0)
            std::this_thread::yield();
    }
    // After this explicit join, the guard's destructor finds the thread no longer joinable.
    stop = true;
    audioThread.join();

    EXPECT_TRUE (allFinite.load());
    // Allocations are checked only where allocguard can count them.
    if (allocguard::available())
    {
        EXPECT_EQ (allocations.load(), 0u) << "processBlock allocated while state was saved and loaded";
    }
}
