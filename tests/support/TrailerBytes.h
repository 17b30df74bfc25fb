#pragma once

// The private trailer JUCE's VST3 wrapper puts at the end of the component state, byte by byte: as
// JUCE writes it, and damaged. Header-only, for the unit tests and the host tests alike.
#include <juce_data_structures/juce_data_structures.h>

namespace trailerbytes
{
inline juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

// What JUCE writes: "JUCEPrivateData" with its one property, Bypass.
inline juce::MemoryBlock juceTree (bool bypass)
{
    juce::ValueTree tree ("JUCEPrivateData");
    tree.setProperty ("Bypass", bypass, nullptr);
    return bytesOf (tree);
}

// The root and its Bypass, written by hand up to (not including) its child count.
inline void writeRoot (juce::MemoryOutputStream& out, bool bypass)
{
    out.writeString ("JUCEPrivateData");
    out.writeCompressedInt (1);
    out.writeString ("Bypass");
    juce::var (bypass).writeToStream (out);
}

// The root with a chain of single children below it, `levels` trees in all.
inline juce::MemoryBlock nestedTree (int levels, bool bypass)
{
    juce::MemoryOutputStream out;
    writeRoot (out, bypass);
    for (int level = 1; level < levels; ++level)
    {
        out.writeCompressedInt (1);
        out.writeString ("A");
        out.writeCompressedInt (0);
    }
    out.writeCompressedInt (0);
    return out.getMemoryBlock();
}

// The root claiming `children` children and holding one.
inline juce::MemoryBlock claimedChildren (int children, bool bypass)
{
    juce::MemoryOutputStream out;
    writeRoot (out, bypass);
    out.writeCompressedInt (children);
    out.writeString ("A");
    out.writeCompressedInt (0);
    out.writeCompressedInt (0);
    return out.getMemoryBlock();
}

// The root with a second property, a binary var whose size (its kind byte included) says `bytes`,
// followed by four bytes.
inline juce::MemoryBlock claimedBinary (int bytes, bool bypass)
{
    juce::MemoryOutputStream out;
    out.writeString ("JUCEPrivateData");
    out.writeCompressedInt (2);
    out.writeString ("Bypass");
    juce::var (bypass).writeToStream (out);
    out.writeString ("Blob");
    out.writeCompressedInt (bytes);
    out.writeByte (8); // binary
    out.writeInt (0);
    out.writeCompressedInt (0);
    return out.getMemoryBlock();
}

// JUCE's tree with a string property making it exactly `size` bytes long (at least 40).
inline juce::MemoryBlock paddedTree (size_t size, bool bypass)
{
    for (size_t length = 0;; ++length)
    {
        juce::ValueTree tree ("JUCEPrivateData");
        tree.setProperty ("Bypass", bypass, nullptr);
        tree.setProperty ("Pad", juce::String::repeatedString ("x", (int) length), nullptr);
        auto bytes = bytesOf (tree);
        if (bytes.getSize() >= size)
            return bytes;
    }
}

// The int64 0, the tree, the size stored for it and the text.
inline juce::MemoryBlock trailer (const juce::MemoryBlock& tree, juce::uint64 storedSize)
{
    juce::MemoryOutputStream out;
    out.writeInt64 (0);
    out << tree;
    out.writeInt64 ((juce::int64) storedSize);
    out.write ("JUCEPrivateData", 15);
    return out.getMemoryBlock();
}

inline juce::MemoryBlock trailer (const juce::MemoryBlock& tree)
{
    return trailer (tree, tree.getSize());
}

inline juce::MemoryBlock joined (const juce::MemoryBlock& front, const juce::MemoryBlock& back)
{
    auto result = front;
    result.append (back.getData(), back.getSize());
    return result;
}

// The plug-in's own block at the front of a component state JUCE wrote, its trailer taken off.
inline juce::MemoryBlock ownBlock (const juce::MemoryBlock& component)
{
    const auto* bytes = static_cast<const char*> (component.getData());
    const auto treeSize = (size_t) juce::ByteOrder::littleEndianInt64 (bytes + component.getSize() - 15 - 8);
    return juce::MemoryBlock (bytes, component.getSize() - 31 - treeSize);
}
}
