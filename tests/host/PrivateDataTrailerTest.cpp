// JUCE's private trailer at the end of the component state, as JUCE writes it and damaged, inside a
// project saved by the VST3 host. Each case runs in a child process of its own, so that a crash
// fails the case. A refused state leaves the plug-in exactly as it was.
#include "compat/PrivateDataTrailer.h"
#include "tests/support/HostFixture.h"
#include "tests/support/HostState.h"
#include "tests/support/Survives.h"
#include "tests/support/TrailerBytes.h"

#include <cmath>
#include <sstream>
#include <vector>

namespace
{
// The own block always comes from an instance with Range at 10 dB; the loading one stands at 2 dB.
constexpr float savedRangeDb = 10.0f;
// The two Range values differ, so a restore that keeps the loading instance's Range is caught.
constexpr float loadingRangeDb = 2.0f;

// Normalised values in the plug-in's parameter order, for comparing before and after a load.
std::vector<float> parameterValues (juce::AudioPluginInstance& plugin)
{
    std::vector<float> values;
    for (auto* p : plugin.getParameters())
        values.push_back (p->getValue());
    return values;
}

// Range spans 0 to 12 dB over its normalised 0 to 1, so a value of 0.8333 reads as 10 dB.
float rangeDb (juce::AudioPluginInstance& plugin)
{
    return 12.0f * testhost::findParameter (plugin, "Range")->getValue();
}

// The normalised Bypass counts as on from 0.5 upward.
bool bypassed (juce::AudioPluginInstance& plugin)
{
    return testhost::findParameter (plugin, "Bypass")->getValue() >= 0.5f;
}

// Returns null when the fixture could not load a prepared instance.
std::unique_ptr<juce::AudioPluginInstance> loadWith (float range, bool bypass)
{
    auto plugin = hostfixture::loadPrepared();
    if (plugin != nullptr)
    {
        // Range is set in dB through the same 12 dB scale: 2 dB becomes 0.1667.
        testhost::findParameter (*plugin, "Range")->setValueNotifyingHost (range / 12.0f);
        testhost::setNormalised (*plugin, "Bypass", bypass ? 1.0f : 0.0f);
        // Lets the parameter changes settle before any state is saved or checked.
        testhost::pumpMessages (20);
    }
    return plugin;
}

// Renders noise through the instance after the load; an empty string means the output stayed
// finite.
std::string audioProblems (juce::AudioPluginInstance& plugin)
{
    const auto out = render::run (plugin, render::noise (2, 48000, 0.05f), {});
    return render::allFinite (out) ? std::string() : "the output is not finite; ";
}

enum class Outcome { restored, refused };

struct Case
{
    const char* what;
    juce::MemoryBlock trailer;
    Outcome outcome;
    // Outcome::restored cases therefore expect Bypass to flip after the load.
    bool bypassBefore; // the loading instance's; every trailer's tree says the opposite
};

// A restored state carries the saved Range and the trailer's Bypass, and saves as it was saved.
std::string restoredProblems (juce::AudioPluginInstance& plugin, bool bypassAfter, const juce::XmlElement& savedXml)
{
    std::ostringstream problems;
    // A 1e-3 dB tolerance absorbs the float round trip through the normalised value.
    if (std::abs (rangeDb (plugin) - savedRangeDb) > 1e-3f)
        problems << "Range is " << rangeDb (plugin) << " dB, not the saved " << savedRangeDb << "; ";
    if (bypassed (plugin) != bypassAfter)
        problems << "Bypass is " << bypassed (plugin) << ", not the trailer's " << bypassAfter << "; ";
    const auto again = hoststate::pluginXml (hoststate::save (plugin));
    // A null XML fails too; attribute order counts, because the comparison does not ignore it.
    if (again == nullptr || ! again->isEquivalentTo (&savedXml, false))
        problems << "the next save differs from the saved plug-in state; ";
    return problems.str();
}

// A refused state changes nothing: every parameter, Bypass too, and the next save are as before.
std::string refusedProblems (juce::AudioPluginInstance& plugin, const std::vector<float>& valuesBefore,
                             const juce::MemoryBlock& projectBefore)
{
    std::ostringstream problems;
    const auto values = parameterValues (plugin);
    // Compares only up to the shorter list; a change in length is reported separately below.
    for (size_t i = 0; i < values.size() && i < valuesBefore.size(); ++i)
        if (values[i] != valuesBefore[i])
            problems << plugin.getParameters()[(int) i]->getName (64) << " moved from " << valuesBefore[i]
                     << " to " << values[i] << "; ";
    if (values.size() != valuesBefore.size())
        problems << "the parameter count changed; ";
    // The whole saved project is compared byte for byte, so any change to the state fails the
    // case.
    if (hoststate::save (plugin) != projectBefore)
        problems << "the next save differs from the one before the load; ";
    return problems.str();
}

std::vector<Case> cases()
{
    using namespace trailerbytes;
    // One past each compat bound, so these cases sit just outside what is accepted, while the
    // third case sits exactly on the nesting bound.
    const auto overBound = compat::largestPrivateDataTree + 1;
    const auto tooDeep = compat::deepestPrivateDataNesting + 1;
    std::vector<Case> table;
    table.push_back ({ "as JUCE writes it, Bypass on", trailer (juceTree (true)), Outcome::restored, false });
    table.push_back ({ "as JUCE writes it, Bypass off", trailer (juceTree (false)), Outcome::restored, true });
    table.push_back ({ "nested as deep as allowed", trailer (nestedTree (compat::deepestPrivateDataNesting, true)),
                       Outcome::restored, false });
    // The declared size is far larger than the bytes that follow it.
    table.push_back ({ "a size of 2^40 + 1000", trailer (juceTree (false), (1ull << 40) + 1000), Outcome::refused, true });
    // An empty trailer stands for this case; the lambda builds it once the own block's size is
    // known.
    table.push_back ({ "a size one byte larger than fits", {}, Outcome::refused, true }); // made from the own block
    table.push_back ({ "a size just over 4 KiB that fits", trailer (paddedTree (overBound, false)), Outcome::refused, true });
    table.push_back ({ "a tree nested 300000 levels deep", trailer (nestedTree (300000, false)), Outcome::refused, true });
    table.push_back ({ "a child count of 0x7fffffff", trailer (claimedChildren (0x7fffffff, false)), Outcome::refused, true });
    table.push_back ({ "nesting just over the bound", trailer (nestedTree (tooDeep, false)), Outcome::refused, true });
    table.push_back ({ "a binary var claiming 2 GiB", trailer (claimedBinary (0x7fffffff, false)), Outcome::refused, true });
    return table;
}

class HostPrivateDataTrailer : public testing::Test
{
protected:
    void SetUp() override
    {
        // The case needs an X display, so without DISPLAY it is skipped rather than failed.
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs an X display (run under xvfb-run -a)";
    }
};
}

