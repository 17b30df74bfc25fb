// The costliest outside input the plug-in accepts, at its bounds, read along the plug-in's own paths:
// saved states (load, then save), settings files (open, then the save that records an attempt) and
// feeds (downloaded and cached). Each shape is one JUCE handles slowly: distinct names in descending
// order (JUCE pools names in one sorted array), many attributes, character references, many keys,
// many members. Each shape is the largest the plug-in still takes; names carry a fresh prefix per
// run, so no run finds them pooled already; each shape runs once per repetition.
#include "processor/SorvaneProcessor.h"
#include "tests/support/HostState.h"
#include "tovrin/UpdateCheck.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>

namespace
{
// A name of `width` letters for number i; names come in descending order as i rises.
std::string descendingName (int i, int width)
{
    std::string name ((size_t) width, 'a');
    for (int at = width - 1, n = i; at >= 0; --at, n /= 26)
        name[(size_t) at] = (char) ('z' - n % 26);
    return name;
}

std::string freshPrefix()
{
    static int runs = 0;
    return "r" + descendingName (++runs, 3);
}

// `head`, then piece (0), piece (1), ... while there are fewer than `count` and `tail` still fits
// within `bytes`, then `tail`.
std::string fill (std::string head, const std::function<std::string (int)>& piece, int count, const std::string& tail,
                  size_t bytes)
{
    for (int i = 0; i < count; ++i)
    {
        const auto next = piece (i);
        if (head.size() + next.size() + tail.size() > bytes)
            break;
        head += next;
    }
    return head + tail;
}

// The largest count up to `most` that `accepts`.
int largestAccepted (const std::function<bool (int)>& accepts, int most)
{
    int low = 0, high = most;
    while (low < high)
    {
        const auto middle = (low + high + 1) / 2;
        if (accepts (middle))
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

//==============================================================================
// A load adds the parameter children and the levels to its next save, which has to fit the bounds
// too: each shape is as large as still loads, found by search, with names of another prefix.
constexpr int attributesOnAnElement = SorvaneProcessor::mostAttributesOnAnElement;
constexpr int elementsWithAttributes = SorvaneProcessor::mostStateAttributes / attributesOnAnElement - 1;

std::string stateText (int shape, const std::string& prefix, int count)
{
    const auto bytes = SorvaneProcessor::largestStateText;
    switch (shape)
    {
        case 0: // every element and every attribute with a name of its own
            return fill ("<Sorvane>", [&prefix] (int e)
            {
                std::string element = "<" + prefix + descendingName (e, 3);
                if (e < elementsWithAttributes)
                    for (int a = 0; a < attributesOnAnElement; ++a)
                        element += " " + prefix + descendingName (e * attributesOnAnElement + a, 3) + "=\"\"";
                return element + "/>";
            }, count, "</Sorvane>", bytes);
        case 1: // one attribute of references
            return fill ("<Sorvane a=\"", [] (int) { return std::string ("&amp;"); }, count, "\"/>", bytes);
        case 2: // text of references
            return fill ("<Sorvane>", [] (int) { return std::string ("&#1114111;"); }, count, "</Sorvane>", bytes);
        case 3: // as many attributes as still load, with long values
            return fill ("<Sorvane>", [] (int)
            {
                std::string element = "<P";
                for (int a = 0; a < attributesOnAnElement; ++a)
                    element += " " + descendingName (a, 2) + "=\"" + std::string (200, 'v') + "\"";
                return element + "/>";
            }, std::min (count, elementsWithAttributes), "</Sorvane>", bytes);
        default: // children naming a parameter
            return fill ("<Sorvane>", [] (int) { return std::string ("<V id=\"range\" value=\"7\"/>"); }, count,
                         "</Sorvane>", bytes);
    }
}

bool loads (SorvaneProcessor& processor, const std::string& text)
{
    const auto block = hoststate::wrapText (text);
    processor.setStateInformation (block.getData(), (int) block.getSize());
    return processor.learnedValues.relearnAfterLoad.exchange (false);
}

std::string largestLoadingState (int shape)
{
    SorvaneProcessor probe;
    const auto searchPrefix = freshPrefix();
    const auto count = largestAccepted ([&] (int n) { return loads (probe, stateText (shape, searchPrefix, n)); },
                                        (int) SorvaneProcessor::largestStateText / 4);
    return stateText (shape, freshPrefix(), count);
}

const char* const stateShapes[] = { "distinct names", "references in an attribute", "references in text",
                                    "long attribute values", "children naming range" };

void stateLoadAndSave (benchmark::State& state)
{
    SorvaneProcessor processor;
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto text = largestLoadingState ((int) state.range (0));
        state.ResumeTiming();

        if (! loads (processor, text))
        {
            state.SkipWithError ("the state did not load");
            break;
        }
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        benchmark::DoNotOptimize (saved.getSize());
    }
    state.SetLabel (stateShapes[state.range (0)]);
}
BENCHMARK (stateLoadAndSave)->DenseRange (0, 4)->Iterations (1)->Repetitions (3)->Unit (benchmark::kMillisecond);

//==============================================================================
// HOME in a temporary folder, so the check's settings file is a scratch file.
struct ScratchHome
{
    ScratchHome()
    {
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    }
    ~ScratchHome() { home.deleteRecursively(); }

    juce::File settingsFile() const { return home.getChildFile ("Obrenta Audio").getChildFile ("UpdateCheck.settings"); }

    juce::File home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("sorvane-bench", {});
};

std::string repeated (const std::string& piece, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += piece;
    return all;
}

std::string settingsText (int shape)
{
    const auto prefix = freshPrefix();
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";
    const auto value = [] (const std::string& name, const std::string& val) { return "  <VALUE name=\"" + name + "\" val=\"" + val + "\"/>\n"; };
    const auto largestList = value ("list", repeated ("&quot;", tovrin::UpdateCheck::maxFeedBytes));
    std::function<std::string (int)> text;
    switch (shape)
    {
        case 0: // the largest feed cached, and every other value as long as still fits, all references
            text = [&] (int references)
            {
                std::string all = head + value ("lastAttempt", "1") + largestList;
                for (int i = 2; i < tovrin::UpdateCheck::mostSettingsValues; ++i)
                    all += value (prefix + descendingName (i, 3), "x" + repeated ("&amp;", references));
                return all + "</PROPERTIES>\n";
            };
            break;
        default: // one value of references, as long as still fits
            text = [&] (int references) { return head + value ("x", "x" + repeated ("&lt;", references)) + "</PROPERTIES>\n"; };
            break;
    }
    const auto reads = [&text] (int references)
    {
        const auto candidate = text (references);
        return tovrin::UpdateCheck::isReadableSettingsText (candidate.data(), candidate.size());
    };
    return text (largestAccepted (reads, tovrin::UpdateCheck::largestSettingsFile));
}

const char* const settingsShapes[] = { "the largest feed cached, every other value long, all references", "one value of references" };

void settingsOpenAndSave (benchmark::State& state)
{
    ScratchHome home;
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto text = settingsText ((int) state.range (0));
        if (! tovrin::UpdateCheck::isReadableSettingsText (text.data(), text.size()))
        {
            state.SkipWithError ("the shape is past the bounds");
            break;
        }
        home.settingsFile().getParentDirectory().createDirectory();
        home.settingsFile().replaceWithData (text.data(), text.size());
        state.ResumeTiming();

        auto settings = tovrin::UpdateCheck::openSettings();
        settings->setValue ("lastAttempt", juce::String (juce::Time::currentTimeMillis()));
        settings->saveIfNeeded();

        // Read whole, and saved as a file that reads again.
        state.PauseTiming();
        const auto keys = settings->getAllProperties().size();
        if (keys < 2 || tovrin::UpdateCheck::openSettings()->getAllProperties().size() != keys)
        {
            state.SkipWithError ("the settings file was not read or not saved whole");
            break;
        }
        state.ResumeTiming();
    }
    state.SetLabel (settingsShapes[state.range (0)]);
}
BENCHMARK (settingsOpenAndSave)->DenseRange (0, 1)->Iterations (1)->Repetitions (3)->Unit (benchmark::kMillisecond);

//==============================================================================
constexpr size_t feedBytes = tovrin::UpdateCheck::maxFeedBytes;

std::string feedText (int shape)
{
    const auto prefix = freshPrefix();
    const std::string head = R"({"Sorvane": "1.0.2", "download": "https://obrenta.example/downloads")";
    switch (shape)
    {
        case 0: // members with names of their own, descending
            return fill (head, [&prefix] (int i) { return ",\"" + prefix + descendingName (i, 3) + "\":0"; }, INT_MAX, "}",
                         feedBytes);
        default: // one string of escapes, each one a character the settings file escapes again
            return fill (head + R"(, "note": ")", [] (int) { return std::string ("\\\""); }, INT_MAX, "\"}", feedBytes);
    }
}

