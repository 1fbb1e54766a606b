/*
 * Documents are run through the parser and the outcome is compared with expected text. Most tests
 * go through the two Items helpers, which pull elements until NextElement returns false and
 * flatten each one into a short string, so a whole parse becomes a list that a table row can spell
 * out. The rest look at what that list hides: raw values, the entity decoder alone, values
 * escaped, written to a file and read back, and processor time on large documents.
 */
#include "common/xml_parser.h"

#include <gtest/gtest.h>

#include "common/string_util.h"
#include "testsupport/temp_dir.h"
#include "testsupport/xml_workloads.h"

using namespace ZestCommon;

namespace {

std::string Narrow(const std::wstring& text) { return WStringToUTF8(text); }

// One line per item: kind, (section), value, attributes in order, [instruction body]; then
// "EOF" or "ERR <text> L<line>".
std::vector<std::string> Items(XMLParser& parser)
{
    // The bound of 10000 calls turns a parser that never finishes into a failed comparison ending
    // in "no end" instead of a hang. The nesting test needs XMLParser::kMaxDepth + 1 calls, so
    // that limit has to stay below 10000 for its last item to be "EOF".
    std::vector<std::string> items;
    XMLElement e;
    for (int guard = 0; guard < 10000; ++guard) {
        if (!parser.NextElement(e)) {
            if (parser.HasFailed())
                items.push_back("ERR " + Narrow(parser.GetErrorText()) + " L" + std::to_string(parser.GetLineNumber()));
            else
                items.push_back("EOF");
            return items;
        }
        // The letter is picked by the numeric value of mType, so this string has to follow the
        // order of the enum. A type added there needs a letter here, or the index runs past the
        // string.
        static const char* const kinds = "?SETIXC";
        std::string item(1, kinds[e.mType]);
        item += "(" + Narrow(e.mSection) + ")" + Narrow(e.mValue);
        // Entries of mAttributeOrder point at name and value pairs, which gives the order in the
        // document rather than the order of the map.
        for (auto it : e.mAttributeOrder)
            item += " " + Narrow(it->first) + "=" + Narrow(it->second);
        if (e.mType == XMLElement::TYPE_INSTRUCTION)
            item += "[" + Narrow(e.mInstruction) + "]";
        items.push_back(item);
    }
    items.push_back("no end");
    return items;
}

// A fresh parser for each document keeps state from leaking between table rows.
std::vector<std::string> Items(const std::string& document)
{
    XMLParser parser;
    parser.SetStringSource(document);
    return Items(parser);
}

using Lines = std::vector<std::string>;

}  // namespace

