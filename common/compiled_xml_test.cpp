/*
 * Checks the choice between an XML file and its compiled form, and that the compiled reader gives
 * the same items as the text reader. Most tests write files into a temporary folder, read them
 * with FileItems or Items, which turn each element into one line of text, and compare the lists of
 * lines. Compiled input comes from Compile for whole documents, or is put together byte by byte or
 * bit by bit for damaged ones. Other tests change or share the element between calls, cut files at
 * every length, and bound the time and memory spent on costly input. Write times are set
 * explicitly, so no result depends on how fast the files were written.
 */
#include "common/compiled_xml.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "common/string_util.h"
#include "common/xml_parser.h"
#include "testsupport/compiled_xml_writer.h"
#include "testsupport/temp_dir.h"
#include "testsupport/xml_workloads.h"

using namespace ZestCommon;
using testsupport::TempDir;

namespace {

// Returns void because the ASSERT macros return from the function they stand in; a failure here
// ends this helper, not the test that called it.
void SetWriteTime(const std::string& path, int64_t unixSeconds)
{
    HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // FILETIME counts ticks of 100 nanoseconds from 1601, so a second is 10,000,000 ticks and the
    // constant moves the start to 1970.
    int64_t ticks = unixSeconds * 10000000LL + 116444736000000000LL;
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    CloseHandle(h);
}

// Kind, section, decoded and raw value, both attribute lists in order (then both maps, where
// they differ from them), instruction body.
std::string ItemLine(const XMLElement& e)
{
    auto list = [](const std::vector<std::pair<std::wstring, std::wstring>>& entries) {
        std::string text;
        for (const auto& it : entries)
            text += " " + WStringToUTF8(it.first) + "=" + WStringToUTF8(it.second);
        return text;
    };
    // A copy of the ordered list sorted by name, to be compared with what iterating the map gives.
    auto ordered = [](const XMLElement::AttributeOrder& order) {
        std::vector<std::pair<std::wstring, std::wstring>> entries;
        for (auto it : order)
            entries.push_back(*it);
        std::sort(entries.begin(), entries.end());
        return entries;
    };
    // A start item with one attribute reads "1()Compiled|Compiled v=1 | v=1": type, section,
    // decoded and raw value, decoded attributes, then raw ones after the second bar.
    std::string item = std::to_string(e.mType) + "(" + WStringToUTF8(e.mSection) + ")" + WStringToUTF8(e.mValue) + "|" +
                       WStringToUTF8(e.mValueRaw);
    std::vector<std::pair<std::wstring, std::wstring>> decoded, raw;
    for (const auto& it : e.mAttributes)
        decoded.push_back(it);
    for (const auto& it : e.mAttributesRaw)
        raw.push_back(it);
    const auto byName = ordered(e.mAttributeOrder), rawByName = ordered(e.mAttributeOrderRaw);
    for (auto it : e.mAttributeOrder)
        item += " " + WStringToUTF8(it->first) + "=" + WStringToUTF8(it->second);
    item += " |";
    for (auto it : e.mAttributeOrderRaw)
        item += " " + WStringToUTF8(it->first) + "=" + WStringToUTF8(it->second);
    // The maps are printed only if they disagree with the ordered lists, so an expected line
    // without "maps:" also asserts that both views of the attributes agree.
    if (decoded != byName || raw != rawByName)
        item += " maps:" + list(decoded) + " |" + list(raw);
    if (!e.mInstruction.empty())
        item += " [" + WStringToUTF8(e.mInstruction) + "]";
    return item;
}

// One line per item, then "EOF" or "ERR <text> L<line>".
std::vector<std::string> Items(XMLParser& parser)
{
    std::vector<std::string> items;
    XMLElement e;
    // A reader that never reports an end gives "LOOP" after 100,000 items instead of hanging the
    // test run.
    for (int guard = 0; guard < 100000; ++guard) {
        // False stands for both the end and an error; HasFailed tells them apart.
        if (!parser.NextElement(e)) {
            items.push_back(parser.HasFailed() ? "ERR " + WStringToUTF8(parser.GetErrorText()) + " L" +
                                                     std::to_string(parser.GetLineNumber())
                                               : "EOF");
            return items;
        }
        items.push_back(ItemLine(e));
    }
    items.push_back("LOOP");
    return items;
}

std::vector<std::string> FileItems(const std::string& path)
{
    XMLParser parser;
    // A file that cannot be opened gives a single "OPEN" line, so it fails the comparison with a
    // readable text.
    if (!parser.OpenFile(path))
        return {"OPEN " + WStringToUTF8(parser.GetErrorText())};
    return Items(parser);
}

using testsupport::Bits;
using testsupport::LE;
using testsupport::PackedFile;
using testsupport::PackedString;
using testsupport::PackedUInt;

std::string Compile(const std::string& textPath, int mode, size_t extra, bool endMarker = true)
{
    std::string bytes = testsupport::CompileXML(textPath, mode, extra, endMarker);
    // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_FALSE(bytes.empty()) << textPath;
    return bytes;
}

// A literal with its embedded zero bytes.
template <size_t N>
std::string B(const char (&bytes)[N])
{
    // N counts the closing zero of the literal, hence N - 1. B("\x03\x00\x03\x01") gives 4 bytes,
    // where a plain conversion would stop at the first zero and give 1.
    return std::string(bytes, N - 1);
}

}  // namespace

