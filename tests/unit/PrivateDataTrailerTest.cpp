/*
 * Checks the guard on the data JUCE's VST3 wrapper appends to a component state.
 * isSaneValueTreeData judges a serialised ValueTree from its raw bytes alone, and
 * splitComponentState cuts a state into the plugin's own block and the tree that follows it,
 * refusing states whose trailer does not fit. Trees come from trailerbytes helpers, from JUCE's
 * own writer, or from JUCE's output with its last bytes swapped for hand-written ones. A middle
 * test reads the sane trees back through JUCE, so the hand-made inputs in the tables are known to
 * say what they claim.
 */
#include "compat/PrivateDataTrailer.h"
#include "tests/support/TrailerBytes.h"

#include <gtest/gtest.h>

#include <vector>

// What the trailer check lets JUCE's VST3 wrapper read: trees as ValueTree::writeToStream writes
// them, within the bounds, and states whose trailer fits them.
namespace
{
// Each int is cast to char and appended one byte at a time, so values such as 0xc3 become single
// bytes.
juce::MemoryBlock bytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    for (auto v : values)
    {
        const auto c = (char) v;
        block.append (&c, 1);
    }
    return block;
}

// A tree as JUCE writes it, holding every kind of var.
juce::MemoryBlock everyKind()
{
    // Covers bool, int, int64, double, a multi-byte UTF-8 string, an empty string, binary data, an
    // array holding an array, a void var, and a child with a grandchild whose type holds
    // punctuation.
    juce::ValueTree tree ("JUCEPrivateData");
    tree.setProperty ("Bypass", true, nullptr);
    tree.setProperty ("int", 7, nullptr);
    // 1 << 40 does not fit 32 bits, so the var is an int64 rather than an int.
    tree.setProperty ("int64", (juce::int64) 1 << 40, nullptr);
    tree.setProperty ("double", 0.5, nullptr);
    tree.setProperty ("string", juce::String (juce::CharPointer_UTF8 ("Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac")), nullptr);
    tree.setProperty ("empty", juce::String(), nullptr);
    tree.setProperty ("binary", juce::var (juce::MemoryBlock ("\0\1\2", 3)), nullptr);
    tree.setProperty ("array", juce::Array<juce::var> { 1, "two", juce::Array<juce::var> { 3.0 } }, nullptr);
    tree.setProperty ("void", juce::var(), nullptr);
    tree.appendChild (juce::ValueTree ("Child"), nullptr);
    tree.getChild (0).appendChild (juce::ValueTree ("Grandchild:#@$%_-"), nullptr);
    return trailerbytes::bytesOf (tree);
}

// JUCE's tree, Bypass on, with its last `n` bytes replaced: 1 is the child count, 4 the Bypass
// var (01 01 02) and the child count.
juce::MemoryBlock juceTreeEndingIn (size_t n, std::initializer_list<int> ending)
{
    // Only the last `n` bytes change, so a case differs from JUCE's output in the spliced var or
    // count alone; `n` must not exceed the tree's size.
    auto tree = trailerbytes::juceTree (true);
    tree.setSize (tree.getSize() - n);
    tree.append (bytes (ending).getData(), ending.size());
    return tree;
}

juce::MemoryBlock withoutLastByte (juce::MemoryBlock block)
{
    // The copy must be non-empty, or the size would wrap.
    block.setSize (block.getSize() - 1);
    return block;
}

// One input for isSaneValueTreeData, with `sane` the expected answer.
struct TreeCase
{
    const char* what;
    juce::MemoryBlock tree;
    bool sane;
};
}

