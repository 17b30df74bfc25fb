#pragma once

// JUCE 7.0.5's XML and JSON parsers recurse once per nesting level and, on damaged text, read it in
// ways no simple scan foresees, so outside text deep enough runs the calling thread's stack out.
// Outside text therefore goes to them only after one of these strict, non-recursive readers (expat
// and nlohmann-json) has accepted it whole.
#include <cstddef>

namespace compat
{
// 3 when the bytes start with a UTF-8 byte-order mark, else 0.
size_t utf8ByteOrderMarkLength (const char* data, size_t size);

// Far deeper than anything this plug-in reads, far shallower than any thread's stack can bear.
constexpr int deepestNesting = 256;

// True when the bytes are one well-formed XML 1.0 document in UTF-8 without a document type
// declaration or processing instructions inside its root, whose elements nest at most `deepest`
// levels and whose element and attribute names are made of ASCII letters, digits and "_-:." (as JUCE
// reads names). No byte-order mark (callers skip one where JUCE's own reader does) and no zero byte.
bool isStrictXml (const char* data, size_t size, int deepest = deepestNesting);

// True when the bytes are one JSON text (RFC 8259) whose value is an object, nested at most
// `deepest` levels, without empty member names or U+0000 in strings (a juce::var holds neither).
// No byte-order mark and no zero byte. Numbers too large for a double are refused.
bool isStrictJsonObject (const char* data, size_t size, int deepest = deepestNesting);
}