TEST(CompiledXML, ResolveAndCurrentTable)
{
    struct Case {
        bool xml, bin;
        int64_t xmlTime, binTime;
        bool binChosen;
    };
    // Covers newer, equal and older compiled files, and each way of missing one or both. With
    // neither file there the answer is still the ".xml" name.
    const Case cases[] = {
        {true, true, 1000, 2000, true},    // compiled newer
        {true, true, 2000, 2000, true},    // same time
        {true, true, 3000, 2000, false},   // compiled stale
        {true, false, 1000, 0, false},
        {false, true, 0, 2000, true},
        {false, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so no file of the case before is found.
        TempDir dir;
        std::string base = dir / "layout";
        if (c.xml) {
            ASSERT_TRUE(testsupport::WriteFileBytes(base + ".xml", "<a/>"));
            SetWriteTime(base + ".xml", c.xmlTime);
        }
        if (c.bin) {
            ASSERT_TRUE(testsupport::WriteFileBytes(base + ".xml.bin", "BINXML"));
            SetWriteTime(base + ".xml.bin", c.binTime);
        }
        std::string expected = base + (c.binChosen ? ".xml.bin" : ".xml");
        // The upper-case ending goes in and the lower-case name must come out, as the ending is
        // cut without regard to case and then written anew.
        EXPECT_EQ(ResolveXMLPath(base + ".XML"), expected) << c.xml << c.bin << c.xmlTime;
        EXPECT_EQ(ResolveXMLPath(base), expected);  // the ending is appended
        std::wstring wbase(base.begin(), base.end());
        EXPECT_EQ(ResolveXMLPath(wbase + L".xml"), std::wstring(expected.begin(), expected.end()));
        // Repeats the rule from the case's own values, so it also covers the rows where a file is
        // missing.
        EXPECT_EQ(IsCompiledXMLCurrent(base + ".xml", base + ".xml.bin"), c.bin && (!c.xml || c.binTime >= c.xmlTime));
    }
    EXPECT_EQ(ResolveXMLPath(std::string()), "");
    EXPECT_EQ(ResolveXMLPath(std::wstring()), L"");
}

TEST(CompiledXML, TextAndCompiledFormsGiveTheSameItems)
{
    TempDir dir;
    // Attributes stand out of alphabetical order to show that file order is kept. The text has
    // entities in values and content, a two-byte character and a four-byte one that becomes a
    // surrogate pair, white space to be treated alike by both readers, an empty element, CDATA and
    // an instruction.
    const std::string text =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Root z=\"1\" a=\"x &amp; y\" m=\"&lt;3\">\n"
        "  <!-- skipped -->\n"
        "  <Item id=\"caf\xC3\xA9\">  Hello \n  W&amp;rld \xF0\x9F\x98\x80 </Item>\n"
        "  <Empty/>\n"
        "  <Deep><Deeper k=\"v\"/></Deep>\n"
        "  <![CDATA[a&amp;b <raw>]]>\n"
        "  <?target  body with &amp; ?>\n"
        "</Root>\n";
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "doc.xml", text));
    std::vector<std::string> expected = FileItems(dir / "doc.xml");
    // Guards the comparisons below against a text reader that stops early, which would make a
    // short compiled result look right.
    ASSERT_GT(expected.size(), 10u);
    EXPECT_EQ(expected.back(), "EOF");
    struct Case {
        int mode;
        size_t extra;  // 200 keeps one-byte indexes, 300 needs two bytes, 70000 four
    };
    for (const Case& c : {Case{0, 0}, Case{0, 200}, Case{0, 300}, Case{0, 70000}, Case{1, 0}, Case{1, 300}}) {
        const std::string bin = dir / "doc.xml.bin";
        ASSERT_TRUE(testsupport::WriteFileBytes(bin, Compile(dir / "doc.xml", c.mode, c.extra)));
        std::vector<std::string> got = FileItems(bin);
        // The text form keeps CDATA undecoded; the compiled form decodes every record.
        std::vector<std::string> want = expected;
        for (std::string& item : want)
            if (item.compare(0, 2, "6(") == 0)
                item = "6(Root)a&b <raw>|a&amp;b <raw> |";
        EXPECT_EQ(got, want) << "mode " << c.mode << " extra " << c.extra;
        // The loop below reads the file once for each possible length, so it runs only for the
        // small files.
        if (c.extra != 0)
            continue;
        // Every cut of the file ends cleanly. A byte-mode cut, and a packed cut that keeps the
        // four-byte groups, gives a prefix of the same items; other packed cuts regroup the last
        // bytes into other bits, which must still end in an error or the end.
        std::string whole;
        ASSERT_TRUE(testsupport::ReadFileBytes(bin, &whole));
        // Starts at 6, the length of the letters "BINXML"; anything shorter would be read as text.
        for (size_t size = 6; size < whole.size(); ++size) {
            ASSERT_TRUE(testsupport::WriteFileBytes(bin, whole.substr(0, size)));
            std::vector<std::string> cut = FileItems(bin);
            ASSERT_FALSE(cut.empty());
            // Seven bytes come before the packed groups: six letters and the mode. A size of 11
            // keeps one whole group. At size 6 the unsigned subtraction wraps and leaves a
            // remainder of 3, so this branch takes that case as well.
            if (c.mode == 1 && (size - 7) % 4 != 0) {
                EXPECT_TRUE(cut.back() == "EOF" || cut.back().compare(0, 4, "ERR ") == 0) << size;
                continue;
            }
            ASSERT_LE(cut.size(), want.size());
            const std::string& last = cut.back();
            // Compiled files have no line numbers, so the errors end in L0.
            EXPECT_TRUE(last == "EOF" || last == "ERR Unexpected End of File L0" || last == "ERR File Corrupted L0")
                << size << ": " << last;
            // The last line is the end or the error, so it is left out of the comparison with the
            // full list.
            for (size_t i = 0; i + 1 < cut.size(); ++i)
                EXPECT_EQ(cut[i], want[i]) << size;
        }
    }
}