TEST(XMLParser, ItemSequences)
{
    struct Case {
        std::string document;
        Lines items;
    };
    // The section in parentheses differs by kind: a start shows only its parents, while text and
    // end items include the element itself, as in "S(a)c" and then "E(a/c)c". Runs of blanks in
    // text shrink to one and the outer ones vanish, but blanks between quotes stay. A repeated
    // attribute moves to the last place with its new value, so x, y, x gives y=2 x=3. Running out
    // of input with elements still open is a plain EOF; running out inside a tag, a comment or
    // pending text is an error.
    const Case cases[] = {
        {"  <a>  x  y  </a>  ", {"S()a", "T(a)x y", "E(a)a", "EOF"}},
        {"<br/>", {"S()br", "E(br)br", "EOF"}},
        {"<br />", {"S()br", "E(br)br", "EOF"}},
        {"<a x=\"1\"/>", {"S()a x=1", "E(a)a", "EOF"}},
        {"<a x=\"1\" />", {"S()a x=1", "E(a)a", "EOF"}},
        {"<a x=b/>", {"S()a x=b", "E(a)a", "EOF"}},
        // A '/' inside quotes is part of the value and the element stays open.
        {"<a x=\"b/\"><c/></a>", {"S()a x=b/", "S(a)c", "E(a/c)c", "E(a)a", "EOF"}},
        {"<a x=\"1\"y=\"2\">", {"S()a x=1y=2", "EOF"}},
        {"<a x=1 y>", {"S()a x=1 y=", "EOF"}},
        {"<a x = \"1\"  z=''>", {"S()a x=1 z=''", "EOF"}},
        {"<a x=\" a  <b> \">", {"S()a x= a  <b> ", "EOF"}},
        {"<a x=\"1\" y=\"2\" x=\"3\">", {"S()a y=2 x=3", "EOF"}},
        {"<a x=\"&lt;&#65;\">&amp;&nbsp;b</a>", {"S()a x=<A", "T(a)& b", "E(a)a", "EOF"}},
        {"<a>Say \"x<y\"</a>", {"S()a", "T(a)Say \"x<y\"", "E(a)a", "EOF"}},
        {"<a>\"  \n \"</a>", {"S()a", "T(a)\"  \n \"", "E(a)a", "EOF"}},
        {"<a><!-- a <b> -- c --><b/></a>", {"S()a", "S(a)b", "E(a/b)b", "E(a)a", "EOF"}},
        {"<a><![CDATA[a&amp;b <x> ]]></a>", {"S()a", "C(a)a&amp;b <x> ", "E(a)a", "EOF"}},
        {"<?xml version=\"1.0\"?><r/>", {"I()xml[ version=\"1.0\"]", "S()r", "E(r)r", "EOF"}},
        {"<?pi?>", {"I()pi[]", "EOF"}},
        {"<!DOCTYPE x>", {"S()!DOCTYPE x=", "EOF"}},
        {"<a>\n<b>\n</b></a>", {"S()a", "S(a)b", "E(a/b)b", "E(a)a", "EOF"}},
        {"", {"EOF"}},
        // Errors, with the line they were found on.
        {"<a>Say \"x</a>", {"S()a", "ERR Unexpected End of File L1"}},
        {"<a>x\x01</a>", {"S()a", "ERR Illegal Character L1"}},
        {"<a x=\"\x01\">", {"S()a x=\x01", "EOF"}},  // kept inside quotes
        {"</a>", {"ERR Unexpected End L1"}},
        {"<a>\n\n</b>", {"S()a", "ERR End 'b' Doesn't Match Start 'a' L3"}},
        {"<a/>\nx", {"S()a", "E(a)a", "ERR Unexpected End of File L2"}},
        {"<a<b>", {"ERR Unexpected '<' L1"}},
        {"<a>x>", {"S()a", "ERR Unexpected '>' L1"}},
        {">", {"ERR Unexpected '>' L1"}},
        {"<a><!-- open", {"S()a", "ERR Unexpected End of File L1"}},
        {"<a><![CDATA[x]]", {"S()a", "ERR Unexpected End of File L1"}},
        {"<a", {"ERR Unexpected End of File L1"}},
    };
    // The document is printed on failure because the loop alone would not show which row broke.
    for (const Case& c : cases)
        EXPECT_EQ(Items(c.document), c.items) << c.document;
}

TEST(XMLParser, ErrorsStickAndRawValues)
{
    XMLParser parser;
    // Only the start tag and the text of this document are read below, so its element is still
    // open when the parser gets its next source.
    parser.SetStringSource(std::wstring(L"<a x=\"&amp;\">&lt;</a>"));
    XMLElement e;
    ASSERT_TRUE(parser.NextElement(e));
    EXPECT_EQ(e.mAttributesRaw.at(L"x"), L"&amp;");
    EXPECT_EQ(*e.FindAttribute(L"x"), L"&");
    EXPECT_EQ(e.FindAttribute(L"y"), nullptr);
    XMLElement copy = e;  // order lists follow the copied maps
    // Clearing the source first matters: if the copied order lists still pointed into e's maps,
    // the checks below would fail or read dead entries.
    e.Clear();
    ASSERT_EQ(copy.mAttributeOrder.size(), 1u);
    EXPECT_EQ(copy.mAttributeOrder[0]->second, L"&");
    EXPECT_EQ(copy.mAttributeOrderRaw[0]->second, L"&amp;");
    ASSERT_TRUE(parser.NextElement(e));
    EXPECT_EQ(e.mValue, L"<");
    EXPECT_EQ(e.mValueRaw, L"&lt;");

    // Reusing the parser also checks that the element left open above is forgotten. With the old
    // nesting kept, "</x>" would be compared with 'a' and give the mismatch message instead of
    // "Unexpected End".
    parser.SetStringSource(std::string("</x><a/>"));
    EXPECT_FALSE(parser.NextElement(e));
    EXPECT_TRUE(parser.HasFailed());
    EXPECT_FALSE(parser.NextElement(e));  // an error ends the document
    EXPECT_EQ(parser.GetErrorText(), L"Unexpected End");
}

TEST(XMLParser, NestingLimit)
{
    // The limit is tested on both sides: exactly kMaxDepth open elements parse, and one more
    // fails. The expected size is one start per element plus the final "EOF", as nothing is
    // closed.
    std::string ok, deep;
    for (int i = 0; i < XMLParser::kMaxDepth; ++i)
        ok += "<a>";
    deep = ok + "<b/>";
    Lines items = Items(ok);
    EXPECT_EQ(items.size(), static_cast<size_t>(XMLParser::kMaxDepth) + 1);
    EXPECT_EQ(items.back(), "EOF");
    items = Items(deep);
    EXPECT_EQ(items.back(), "ERR Elements Nested Too Deeply L1");
}

