#include "compat/StrictParsers.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <string>

// What the strict readers let through to JUCE's parsers: well-formed text nested no deeper than the
// bound, and nothing that merely looks like it.
namespace
{
std::string repeated (const std::string& text, int times)
{
    std::string result;
    result.reserve (text.size() * (size_t) times);
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

struct Case
{
    const char* what;
    std::string text;
    bool accepted;
};
}

TEST (StrictXml, AcceptsWellFormedDocumentsUpToTheBound)
{
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n";
    const Case cases[] = {
        { "a state", header + R"(<Sorvane pivot="-21.5" pivotLocked="0"><PARAM id="range" value="8.0"/></Sorvane>)", true },
        { "a settings file", header + "<PROPERTIES>\n  <VALUE name=\"list\" val=\"{&quot;Sorvane&quot;: &quot;1.0&quot;}&#10;\"/>\n</PROPERTIES>\n", true },
        { "a thousand children", "<Sorvane>" + repeated ("<PARAM id=\"x\" value=\"1\"/><P></P>", 1000) + "</Sorvane>", true },
        { "256 levels", repeated ("<a>", 256) + repeated ("</a>", 256), true },
        { "257 levels", repeated ("<a>", 257) + repeated ("</a>", 257), false },
        { "a '<' in a value", "<r a=\"/&gt;<\"/>", false },
        { "tags as text inside comments, CDATA, values and processing instructions outside the root",
          "<?pi <a> ?><r a=\"/&gt;&lt;a&gt;\" b='\"/>'>" "<!--" + repeated ("<a>", 300) + "--><![CDATA[" + repeated ("<a>", 300) + "]]></r><?pi <a> ?>", true },
        { "a processing instruction inside the root", "<r><?pi x?>text</r>", false },
        { "text and names beyond ASCII in text", "<r v=\"Gr\xc3\xbc\xc3\x9f" "e\">\xe2\x82\xac &#x1F600; &lt;&amp;&gt;</r>", true },
        { "leading blanks, trailing comment", " \n<r/>\n<!-- done -->\n", true },
        { "a name beyond ASCII", "<r\xc3\xa9/>", false },
        { "an attribute name beyond ASCII", "<r \xc3\xa9=\"1\"/>", false },
        { "a document type declaration", "<!DOCTYPE r><r/>", false },
        { "a self-referential entity", "<!DOCTYPE r [<!ENTITY a \"&a;&a;\">]><r>&a;</r>", false },
        { "an undeclared entity", "<r>&nbsp;</r>", false },
        { "a zero byte after &#x", std::string ("<SORVANE>&#x") + '\0' + repeated ("<A>", 1000), false },
        { "a zero byte after the root", std::string ("<r/>") + '\0', false },
        { "a quote that follows no '='", "<r \"a\"/>", false },
        { "an unterminated comment", "<r><!-- " + repeated ("<a>", 300) + "</r>", false },
        { "an unterminated processing instruction", "<r><? " + repeated ("<a>", 300) + "</r>", false },
        { "mismatched end tags", "<r><a></b></r>", false },
        { "two roots", "<r/><r/>", false },
        { "not UTF-8", "<r v=\"\xc3\x28\"/>", false },
        { "a UTF-8 byte-order mark", "\xef\xbb\xbf<r/>", false },
        { "a UTF-16 byte-order mark", std::string ("\xff\xfe<\0r\0/\0>\0", 10), false },
        { "a character reference to U+0001", "<r>&#1;</r>", false },
        { "truncated", header + "<PROPERTIES><VALUE name=\"lastAttempt\" val=\"17", false },
        { "empty", "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (compat::isStrictXml (c.text.data(), c.text.size()), c.accepted) << c.what;
}

TEST (StrictJson, AcceptsObjectsUpToTheBound)
{
    const std::string feed = R"({"Sorvane": "1.0.2", "download": "https://obrenta.example/dl")";
    const Case cases[] = {
        { "a feed", feed + "}", true },
        { "a feed with a trailing line break", feed + "}\n", true },
        { "other members of every kind",
          feed + R"(, "n": [1, -0, 2.5e-3, 1E+300, true, false, null, {"a": {}}, []], "o": {"x": [[["y"]]]}})", true },
        { "escapes", feed + R"(, "e": "\" \\ \/ \b \f \n \r \t \u00e9 \ud83d\ude00 \u20AC"})", true },
        { "strings full of brackets", feed + R"(, "note": ")" + repeated ("[{", 100000) + "\"}", true },
        { "256 levels", "{\"a\":" + repeated ("[", 255) + repeated ("]", 255) + "}", true },
        { "257 levels", "{\"a\":" + repeated ("[", 256) + repeated ("]", 256) + "}", false },
        { "257 levels of objects", repeated ("{\"a\":", 257) + "1" + repeated ("}", 257), false },
        { "an array", "[" + feed + "}]", false },
        { "a string", "\"1.0.2\"", false },
        { "arrays left open behind '-'", "{\"a\":" + repeated ("[-],", 1000), false },
        { "single quotes", "{'Sorvane': '1.0.2'}", false },
        { "text after the object", feed + "} trailing", false },
        { "two objects", feed + "}{}", false },
        { "an empty member name", R"({"": 1})", false },
        { "U+0000 in a string", R"({"a": "x\u0000y"})", false },
        { "U+0000 in a member name", R"({"a\u0000": 1})", false },
        { "a lone surrogate", R"({"a": "\ud800"})", false },
        { "a control character in a string", "{\"a\": \"x\ty\"}", false },
        { "a zero byte", feed + "}" + std::string (1, '\0'), false },
        { "not UTF-8", "{\"a\": \"\xc3\x28\"}", false },
        { "a byte-order mark", "\xef\xbb\xbf" + feed + "}", false },
        { "a number too large for a double", feed + ", \"n\": 1e400}", false },
        { "a comment", feed + "/* x */}", false },
        { "truncated", feed, false },
        { "blank", " \n", false },
        { "empty", "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (compat::isStrictJsonObject (c.text.data(), c.text.size()), c.accepted) << c.what;
}