TEST(CompiledXML, BadFilesFailCleanly)
{
    // The bytes 01 00 00 00 01 61: a count of 1, a length of 1 and the letter.
    const std::string str1 = LE(1, 4) + "\x01" "a";  // table of one string "a"
    const std::string deep = [] {
        std::string bits = PackedUInt(1) + PackedString("a", 1);
        // Start records only, each with name index 0 and no attributes, one more than the nesting
        // limit allows.
        for (int i = 0; i < XMLParser::kMaxDepth + 1; ++i)
            bits += "001" + PackedUInt(0) + PackedUInt(0);
        return PackedFile(bits);
    }();
    // Packed: one text record, then instruction records until fewer than 3 bits are left.
    const std::string cutShort = [] {
        for (int k = 0;; ++k) {
            std::string bits = PackedUInt(1) + PackedString("a", 1) + "011" + PackedUInt(0);
            for (int i = 0; i < k; ++i)
                bits += "100" + PackedUInt(0) + PackedUInt(0);
            // The expression gives the bits needed to fill the last byte: 62 bits leave 2, too few
            // for a three-bit type, while 61 leave 3, which would read as a type.
            if ((8 - bits.size() % 8) % 8 < 3)
                return PackedFile(bits);
        }
    }();
    // `items` is the whole expected output, so it also fixes how many good records are given
    // before the error.
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> items;
    };
    const std::string eofErr = "ERR Unexpected End of File L0", bad = "ERR File Corrupted L0";
    // Each case breaks one check. In "index out of range" the bytes 03 00 are a text with entry 0
    // and give an item, then 03 01 asks for entry 1 of a table of one. The huge counts and lengths
    // must be refused by comparing them with the bytes or bits left, not by trying to allocate or
    // read them. "packed: end marker" and "packed: non-zero padding" differ only in the last three
    // bits, which separates an end from an unknown type.
    const Case cases[] = {
        {"no mode byte", "BINXML", {eofErr}},
        {"bad mode", std::string("BINXML\x02", 7), {bad}},
        {"string count cut short", std::string("BINXML\0\x01\0", 9), {bad}},
        {"huge string count", std::string("BINXML\0", 7) + LE(0xFFFFFFFF, 4) + "\x01" "a", {bad}},
        {"over-long string", std::string("BINXML\0", 7) + LE(1, 4) + "\xFF" + LE(0xFFFFFFF0, 4) + "abc", {bad}},
        {"string cut short", std::string("BINXML\0", 7) + LE(1, 4) + "\x05" "ab", {bad}},
        {"invalid UTF-8", std::string("BINXML\0", 7) + LE(1, 4) + "\x02\xC0\x80", {bad}},
        {"index out of range", std::string("BINXML\0", 7) + str1 + B("\x03\x00\x03\x01"), {"3()a|a |", bad}},
        {"huge attribute count", std::string("BINXML\0", 7) + str1 + B("\x01\x00\xFF") + LE(0xFFFFFFFF, 4) + B("\x00\x00"),
         {bad}},
        {"attribute cut short", std::string("BINXML\0", 7) + str1 + B("\x01\x00\x01\x00"), {bad}},
        {"type 0 in byte mode", std::string("BINXML\0", 7) + str1 + std::string("\x00", 1), {bad}},
        {"type 5", std::string("BINXML\0", 7) + str1 + B("\x05\x00"), {bad}},
        {"type 7", std::string("BINXML\0", 7) + str1 + B("\x07\x00"), {bad}},
        {"end without start", std::string("BINXML\0", 7) + str1 + B("\x02\x00"), {"ERR Unexpected End L0"}},
        {"end does not match",
         std::string("BINXML\0", 7) + LE(2, 4) + "\x01" "a" "\x01" "b" + std::string("\x01\x00\x00\x02\x01", 5),
         {"1()a|a |", "ERR End 'b' Doesn't Match Start 'a' L0"}},
        {"records end with the file", std::string("BINXML\0", 7) + str1 + B("\x03\x00"), {"3()a|a |", "EOF"}},
        {"packed: end marker", PackedFile(PackedUInt(1) + PackedString("a", 1) + "011" + PackedUInt(0) + "000"),
         {"3()a|a |", "EOF"}},
        {"packed: no end marker", cutShort, {"3()a|a |", eofErr}},
        {"packed: non-zero padding", PackedFile(PackedUInt(1) + PackedString("a", 1) + "011" + PackedUInt(0) + "111"),
         {"3()a|a |", bad}},
        {"packed: end marker too early",
         PackedFile(PackedUInt(1) + PackedString("a", 1) + "000" + std::string(16, '0')), {bad}},
        {"packed: huge string count", PackedFile(PackedUInt(0xFFFFFFFF) + PackedString("a", 1)), {bad}},
        {"packed: over-long string", PackedFile(PackedUInt(1) + PackedString("abc", 0x7FFFFFFF)), {bad}},
        {"packed: index out of range", PackedFile(PackedUInt(1) + PackedString("a", 1) + "011" + PackedUInt(1)), {bad}},
        {"packed: huge attribute count",
         PackedFile(PackedUInt(1) + PackedString("a", 1) + "001" + PackedUInt(0) + PackedUInt(0xFFFFFFF)), {bad}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir / "bad.xml.bin";
        ASSERT_TRUE(testsupport::WriteFileBytes(path, c.bytes));
        XMLParser parser;
        // Opening succeeds even for a bad header, because the header is read only with the first
        // element.
        ASSERT_TRUE(parser.OpenFile(path)) << c.name;
        std::vector<std::string> items = Items(parser);
        EXPECT_EQ(items, c.items) << c.name;
        XMLElement e;
        EXPECT_FALSE(parser.NextElement(e)) << c.name;  // errors and the end stick
    }
    // The nesting limit is the text reader's.
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "deep.xml.bin", deep));
    std::vector<std::string> items = FileItems(dir / "deep.xml.bin");
    // kMaxDepth start items are accepted and the next one gives the error line.
    ASSERT_EQ(items.size(), static_cast<size_t>(XMLParser::kMaxDepth + 1));
    EXPECT_EQ(items.back(), "ERR Elements Nested Too Deeply L0");
}

