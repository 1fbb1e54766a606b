#include "framework/encoding_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/temp_dir.h"

using namespace Zest;

namespace {

struct Read {
    std::wstring units;
    int last;  // the result that ended the reading
};

Read ReadAll(EncodingParser& parser)
{
    Read r;
    wchar_t c;
    for (;;) {
        r.last = parser.GetChar(&c);
        if (r.last != EncodingParser::CHAR_OK)
            return r;
        r.units.push_back(c);
    }
}

class EncodingParserTest : public ::testing::Test {
protected:
    std::string Write(const std::string& bytes)
    {
        const std::string path = dir / ("e" + std::to_string(++count) + ".txt");
        EXPECT_TRUE(testsupport::WriteFileBytes(path, bytes));
        return path;
    }

    testsupport::TempDir dir;
    int count = 0;
};

TEST_F(EncodingParserTest, DecoderIsChosenByTheMarkAndMarksAreDropped)
{
    struct Case {
        std::string bytes;
        int encoding;
        std::wstring units;
    };
    const Case cases[] = {
        // Without a mark the file is read byte by byte.
        {"a\xC3\xA9\r\nb\rc", EncodingParser::ENCODING_ASCII, L"a\xC3\xA9\nb\rc"},
        {"\xEF\xBB\xBF" "a\xC3\xA9\r\n\xE2\x82\xAC", EncodingParser::ENCODING_UTF8, L"a\xE9\n\x20AC"},
        // A second mark is a character.
        {"\xEF\xBB\xBF\xEF\xBB\xBFx", EncodingParser::ENCODING_UTF8, L"\xFEFFx"},
        // UTF-16 is read in binary: U+0A0D and U+041A hold the bytes of CR LF and of end-of-file;
        // CR LF as whole units is folded, a lone CR stays.
        {std::string("\xFF\xFE\x0D\x0A\x1A\x04\x0D\x00\x0A\x00\x0D\x00" "A\x00\x0D\x00", 16),
         EncodingParser::ENCODING_UTF16, L"\x0A0D\x041A\n\rA\r"},
        {std::string("\xFE\xFF\x04\x1A\x00\x41\x00\x0D\x00\x0A", 10), EncodingParser::ENCODING_UTF16,
         L"\x041A" L"A\n"},
        // Characters beyond U+FFFF arrive as their surrogate pair, from UTF-16 and UTF-8 alike.
        {std::string("\xFF\xFE\x3D\xD8\x00\xDE\x0D\x00\x3D\xD8\x00\xDE", 12), EncodingParser::ENCODING_UTF16,
         L"\xD83D\xDE00\r\xD83D\xDE00"},
        {"\xEF\xBB\xBF\xF0\x9F\x98\x80\xF4\x8F\xBF\xBD", EncodingParser::ENCODING_UTF8, L"\xD83D\xDE00\xDBFF\xDFFD"},
        {std::string("\xFF\xFE\x00\xDC", 4), EncodingParser::ENCODING_UTF16, L"\xDC00"},
        // The 8-bit decoders stop at 0x1A, as text mode does.
        {"ab\x1A" "cd", EncodingParser::ENCODING_ASCII, L"ab"},
    };
    for (const Case& c : cases) {
        EncodingParser parser;
        ASSERT_TRUE(parser.OpenFile(Write(c.bytes)));
        EXPECT_EQ(parser.GetEncoding(), c.encoding);
        const Read r = ReadAll(parser);
        EXPECT_EQ(r.units, c.units);
        EXPECT_EQ(r.last, EncodingParser::CHAR_END);
        EXPECT_TRUE(parser.AtEnd());
        EXPECT_TRUE(parser.CloseFile());
        EXPECT_FALSE(parser.CloseFile());
    }
}

TEST_F(EncodingParserTest, ForcedEncodingsAndInvalidSequences)
{
    struct Case {
        int encoding;
        std::string bytes;
        std::wstring units;  // delivered before the result
        int last;
    };
    const Case cases[] = {
        {1, "a\xC0\x80", L"a", EncodingParser::CHAR_INVALID},            // overlong 2-byte
        {1, "\xC1\xBF", L"", EncodingParser::CHAR_INVALID},
        {1, "\xE0\x80\xAF", L"", EncodingParser::CHAR_INVALID},          // overlong 3-byte
        {1, "\xF0\x80\x80\xAF", L"", EncodingParser::CHAR_INVALID},      // overlong 4-byte
        {1, "\xF8\x80\x80\x80\xAF", L"", EncodingParser::CHAR_INVALID},  // overlong 5-byte
        {1, "\xF8\x88\x80\x80\x80", L"", EncodingParser::CHAR_INVALID},  // 5-byte U+200000
        {1, "a\xF4\x90\x80\x80", L"a", EncodingParser::CHAR_INVALID},    // U+110000
        {1, "\xF7\xBF\xBF\xBF", L"", EncodingParser::CHAR_INVALID},      // U+1FFFFF
        {2, std::string("\xFF\xFE" "A\x00\x0D\x00" "B", 7), L"A\r", EncodingParser::CHAR_INVALID},  // CR, odd byte
        {1, "\xED\xA0\x80", L"", EncodingParser::CHAR_INVALID},          // D800
        {1, "\xEF\xBF\xBE", L"", EncodingParser::CHAR_INVALID},          // FFFE
        {1, "\x80", L"", EncodingParser::CHAR_INVALID},
        {1, "\xFC\x80", L"", EncodingParser::CHAR_INVALID},
        {1, "x\xE2\x82", L"x", EncodingParser::CHAR_INVALID},            // cut short
        {1, "\xC3\x28", L"", EncodingParser::CHAR_INVALID},
        {1, "\xE0\xA0\x80\xF0\x90\x80\x80", L"\x0800\xD800\xDC00", EncodingParser::CHAR_END},
        {1, "\xEF\xBB\xBFz", L"z", EncodingParser::CHAR_END},
        {3, std::string("\xFF\xFE" "A\x00", 4), L"\xFEFF" L"A", EncodingParser::CHAR_END},
        {4, std::string("\x00" "A\xD8\x00\x00\x41", 6), L"A", EncodingParser::CHAR_INVALID},  // unpaired high
        {2, std::string("A\x00" "B", 3), L"A", EncodingParser::CHAR_INVALID},                  // odd byte
        {0, "\xEF\xBB\xBF", L"\xEF\xBB\xBF", EncodingParser::CHAR_END},
    };
    for (const Case& c : cases) {
        EncodingParser parser;
        parser.SetEncoding(c.encoding);
        parser.SetEncoding(7);
        ASSERT_TRUE(parser.OpenFile(Write(c.bytes)));
        EXPECT_EQ(parser.GetEncoding(), c.encoding);
        const Read r = ReadAll(parser);
        EXPECT_EQ(r.units, c.units) << c.encoding << " " << c.bytes;
        EXPECT_EQ(r.last, c.last) << c.encoding << " " << c.bytes;
    }
}

TEST_F(EncodingParserTest, PushBackIsReadFirstInStackOrder)
{
    EncodingParser parser;
    wchar_t c;
    EXPECT_EQ(parser.GetChar(nullptr), EncodingParser::CHAR_NO_OUTPUT);
    EXPECT_EQ(parser.GetChar(&c), EncodingParser::CHAR_END);
    EXPECT_TRUE(parser.AtEnd());
    EXPECT_FALSE(parser.OpenFile(dir / "absent.txt"));

    parser.SetSourceString(L"abc");
    EXPECT_FALSE(parser.AtEnd());
    ASSERT_EQ(parser.GetChar(&c), EncodingParser::CHAR_OK);
    EXPECT_EQ(c, L'a');
    EXPECT_TRUE(parser.PutBackString(L"xy"));
    EXPECT_TRUE(parser.PutBackChar(L'z'));
    EXPECT_EQ(ReadAll(parser).units, L"zxybc");
    EXPECT_TRUE(parser.AtEnd());

    // Push-back comes before the file.
    ASSERT_TRUE(parser.OpenFile(Write("file")));
    parser.PutBackString(L"pre-");
    EXPECT_EQ(ReadAll(parser).units, L"pre-file");
    // Replaces what was pushed back.
    parser.PutBackChar(L'q');
    parser.SetSourceString(L"new");
    EXPECT_EQ(ReadAll(parser).units, L"new");
}

}  // namespace