TEST (PrivateDataTree, AcceptsWhatJuceWritesWithinTheBounds)
{
    using namespace trailerbytes;
    // The nesting bound is inclusive: a tree exactly this deep passes, one level more fails.
    const auto deepest = compat::deepestPrivateDataNesting;
    const TreeCase cases[] = {
        { "as JUCE writes it, Bypass on", juceTree (true), true },
        { "as JUCE writes it, Bypass off", juceTree (false), true },
        { "every kind of var, children, arrays in arrays", everyKind(), true },
        { "nested as deep as allowed", nestedTree (deepest, true), true },
        { "nested one level deeper", nestedTree (deepest + 1, true), false },
        { "nested 300000 levels deep", nestedTree (300000, true), false },
        { "an array one level below the deepest tree", [&] {
              // The root is level one and the loop adds deepest - 1 children, so `tree` ends at
              // the deepest allowed level and the array on it goes one level past the bound.
              juce::ValueTree root ("JUCEPrivateData"), tree = root;
              for (int level = 1; level < deepest; ++level)
              {
                  tree.appendChild (juce::ValueTree ("A"), nullptr);
                  // ValueTree is a shared handle, so reassigning `tree` walks down while `root`
                  // keeps the whole chain.
                  tree = tree.getChild (0);
              }
              tree.setProperty ("array", juce::Array<juce::var> { 1 }, nullptr);
              return bytesOf (root); }(), false },
        { "nothing", {}, false },
        { "the last byte missing", withoutLastByte (juceTree (true)), false },
        { "a byte after the tree", joined (juceTree (true), bytes ({ 0 })), false },
        { "a child count of 0x7fffffff", claimedChildren (0x7fffffff, true), false },
        { "two children claimed, one there", claimedChildren (2, true), false },
        { "a binary var claiming 2 GiB", claimedBinary (0x7fffffff, true), false },
        { "a binary var of the size it claims", claimedBinary (5, true), true },
        { "a binary var one byte longer than it is", claimedBinary (6, true), false },
        { "the same bool written again", juceTreeEndingIn (4, { 0x01, 0x01, 0x02, 0x00 }), true },
        { "an int in its place", juceTreeEndingIn (4, { 0x01, 0x05, 0x01, 1, 0, 0, 0, 0x00 }), true },
        { "a string in its place", juceTreeEndingIn (4, { 0x01, 0x04, 0x05, 0xc3, 0xbc, 0x00, 0x00 }), true },
        { "an array of one int in its place", juceTreeEndingIn (4, { 0x01, 0x0a, 0x07, 0x01, 0x01, 0x01, 0x05, 0x01, 0, 0, 0, 0, 0x00 }), true },
        { "a negative child count", juceTreeEndingIn (1, { 0x81, 0x01 }), false },
        { "a child count in five bytes", juceTreeEndingIn (1, { 0x05, 0, 0, 0, 0, 0 }), false },
        { "a bool of two bytes", juceTreeEndingIn (4, { 0x01, 0x02, 0x02, 0x00, 0x00 }), false },
        { "an int of four bytes", juceTreeEndingIn (4, { 0x01, 0x04, 0x01, 0, 0, 0, 0x00 }), false },
        { "an unknown var kind", juceTreeEndingIn (4, { 0x01, 0x01, 0x0a, 0x00 }), false },
        { "a string without its zero byte", juceTreeEndingIn (4, { 0x01, 0x03, 0x05, 'a', 'b', 0x00 }), false },
        { "a string that is not UTF-8", juceTreeEndingIn (4, { 0x01, 0x04, 0x05, 0xc3, 0x28, 0x00, 0x00 }), false },
        { "an overlong UTF-8 string", juceTreeEndingIn (4, { 0x01, 0x04, 0x05, 0xc1, 0x81, 0x00, 0x00 }), false },
        { "an array whose element overruns its size", juceTreeEndingIn (4, { 0x01, 0x04, 0x07, 0x01, 0x01, 0x01, 0x05, 0x01, 0, 0, 0, 0, 0x00 }), false },
        { "an empty type", bytes ({ 0, 0, 0 }), false },
        { "a type with a space", bytes ({ 'a', ' ', 'b', 0, 0, 0 }), false },
        { "a type without its zero byte", bytes ({ 'a', 'b' }), false },
        { "an empty property name", bytes ({ 'a', 0, 0x01, 0x01, 0, 0, 0 }), false },
    };
    // Each tree is judged by its bytes and size alone, with no ValueTree built first.
    for (const auto& c : cases)
        EXPECT_EQ (compat::isSaneValueTreeData (c.tree.getData(), c.tree.getSize()), c.sane) << c.what;
}

// Reads JUCE's tree and the deepest allowed tree back with ValueTree::readFromData, which shows
// both keep their type and their Bypass flag.
TEST (PrivateDataTree, CaseTreesReadByJuceAsTheyClaim)
{
    // The table above trusts the hand-written trees to say what they claim; JUCE reads the sane ones so.
    for (const auto& tree : { trailerbytes::juceTree (true), trailerbytes::nestedTree (compat::deepestPrivateDataNesting, true) })
    {
        const auto read = juce::ValueTree::readFromData (tree.getData(), tree.getSize());
        EXPECT_TRUE (read.hasType ("JUCEPrivateData"));
        EXPECT_TRUE ((bool) read.getProperty ("Bypass"));
    }
    int depth = 0;
    const auto nested = trailerbytes::nestedTree (5, false);
    // The walk counts the root too, and stops at the invalid tree getChild gives past the last
    // level, so five levels give depth 5.
    for (auto tree = juce::ValueTree::readFromData (nested.getData(), nested.getSize()); tree.isValid(); tree = tree.getChild (0))
        ++depth;
    EXPECT_EQ (depth, 5);
    // paddedTree gives exactly the size asked for, which the largest-size cases below rely on.
    EXPECT_EQ (trailerbytes::paddedTree (4097, false).getSize(), 4097u);
}

