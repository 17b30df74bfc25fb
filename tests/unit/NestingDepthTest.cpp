/*
 * Checks that compat::jsonNestsDeeperThan and compat::xmlNestsDeeperThan flag text nesting more
 * than 256 levels deep. Each test runs a table of labelled cases against an expected verdict. The
 * cases cover the 256/257 boundary, text that only looks like nesting, unclosed or truncated
 * input, and empty input.
 */
#include "compat/ParserGuards.h"

#include <gtest/gtest.h>

// The depth that JUCE's parsers would recurse to, measured without them: only real nesting counts,
// and what merely looks like brackets or tags (inside strings, attribute values, comments) does not.
TEST (NestingDepth, JsonCountsArraysAndObjectsOutsideStrings)
{
    // deep ("[", 3) gives "[[[", so a level count becomes a string without writing it out.
    const auto deep = [] (const char* open, int levels) { return juce::String::repeatedString (open, levels); };

    struct Case { const char* what; juce::String text; bool tooDeep; };
    // "deep but closed again" never goes past one level, while the escaped-backslash case ends its
    // string with \\, so the 300 brackets after it are real. In the unterminated-string case the
    // brackets after the open quote are still inside the string.
    const Case cases[] = {
        { "a feed", R"({"Sorvane": "1.0.2", "download": "https://obrenta.example/dl"})", false },
        { "brackets inside strings", R"({"Sorvane": "[[[{{{", "note": "]]]}}})" + deep ("[", 300) + "\"}", false },
        { "an escaped quote does not end the string", R"({"a": "\" [[[)" + deep ("[", 300) + "\"}", false },
        { "single quotes as JUCE reads them", "{'a': '" + deep ("[", 300) + "'}", false },
        { "256 levels of arrays", deep ("[", 256) + deep ("]", 256), false },
        { "257 levels of arrays", deep ("[", 257) + deep ("]", 257), true },
        { "257 levels of objects", deep ("{\"a\":", 257), true },
        { "deep but closed again at every level", deep ("[]", 100000), false },
        { "unclosed, 100000 deep", deep ("[{\"a\":", 50000), true },
        { "deep after an escaped backslash", R"({"a": "\\")" + deep ("[", 300), true },
        { "an unterminated string", "{\"a\": \"" + deep ("[", 300), false },
        { "empty", "", false },
    };

    // EXPECT rather than ASSERT, so every failing case is reported with its label.
    for (const auto& c : cases)
        EXPECT_EQ (compat::jsonNestsDeeperThan (c.text), c.tooDeep) << c.what;
}

TEST (NestingDepth, XmlCountsOpenElements)
{
    const auto repeated = [] (const char* text, int times) { return juce::String::repeatedString (text, times); };

    struct Case { const char* what; juce::String text; bool tooDeep; };
    // Unclosed elements still count: "257 levels" never closes a tag. Each tag whose value holds
    // "/>" is opened, not self-closed, so 300 such tags nest 300 deep. In the unterminated-tag
    // case, the <b> tags sit inside an attribute value.
    const Case cases[] = {
        { "a state", R"(<?xml version="1.0" encoding="UTF-8"?><Sorvane pivot="-21.5"><PARAM id="range" value="8.0"/></Sorvane>)", false },
        { "a thousand empty children", "<Sorvane>" + repeated ("<PARAM id=\"x\" value=\"1\"/>", 1000) + "</Sorvane>", false },
        { "a thousand closed children", "<Sorvane>" + repeated ("<PARAM></PARAM>", 1000) + "</Sorvane>", false },
        { "256 levels", repeated ("<a>", 256) + repeated ("</a>", 256), false },
        { "257 levels", repeated ("<a>", 257), true },
        { "200000 levels inside a root", "<PROPERTIES>" + repeated ("<VALUE>", 200000), true },
        { "a '/>' inside a value closes nothing", repeated ("<a v=\"/>\">", 300), true },
        { "a '>' inside a value ends no tag", repeated ("<a v='>'/>", 300), false },
        { "a tab before the '/>'", repeated ("<a\t/>", 300), false },
        { "tags inside a comment", "<r><!--" + repeated ("<a>", 300) + "--></r>", false },
        { "tags inside CDATA", "<r><![CDATA[" + repeated ("<a>", 300) + "]]></r>", false },
        { "processing instructions", repeated ("<?pi <a> ?>", 300), false },
        { "an unterminated tag", "<r><a v=\"" + repeated ("<b>", 300), false },
        { "empty", "", false },
    };

    // Same loop as the JSON test, so each failure names its case.
    for (const auto& c : cases)
        EXPECT_EQ (compat::xmlNestsDeeperThan (c.text), c.tooDeep) << c.what;
}