// The compiled reader leaves the texts an element already holds from the same table entries in
// place: what wrote to the element since, or another parser's table, must not show through.
TEST(CompiledXML, EditedOrSharedElementsStillGetTheTablesTexts)
{
    TempDir dir;
    // Seven "a" elements, one for each edit below, with the same attributes so that the same table
    // entries come again and again. In "y" the raw and decoded text differ ("&lt;2" and "<2"), so
    // mixing up the two lists would show.
    auto doc = [](const char* x, const char* y) {
        std::string a = std::string("<a x=\"") + x + "\" y=\"&lt;" + y + "\"/>";
        return "<r>" + a + a + "<b/>" + a + a + a + a + a + "</r>";
    };
    // The same table indexes with other texts.
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "one.xml", doc("1", "2")));
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "two.xml", doc("9", "8")));
    const std::vector<std::string> oneItems = FileItems(dir / "one.xml"), twoItems = FileItems(dir / "two.xml");
    // Two items for "r", fourteen for the seven "a", two for "b", and the end line.
    ASSERT_EQ(oneItems.size(), 19u);
    // One edit for each way into the attributes: by key, by find, by iteration, by at, through a
    // changed copy assigned back, by clearing and adding, and by swapping the decoded and raw
    // lists. The reader must notice each of them when it fills the same element again.
    const std::vector<std::function<void(XMLElement&)>> edits = {
        [](XMLElement& e) { e.mAttributes[L"x"] = L"edited"; },
        [](XMLElement& e) { e.mAttributesRaw.find(L"y")->second = L"edited"; },
        [](XMLElement& e) {
            for (auto& entry : e.mAttributes)
                entry.second = L"edited";
        },
        [](XMLElement& e) { e.mAttributesRaw.at(L"x") = L"edited"; },
        [](XMLElement& e) {
            XMLElement other = e;
            other.mAttributes[L"x"] = L"edited";
            e = other;
        },
        [](XMLElement& e) {
            e.Clear();
            e.AddAttribute(L"x", L"edited");
        },
        [](XMLElement& e) { std::swap(e.mAttributes, e.mAttributesRaw); },
    };
    for (int mode : {0, 1}) {
        ASSERT_TRUE(testsupport::WriteFileBytes(dir / "one.xml.bin", Compile(dir / "one.xml", mode, 0)));
        ASSERT_TRUE(testsupport::WriteFileBytes(dir / "two.xml.bin", Compile(dir / "two.xml", mode, 0)));
        // Makes sure the compiled file is right with an untouched element, so a later difference
        // comes from the edits.
        ASSERT_EQ(FileItems(dir / "one.xml.bin"), oneItems);
        // Edited by hand after each start item.
        {
            XMLParser parser;
            ASSERT_TRUE(parser.OpenFile(dir / "one.xml.bin"));
            XMLElement e;
            std::vector<std::string> items;
            size_t edit = 0;
            while (parser.NextElement(e)) {
                // The line is taken before the edit, so an edited text can appear only if it
                // survives into a later item.
                items.push_back(ItemLine(e));
                if (e.mType == XMLElement::TYPE_START && e.mValue == L"a")
                    edits[edit++ % edits.size()](e);
            }
            items.push_back(parser.HasFailed() ? "ERR" : "EOF");
            EXPECT_EQ(items, oneItems) << "mode " << mode;
            // Proves that every edit was applied exactly once.
            EXPECT_EQ(edit, edits.size());
        }
        // One element filled in turns by two compiled parsers and the text reader, or by one
        // compiled parser and the text reader.
        for (size_t count : {3, 2}) {
            XMLParser one, two, text;
            ASSERT_TRUE(one.OpenFile(dir / "one.xml.bin"));
            ASSERT_TRUE(two.OpenFile(dir / "two.xml.bin"));
            ASSERT_TRUE(text.OpenFile(dir / "two.xml"));
            XMLParser* parsers[] = {&one, count == 3 ? &two : &text, &text};
            std::vector<std::string> items[3];
            XMLElement e;
            // Each parser gets 19 turns, which is its 18 items and its end, all through the one
            // element `e`. Three parsers make 57 turns.
            for (size_t turn = 0; turn < count * oneItems.size(); ++turn) {
                const size_t k = turn % count;
                items[k].push_back(parsers[k]->NextElement(e) ? ItemLine(e) : parsers[k]->HasFailed() ? "ERR" : "EOF");
            }
            // Only the first parser reads "one"; the others read "two", whether compiled or as
            // text, and must give the same items.
            for (size_t k = 0; k < count; ++k)
                EXPECT_EQ(items[k], k == 0 ? oneItems : twoItems) << "mode " << mode << ", parser " << k << " of " << count;
        }
    }
}

