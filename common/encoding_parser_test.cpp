/*
 * Checks decoding of short byte sequences, input that straddles a read block, push-back, and the
 * open, close and byte-reading calls. For the first two tests Decode sets up a fresh parser, pulls
 * units until RESULT_END and returns them as ints, so an expectation is a plain vector. The last
 * two tests take one parser through several sources, so their steps depend on order.
 */
#include "common/encoding_parser.h"

#include <gtest/gtest.h>

#include "testsupport/temp_dir.h"

using ZestCommon::EncodingParser;

namespace {

// Cannot collide with a decoded unit, since those lie between 0 and 0xFFFF.
const int kInvalid = -1;

// kFile goes through OpenFile and so gets the file rules; kBytes goes through SetStringSource and
// does not.
enum Source { kFile, kBytes };

// Every code unit until the end; kInvalid for each invalid character.
std::vector<int> Decode(const std::string& bytes, Source source, int forced = -1, int* encoding = nullptr)
{
    // Declared before the parser and so destroyed after it, by which time the parser has closed
    // its file.
    testsupport::TempDir dir;
    EncodingParser parser;
    // Must come before the source is set, because setting it runs Init, which would otherwise
    // choose the decoder from the mark.
    if (forced >= 0)
        parser.SetEncoding(forced);
    if (source == kFile) {
        std::string path = dir / "in.txt";
        EXPECT_TRUE(testsupport::WriteFileBytes(path, bytes));
        EXPECT_TRUE(parser.OpenFile(path));
    } else {
        parser.SetStringSource(bytes);
    }
    if (encoding)
        *encoding = parser.GetEncoding();
    std::vector<int> out;
    // A byte yields at most one entry, valid or not, so the input size plus a margin leaves room
    // for RESULT_END. A decoder that stops advancing then fails the test instead of hanging it.
    for (size_t guard = 0; guard < bytes.size() + 8; ++guard) {
        wchar_t c = 0;
        EncodingParser::GetCharResult r = parser.GetChar(&c);
        if (r == EncodingParser::RESULT_END)
            return out;
        EXPECT_NE(r, EncodingParser::RESULT_FAILURE);
        out.push_back(r == EncodingParser::RESULT_OK ? static_cast<int>(c) : kInvalid);
    }
    ADD_FAILURE() << "no end of input";
    return out;
}

}  // namespace