TEST(XMLParser, Files)
{
    testsupport::TempDir dir;
    XMLParser parser;
    EXPECT_FALSE(parser.OpenFile(dir / "missing.xml"));
    EXPECT_TRUE(parser.HasFailed());
    EXPECT_EQ(parser.GetLineNumber(), 0);
    EXPECT_EQ(parser.GetErrorText(), L"Unable to open file " + StringToWString(dir / "missing.xml"));

    // UTF-16 with CR LF line ends and U+041A (bytes 1A 04).
    std::wstring text = L"<a k=\"\u041a\">\r\n<b/>\r\n</c>";
    std::string bytes("\xFF\xFE", 2);
    // The low byte goes first, matching the FF FE mark. U+041A is chosen because its low byte is
    // 1A, which ends the input in the single-byte file further down but has to be ordinary data
    // here.
    for (wchar_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "u16.xml", bytes));
    ASSERT_TRUE(parser.OpenFile(dir / "u16.xml"));
    EXPECT_EQ(parser.GetFileName(), dir / "u16.xml");
    EXPECT_EQ(Items(parser), (Lines{"S()a k=\xD0\x9A", "S(a)b", "E(a/b)b", "ERR End 'c' Doesn't Match Start 'a' L3"}));

    // An invalid byte among the first characters is still reported.
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "bad.xml", "\xEF\xBB\xBF<a\xFF>"));
    ASSERT_TRUE(parser.OpenFile(dir / "bad.xml"));
    EXPECT_EQ(Items(parser), (Lines{"ERR Illegal Character L1"}));

    // Without a byte order mark, the lone byte E9 is not valid UTF-8 and is expected to come out
    // as U+00E9, printed as C3 A9. The 1A byte ends the input, so " junk" raises no error.
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "plain.xml", "<r>\r\n <v>caf\xE9</v>\r\n</r>\x1A junk"));
    ASSERT_TRUE(parser.OpenFile(dir / "plain.xml"));
    EXPECT_EQ(Items(parser), (Lines{"S()r", "S(r)v", "T(r/v)caf\xC3\xA9", "E(r/v)v", "E(r)r", "EOF"}));
    EXPECT_EQ(parser.GetLineNumber(), 3);
}