TEST(CompiledXML, MagicOnlyAtTheStart)
{
    TempDir dir;
    // An empty table and no records: nothing, without error, and no line numbers.
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "c.xml.bin", std::string("BINXML\0\0\0\0\0", 11)));
    XMLParser parser;
    ASSERT_TRUE(parser.OpenFile(dir / "c.xml.bin"));
    EXPECT_EQ(parser.GetLineNumber(), 0);
    EXPECT_EQ(Items(parser), std::vector<std::string>{"EOF"});
    EXPECT_EQ(parser.GetLineNumber(), 0);

    // Text that merely starts with the letters, or has them behind a byte-order mark, is text.
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "t.xml.bin", "BINXM<a/>"));
    // Five of the six letters are not enough, so they come out as ordinary text in front of the
    // element.
    EXPECT_EQ(FileItems(dir / "t.xml.bin"), (std::vector<std::string>{"3()BINXM|BINXM |", "1()a|a |", "2(a)a|a |", "EOF"}));
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "m.xml", "\xEF\xBB\xBF" "BINXML<a/>"));
    // The letters count only as the very first bytes of the file; behind a byte-order mark they
    // are content.
    EXPECT_EQ(FileItems(dir / "m.xml"), (std::vector<std::string>{"3()BINXML|BINXML |", "1()a|a |", "2(a)a|a |", "EOF"}));
}

