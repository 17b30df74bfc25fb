#pragma once

// JUCE 7.0.5's JSON and XML parsers recurse once per nesting level, so outside text nested deeply
// enough runs the calling thread's stack out; its XML parser also loops on text that is not UTF-8 and
// expands declared entities without limit. These look at outside text before either parser sees it.
#include <juce_core/juce_core.h>

#include <cstring>

namespace compat
{
// Far deeper than anything this plug-in reads, far shallower than any thread's stack can bear.
constexpr int deepestNesting = 256;

// True when arrays and objects nest deeper than `limit`; brackets inside strings are text.
inline bool jsonNestsDeeperThan (const juce::String& text, int limit = deepestNesting)
{
    int depth = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '"' || c == '\'') // JUCE's parser takes either quote
        {
            for (++p; ! p.isEmpty() && *p != c; ++p)
                if (*p == '\\' && p[1] != 0)
                    ++p;
            if (p.isEmpty())
                return false;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return true;
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }
    }
    return false;
}

// True when elements nest deeper than `limit`. Self-closing elements, end tags, quoted attribute
// values, comments, CDATA sections, processing instructions and declarations are read as such.
inline bool xmlNestsDeeperThan (const juce::String& text, int limit = deepestNesting)
{
    auto p = text.getCharPointer();
    const auto startsWith = [&p] (const char* opening)
    { return p.compareUpTo (juce::CharPointer_ASCII (opening), (int) std::strlen (opening)) == 0; };
    const auto skipPast = [&p, &startsWith] (const char* end)
    {
        while (! p.isEmpty() && ! startsWith (end))
            ++p;
        for (auto length = std::strlen (end); length > 0 && ! p.isEmpty(); --length)
            ++p;
    };

    int depth = 0;
    while (! p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        if (startsWith ("<!--"))
            skipPast ("-->");
        else if (startsWith ("<![CDATA["))
            skipPast ("]]>");
        else if (startsWith ("<?"))
            skipPast ("?>");
        else if (startsWith ("<!"))
            skipPast (">");
        else if (startsWith ("</"))
        {
            --depth;
            skipPast (">");
        }
        else
        {
            if (++depth > limit)
                return true;

            // The start tag up to its '>', past quoted values; "/>" closes it again.
            juce::juce_wchar previous = 0;
            for (++p; ! p.isEmpty() && *p != '>'; ++p)
            {
                if (*p == '"' || *p == '\'')
                {
                    const auto quote = *p;
                    for (++p; ! p.isEmpty() && *p != quote; ++p) {}
                    if (p.isEmpty())
                        break;
                }
                previous = *p;
            }
            if (p.isEmpty())
                break;
            if (previous == '/')
                --depth;
            ++p;
        }
    }
    return false;
}

// The bytes as text for JUCE's XML parser, or empty text when it must not see them: not valid UTF-8,
// a document type declaration, or elements nested deeper than `limit`.
inline juce::String xmlTextSafeToParse (const char* data, int size, int limit = deepestNesting)
{
    if (! juce::CharPointer_UTF8::isValidString (data, size))
        return {};
    auto text = juce::String::fromUTF8 (data, size);
    if (text.containsIgnoreCase ("<!DOCTYPE") || xmlNestsDeeperThan (text, limit))
        return {};
    return text;
}
}
