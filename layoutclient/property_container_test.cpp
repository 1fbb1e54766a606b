/*
 * Loads small property files from a temporary folder through the container and checks look-ups,
 * misses and error texts. The good file covers the four value types, while the failing cases use a
 * file that does not exist and one that breaks off partway.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/com_support.h"
#include "common/string_util.h"
#include "layoutclient/property_container.h"
#include "testsupport/temp_dir.h"

using ZestCommon::BStrHolder;
using ZestCommon::BStrToWString;
using ZestCommon::InterfacePtr;

TEST(PropertyContainer, TypedLookUpsInTheirOwnTables)
{
    testsupport::TempDir dir;
    const std::string path = dir / "strings.xml";
    // The file starts with a UTF-8 byte order mark, and the bytes C3 A9 have to come back as the
    // single character E9.
    ASSERT_TRUE(testsupport::WriteFileBytes(
        path, "\xEF\xBB\xBF<Properties><String id=\"Title\">Caf\xC3\xA9</String><Integer id=\"Count\">0x10</Integer>"
              "<Boolean id=\"On\">yes</Boolean><Double id=\"Ratio\">2.5</Double><String id=\"Num\">7</String>"
              "</Properties>"));
    InterfacePtr<PropertyContainerImpl> container(new PropertyContainerImpl());
    container->AddRef();
    BStrHolder file(ZestCommon::ToWide(path));
    ASSERT_TRUE(container->LoadFile(file));
    EXPECT_FALSE(container->HasFailed());

    BSTR text = nullptr;
    ASSERT_TRUE(container->GetString(BStrHolder("Title"), &text));
    EXPECT_EQ(BStrToWString(text), L"Caf\x00E9");
    // GetString hands out a string the caller has to free, unlike GetErrorText, whose result stays
    // with the container.
    SysFreeString(text);
    int count = 0;
    EXPECT_TRUE(container->GetInt(BStrHolder("Count"), &count));
    // The reader accepts hexadecimal, so 0x10 is 16.
    EXPECT_EQ(count, 16);
    bool on = false;
    EXPECT_TRUE(container->GetBool(BStrHolder("On"), &on));
    EXPECT_TRUE(on);
    double ratio = 0;
    EXPECT_TRUE(container->GetDouble(BStrHolder("Ratio"), &ratio));
    EXPECT_EQ(ratio, 2.5);
    // Each type has its own table; a miss leaves the value alone.
    int untouched = -3;
    // "Num" holds the text 7 but was stored as a String, so an integer look-up does not convert
    // it. The later "count" misses because names are case-sensitive.
    EXPECT_FALSE(container->GetInt(BStrHolder("Num"), &untouched));
    EXPECT_FALSE(container->GetInt(BStrHolder("Title"), &untouched));
    EXPECT_FALSE(container->GetInt(BStrHolder("count"), &untouched));
    EXPECT_EQ(untouched, -3);
    text = nullptr;
    EXPECT_FALSE(container->GetString(BStrHolder("Count"), &text));
    EXPECT_EQ(text, nullptr);
    // Failed look-ups are not load errors and leave the error text empty.
    EXPECT_EQ(BStrToWString(container->GetErrorText()), L"");
}

TEST(PropertyContainer, FailuresKeepTheirText)
{
    testsupport::TempDir dir;
    InterfacePtr<PropertyContainerImpl> missing(new PropertyContainerImpl());
    missing->AddRef();
    const std::string path = dir / "none.xml";
    EXPECT_FALSE(missing->LoadFile(BStrHolder(ZestCommon::ToWide(path))));
    EXPECT_TRUE(missing->HasFailed());
    // The text names the full path, so the failing file can be identified from the message alone.
    EXPECT_EQ(BStrToWString(missing->GetErrorText()), L"Unable to open file " + ZestCommon::ToWide(path));

    const std::string bad = dir / "bad.xml";
    // Two things are wrong here: x is not an integer, and the closing tag is missing. The test
    // requires some error text without fixing which fault it reports.
    ASSERT_TRUE(testsupport::WriteFileBytes(bad, "<Properties><String id=\"A\">a</String><Integer id=\"N\">x</Integer>"));
    InterfacePtr<PropertyContainerImpl> partial(new PropertyContainerImpl());
    partial->AddRef();
    EXPECT_FALSE(partial->LoadFile(BStrHolder(ZestCommon::ToWide(bad))));
    EXPECT_TRUE(partial->HasFailed());
    BSTR first = partial->GetErrorText();
    EXPECT_NE(BStrToWString(first), L"");
    // What was read before the error stands.
    BSTR text = nullptr;
    EXPECT_TRUE(partial->GetString(BStrHolder("A"), &text));
    SysFreeString(text);
}
