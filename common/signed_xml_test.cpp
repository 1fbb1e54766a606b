// Signed files read once: parsed from the bytes their check read exactly as from the file, and
// checks that verified remembered without letting a changed byte or signature through.
#include "common/signed_xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/signature.h"
#include "common/string_util.h"
#include "common/xml_parser.h"
#include "testsupport/compiled_xml_writer.h"
#include "testsupport/signing.h"
#include "testsupport/temp_dir.h"

using namespace ZestCommon;
using testsupport::TempDir;
using testsupport::WriteSigned;

namespace {

// One line per item, then the end or the error with its line, and the file name errors give.
std::vector<std::string> Items(XMLParser& parser)
{
    std::vector<std::string> items;
    XMLElement e;
    // Bounds a parser that stops advancing: the test then reports "LOOP" instead of hanging.
    for (int guard = 0; guard < 10000; ++guard) {
        // False means either the end or an error, and HasFailed tells them apart.
        if (!parser.NextElement(e)) {
            items.push_back(parser.HasFailed() ? "ERR " + WStringToUTF8(parser.GetErrorText()) + " L" +
                                                     std::to_string(parser.GetLineNumber())
                                               : "EOF");
            items.push_back("FILE " + parser.GetFileName());
            return items;
        }
        // The line number is taken after each element, so two readers that agree on content but
        // count lines differently still compare unequal.
        std::string item = std::to_string(e.mType) + "(" + WStringToUTF8(e.mSection) + ")" + WStringToUTF8(e.mValue) +
                           "|" + WStringToUTF8(e.mValueRaw) + " L" + std::to_string(parser.GetLineNumber());
        for (const auto& attribute : e.mAttributes)
            item += " " + WStringToUTF8(attribute.first) + "=" + WStringToUTF8(attribute.second);
        items.push_back(item);
    }
    items.push_back("LOOP");
    return items;
}

// The reference result: the parser opens the path itself, without a signature check.
std::vector<std::string> FileItems(const std::string& path)
{
    XMLParser parser;
    parser.OpenFile(path);
    return Items(parser);
}

std::vector<std::string> SignedItems(const std::string& path)
{
    XMLParser parser;
    if (!OpenSignedXML(parser, path))
        return {"REFUSED"};
    return Items(parser);
}

std::string U16(const std::wstring& text, bool bigEndian)
{
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (wchar_t c : text) {
        // U+00E9 becomes E9 00 in little-endian order and 00 E9 in big-endian. The strings are
        // built from character lists, so zero bytes are kept.
        const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>((c >> 8) & 0xFF);
        bytes += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return bytes;
}

// A running total for the process: tests compare it before and after a step.
uint64_t RSAChecks() { return GetVerifiedSignatureStats().rsaChecks; }

}  // namespace

TEST(OpenSignedXML, TheCheckedBytesParseAsTheFileDoes)
{
    TempDir dir;
    const std::string text = "<Root a=\"x &amp; y\">\r\n  <Item>caf\xC3\xA9</Item>\r\n  <Bad></Wrong>\r\n</Root>\r\n";
    // In the last case the mark and "BINXML" are separate literals because the escape \xBF would
    // otherwise take the B as another hex digit.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"CR LF line ends, an error on line 3", text},
        {"UTF-8 mark", "\xEF\xBB\xBF" + text},
        {"Ctrl-Z ends the text", "<A>\r\n<B/>\x1A</A>junk"},
        {"UTF-16 little-endian, CR LF", U16(L"<A>\r\n<B x=\"\u00E9\"/>\r\n</A>", false)},
        {"UTF-16 big-endian", U16(L"<A>\r\n<B/>\r\n</C>", true)},
        {"invalid UTF-8 first", "\xEF\xBB\xBF\xC0\x80<A/>"},
        {"lone carriage returns", "<A>\r<B/>\r\r\n</A>"},
        {"empty", ""},
        {"BINXML cut short", "BINXML"},
        {"BINXML behind a mark is text", "\xEF\xBB\xBF" "BINXML<A/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both readers must use one path, since the items include the file name.
        const std::string path = dir / "doc.xml";
        ASSERT_TRUE(WriteSigned(path, c.bytes));
        const std::vector<std::string> expected = FileItems(path);
        EXPECT_EQ(SignedItems(path), expected);
    }
    // The compiled forms, byte records and packed bits.
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "text.xml", "<Root a=\"1\"><Item>x &amp; y</Item><E/></Root>"));
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const std::string path = dir / "doc.xml.bin";
        ASSERT_TRUE(WriteSigned(path, testsupport::CompileXML(dir / "text.xml", mode, 0)));
        const std::vector<std::string> expected = FileItems(path);
        // A failure at the first element gives just two items, the error and the file name.
        // Without this bound, two readers failing alike would pass as equal.
        ASSERT_GT(expected.size(), 4u);
        EXPECT_EQ(SignedItems(path), expected);
    }
    // A missing file passes its check and fails to open with the file's own text.
    EXPECT_EQ(SignedItems(dir / "missing.xml"), FileItems(dir / "missing.xml"));
    // Pins the text itself, as the comparison above would also hold if both readers gave the same
    // wrong message. The line is 0 because nothing was read.
    EXPECT_EQ(FileItems(dir / "missing.xml")[0], "ERR Unable to open file " + (dir / "missing.xml") + " L0");
}