TEST(EncodingParser, DecoderByteSequences)
{
    using P = EncodingParser;
    struct Case {
        const char* what;
        std::string bytes;
        Source source;
        int forced;
        int encoding;
        std::vector<int> units;
    };
    const std::string bom8("\xEF\xBB\xBF");
    // Strings with embedded zero bytes carry an explicit length, as a plain literal would be cut
    // at the first zero. Literals are split, as in "\xFE" "A", because a hex escape takes in as
    // many hex digits as follow and would swallow the A.
    const Case cases[] = {
        {"UTF-8 mark skipped", bom8 + "A\xC3\xA9", kFile, -1, P::ENCODING_UTF8, {0x41, 0xE9}},
        {"UTF-16 LE mark", std::string("\xFF\xFE" "A\0", 4), kFile, -1, P::ENCODING_UTF16, {0x41}},
        {"UTF-16 BE mark", std::string("\xFE\xFF\0A\x04\x1A", 6), kFile, -1, P::ENCODING_UTF16, {0x41, 0x041A}},
        {"no mark: bytes", "\xE9x", kFile, -1, P::ENCODING_ASCII, {0xE9, 'x'}},
        {"one byte", "\xFF", kFile, -1, P::ENCODING_ASCII, {0xFF}},
        {"empty", "", kFile, -1, P::ENCODING_ASCII, {}},
        {"mark of a byte string is a character", bom8 + "A", kBytes, -1, P::ENCODING_UTF8, {0xFEFF, 0x41}},
        {"forced UTF-8 ignores a UTF-16 mark", std::string("\xFF\xFE" "A\0", 4), kFile, P::ENCODING_UTF8,
         P::ENCODING_UTF8, {kInvalid, kInvalid, 0x41, 0}},
        {"overlong zero", bom8 + "\xC0\x80" "a", kFile, -1, P::ENCODING_UTF8, {kInvalid, 'a'}},
        {"encoded surrogate", bom8 + "\xED\xA0\x80", kFile, -1, P::ENCODING_UTF8, {kInvalid}},
        {"U+FFFE", bom8 + "\xEF\xBF\xBE", kFile, -1, P::ENCODING_UTF8, {kInvalid}},
        {"five-byte form", bom8 + "\xF8\x88\x80\x80\x80", kFile, -1, P::ENCODING_UTF8,
         {kInvalid, kInvalid, kInvalid, kInvalid, kInvalid}},
        {"stray continuation", bom8 + "\x80", kFile, -1, P::ENCODING_UTF8, {kInvalid}},
        {"lead without continuation at end", bom8 + "\xC3", kFile, -1, P::ENCODING_UTF8, {kInvalid}},
        {"lead before ASCII", bom8 + "\xC3" "A", kFile, -1, P::ENCODING_UTF8, {kInvalid}},
        {"U+1F600 as a pair", bom8 + "\xF0\x9F\x98\x80", kFile, -1, P::ENCODING_UTF8, {0xD83D, 0xDE00}},
        {"U+10FFFF", bom8 + "\xF4\x8F\xBF\xBF", kFile, -1, P::ENCODING_UTF8, {0xDBFF, 0xDFFF}},
        {"above U+10FFFF", bom8 + "\xF4\x90\x80\x80", kFile, -1, P::ENCODING_UTF8, {kInvalid}},
        {"UTF-16 pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), kFile, -1, P::ENCODING_UTF16, {0xD83D, 0xDE00}},
        {"UTF-16 BE pair", std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), kFile, -1, P::ENCODING_UTF16, {0xD83D, 0xDE00}},
        {"UTF-16 lone high", std::string("\xFF\xFE\x3D\xD8" "A\0", 6), kFile, -1, P::ENCODING_UTF16, {kInvalid}},
        {"UTF-16 high at end", std::string("\xFF\xFE\x3D\xD8", 4), kFile, -1, P::ENCODING_UTF16, {kInvalid}},
        {"UTF-16 lone low passes", std::string("\xFF\xFE\x00\xDE", 4), kFile, -1, P::ENCODING_UTF16, {0xDE00}},
        {"UTF-16 odd last byte dropped", std::string("\xFF\xFE" "A\0B", 5), kFile, -1, P::ENCODING_UTF16, {0x41}},
        // 1A 04 is U+041A and 0D 0A inside a unit is U+0A0D: neither is a text-mode byte here.
        {"UTF-16 file bytes 1A and 0D 0A", std::string("\xFF\xFE\x1A\x04\x0D\x0A" "A\0\x0D\0\x0A\0" "B\0\x0D\0" "C\0", 18),
         kFile, -1, P::ENCODING_UTF16, {0x041A, 0x0A0D, 'A', 0x0A, 'B', 0x0D, 'C'}},
        {"UTF-16 BE line end", std::string("\xFE\xFF\x04\x1A\0\x0D\0\x0A", 8), kFile, -1, P::ENCODING_UTF16,
         {0x041A, 0x0A}},
        {"forced BE: mark is a character", std::string("\xFE\xFF\0A", 4), kFile, P::ENCODING_UTF16_BE,
         P::ENCODING_UTF16_BE, {0xFEFF, 'A'}},
        {"forced LE", std::string("A\0\x1A\x04", 4), kFile, P::ENCODING_UTF16_LE, P::ENCODING_UTF16_LE, {'A', 0x041A}},
        {"UTF-16 byte string keeps CR LF", std::string("\xFF\xFE\x0D\0\x0A\0", 6), kBytes, -1, P::ENCODING_UTF16,
         {0xFEFF, 0x0D, 0x0A}},
        // Text mode for the 8-bit decoders of a file: CR LF is LF, a lone CR stays, 0x1A ends.
        {"ASCII file text mode", "a\r\nb\rc\r\r\nd\x1A" "after", kFile, -1, P::ENCODING_ASCII,
         {'a', '\n', 'b', '\r', 'c', '\r', '\n', 'd'}},
        {"UTF-8 file text mode", bom8 + "x\r\n\xC3\xA9\x1Ay", kFile, -1, P::ENCODING_UTF8, {'x', '\n', 0xE9}},
        {"0x1A inside a UTF-8 sequence", bom8 + "\xC3\x1A", kFile, -1, P::ENCODING_UTF8, {kInvalid}},
        {"byte string: no text mode", "a\r\n\x1A" "b", kBytes, -1, P::ENCODING_ASCII, {'a', '\r', '\n', 0x1A, 'b'}},
    };
    for (const Case& c : cases) {
        int encoding = -1;
        // The row's name goes into the message because the rows share this one line.
        EXPECT_EQ(Decode(c.bytes, c.source, c.forced, &encoding), c.units) << c.what;
        EXPECT_EQ(encoding, c.encoding) << c.what;
    }
}

