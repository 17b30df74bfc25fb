/*
 * Table-driven checks that compat::isStrictXml and compat::isStrictJsonObject accept a text only
 * when it is well-formed, nested within the bound and free of constructs that JUCE's parsers would
 * read as something else. Each test fills an array of Case rows, and each row pairs a labelled
 * text with the verdict the checker must give. The loop passes every row's bytes and length to the
 * checker and prints the label on a mismatch. Two tests pass their own XmlBounds or JsonBounds to
 * lower the size and count limits. One test installs an element hook to see what the checker
 * resolves and to veto an element.
 */
#include "compat/StrictParsers.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <string>

// What the strict readers let through to JUCE's parsers: well-formed text nested no deeper than the
// bound, and nothing that merely looks like it.
namespace
{
// Builds the long and deeply nested inputs below by concatenation. For example, repeated ("<a>",
// 3) gives "<a><a><a>". Reserving first avoids regrowth for large counts such as the 100000-piece
// bracket string.
std::string repeated (const std::string& text, int times)
{
    std::string result;
    result.reserve (text.size() * (size_t) times);
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

// One table row: a label printed on failure, the bytes to check, and whether the checker must
// accept them.
struct Case
{
    const char* what;
    // Held as a std::string rather than a C string so that rows with an embedded zero byte keep
    // their full length; the loops pass size() explicitly.
    std::string text;
    bool accepted;
};
}

// Under the default bounds, 256 nested elements pass and 257 fail. Tag-like text inside comments,
// CDATA, attribute values and processing instructions outside the root must not count toward that
// depth, so 300 of them there still pass.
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

    // The checker takes a pointer and a length, not a terminated string, so bytes after a zero
    // byte are still seen and judged.
    for (const auto& c : cases)
        EXPECT_EQ (compat::isStrictXml (c.text.data(), c.text.size()), c.accepted) << c.what;
}

// The root object counts as a level. One object plus 255 arrays makes 256 and passes; one object
// plus 256 arrays makes 257 and fails.
TEST (StrictJson, AcceptsObjectsUpToTheBound)
{
    // Left without its closing brace so that rows can append members and then close it. On its own
    // it is the truncated case.
    const std::string feed = R"({"Sorvane": "1.0.2", "download": "https://obrenta.example/dl")";
    const Case cases[] = {
        { "a feed", feed + "}", true },
        { "a feed with a trailing line break", feed + "}\n", true },
        { "other members of every kind",
          feed + R"(, "n": [1, -0, 2.5e-3, 1E+300, true, false, null, {"a": {}}, []], "o": {"x": [[["y"]]]}})", true },
        { "escapes", feed + R"(, "e": "\" \\ \/ \b \f \n \r \t \u00e9 \u20AC \uFFFF"})", true },
        { "an escaped surrogate pair", feed + R"(, "e": "\ud83d\ude00"})", false },
        { "an escaped backslash before u and a surrogate's digits", feed + R"(, "e": "\\ud83d \"\\\\ud800"})", true },
        { "a character beyond the basic plane, unescaped", feed + ", \"e\": \"\xf0\x9f\x98\x80\"}", true },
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