TEST_F (HostPrivateDataTrailer, SavedStateBehindEachTrailer)
{
    for (const auto& c : cases())
    {
        SCOPED_TRACE (c.what);
        // Each case runs in its own child process, so a crash while loading fails that case
        // instead of ending the run.
        survives::expectSurvives ([&c]() -> std::string
        {
            // The saving instance and the loading one are separate, so a restore is seen only
            // through the state itself.
            auto source = loadWith (savedRangeDb, false);
            auto plugin = loadWith (loadingRangeDb, c.bypassBefore);
            if (source == nullptr || plugin == nullptr)
                return "no plug-in";

            const auto savedProject = hoststate::save (*source);
            const auto savedXml = hoststate::pluginXml (savedProject);
            // The plug-in's own block is taken from the saved component state and kept ahead of
            // every trailer.
            const auto own = trailerbytes::ownBlock (hoststate::componentState (savedProject));
            auto trailer = c.trailer;
            if (trailer.isEmpty())
            {
                const auto tree = trailerbytes::juceTree (false);
                // Claims one byte more than the own block and the tree together: with a 300-byte
                // block and a 40-byte tree, the size written is 341.
                trailer = trailerbytes::trailer (tree, own.getSize() + tree.getSize() + 1);
            }
            const auto project = hoststate::withComponentState (savedProject, trailerbytes::joined (own, trailer));

            // A set-up that came out wrong is reported as such, not as a pass or a load failure.
            if (savedXml == nullptr || bypassed (*plugin) != c.bypassBefore || std::abs (rangeDb (*plugin) - loadingRangeDb) > 1e-3f)
                return "the instances are not set up as the case needs";
            const auto valuesBefore = parameterValues (*plugin);
            // Taken before the load, for refusedProblems' byte comparison.
            const auto projectBefore = hoststate::save (*plugin);

            plugin->setStateInformation (project.getData(), (int) project.getSize());
            testhost::pumpMessages (20);

            // A restore must flip Bypass to the opposite of bypassBefore, as every trailer's tree
            // says.
            const auto problems = c.outcome == Outcome::restored
                                      ? restoredProblems (*plugin, ! c.bypassBefore, *savedXml)
                                      : refusedProblems (*plugin, valuesBefore, projectBefore);
            // The problems are joined, each ending in "; ", with the output check on the end.
            return problems + audioProblems (*plugin);
        });
    }
}