TEST(CompiledXML, ResolvedPathIsReadEndToEnd)
{
    TempDir dir;
    const std::string base = dir / "layout";
    ASSERT_TRUE(testsupport::WriteFileBytes(base + ".xml", "<Text>old</Text>"));
    // The two forms hold different documents, so the items show which file was really read and not
    // just which name was chosen.
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "new.xml", "<Compiled v=\"1\">new</Compiled>"));
    ASSERT_TRUE(testsupport::WriteFileBytes(base + ".xml.bin", Compile(dir / "new.xml", 1, 0)));
    SetWriteTime(base + ".xml", 1000);
    SetWriteTime(base + ".xml.bin", 2000);
    const std::vector<std::string> compiled = {"1()Compiled|Compiled v=1 | v=1", "3(Compiled)new|new |",
                                               "2(Compiled)Compiled|Compiled |", "EOF"};
    std::string chosen = ResolveXMLPath(base + ".XML");
    EXPECT_EQ(chosen, base + ".xml.bin");
    EXPECT_EQ(FileItems(chosen), compiled);
    // A stale compiled file gives way to the text.
    SetWriteTime(base + ".xml.bin", 500);
    chosen = ResolveXMLPath(base + ".XML");
    EXPECT_EQ(chosen, base + ".xml");
    EXPECT_EQ(FileItems(chosen), (std::vector<std::string>{"1()Text|Text |", "3(Text)old|old |", "2(Text)Text|Text |", "EOF"}));
}