// Text that is well-formed but past a bound, or that JUCE would read as other text, is refused.
TEST (StrictXml, RefusesWhatIsPastItsBounds)
{
    // Lowered limits make each bound testable with tiny inputs; any field not set here keeps
    // whatever XmlBounds starts it at.
    compat::XmlBounds bounds;
    // The bound is on the whole text. fortyBytes is 3 + 33 + 4 = 40 bytes, exactly at it; one
    // trailing space makes 41.
    bounds.largestText = 40;
    // The root counts as an element: <r><a/><b/></r> is three elements and passes, and a fourth
    // child makes four and fails.
    bounds.mostElements = 3;
    // mostAttributes counts across the whole document, and the next field counts on each element.
    // Two attributes and two attributes pass; a fifth anywhere fails, and so does a third on one
    // element.
    bounds.mostAttributes = 4;
    bounds.mostAttributesOnAnElement = 2;

    const std::string fortyBytes = "<r>" + std::string (33, ' ') + "</r>";
    const Case cases[] = {
        { "text at the size bound", fortyBytes, true },
        { "one byte past it", fortyBytes + " ", false },
        { "as many elements as allowed", "<r><a/><b/></r>", true },
        { "one more", "<r><a/><b/><c/></r>", false },
        { "as many attributes as allowed", "<r a='' b=''><a c='' d=''/></r>", true },
        { "one more in all", "<r a='' b=''><a c='' d=''/><b e=''/></r>", false },
        { "one more on an element", "<r a='' b='' c=''/>", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (compat::isStrictXml (c.text.data(), c.text.size(), bounds), c.accepted) << c.what;

    // The element hook sees depth, name and resolved attribute values, and can refuse.
    std::string seen;
    compat::XmlBounds hooked;
    // The hook is called for each element with its 1-based depth, its name, and a null-terminated
    // array of alternating names and resolved values. Returning false refuses the whole document.
    hooked.acceptElement = [&seen] (int depth, const char* name, const char* const* attributes)
    {
        seen += std::to_string (depth) + name;
        for (auto* const* a = attributes; *a != nullptr; a += 2)
            seen += std::string (" ") + a[0] + "=" + a[1];
        return std::string (name) != "no";
    };
    const std::string accepted = "<r v='&lt;&#x41;'><a/></r>", refused = "<r><a><no/></a></r>";
    EXPECT_TRUE (compat::isStrictXml (accepted.data(), accepted.size(), hooked));
    // Traced: the root r at depth 1, with v resolved from &lt;&#x41; to "<A", and then a at depth
    // 2 with no attributes.
    EXPECT_EQ (seen, "1r v=<A2a");
    // The hook returns false for <no/> at depth 3, so the document as a whole is refused even
    // though it is well-formed.
    EXPECT_FALSE (compat::isStrictXml (refused.data(), refused.size(), hooked));
}

// Digit count is capped regardless of value. Up to six hexadecimal or seven decimal digits pass,
// as &#x10FFFF; and &#1114111; do, leading zeros included. One digit more fails, even inside a
// comment.
TEST (StrictXml, RefusesCharacterReferencesLongerThanACodePointNeeds)
{
    const Case cases[] = {
        { "the highest code point in hexadecimal", "<r>&#x10FFFF;</r>", true },
        { "and in decimal", "<r>&#1114111;</r>", true },
        { "a short one with leading zeros", "<r a='&#x0041;&#0065;'/>", true },
        { "seven hexadecimal digits", "<r>&#x0000041;</r>", false },
        { "eight decimal digits", "<r>&#00000065;</r>", false },
        { "the one JUCE reads as U+0001 and text", "<r a='&#x000000010041;'/>", false },
        { "thirteen decimal digits", "<r>&#0000000000065;</r>", false },
        { "inside a comment too", "<r><!-- &#x0000000041; --></r>", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (compat::isStrictXml (c.text.data(), c.text.size()), c.accepted) << c.what;
}

// Up to 17 digits pass and 18 fail, counting the zeros after the point. Exponents up to 300 in
// either sign pass, and leading zeros in the exponent do not count against it. Larger exponents
// fail, as does an exponent of ten digits.
TEST (StrictJson, RefusesWhatIsPastItsBoundsAndNumbersJuceReadsOtherwise)
{
    // Wraps a number as the only member of an object, so only the number's reading decides the
    // verdict.
    const auto member = [] (const std::string& value) { return "{\"n\": " + value + "}"; };
    const Case cases[] = {
        { "17 digits", member ("99999999999999999"), true },
        { "17 digits, negative", member ("-99999999999999999"), true },
        { "18 digits", member ("100000000000000000"), false },
        { "past 64 bits", member ("12345678901234567890"), false },
        { "past 64 bits, negative", member ("-12345678901234567890"), false },
        { "17 digits with a point", member ("0.1234567890123456"), true },
        { "18 digits with a point", member ("0.12345678901234567"), false },
        { "zeros after the point count", member ("0.00000000000000000001"), false },
        { "an exponent of 300", member ("1.5e300"), true },
        { "of -300", member ("1.5E-300"), true },
        { "with leading zeros", member ("1e-000000000000300"), true },
        { "of 301", member ("1e301"), false },
        { "of -310, which JUCE takes for zero", member ("12345e-312"), false },
        { "of ten digits", member ("1e-4294967296"), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (compat::isStrictJsonObject (c.text.data(), c.text.size()), c.accepted) << c.what;

    // largestText of 20 bytes: twenty is 7 + 11 + 2 = 20 bytes and passes, and one trailing space
    // makes 21 and fails.
    compat::JsonBounds small;
    small.largestText = 20;
    const std::string twenty = "{\"a\": \"" + std::string (11, 'x') + "\"}";
    EXPECT_TRUE (compat::isStrictJsonObject (twenty.data(), twenty.size(), small));
    const std::string longer = twenty + " ";
    EXPECT_FALSE (compat::isStrictJsonObject (longer.data(), longer.size(), small));
}
