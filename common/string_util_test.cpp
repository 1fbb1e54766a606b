/*
 * Checks the string helpers, mostly with tables of inputs and expected results, and then by
 * writing escaped text to real files. Result variables start with a value that differs from the
 * one expected on failure, or equals it where failure must leave them alone, so the tests also pin
 * down what a refused input does to the output. The file tests work in a temporary directory; one
 * reads its file back through the XML parser, the other compares the raw bytes.
 */
#include "common/string_util.h"

#include <gtest/gtest.h>

#include "common/xml_parser.h"
#include "testsupport/temp_dir.h"

using namespace ZestCommon;

TEST(StringUtil, ParseIntTable)
{
    struct Case {
        const wchar_t* text;
        bool ok;
        int value;
    };
    // "4294967297" is 2^32 + 1 and wraps to 1. "x10" has its x at index 0, where it is no prefix,
    // while in "-x5" it stands at index 1.
    const Case cases[] = {
        {L"42", true, 42},          {L"-7", true, -7},       {L"0x1f", true, 31},   {L"0X1F", true, 31},
        {L"-0x10", false, 0},       {L"x10", false, 0},      {L"5x3", false, 0},    {L"-x5", true, -5},
        {L"-", true, 0},            {L"", false, 0},         {L"+5", false, 0},     {L" 5", false, 0},
        {L"12a", false, 0},         {L"0xffffffff", true, -1},  // hexadecimal wraps at 32 bits
        {L"2147483647", true, 2147483647}, {L"4294967297", true, 1}, {L"-2147483648", true, -2147483647 - 1},
    };
    for (const Case& c : cases) {
        // Neither 0 nor an expected result, so a failing call that forgot to clear its output
        // would show.
        int value = 1234;
        EXPECT_EQ(ParseInt(std::wstring(c.text), value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // One narrow case is enough to show that the other overload reaches the same template.
    int value = 9;
    EXPECT_TRUE(ParseInt(std::string("0x10"), value));
    EXPECT_EQ(value, 16);
}

// Where a wrapped value would pass for a small one, overflow is an error.
TEST(StringUtil, ParseIntCheckedRefusesOverflow)
{
    struct Case {
        const wchar_t* text;
        bool allowUnsigned;
        bool ok;
        int value;
    };
    // "4294967308" is 2^32 + 12 and would pass for 12 if it wrapped. The row of nines is beyond 64
    // bits too, so it shows that the range check itself does not overflow. The hexadecimal rows
    // mark the edge: eight digits f fit, 0x100000000 does not.
    const Case cases[] = {
        {L"4294967296", false, false, 0},         {L"4294967296", true, false, 0},
        {L"4294967308", false, false, 0},         {L"99999999999999999999", true, false, 0},
        {L"2147483647", false, true, 2147483647}, {L"2147483648", false, false, 0},
        {L"2147483648", true, true, -2147483647 - 1}, {L"4294967295", true, true, -1},
        {L"-2147483648", false, true, -2147483647 - 1}, {L"-2147483649", true, false, 0},
        {L"0xffffffff", false, true, -1},         {L"0x100000000", false, false, 0},
        {L"42", false, true, 42},                 {L"12a", false, false, 0},
    };
    for (const Case& c : cases) {
        int value = 1234;
        EXPECT_EQ(ParseIntChecked(c.text, value, c.allowUnsigned), c.ok) << ToNarrow(c.text);
        EXPECT_EQ(value, c.value) << ToNarrow(c.text);
    }
}

TEST(StringUtil, ParseDoubleAndBoolTables)
{
    struct DoubleCase {
        const wchar_t* text;
        bool ok;
        double value;
    };
    const DoubleCase doubles[] = {{L"3.25", true, 3.25}, {L".5", true, 0.5},   {L"1.", true, 1.0},
                                  {L"-", true, 0.0},     {L"-2.5", true, -2.5}, {L"1e3", false, 0.0},
                                  {L"", false, 0.0},     {L"+1", false, 0.0},   {L"1.2.3", false, 0.0}};
    for (const DoubleCase& c : doubles) {
        double value = 77;
        EXPECT_EQ(ParseDouble(std::wstring(c.text), value), c.ok) << c.text;
        // Allows a few units in the last place, since adding up digit * factor may round.
        EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }

    struct BoolCase {
        const wchar_t* text;
        bool ok;
        bool value;
    };
    // "onn" starts like a valid word and tests that the whole length is compared. The refused rows
    // expect true because that is what the variable holds before the call.
    const BoolCase bools[] = {{L"on", true, true},   {L"Off", true, false}, {L"TRUE", true, true}, {L"yes", true, true},
                              {L"1", true, true},    {L"0", true, false},   {L"no", true, false},  {L"false", true, false},
                              {L"2", false, true},   {L"", false, true},    {L"onn", false, true}};
    for (const BoolCase& c : bools) {
        bool value = true;  // unchanged on failure
        EXPECT_EQ(ParseBool(std::wstring(c.text), value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    EXPECT_EQ(HexDigitValue(L'f'), 15);
    EXPECT_EQ(HexDigitValue(L'G'), -1);
}

// Covers empty pieces in the middle, at the end and from empty text, then trimming that keeps
// inner blanks and can leave nothing.
TEST(StringUtil, SplitTrimCase)
{
    EXPECT_EQ(SplitString(std::wstring(L"a,,b"), L','), (std::vector<std::wstring>{L"a", L"", L"b"}));
    EXPECT_EQ(SplitString(std::wstring(L"a,"), L','), (std::vector<std::wstring>{L"a", L""}));
    EXPECT_EQ(SplitString(std::wstring(), L','), (std::vector<std::wstring>{L""}));
    EXPECT_EQ(Trim(std::wstring(L" \t a b \r\n")), L"a b");
    EXPECT_EQ(Trim(std::string("  ")), "");
    // ASCII letters only: Latin-1 letters keep their case.
    EXPECT_EQ(ToUpper(std::wstring(L"ab\u00e9z")), L"AB\u00e9Z");
    EXPECT_EQ(ToLower(std::string("AZ\xC9")), "az\xC9");
}

TEST(StringUtil, Conversions)
{
    EXPECT_EQ(StringToWString(std::string("a\xE9\xFF")), std::wstring(L"a\u00e9\u00ff"));
    // Starts as false, so the EXPECT_TRUE below proves that the call wrote it.
    bool narrow = false;
    EXPECT_EQ(WStringToString(L"a\u00e9", &narrow), "a\xE9");
    EXPECT_TRUE(narrow);
    // U+041A loses its high byte and leaves 0x1A; the flag is the only sign of the loss.
    EXPECT_EQ(ToNarrow(L"\u041a", &narrow), "\x1A");
    EXPECT_FALSE(narrow);
    // One, two and three bytes; a pair as one 4-byte sequence; lone halves as U+FFFD.
    EXPECT_EQ(WStringToUTF8(L"A\u00e9\u20ac"), "A\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(WStringToUTF8(L"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
    // The halves are separated by an x, so they form no pair and each is replaced by itself.
    EXPECT_EQ(WStringToUTF8(std::wstring(L"\xD83Dx\xDE00", 3)), "\xEF\xBF\xBDx\xEF\xBF\xBD");
    EXPECT_EQ(WStringToUTF8(std::wstring(L"\xD83D", 1)), "\xEF\xBF\xBD");
}

TEST(StringUtil, FormatNarrowAndWideUnderWine)
{
    // The wide character comes out as the single byte E9, not as UTF-8.
    EXPECT_EQ(Format("%s=%d %ls", "n", 5, L"w\u00e9"), "n=5 w\xE9");
    EXPECT_EQ(Format(L"%ls|%s|%d|%c|%lc", L"wide \u041a", "narrow", -3, 'c', L'\u00e9'),
              L"wide \u041a|narrow|-3|c|\u00e9");
    EXPECT_EQ(Format(L"%5.2f|%x|%lld", 3.14159, 255, 1LL << 40), L" 3.14|ff|1099511627776");
    EXPECT_EQ(Format("%%"), "%");

    // Both results are too long for the 160-character stack buffer: 1002 characters fit at 1280
    // and 5002 at 5120, so the growing loop runs for either width.
    std::string longNarrow(1000, 'n');
    std::wstring longWide(5000, L'\u041a');
    EXPECT_EQ(Format("<%s>", longNarrow.c_str()), "<" + longNarrow + ">");
    EXPECT_EQ(Format(L"<%ls>", longWide.c_str()), L"<" + longWide + L">");
    // Too long for the largest buffer: the empty string.
    std::string huge(1400000, 'h');
    EXPECT_EQ(Format("%s", huge.c_str()), "");
}

TEST(StringUtil, EscapeXMLAttribute)
{
    struct Case {
        std::wstring in, out;
    };
    // The literal in the last row is split because b is a hexadecimal digit and would otherwise be
    // read as part of \xFFFE. The surrogate pair must pass through unescaped.
    const Case cases[] = {
        {L" a  b ", L"&#32;a &#32;b&#32;"},
        {L"<\"&'>", L"&lt;&quot;&amp;&apos;&gt;"},
        {L"l1\nl2", L"l1&#10;l2"},
        {std::wstring(L"t\tc\r\x01z", 6), L"t&#9;c&#13;&#1;z"},
        {L"a/b/", L"a/b&#47;"},
        {L"", L""},
        {L"\xD83D\xDE00", L"\xD83D\xDE00"},
        {L"a\xFFFE" L"b\xFFFF", L"a&#65534;b&#65535;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EscapeXMLAttribute(c.in), c.out);
}

// The round trip ties three things together: the escaping, the UTF-8 writer and the parser's own
// decoding. A character that one of them treats differently breaks the final comparison.
TEST(StringUtil, EscapedTextWrittenToAFileReadsBack)
{
    // Every character the launcher may hold, as an attribute value and as text.
    std::wstring all;
    // Starts at 0, so the string holds a null character. Lone surrogates are skipped because the
    // writer would turn them into U+FFFD and they could not read back equal.
    for (unsigned int c = 0; c < 0x10000; ++c)
        if (c < 0xD800 || c > 0xDFFF)
            all += static_cast<wchar_t>(c);
    all += L"\xD83D\xDE00";
    testsupport::TempDir dir;
    const std::string path = dir / "all.xml";
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(WriteUTF8Text(file, L"<a x=\"" + EscapeXMLAttribute(all) + L"\">" + EscapeXMLAttribute(all) + L"</a>\n",
                              true));
    fclose(file);

    XMLParser parser;
    ASSERT_TRUE(parser.OpenFile(path));
    XMLElement element;
    // Steps over whatever the parser reports before the first start tag. A parse error ends the
    // test here instead of looping on.
    do {
        ASSERT_TRUE(parser.NextElement(element)) << WStringToString(parser.GetErrorText());
    } while (element.mType != XMLElement::TYPE_START);
    // Compared inside EXPECT_TRUE, so a failure does not print two strings of more than 63000
    // characters.
    EXPECT_TRUE(element.mAttributes[L"x"] == all);
    ASSERT_TRUE(parser.NextElement(element)) << WStringToString(parser.GetErrorText());
    EXPECT_EQ(element.mType, XMLElement::TYPE_TEXT);
    EXPECT_TRUE(element.mValue == all);
}

TEST(StringUtil, WriteUTF8TextToFile)
{
    testsupport::TempDir dir;
    std::string path = dir / "out.xml";
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // The text holds a two-byte character, a valid pair and a lone low surrogate, expected below
    // as C3 A9, F0 9F 98 80 and EF BF BD.
    ASSERT_TRUE(WriteUTF8Text(file, std::wstring(L"<a x=\"\u00e9\xD83D\xDE00\xDC00\"/>\n", 14), true));
    fclose(file);
    std::string bytes;
    ASSERT_TRUE(testsupport::ReadFileBytes(path, &bytes));
    EXPECT_EQ(bytes, "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<a x=\"\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD\"/>\n");

    // Opened for reading only, so the bytes cannot be written.
    file = fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(WriteUTF8Text(file, L"x", false));  // a short write is reported
    fclose(file);
}
