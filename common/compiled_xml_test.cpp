#include "common/compiled_xml.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "common/xml_parser.h"
#include "testsupport/temp_dir.h"

using namespace ZestCommon;
using testsupport::TempDir;

namespace {

void SetWriteTime(const std::string& path, int64_t unixSeconds)
{
    HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    int64_t ticks = unixSeconds * 10000000LL + 116444736000000000LL;
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    CloseHandle(h);
}

}  // namespace

TEST(CompiledXML, ResolveAndCurrentTable)
{
    struct Case {
        bool xml, bin;
        int64_t xmlTime, binTime;
        bool binChosen;
    };
    const Case cases[] = {
        {true, true, 1000, 2000, true},    // compiled newer
        {true, true, 2000, 2000, true},    // same time
        {true, true, 3000, 2000, false},   // compiled stale
        {true, false, 1000, 0, false},
        {false, true, 0, 2000, true},
        {false, false, 0, 0, false},
    };
    for (const Case& c : cases) {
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
        EXPECT_EQ(ResolveXMLPath(base + ".XML"), expected) << c.xml << c.bin << c.xmlTime;
        EXPECT_EQ(ResolveXMLPath(base), expected);  // the ending is appended
        std::wstring wbase(base.begin(), base.end());
        EXPECT_EQ(ResolveXMLPath(wbase + L".xml"), std::wstring(expected.begin(), expected.end()));
        EXPECT_EQ(IsCompiledXMLCurrent(base + ".xml", base + ".xml.bin"), c.bin && (!c.xml || c.binTime >= c.xmlTime));
    }
    EXPECT_EQ(ResolveXMLPath(std::string()), "");
    EXPECT_EQ(ResolveXMLPath(std::wstring()), L"");
}

TEST(CompiledXML, MagicFailsCleanlyAndTextNamedBinReadsAsText)
{
    TempDir dir;
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "c.xml.bin", std::string("BINXML\0\0\0\0\0", 11)));
    XMLParser parser;
    ASSERT_TRUE(parser.OpenFile(dir / "c.xml.bin"));
    EXPECT_EQ(parser.GetLineNumber(), 0);
    XMLElement element;
    EXPECT_FALSE(parser.NextElement(element));
    EXPECT_TRUE(parser.HasFailed());
    EXPECT_FALSE(parser.GetErrorText().empty());
    EXPECT_FALSE(parser.NextElement(element));

    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "t.xml.bin", "BINXM<a/>"));
    XMLParser text;
    ASSERT_TRUE(text.OpenFile(dir / "t.xml.bin"));
    ASSERT_TRUE(text.NextElement(element));
    EXPECT_EQ(element.mType, XMLElement::TYPE_TEXT);
    EXPECT_EQ(element.mValue, L"BINXM");
}