TEST(VerifiedSignatures, AnUnchangedPairIsNotCheckedAgainAChangedOneIs)
{
    TempDir dir;
    const std::string path = dir / "control.xml";
    const std::string bytes = "<A>signed</A>";
    ASSERT_TRUE(WriteSigned(path, bytes));
    std::string read;
    // Taken after signing and before the first check, so the difference counts this pair alone.
    uint64_t checks = RSAChecks();
    ASSERT_EQ(ReadSignedFile(path, read), SignedRead::Verified);
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(RSAChecks(), checks + 1);
    // The reload, through either reader, computes nothing.
    EXPECT_EQ(ReadSignedFile(path, read), SignedRead::Verified);
    // This reader hashes the file in blocks, yet path, digest and signature text match the entry
    // that ReadSignedFile stored.
    EXPECT_TRUE(VerifySignedFile(path));
    EXPECT_EQ(RSAChecks(), checks + 1);

    // The steps build on each other, as files and remembered entry carry over. The first refusal
    // stores nothing, so the second is computed again. The third step replaces the entry, so
    // returning to the first bytes finds no match, and the signature now on disk belongs to other
    // data. The lower-case signature is the same number but a different text, so it verifies only
    // after a fresh computation.
    struct Step {
        const char* name;
        std::string data, signature;  // empty signature: the one written before stays
        SignedRead expected;
    } steps[] = {
        {"a byte changed after the good load", "<A>signet</A>", "", SignedRead::Refused},
        {"the same again: still refused", "<A>signet</A>", "", SignedRead::Refused},
        {"changed and signed again", "<A>new</A>", testsupport::SignatureOf("<A>new</A>"), SignedRead::Verified},
        {"back to the first bytes, the new signature stays", bytes, "", SignedRead::Refused},
        {"another text of the same signature", bytes, ToNarrow(ToLower(ToWide(testsupport::SignatureOf(bytes)))),
         SignedRead::Verified},
        {"a signature digit changed", bytes, "1" + testsupport::SignatureOf(bytes).substr(1), SignedRead::Refused},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(testsupport::WriteFileBytes(path, step.data));
        if (!step.signature.empty()) {
            ASSERT_TRUE(testsupport::WriteFileBytes(path + ".sig", step.signature));
        }
        // Read anew for each step because the VerifySignedFile call below may add a computation of
        // its own.
        checks = RSAChecks();
        EXPECT_EQ(ReadSignedFile(path, read), step.expected);
        EXPECT_EQ(RSAChecks(), checks + 1) << "checked afresh";
        // Must follow the count: after a refusal this call computes again, while after a success
        // the entry answers it.
        EXPECT_EQ(VerifySignedFile(path), step.expected == SignedRead::Verified);
        // A refused signature must leave no bytes for a caller to parse.
        EXPECT_EQ(read.empty(), step.expected == SignedRead::Refused);
    }
    // A caller's own copy of the key is always computed, and never answered from the entries.
    ASSERT_TRUE(WriteSigned(path, bytes));
    // Stores an entry for exactly this pair, so the next check would be a reuse if keys were
    // compared by value.
    ASSERT_TRUE(VerifySignedFile(path));
    // Equal in value to the built-in modulus but a different object, which is what IsDataKey looks
    // at.
    const BigInt modulus(GetBuiltInKeyModulus(BuiltInKey::DataFile));
    const VerifiedSignatureStats before = GetVerifiedSignatureStats();
    EXPECT_TRUE(VerifySignedFileWithKey(path + ".sig", path, modulus, GetPublicKeyExponent()));
    ASSERT_TRUE(testsupport::WriteFileBytes(path, "<A>forged</A>"));
    EXPECT_FALSE(VerifySignedFileWithKey(path + ".sig", path, modulus, GetPublicKeyExponent()));
    // Neither counter moves: a check under a caller's key bypasses the table, and rsaChecks counts
    // only computations made through it.
    EXPECT_EQ(GetVerifiedSignatureStats().reused, before.reused);
    EXPECT_EQ(RSAChecks(), before.rsaChecks);
}

TEST(VerifiedSignatures, TheEntriesAreBoundedTheLeastRecentlyUsedGoes)
{
    TempDir dir;
    // Entries left by other tests would otherwise take part in the eviction order.
    ForgetVerifiedSignatures();
    const std::string bytes = "<A/>";
    // Equal contents share one signature, so a single signing serves all 520 files; the entries
    // stay distinct because their paths differ.
    const std::string signature = testsupport::SignatureOf(bytes);
    std::vector<std::string> paths;
    for (size_t i = 0; i < kMaxVerifiedSignatures + 8; ++i) {
        paths.push_back(dir / ("f" + std::to_string(i) + ".xml"));
        ASSERT_TRUE(testsupport::WriteFileBytes(paths.back(), bytes));
        ASSERT_TRUE(testsupport::WriteFileBytes(paths.back() + ".sig", signature));
    }
    // The table is full after i = 511. From i = 512 to 519 each new file evicts one entry:
    // paths[1] first, paths[8] last. paths[0] is touched in each round and stays, so paths[0] and
    // paths[9] to paths[519] remain, 512 in all.
    for (size_t i = 0; i < paths.size(); ++i) {
        ASSERT_TRUE(VerifySignedFile(paths[i]));
        if (i == 0)
            continue;
        ASSERT_TRUE(VerifySignedFile(paths[0]));  // kept in use
    }
    EXPECT_EQ(GetVerifiedSignatureStats().remembered, kMaxVerifiedSignatures);
    uint64_t checks = RSAChecks();
    // Both hits come before the check of paths[1], whose return evicts another entry, by then
    // paths[9].
    EXPECT_TRUE(VerifySignedFile(paths[0]));
    EXPECT_TRUE(VerifySignedFile(paths.back()));
    EXPECT_EQ(RSAChecks(), checks);
    EXPECT_TRUE(VerifySignedFile(paths[1]));  // gone first
    EXPECT_EQ(RSAChecks(), checks + 1);
    ForgetVerifiedSignatures();
    // Only the entries are cleared; the check counts continue.
    EXPECT_EQ(GetVerifiedSignatureStats().remembered, 0u);
}
