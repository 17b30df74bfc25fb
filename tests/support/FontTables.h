/*
 * Parses a TrueType file's table directory once, in the constructor, into a map from four-letter
 * tag to offset and length. Each accessor then finds its table through offsetOf and reads
 * big-endian fields through u16, s16 and u32. The object keeps only a pointer to the caller's
 * bytes, so those bytes must outlive it. A read that would run past the end gives zero instead of
 * failing. A missing table asserts in debug builds and otherwise reads from offset zero.
 */
#pragma once

// Reads the few TrueType tables the font tests check, straight from a font file's bytes, so the tests
// do not take JUCE's word for what a file holds.
#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>

namespace fonttables
{
class FontFile
{
public:
    FontFile (const void* data, size_t size) : bytes (static_cast<const uint8_t*> (data)), length (size)
    {
        // The table count sits at offset 4 of the header. Records start at 12 and are 16 bytes
        // each: tag, checksum, offset at +8, length at +12. For example, the third record starts
        // at 12 + 32 = 44, so its offset is read at 52.
        const int tableCount = u16 (4);
        for (int i = 0; i < tableCount; ++i)
        {
            const size_t record = 12 + 16 * (size_t) i;
            // The tag is the record's four raw bytes. If the file repeats a tag, the later record
            // replaces the earlier one in the map.
            const juce::String tag (juce::CharPointer_ASCII (reinterpret_cast<const char*> (bytes + record)), 4);
            tables[tag] = { u32 (record + 8), u32 (record + 12) };
        }
    }

    bool hasTable (const juce::String& tag) const { return tables.count (tag) > 0; }

    int weightClass() const { return u16 (offsetOf ("OS/2") + 4); }
    int capHeight() const { return s16 (offsetOf ("OS/2") + 88); }
    // The revision is a signed 16.16 fixed-point value, so 0x00018000 gives 98304 / 65536 = 1.5.
    double fontRevision() const { return (double) (int32_t) u32 (offsetOf ("head") + 4) / 65536.0; }
    int unitsPerEm() const { return u16 (offsetOf ("head") + 18); }
    int ascender() const { return s16 (offsetOf ("hhea") + 4); }
    int descender() const { return s16 (offsetOf ("hhea") + 6); }

    // A Windows-platform English name record, e.g. 1 family, 2 subfamily, 5 version, 16/17 typographic;
    // empty when the file has none.
    juce::String name (int nameId) const
    {
        const size_t table = offsetOf ("name");
        // The name table header holds the record count at +2 and the start of the string storage
        // at +4. Records of 12 bytes follow from +6: platform, encoding, language, name id, byte
        // length, string offset.
        const int count = u16 (table + 2);
        const size_t strings = table + u16 (table + 4);
        for (int i = 0; i < count; ++i)
        {
            const size_t r = table + 6 + 12 * (size_t) i;
            // Only the platform (3) and the language (0x409) are matched, not the encoding, and
            // the first matching record wins.
            if (u16 (r) == 3 && u16 (r + 4) == 0x409 && u16 (r + 6) == nameId)
            {
                juce::String text;
                const size_t start = strings + u16 (r + 10);
                // The strings are big-endian UTF-16, and each code unit is appended as one
                // character. A byte length of 8 gives k = 0, 2, 4, 6, so four characters; an odd
                // trailing byte is dropped.
                for (size_t k = 0; k + 1 < (size_t) u16 (r + 8); k += 2)
                    text += (juce::juce_wchar) u16 (start + k);
                return text;
            }
        }
        return {};
    }

    // The family and style a user sees: the typographic names where the file has them.
    juce::String family() const { return name (16).isNotEmpty() ? name (16) : name (1); }
    juce::String style() const { return name (17).isNotEmpty() ? name (17) : name (2); }

    struct Metrics { int advance; int leftSideBearing; };

