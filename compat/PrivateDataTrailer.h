#pragma once

// JUCE's VST3 wrapper ends the component state it saves with a trailer of its own: an int64 0, a
// binary ValueTree "JUCEPrivateData" (the host's Bypass), the int64 size of that tree and the text
// "JUCEPrivateData". JUCE 7.0.5 reads it back trusting the stored size, and with the recursive
// ValueTree::readFromData. Our patched copy of the wrapper (cmake/patches/) asks
// splitComponentState first and reads nothing of a state it refuses.
#include <cstddef>

namespace compat
{
// JUCE writes about 30 bytes of tree; anything near this is not JUCE's.
constexpr size_t largestPrivateDataTree = 4096;
// JUCE writes one level; trees and arrays inside each count as one more.
constexpr int deepestPrivateDataNesting = 8;

struct ComponentStateParts
{
    bool refused = false;  // the trailer is damaged: nothing of the state is to be used
    size_t ownSize = 0;    // the plug-in's own block, from the start of the state
    size_t treeOffset = 0; // where the trailer's tree starts
    size_t treeSize = 0;   // 0 when there is no tree to read
};

// Without the text at its end the whole state is the plug-in's own block, as JUCE reads it. With the
// text, the stored size must fit the state and be at most largestPrivateDataTree, the int64 before
// the tree must be 0 and the tree must pass isSaneValueTreeData; otherwise the state is refused.
ComponentStateParts splitComponentState (const void* data, size_t size);

// True when the bytes are exactly one ValueTree as ValueTree::writeToStream writes it: types and
// property names as identifiers, counts and var sizes that fit the bytes left, known var kinds of
// their own sizes, strings in UTF-8 ending in their zero byte, containers nested at most `deepest`.
// Non-recursive; it allocates nothing beyond one small stack.
bool isSaneValueTreeData (const void* data, size_t size, int deepest = deepestPrivateDataNesting);
}