TEST(EncodingParser, RefillBoundary)
{
    // The file is read 16384 bytes at a time; characters and line ends may straddle that.
    const size_t kChunk = 16384;
    struct Case {
        const char* what;
        std::string prefix;  // placed so that `straddle` begins one byte before the boundary
        std::string straddle;
        std::vector<int> tail;
    };
    const Case cases[] = {
        {"CR LF", "", "\r\n", {'\n', 'z'}},
        {"CR then other", "", "\ry", {'\r', 'y', 'z'}},
        {"UTF-8 pair of bytes", "\xEF\xBB\xBF", "\xC3\xA9", {0xE9, 'z'}},
        {"UTF-8 four bytes", "\xEF\xBB\xBF", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00, 'z'}},
    };
    for (const Case& c : cases) {
        // The prefix and the filler make 16383 bytes together, so the straddling text has its
        // first byte at offset 16383, the last of the first block, and its second at 16384. A
        // three-byte mark leaves 16380 fillers.
        std::string bytes = c.prefix + std::string(kChunk - 1 - c.prefix.size(), 'a') + c.straddle + "z";
        std::vector<int> units = Decode(bytes, kFile);
        ASSERT_GE(units.size(), c.tail.size()) << c.what;
        // Checking the total as well as the tail also catches a unit lost or doubled in the
        // filler. For CR LF it is 16383 + 2 = 16385. The mark is subtracted because it is skipped.
        EXPECT_EQ(units.size(), kChunk - 1 - c.prefix.size() + c.tail.size()) << c.what;
        EXPECT_EQ(std::vector<int>(units.end() - c.tail.size(), units.end()), c.tail) << c.what;
    }

    // UTF-16: a pair, a CR LF and a CR before another unit, each with its second unit in the
    // next block.
    std::string utf16("\xFF\xFE", 2);
    // Stops at exactly 16382 bytes, as it starts from the two-byte mark and adds two at a time.
    // The next unit then fills the last two bytes of the block.
    while (utf16.size() < kChunk - 2)
        utf16 += std::string("a\0", 2);
    std::string pair = utf16 + std::string("\x3D\xD8\x00\xDE" "z\0", 6);
    std::vector<int> units = Decode(pair, kFile);
    // The filler is (16384 - 4) / 2 = 8190 units: the block less the two bytes of the mark and the
    // two of the high surrogate. The pair and 'z' add three.
    ASSERT_EQ(units.size(), (kChunk - 4) / 2 + 3);
    EXPECT_EQ(std::vector<int>(units.end() - 3, units.end()), (std::vector<int>{0xD83D, 0xDE00, 'z'}));
    std::string crlf = utf16 + std::string("\x0D\0\x0A\0" "z\0", 6);
    units = Decode(crlf, kFile);
    EXPECT_EQ(std::vector<int>(units.end() - 2, units.end()), (std::vector<int>{'\n', 'z'}));
    std::string crOther = utf16 + std::string("\x0D\0" "y\0", 4);
    units = Decode(crOther, kFile);
    EXPECT_EQ(std::vector<int>(units.end() - 2, units.end()), (std::vector<int>{'\r', 'y'}));
}