    // Horizontal metrics of a character, in font units, through the format 4 character map.
    Metrics metricsOf (juce::juce_wchar c) const
    {
        const int glyph = glyphOf (c);
        const size_t hmtx = offsetOf ("hmtx");
        // The number of long horizontal metrics is read from hhea at +34.
        const int longMetrics = u16 (offsetOf ("hhea") + 34);
        if (glyph < longMetrics)
            return { u16 (hmtx + 4 * (size_t) glyph), s16 (hmtx + 4 * (size_t) glyph + 2) };
        // Glyphs past the long metrics reuse the last advance. Their left side bearings follow in
        // a plain array of 2-byte values. With 3 long metrics, glyph 5 takes its advance from
        // hmtx+8 and its bearing from hmtx+12+4.
        return { u16 (hmtx + 4 * (size_t) (longMetrics - 1)),
                 s16 (hmtx + 4 * (size_t) longMetrics + 2 * (size_t) (glyph - longMetrics)) };
    }

    // The sum of per-character advances, with no kerning and no pairing of surrogates.
    int advanceOf (const juce::String& text) const
    {
        int sum = 0;
        for (auto c : text)
            sum += metricsOf (c).advance;
        return sum;
    }

private:
    int glyphOf (juce::juce_wchar c) const
    {
        const size_t cmap = offsetOf ("cmap");
        const int count = u16 (cmap + 2);
        for (int i = 0; i < count; ++i)
        {
            const size_t record = cmap + 4 + 8 * (size_t) i;
            const size_t sub = cmap + u32 (record + 4);
            // Only a platform 3, encoding 1 subtable in format 4 is searched. The subtable's
            // offset is counted from the start of cmap.
            if (u16 (record) == 3 && u16 (record + 2) == 1 && u16 (sub) == 4)
            {
                // The header stores the segment count doubled, at +6.
                const int segments = u16 (sub + 6) / 2;
                // Start codes begin after the end codes plus a 2-byte pad. Deltas and range
                // offsets then follow, one 2-byte entry per segment.
                const size_t ends = sub + 14, starts = ends + 2 * (size_t) segments + 2;
                const size_t deltas = starts + 2 * (size_t) segments, rangeOffsets = deltas + 2 * (size_t) segments;
                for (int s = 0; s < segments; ++s)
                {
                    const int end = u16 (ends + 2 * (size_t) s), start = u16 (starts + 2 * (size_t) s);
                    if ((int) c < start || (int) c > end)
                        continue;
                    const int delta = s16 (deltas + 2 * (size_t) s);
                    const size_t rangeAt = rangeOffsets + 2 * (size_t) s;
                    const int rangeOffset = u16 (rangeAt);
                    if (rangeOffset == 0)
                        return ((int) c + delta) & 0xffff;
                    // A nonzero range offset counts in bytes from its own entry's position into
                    // the glyph array. The character's distance from the segment start picks the
                    // slot.
                    const int glyph = u16 (rangeAt + (size_t) rangeOffset + 2 * (size_t) ((int) c - start));
                    return glyph == 0 ? 0 : (glyph + delta) & 0xffff;
                }
            }
        }
        // Glyph 0 is returned when no format 4 subtable has a segment covering the character.
        return 0;
    }

    size_t offsetOf (const juce::String& tag) const
    {
        const auto found = tables.find (tag);
        jassert (found != tables.end());
        return found == tables.end() ? 0 : found->second.first;
    }

    // The bounds check needs both bytes inside length, so a read at length - 1 gives 0.
    int u16 (size_t at) const { return at + 2 <= length ? (bytes[at] << 8) | bytes[at + 1] : 0; }
    // Reinterprets the 16 bits as signed, so 0xFFFF gives -1.
    int s16 (size_t at) const { return (int16_t) (uint16_t) u16 (at); }
    // Each half is bounds-checked on its own, so a partly out-of-range read keeps its in-range
    // upper half.
    uint32_t u32 (size_t at) const { return ((uint32_t) u16 (at) << 16) | (uint32_t) u16 (at + 2); }

    const uint8_t* bytes;
    size_t length;
    std::map<juce::String, std::pair<uint32_t, uint32_t>> tables;
};
}