TEST(CompiledXML, WorkAndMemoryStayBoundedOnHostileFiles)
{
    TempDir dir;
    const size_t kBytes = 1u << 20;
    // Gives the error text, or the number of items if the file was read to its end.
    auto parse = [](const std::string& path) {
        XMLParser parser;
        XMLElement e;
        long items = 0;
        if (parser.OpenFile(path))
            while (parser.NextElement(e))
                ++items;
        return parser.HasFailed() ? "ERR " + WStringToUTF8(parser.GetErrorText()) : std::to_string(items);
    };
    auto compile = [&](const std::string& text, int mode, const std::string& name) {
        ASSERT_TRUE(testsupport::WriteFileBytes(dir / "text.xml", text));
        ASSERT_TRUE(testsupport::WriteFileBytes(dir / name, Compile(dir / "text.xml", mode, 0)));
    };
    for (int mode : {0, 1}) {
        compile(testsupport::PlainXML(kBytes), mode, "plain.xml.bin");
        // Measured on plain input of the same size for each mode, so the limit below follows the
        // speed of the machine.
        const double base = testsupport::ThreadCpuSeconds([&] { parse(dir / "plain.xml.bin"); });
        compile(testsupport::RepeatedAttributeNamesXML(kBytes, 1000), mode, "names.xml.bin");
        // One level below the limit, so the file must be read without an error while the section
        // path is as costly as it gets.
        compile(testsupport::DeepLongPathXML(kBytes, XMLParser::kMaxDepth - 1), mode, "deep.xml.bin");
        for (const char* name : {"names.xml.bin", "deep.xml.bin"}) {
            std::string result;
            double spent = testsupport::ThreadCpuSeconds([&] { result = parse(dir / name); });
            // A base of 0.05 s allows 0.75 s. The fixed quarter second keeps small timings from
            // failing by chance, while work that grows with the square of the input would still
            // pass the limit.
            EXPECT_LT(spent, 10 * base + 0.25) << name << " mode " << mode << ": " << spent << " s against " << base;
            // rfind from position 0 tests whether the text starts with "ERR"; stopping early with
            // an error would otherwise look like a fast run.
            EXPECT_NE(result.rfind("ERR", 0), 0u) << name << " mode " << mode << ": " << result;
        }
    }
    // Two million empty entries pass the check against the bytes left (five bits each) but would
    // take about 100 MB of table: refused before anything is allocated.
    std::string bits = PackedUInt(2000000);
    bits.reserve(bits.size() + 2000000 * 5 + 3);
    for (int i = 0; i < 2000000; ++i)
        bits += "01111";
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "table.xml.bin", PackedFile(bits + "000")));
    // This text and not "File Corrupted" shows that the count passed the check against the bits
    // left and was refused for the size of the table.
    EXPECT_EQ(parse(dir / "table.xml.bin"), "ERR Unable to allocate data");
}