TEST(EncodingParser, PushBackAndWideSource)
{
    EncodingParser parser;
    parser.SetStringSource(std::string("xy"));
    parser.PutString(L"ab");
    // The latest push-back is read first, so 'c' comes before "ab", which keeps its own order, and
    // the source's "xy" follows.
    parser.PutChar(L'c');
    std::wstring got;
    wchar_t c;
    while (parser.GetChar(&c) == EncodingParser::RESULT_OK)
        got += c;
    EXPECT_EQ(got, L"cabxy");
    // The null check comes before any reading, so the result is RESULT_FAILURE even though the
    // input has ended.
    EXPECT_EQ(parser.GetChar(nullptr), EncodingParser::RESULT_FAILURE);
    EXPECT_TRUE(parser.EndOfFile());

    // A wide source comes back exactly: no mark handling, no line-end folding.
    parser.SetStringSource(std::wstring(L"\xFEFF\r\n\xD83D", 4));
    got.clear();
    // The text sits in the decoded characters and not in the byte buffer, so this covers the first
    // check in EndOfFile.
    EXPECT_FALSE(parser.EndOfFile());
    while (parser.GetChar(&c) == EncodingParser::RESULT_OK)
        got += c;
    // The unpaired high surrogate at the end also survives, where the UTF-16 decoder would report
    // an invalid character.
    EXPECT_EQ(got, std::wstring(L"\xFEFF\r\n\xD83D", 4));
}

TEST(EncodingParser, SourcesAndByteReader)
{
    testsupport::TempDir dir;
    EncodingParser parser;
    EXPECT_FALSE(parser.CloseFile());
    EXPECT_FALSE(parser.OpenFile(dir / "missing.txt"));
    wchar_t c;
    // After a failed open the parser acts as an empty source: the result is RESULT_END, not
    // RESULT_FAILURE.
    EXPECT_EQ(parser.GetChar(&c), EncodingParser::RESULT_END);
    EXPECT_TRUE(parser.EndOfFile());

    parser.SetEncoding(9);  // out of range: nothing changes
    EXPECT_EQ(parser.GetEncoding(), EncodingParser::ENCODING_ASCII);

    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "f.txt", "abcde"));
    // Reuses the parser whose last open failed, so this also shows that a failed open does not
    // block the next one.
    ASSERT_TRUE(parser.OpenFile(dir / "f.txt"));
    EXPECT_FALSE(parser.EndOfFile());
    unsigned char buffer[8] = {};
    // Two whole elements of two bytes; the odd fifth byte is consumed all the same.
    EXPECT_EQ(parser.ReadBytes(buffer, 2, 3), 2u);
    // The fifth byte was copied to buffer[4] although the returned count leaves it out.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "abcde");
    // ReadBytes and EndOfFile share the same byte position, so having read the bytes raw leaves
    // nothing for GetChar either.
    EXPECT_TRUE(parser.EndOfFile());
    EXPECT_TRUE(parser.CloseFile());
    EXPECT_FALSE(parser.CloseFile());

    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "z.txt", "\x1A" "abc"));
    // The earlier file was read to its end, so this open also depends on the end-of-file state
    // being reset.
    ASSERT_TRUE(parser.OpenFile(dir / "z.txt"));
    EXPECT_TRUE(parser.EndOfFile());  // Ctrl-Z first: nothing to read as text
}
