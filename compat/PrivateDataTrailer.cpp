/*
 * Checks the trailer that JUCE's VST3 wrapper appends to a saved component state, and splits the
 * state into the plug-in's own block and the trailer's tree. splitComponentState finds the
 * trailing text, reads the stored tree size and the zero int64 in front of the tree, then hands
 * the tree bytes to isSaneValueTreeData. That function walks the binary ValueTree without
 * recursion. Walk keeps a vector of Frames, and each step consumes one property, child count,
 * child tree or array element through a bounds-checked Reader. The data is accepted only when
 * every frame has closed and no bytes remain.
 */
#include "compat/PrivateDataTrailer.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace compat
{
namespace
{
    constexpr char magic[] = "JUCEPrivateData";
    // Only the characters are compared, without the terminating zero that sizeof counts.
    constexpr size_t magicSize = sizeof (magic) - 1;

    // The kinds juce::var writes, by their marker byte.
    enum Marker : unsigned char
    {
        markerInt = 1,
        markerTrue = 2,
        markerFalse = 3,
        markerDouble = 4,
        markerString = 5,
        markerInt64 = 6,
        markerArray = 7,
        markerBinary = 8,
        markerUndefined = 9
    };

    // Smallest encodings: a property is a one-letter name, its zero byte and a void var; a child tree
    // a one-letter type, its zero byte and two zero counts.
    constexpr size_t smallestProperty = 3;
    constexpr size_t smallestChild = 4;

    // Builds the value with p[0] least significant, working from p[7] down so each shift moves the
    // more significant bytes up; for example, 0x1e followed by seven zero bytes gives 30.
    uint64_t littleEndian64 (const unsigned char* p)
    {
        uint64_t value = 0;
        for (int i = 7; i >= 0; --i)
            value = (value << 8) | p[i];
        return value;
    }

    // What juce::Identifier::isValidIdentifier allows.
    bool isIdentifierCharacter (unsigned char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || std::strchr ("_-:#@$%", c) != nullptr;
    }

    // Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
    bool isUtf8 (const unsigned char* p, size_t n)
    {
        for (size_t i = 0; i < n;)
        {
            const auto c = p[i];
            if (c < 0x80)
            {
                ++i;
                continue;
            }
            size_t extra;
            uint32_t point, smallest;
            if ((c & 0xe0) == 0xc0)      { extra = 1; point = c & 0x1fu; smallest = 0x80; }
            else if ((c & 0xf0) == 0xe0) { extra = 2; point = c & 0x0fu; smallest = 0x800; }
            else if ((c & 0xf8) == 0xf0) { extra = 3; point = c & 0x07u; smallest = 0x10000; }
            else return false;

            // The lead byte and its extra continuation bytes must all lie within n, and n - i
            // cannot wrap because i < n; for example, a three-byte lead with only two bytes left
            // gives 2 <= 2 and is refused.
            if (n - i <= extra)
                return false;
            for (size_t k = 1; k <= extra; ++k)
            {
                if ((p[i + k] & 0xc0) != 0x80)
                    return false;
                point = (point << 6) | (p[i + k] & 0x3fu);
            }
            // For example, E0 80 80 decodes to 0, which is below 0x800 for a three-byte form, so
            // it is refused as overlong.
            if (point < smallest || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
                return false;
            i += extra + 1;
        }
        return true;
    }

    // Every read is checked against the bytes left, so a failing read returns false instead of
    // reading past the end; pos may already have moved by then, which does no harm because any
    // false ends the whole walk.
    class Reader
    {
    public:
        Reader (const unsigned char* bytes, size_t count) : data (bytes), size (count) {}

        size_t position() const { return pos; }
        size_t left() const { return size - pos; }

        bool skip (size_t n)
        {
            if (n > left())
                return false;
            pos += n;
            return true;
        }

        bool byte (unsigned char& value)
        {
            if (pos >= size)
                return false;
            value = data[pos++];
            return true;
        }

        // A count or size as OutputStream::writeCompressedInt writes it; negative ones are refused.
        bool count (size_t& value)
        {
            unsigned char head;
            if (! byte (head))
                return false;
            // The head's low seven bits say how many little-endian bytes follow, at most four, and
            // a set high bit is refused; for example, 02 2c 01 reads 0x012c = 300, and a head of 0
            // is a count of zero.
            const size_t length = head & 0x7fu;
            if ((head & 0x80) != 0 || length > 4 || length > left())
                return false;
            uint32_t v = 0;
            for (size_t i = length; i-- > 0;)
                v = (v << 8) | data[pos + i];
            pos += length;
            // Four bytes can hold up to 0xffffffff; anything past the largest positive int is
            // refused.
            if (v > 0x7fffffff)
                return false;
            value = v;
            return true;
        }

        // A type or property name: identifier characters and a zero byte.
        bool identifier()
        {
            const auto start = pos;
            while (pos < size && data[pos] != 0)
                if (! isIdentifierCharacter (data[pos++]))
                    return false;
            // Refuses an empty name, and a name that runs to the end of the bytes with no zero
            // after it.
            if (pos == size || pos == start)
                return false;
            ++pos;
            return true;
        }

        // A string var's bytes: UTF-8 with one zero byte, at their end.
        bool string (size_t n)
        {
            // Exactly one zero is allowed, in the last of the n bytes, with valid UTF-8 before it;
            // n == 0 is refused because it leaves no room for that zero.
            if (n == 0 || n > left() || data[pos + n - 1] != 0 || std::memchr (data + pos, 0, n - 1) != nullptr
                || ! isUtf8 (data + pos, n - 1))
                return false;
            pos += n;
            return true;
        }

    private:
        const unsigned char* data;
        size_t size;
        size_t pos = 0;
    };

    // One open tree or array var, in place of a level of JUCE's recursion.
    struct Frame
    {
        bool isArray = false;
        size_t propertiesLeft = 0; // a tree's, before its children
        // A tree reads its child count only after its last property; this flag records whether
        // that count is already in itemsLeft.
        bool childrenCounted = false;
        size_t itemsLeft = 0; // a tree's children or an array's elements
        size_t end = 0;       // where an array's bytes end
    };

    // Drives the Reader over one whole tree: the top frame decides what must come next, and
    // deepest caps how many frames may be open at once.
    class Walk
    {
    public:
        Walk (const unsigned char* data, size_t size, int deepestNesting) : reader (data, size), deepest (deepestNesting)
        {
            // The reserve means push never reallocates within the limit; a deepest of zero or less
            // makes push refuse every frame, including the root.
            if (deepest > 0)
                stack.reserve ((size_t) deepest);
        }

        bool run()
        {
            if (! openTree())
                return false;
            while (! stack.empty())
                if (! step())
                    return false;
            // Bytes left over after the root tree closes refuse the data, so the bytes must hold
            // exactly one tree.
            return reader.left() == 0;
        }

    private:
        Reader reader;
        int deepest;
        std::vector<Frame> stack;

        bool push (const Frame& frame)
        {
            if ((int) stack.size() >= deepest)
                return false;
            stack.push_back (frame);
            return true;
        }

        bool openTree()
        {
            Frame tree;
            // Each property takes at least smallestProperty bytes, so a larger count is refused
            // before any loop runs; for example, 10 bytes left allow at most 3 properties.
            return reader.identifier() && reader.count (tree.propertiesLeft)
                   && tree.propertiesLeft <= reader.left() / smallestProperty && push (tree);
        }

        // Checks one var: its size count, then its marker byte and a body whose length must match
        // the kind. Scalars are consumed here, while an array only pushes a frame whose elements
        // later steps read.
        bool var()
        {
            size_t bytes;
            if (! reader.count (bytes))
                return false;
            if (bytes == 0)
                return true; // void
            if (bytes > reader.left())
                return false;

            const auto end = reader.position() + bytes;
            unsigned char marker = 0;
            if (! reader.byte (marker))
                return false;
            const auto body = bytes - 1;
            switch (marker)
            {
                case markerTrue:
                case markerFalse:
                case markerUndefined: return body == 0;
                case markerInt: return body == 4 && reader.skip (body);
                case markerInt64:
                case markerDouble: return body == 8 && reader.skip (body);
                // A binary blob may have any length; it only has to fit.
                case markerBinary: return reader.skip (body);
                case markerString: return reader.string (body);
                case markerArray:
                {
                    Frame array;
                    array.isArray = true;
                    array.end = end;
                    // Each element needs at least its own size byte, so the count must fit between
                    // the current position and end; end also lets step confirm that the elements
                    // used exactly the array's bytes.
                    return reader.count (array.itemsLeft) && reader.position() <= end
                           && array.itemsLeft <= end - reader.position() && push (array);
                }
                default: return false;
            }
        }

        // Advances the top frame by one item, popping it once nothing is left; any false stops run
        // at once.
        bool step()
        {
            auto& top = stack.back();
            if (top.isArray)
            {
                if (top.itemsLeft > 0)
                {
                    --top.itemsLeft;
                    return var();
                }
                // An array closes only when its elements consumed exactly its declared size, so
                // either too few or too many bytes refuse the data.
                const bool filled = reader.position() == top.end;
                stack.pop_back();
                return filled;
            }
            if (top.propertiesLeft > 0)
            {
                --top.propertiesLeft;
                return reader.identifier() && var();
            }
            if (! top.childrenCounted)
            {
                top.childrenCounted = true;
                // The child count is bounded the same way as properties, with each child tree
                // taking at least smallestChild bytes.
                return reader.count (top.itemsLeft) && top.itemsLeft <= reader.left() / smallestChild;
            }
            if (top.itemsLeft > 0)
            {
                --top.itemsLeft;
                // The child opens a new frame on top, and this frame resumes once that child pops.
                return openTree();
            }
            stack.pop_back();
            return true;
        }
    };
}

// A null pointer is refused outright; a size of 0 fails in openTree because no identifier can be
// read.
bool isSaneValueTreeData (const void* data, size_t size, int deepest)
{
    if (data == nullptr)
        return false;
    return Walk (static_cast<const unsigned char*> (data), size, deepest).run();
}

ComponentStateParts splitComponentState (const void* data, size_t size)
{
    ComponentStateParts parts;
    parts.ownSize = size;
    const auto* bytes = static_cast<const unsigned char*> (data);
    // Without the trailing text, or with too few bytes to hold it and the size field before it,
    // the whole state is the plug-in's own block and nothing is refused.
    if (bytes == nullptr || size < magicSize + 8 || std::memcmp (bytes + size - magicSize, magic, magicSize) != 0)
        return parts;

    ComponentStateParts refused;
    refused.refused = true;

    // the int64 0 in front of the tree, the tree's size after it, the text
    const size_t framing = 8 + 8 + magicSize;
    const auto treeSize = littleEndian64 (bytes + size - magicSize - 8);
    // The largest-tree bound is checked before the cast, and size < framing is checked before size
    // - framing so the subtraction cannot wrap; for example, a 100-byte state has a framing of 31
    // and allows a tree of at most 69 bytes.
    if (treeSize > largestPrivateDataTree || size < framing || treeSize > size - framing)
        return refused;

    // The tree ends where the size field starts, and the check on size leaves room for the 8-byte
    // zero in front of it.
    const auto treeOffset = size - magicSize - 8 - (size_t) treeSize;
    if (littleEndian64 (bytes + treeOffset - 8) != 0)
        return refused;
    // A tree size of 0 is accepted without a walk, leaving treeSize 0 for the caller.
    if (treeSize > 0 && ! isSaneValueTreeData (bytes + treeOffset, (size_t) treeSize))
        return refused;

    // The own block ends where the int64 zero begins.
    parts.ownSize = treeOffset - 8;
    parts.treeOffset = treeOffset;
    parts.treeSize = (size_t) treeSize;
    return parts;
}
}
