#pragma once

// JUCE 7.0.5's XML and JSON parsers recurse once per nesting level and, on damaged text, read it in
// ways no simple scan foresees, so outside text deep enough runs the calling thread's stack out.
// Outside text therefore goes to them only after one of these strict, non-recursive readers (expat
// and nlohmann-json) has accepted it whole.
#include <climits>
#include <cstddef>
#include <functional>

namespace compat
{
// 3 when the bytes start with a UTF-8 byte-order mark, else 0.
size_t utf8ByteOrderMarkLength (const char* data, size_t size);

// Far deeper than anything this plug-in reads, far shallower than any thread's stack can bear.
constexpr int deepestNesting = 256;

// What an XML reading accepts beyond well-formedness. Every bound refuses the document whole.
struct XmlBounds
{
    size_t largestText = INT_MAX;
    int deepest = deepestNesting;
    int mostElements = INT_MAX;
    int mostAttributes = INT_MAX; // in the whole document
    int mostAttributesOnAnElement = INT_MAX;
    // Sees each element as it starts: its depth (1 for the root), its name and its attributes as
    // name, value, name, value, ..., nullptr, all in UTF-8 with references resolved. False refuses.
    std::function<bool (int depth, const char* name, const char* const* attributes)> acceptElement;
};

// True when the bytes are one well-formed XML 1.0 document in UTF-8 within the bounds, without a
// document type declaration or processing instructions inside its root, whose element and attribute
// names are made of ASCII letters, digits and "_-:." (as JUCE reads names) and whose character
// references have no more digits than a code point needs (JUCE reads longer ones as other text).
// No byte-order mark (callers skip one where JUCE's own reader does) and no zero byte.
bool isStrictXml (const char* data, size_t size, const XmlBounds& bounds = {});

struct JsonBounds
{
    size_t largestText = INT_MAX;
    int deepest = deepestNesting;
};

// True when the bytes are one JSON text (RFC 8259) within the bounds whose value is an object,
// holding nothing that JUCE's parser reads as something else or a juce::var cannot hold: no empty
// member names, no U+0000, no escaped surrogate pairs (JUCE decodes each half alone), no number
// with more than 17 digits before its exponent or an exponent beyond 300 either way (JUCE's
// reader wraps, cuts or flushes those). No byte-order mark and no zero byte.
bool isStrictJsonObject (const char* data, size_t size, const JsonBounds& bounds = {});
}