TEST(XMLParser, EntityTable)
{
    struct Case {
        std::wstring in, out;
    };
    // Unknown names, including "&LT;" in the wrong case, shrink to a bare "&", while an ampersand
    // that starts no entity stays as typed. Malformed numbers decode to a NUL character, hence the
    // explicit lengths 18 and 5: without them the expected string would stop at its first NUL.
    // Code points above U+FFFF become surrogate pairs: 128512 is 0x1F600, less 0x10000 is 0xF600,
    // giving D83D and DE00.
    const Case cases[] = {
        {L"&#65;&#x42;&lt;&foo;", L"AB<&"},
        {L"&#233;", L"\u00e9"},
        {L"a & b; c", L"a & c"},
        {L"&gt;&quot;&apos;&nbsp;&cr;&amp;", L">\"' \n&"},
        {L"&amp;lt;", L"&lt;"},  // not decoded twice
        {L"a&b", L"a&b"},
        {L"x&", L"x&"},
        {std::wstring(L"&#X41;|&#xZ;|&#1a;", 18), std::wstring(L"\0|\0|\0", 5)},
        {L"&LT;", L"&"},
        {L"&#128512;&#x10FFFF;", L"\xD83D\xDE00\xDBFF\xDFFF"},
        {L"&#x1F;&#10;", L"\x1F\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeXMLEntities(c.in), c.out) << Narrow(c.in);
}

TEST(XMLParser, EscapedValuesRoundTripThroughAFile)
{
    std::wstring controls;
    // Starts at 1, so NUL is not part of the round trip.
    for (wchar_t c = 1; c < 0x20; ++c)
        controls += c;
    const std::wstring values[] = {
        controls,
        L"ends with /",
        L"/",
        L"  two  leading and trailing  ",
        L" ",
        L"quotes \" ' and <tags> & &amp; &#47;",
        L"pair \xD83D\xDE00 and \u041a",
        L"a\r\nb\n\rc",
        L"]]> --> ?>",
    };
    testsupport::TempDir dir;
    std::wstring document = L"<root>\n";
    // Each value is written as an attribute and as text, because the parser treats blanks, quotes
    // and a final '/' differently in the two places.
    for (const std::wstring& v : values)
        document += L"<v a=\"" + EscapeXMLAttribute(v) + L"\"/><t>" + EscapeXMLAttribute(v) + L"</t>\n";
    // Holds a low surrogate with no high one before it and a high surrogate at the very end; the
    // length 4 covers x, DC00, y and D800.
    document += L"<lone b=\"" + EscapeXMLAttribute(std::wstring(L"x\xDC00y\xD800", 4)) + L"\"/>\n</root>\n";
    std::string path = dir / "values.xml";
    // Binary mode keeps the C library from turning "\n" into CR LF on the way out.
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(WriteUTF8Text(file, document, true));
    fclose(file);

    XMLParser parser;
    ASSERT_TRUE(parser.OpenFile(path));
    XMLElement e;
    std::vector<std::wstring> attributes, texts;
    std::wstring lone;
    while (parser.NextElement(e)) {
        if (e.mType == XMLElement::TYPE_START && e.mValue == L"v")
            attributes.push_back(e.mAttributes.at(L"a"));
        if (e.mType == XMLElement::TYPE_TEXT && e.mSection == L"root/t")
            texts.push_back(e.mValue);
        if (e.mType == XMLElement::TYPE_START && e.mValue == L"lone")
            lone = e.mAttributes.at(L"b");
    }
    ASSERT_FALSE(parser.HasFailed()) << Narrow(parser.GetErrorText()) << " on line " << parser.GetLineNumber();
    // The sizes are asserted before the loop indexes both vectors.
    ASSERT_EQ(attributes.size(), std::size(values));
    ASSERT_EQ(texts.size(), std::size(values));
    for (size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(attributes[i], values[i]) << i;
        EXPECT_EQ(texts[i], values[i]) << i;
    }
    EXPECT_EQ(lone, L"x\xFFFDy\xFFFD");  // lone surrogates are written as U+FFFD
}

TEST(XMLParser, WorkStaysLinearOnHostileDocuments)
{
    const size_t kBytes = 1u << 20;
    struct Result {
        long items = 0;
        size_t attributes = 0, order = 0;
        std::wstring lastName;
        std::string error;
    };
    auto parse = [](const std::string& doc) {
        Result r;
        XMLParser parser;
        parser.SetStringSource(doc);
        XMLElement e;
        while (parser.NextElement(e)) {
            ++r.items;
            // Attribute figures come from the first item only, which is where the repeated-name
            // documents are expected to carry their attributes.
            if (e.mType == XMLElement::TYPE_START && r.items == 1) {
                r.attributes = e.mAttributes.size();
                r.order = e.mAttributeOrder.size();
                r.lastName = r.order ? e.mAttributeOrder.back()->first : L"";
            }
        }
        r.error = Narrow(parser.GetErrorText());
        return r;
    };
    const std::string plain = testsupport::PlainXML(kBytes);
    // Timing an ordinary document of the same requested size makes the bound follow the speed of
    // the machine. With a base of 0.02 s, a case may take 0.45 s; the fixed 0.25 s absorbs noise
    // when the base is tiny.
    const double base = testsupport::ThreadCpuSeconds([&] { parse(plain); });
    struct Case {
        const char* what;
        std::string doc;
        size_t attributes;
    } cases[] = {
        {"1000 names repeated", testsupport::RepeatedAttributeNamesXML(kBytes, 1000), 1000},
        {"one name repeated", testsupport::RepeatedAttributeNamesXML(kBytes, 1), 1},
        {"long open path", testsupport::DeepLongPathXML(kBytes, XMLParser::kMaxDepth - 1), 0},
    };
    for (const Case& c : cases) {
        Result r;
        double spent = testsupport::ThreadCpuSeconds([&] { r = parse(c.doc); });
        EXPECT_LT(spent, 10 * base + 0.25) << c.what << ": " << spent << " s against " << base << " s";
        EXPECT_EQ(r.error, "") << c.what;
        EXPECT_EQ(r.attributes, c.attributes) << c.what;
        // Equal counts show that repeats replace their entry in the order list instead of piling
        // up.
        EXPECT_EQ(r.order, c.attributes) << c.what;
    }
    // The last name written keeps the last place.
    Result r = parse(cases[0].doc);
    const std::string& doc = cases[0].doc;
    // Finds the last attribute name in the text: it starts after the blank and runs up to '='.
    // With the blank at 100 and '=' at 103, the length is 103 - 100 - 1 = 2, as for "n7".
    size_t at = doc.rfind(" n");
    EXPECT_EQ(Narrow(r.lastName), doc.substr(at + 1, doc.find('=', at) - at - 1));
}
