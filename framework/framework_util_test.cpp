/*
 * Checks the framework helpers against tables of inputs and expected results, then against single
 * cases for formatting, the platform test and the lock. The tables pin down edge cases callers may
 * rely on, such as wrapped integers and kept ".." components. The tests share no state, so each
 * can run alone.
 */
#include "framework/framework_util.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Zest;

TEST(FrameworkUtil, ParseIntTable)
{
    // The rows fix where an x is accepted and that values past the int range wrap rather than
    // fail.
    struct Case {
        const wchar_t* text;
        bool ok;
        int value;
    } cases[] = {
        {L"0", true, 0},          {L"42", true, 42},       {L"-17", true, -17},   {L"0x1f", true, 31},
        {L"0X1F", true, 31},      {L"-x10", true, -16},    {L"-", true, 0},       {L"0x", true, 0},
        {L"x1F", false, 0},       {L"00x1F", false, 0},    {L"-0x10", false, 0},  {L"", false, 0},
        {L"12a", false, 0},       {L"1F", false, 0},       {L" 1", false, 0},     {L"4294967295", true, -1},
        {L"0xFFFFFFFF", true, -1}, {L"2147483647", true, 2147483647},
    };
    for (const Case& c : cases) {
        // Starts from a value no row expects, so a failing parse that left it untouched would be
        // noticed.
        int value = 12345;
        EXPECT_EQ(ParseInt(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(FrameworkUtil, ParseDoubleTable)
{
    struct Case {
        const wchar_t* text;
        bool ok;
        double value;
    } cases[] = {
        {L"12.5", true, 12.5}, {L"-0.25", true, -0.25}, {L"3", true, 3.0},   {L"0.125", true, 0.125},
        {L"1e3", false, 0},    {L"", false, 0},         {L"1.2.3", false, 0}, {L"abc", false, 0},
        {L"-", true, 0},       {L".5", true, 0.5},
    };
    for (const Case& c : cases) {
        double value = 99;
        EXPECT_EQ(ParseDouble(std::wstring(c.text), value), c.ok) << c.text;
        // Compares within a few units in the last place, which leaves room for rounding in the
        // digit-by-digit sum.
        EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
    EXPECT_DOUBLE_EQ(ParseDouble(std::string("7.75")), 7.75);
    // A comma is not a decimal point, so the text fails and the narrow overload reports that as 0.
    EXPECT_DOUBLE_EQ(ParseDouble(std::string("7,75")), 0.0);
}

TEST(FrameworkUtil, ResolvePathTable)
{
    struct Case {
        const char* path;
        const char* base;
        const char* result;
    } cases[] = {
        {"sub\\img.png", "fonts\\", "fonts\\sub\\img.png"},
        {"..\\img.png", "data\\fonts\\", "data\\img.png"},
        {"C:\\x.png", "fonts\\", "C:\\x.png"},
        {"img.png", "fonts", "fonts/img.png"},
        {"a/b.png", "fonts/", "fonts/a/b.png"},
        {"a/b.png", "fonts\\", "fonts\\a\\b.png"},
        {".\\.\\x.png", "data\\", "data\\x.png"},
        {"..\\..\\x.png", "data\\fonts\\", "x.png"},
        {"..\\x.png", "..\\", "..\\..\\x.png"},
        {"..\\x.png", "D:data\\fonts", "D:data\\x.png"},
        {"\\x.png", "D:data\\", "D:\\x.png"},
        {"x.png", "", "x.png"},
    };
    // Streaming both inputs into the message identifies the failing row.
    for (const Case& c : cases)
        EXPECT_EQ(ResolvePath(c.path, c.base), c.result) << c.path << " in " << c.base;
}

TEST(FrameworkUtil, PathPartsAndConversions)
{
    EXPECT_EQ(PathFileName("a\\b/c.png"), "c.png");
    EXPECT_EQ(PathFileName("a/b\\c.png"), "c.png");
    EXPECT_EQ(PathFileName("plain"), "plain");
    EXPECT_EQ(PathDirectory("a\\b/c.png"), "a\\b");
    EXPECT_EQ(PathDirectory("plain"), "");

    EXPECT_EQ(ToUpper(std::string("aBc1")), "ABC1");
    EXPECT_EQ(ToUpper(std::wstring(L"aBc")), L"ABC");
    EXPECT_EQ(ToLower(std::string("AbC")), "abc");
    // The literal is split because a hex escape takes every hex digit that follows, and "\xE9a"
    // would swallow the a.
    EXPECT_EQ(NarrowToWide(std::string("\xE9" "a")), std::wstring(L"\u00E9a"));
    // The high byte of U+01E9 is dropped, so this is not the reverse of the conversion above.
    EXPECT_EQ(WideToNarrow(std::wstring(L"\u01E9a")), std::string("\xE9" "a"));
}

TEST(FrameworkUtil, FormatGrowsPastTheFirstBuffer)
{
    EXPECT_EQ(FormatString("%d-%s-%ls", 7, "x", L"w"), "7-x-w");
    const std::string long500(500, 'q');
    EXPECT_EQ(FormatString("%s", long500.c_str()), long500);
    // 159 characters plus "!" make 160, one too many for the 160-byte first buffer once the
    // terminator is counted, so this is the smallest text that takes the retry path.
    EXPECT_EQ(FormatString("%s!", std::string(159, 'z').c_str()).size(), 160u);
    EXPECT_EQ(FormatWideString(L"%d %ls %s", 3, L"wide", "narrow"), L"3 wide narrow");
    const std::wstring wide500(500, L'w');
    EXPECT_EQ(FormatWideString(L"%ls", wide500.c_str()), wide500);
    // A text of a million characters or more does not fit.
    const std::string huge(1000000, 'h');
    EXPECT_EQ(FormatString("%s", huge.c_str()), "");
}

TEST(FrameworkUtil, PlatformAndCriticalSection)
{
    EXPECT_FALSE(IsWin9x());
    // Asked again because an answer that was read successfully is cached, and the second call then
    // returns from the static.
    EXPECT_FALSE(IsWin9x());

    CriticalSection cs;
    int counter = 0;
    // Two threads each add 20000 under the lock; without it, increments could overlap and the
    // total fall short of 40000. Both are joined before the counter is read and the lock
    // destroyed.
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            AutoCrit lock(cs);
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
}