namespace
{
// `own` is the plugin's block and `back` what follows it; when refused, both reported sizes must
// be 0.
struct StateCase
{
    const char* what;
    juce::MemoryBlock own;
    juce::MemoryBlock back;
    bool refused;
    size_t treeSize; // expected when not refused
};
}

TEST (PrivateDataTrailer, SplitsStatesWhoseTrailerFits)
{
    using namespace trailerbytes;
    const auto own = bytes ({ 'o', 'w', 'n', ' ', 'b', 'l', 'o', 'c', 'k', 0 });
    const auto tree = juceTree (true);
    // One tree at the size bound and one a byte over it, to show the bound is inclusive.
    const auto largest = paddedTree (compat::largestPrivateDataTree, true);
    const auto overBound = paddedTree (compat::largestPrivateDataTree + 1, true);
    auto nonZeroInFront = trailer (tree);
    // The first byte of the trailer is part of the int64 0 that must stand in front of the tree,
    // so making it 1 must be refused.
    static_cast<char*> (nonZeroInFront.getData())[0] = 1;

    const StateCase cases[] = {
        { "as JUCE writes it", own, trailer (tree), false, tree.getSize() },
        { "no own block", {}, trailer (tree), false, tree.getSize() },
        { "no trailer", own, {}, false, 0 },
        { "nothing at all", {}, {}, false, 0 },
        { "the text alone", {}, bytes ({ 'J', 'U', 'C', 'E', 'P', 'r', 'i', 'v', 'a', 't', 'e', 'D', 'a', 't', 'a' }), false, 0 },
        { "a stored size of 0", own, trailer ({}), false, 0 },
        { "a tree of the largest size", own, trailer (largest), false, largest.getSize() },
        { "a tree just over the largest size", own, trailer (overBound), true, 0 },
        { "a size of 2^40 + 1000", own, trailer (tree, (1ull << 40) + 1000), true, 0 },
        { "a size of 2^64 - 1", own, trailer (tree, ~0ull), true, 0 },
        { "a size one byte larger than fits", own, trailer (tree, own.getSize() + tree.getSize() + 1), true, 0 },
        { "a size that takes in the whole own block", own, trailer (tree, own.getSize() + tree.getSize()), true, 0 },
        { "a size one byte short", own, trailer (tree, tree.getSize() - 1), true, 0 },
        { "no int64 0 in front", own, nonZeroInFront, true, 0 },
        { "a stored size of 0 without room for the int64 0", {}, bytes ({ 0, 0, 0, 0, 0, 0, 0, 0,
              'J', 'U', 'C', 'E', 'P', 'r', 'i', 'v', 'a', 't', 'e', 'D', 'a', 't', 'a' }), true, 0 },
        { "a tree nested too deep", own, trailer (nestedTree (compat::deepestPrivateDataNesting + 1, true)), true, 0 },
        { "a child count of 0x7fffffff", own, trailer (claimedChildren (0x7fffffff, true)), true, 0 },
    };
    for (const auto& c : cases)
    {
        // Each state is the own block followed by the back part, as the wrapper would store it.
        const auto state = joined (c.own, c.back);
        const auto parts = compat::splitComponentState (state.getData(), state.getSize());
        EXPECT_EQ (parts.refused, c.refused) << c.what;
        if (c.refused)
        {
            EXPECT_EQ (parts.ownSize, 0u) << c.what;
            EXPECT_EQ (parts.treeSize, 0u) << c.what;
            continue;
        }
        // 31 bytes is the shortest back part counted as a trailer here; shorter ones, such as the
        // 15 bytes of bare text, leave the whole state as the own block.
        const bool hasTrailer = c.back.getSize() >= 31;
        EXPECT_EQ (parts.ownSize, hasTrailer ? c.own.getSize() : state.getSize()) << c.what;
        EXPECT_EQ (parts.treeSize, c.treeSize) << c.what;
        if (c.treeSize > 0)
        {
            // The tree starts 8 bytes into the trailer, past the int64 0, and its bytes must equal
            // the back part from that offset.
            EXPECT_EQ (parts.treeOffset, c.own.getSize() + 8) << c.what;
            EXPECT_EQ (juce::MemoryBlock (static_cast<const char*> (state.getData()) + parts.treeOffset, parts.treeSize),
                       c.back.getSize() > 0 ? juce::MemoryBlock (static_cast<const char*> (c.back.getData()) + 8, c.treeSize)
                                            : juce::MemoryBlock())
                << c.what;
        }
    }
}