const char* const feedShapes[] = { "distinct member names", "escapes" };

// As downloaded (taken and cached, which writes the settings file), then as cached by a new check.
void feedTakeAndReread (benchmark::State& state)
{
    ScratchHome home;
    {
        auto settings = tovrin::UpdateCheck::openSettings(); // an attempt just now: the check downloads nothing
        settings->setValue ("lastAttempt", juce::String (juce::Time::currentTimeMillis()));
    }
    tovrin::UpdateCheck check ("file:///nonexistent/versions.json");
    for (auto _ : state)
    {
        state.PauseTiming();
        const auto text = feedText ((int) state.range (0));
        if (! tovrin::UpdateCheck::isReadableFeedText (text.data(), text.size()))
        {
            state.SkipWithError ("the shape is past the bounds");
            break;
        }
        state.ResumeTiming();

        check.takeDownloadedFeed (text.data(), text.size());
        const auto cached = tovrin::UpdateCheck::openSettings()->getValue ("list");
        check.parseVersionFeed (cached);

        if (cached.toStdString() != text || check.getAvailableVersion() != "1.0.2")
        {
            state.SkipWithError ("the feed was not taken and cached");
            break;
        }
    }
    state.SetLabel (feedShapes[state.range (0)]);
}
BENCHMARK (feedTakeAndReread)->DenseRange (0, 1)->Iterations (1)->Repetitions (3)->Unit (benchmark::kMillisecond);
}

BENCHMARK_MAIN();
