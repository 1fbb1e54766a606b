/*
 * Runs the path functions on fixed strings and the file functions on real files. Resolver cases
 * sit in one table that goes through both the narrow and the wide overload, so a new case needs
 * only a new row. The tests that touch the disk each work under their own TempDir, and use
 * testsupport helpers to write and read file contents.
 */
#include "common/file_util.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "testsupport/temp_dir.h"

using namespace ZestCommon;
using testsupport::TempDir;

TEST(FileUtil, ResolveRelativePathTable)
{
    struct Case {
        const char* relative;
        const char* base;
        const char* result;
    };
    const Case cases[] = {
        {"..\\x", "C:\\a\\b", "C:\\a\\x"},
        {".\\x\\..\\y", "C:\\a", "C:\\a\\x\\..\\y"},  // only leading components are resolved
        {"\\x", "C:\\a", "C:\\x"},
        {"D:\\x", "C:\\a", "D:\\x"},
        {"\\\\srv\\share\\f", "C:\\a", "\\\\srv\\share\\f"},
        {"x/y", "/base", "/base/x/y"},
        {"x", "", "x"},
        {"x", "C:\\a\\", "C:\\a\\x"},
        {"../../x", "a/b/c", "a/x"},
        {"..\\..\\..\\x", "C:\\a", "C:\\x"},  // stops at the root
        {"..\\..\\x", "..\\a", "..\\..\\x"},
        {"..\\x", "\\\\srv\\share\\dir", "\\\\srv\\share\\x"},
        {"x/y", "C:\\a", "C:\\a\\x\\y"},  // one separator style for the whole result
        {"*.*", "C:\\src", "C:\\src\\*.*"},
        {"drm\\content", "", "drm\\content"},
    };
    for (const Case& c : cases) {
        // The message names the row, since a failure inside the loop would otherwise show only the
        // line.
        EXPECT_EQ(ResolveRelativePath(std::string(c.relative), std::string(c.base)), c.result)
            << c.relative << " against " << c.base;
        // Widening char by char is enough because the table holds ASCII only.
        std::wstring wr(c.relative, c.relative + strlen(c.relative)), wb(c.base, c.base + strlen(c.base));
        std::wstring expected(c.result, c.result + strlen(c.result));
        EXPECT_EQ(ResolveRelativePath(wr, wb), expected);
    }
}

TEST(FileUtil, PathPieces)
{
    // The separators are mixed on purpose: the later one, '/', decides where the name starts, and
    // only the last extension goes.
    EXPECT_EQ(GetFileName(std::string("a\\b/c.d.txt"), true), "c.d");
    EXPECT_EQ(GetFileName(std::string("a\\b/c.d.txt")), "c.d.txt");
    EXPECT_EQ(GetFileName(std::wstring(L"plain")), L"plain");
    EXPECT_EQ(GetFileName(std::string("a.b\\c"), true), "c");
    EXPECT_EQ(GetDirectoryPart(std::string("a\\b/c")), "a\\b");
    EXPECT_EQ(GetDirectoryPart(std::wstring(L"c")), L"");
    EXPECT_EQ(StripTrailingSeparator(std::string("a\\")), "a");
    EXPECT_EQ(StripTrailingSeparator(std::wstring(L"a//")), L"a/");
    EXPECT_FALSE(GetWorkingDirectory().empty());
    // Holds while the working directory is not a drive root, which would already end in a
    // separator.
    EXPECT_EQ(GetFullPath(L"x.txt"), GetWorkingDirectoryW() + L"\\x.txt");
}

TEST(FileUtil, ExistsWriteTimeAndDirectories)
{
    TempDir dir;
    std::string file = dir / "f.txt";
    ASSERT_TRUE(testsupport::WriteFileBytes(file, "x"));
    EXPECT_TRUE(FileExists(file));
    EXPECT_TRUE(FileExists(dir.Path()));
    EXPECT_FALSE(FileExists(dir / "missing.txt"));
    // A wildcard must not match existing files.
    EXPECT_FALSE(FileExists(dir / "*"));
    EXPECT_FALSE(FileExists(dir / "f.tx?"));
    EXPECT_FALSE(FileExists(std::wstring(L"")));

    HANDLE h = CreateFileA(file.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // 2001-09-09 01:46:40 UTC = 1000000000 s.
    int64_t ticks = 1000000000LL * 10000000LL + 116444736000000000LL + 5000000;  // and half a second
    // The first cast keeps the low 32 bits and the shift supplies the high ones, in the order of
    // FILETIME's members.
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    CloseHandle(h);
    // The extra half second is cut off, not rounded up.
    EXPECT_EQ(GetFileWriteTime(file), 1000000000);
    EXPECT_EQ(GetFileWriteTime(std::wstring(file.begin(), file.end())), 1000000000);
    EXPECT_EQ(GetFileWriteTime(dir / "missing"), 0);

    // Neither "a" nor "b" exists yet and both separator styles occur, so each level has to be made
    // in turn.
    std::string deep = dir / "a\\b/c";
    MakeDirectories(deep);
    EXPECT_TRUE(FileExists(deep));
    MakeDirectories(deep);  // existing folders are fine
    // With an empty path no create call is made; the test only asks that this returns normally.
    MakeDirectories(std::wstring(L"") );
    std::string wdeep = dir / "w1\\w2";
    MakeDirectories(std::wstring(wdeep.begin(), wdeep.end()));
    EXPECT_TRUE(FileExists(wdeep));
}

TEST(FileUtil, CopyDirectoryTree)
{
    TempDir dir;
    std::string src = dir / "src";
    // "sub" holds no file of its own, only a folder, so the copy has to recurse twice to reach
    // b.bin.
    MakeDirectories(src + "\\sub\\deeper");
    ASSERT_TRUE(testsupport::WriteFileBytes(src + "\\a.txt", "alpha"));
    // The length is given because a plain literal would end at the zero byte.
    ASSERT_TRUE(testsupport::WriteFileBytes(src + "\\sub\\deeper\\b.bin", std::string("b\0b", 3)));
    std::string dst = dir / "out\\dst";
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "out_old.txt", "x"));
    MakeDirectories(dst);
    // Longer than "alpha", so a copy that overwrote without truncating would leave a visible tail.
    ASSERT_TRUE(testsupport::WriteFileBytes(dst + "\\a.txt", "old contents"));

    EXPECT_TRUE(CopyDirectory(src, dst));
    std::string bytes;
    ASSERT_TRUE(testsupport::ReadFileBytes(dst + "\\a.txt", &bytes));
    EXPECT_EQ(bytes, "alpha");
    ASSERT_TRUE(testsupport::ReadFileBytes(dst + "\\sub\\deeper\\b.bin", &bytes));
    EXPECT_EQ(bytes, std::string("b\0b", 3));

    EXPECT_FALSE(CopyDirectory(dir / "nothing", dir / "copy"));
    // The failed copy must not have created its destination.
    EXPECT_FALSE(FileExists(dir / "copy"));
}

TEST(FileUtil, RemoveDirectoryTreeTakesReadOnlyFilesAndLeavesSiblings)
{
    TempDir dir;
    std::string tree = dir / "tree";
    MakeDirectories(tree + "\\sub\\deeper");
    ASSERT_TRUE(testsupport::WriteFileBytes(tree + "\\sub\\deeper\\locked.txt", "x"));
    // A plain delete would be refused for this file, two levels down.
    SetFileAttributesA((tree + "\\sub\\deeper\\locked.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    // The name starts with "tree" as well, so a search pattern lacking the separator before its
    // wildcard would catch it.
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "tree2.txt", "sibling"));

    // The trailing separator checks that the path is stripped before names are joined to it.
    EXPECT_TRUE(RemoveDirectoryTree(tree + "\\"));
    EXPECT_FALSE(FileExists(tree));
    EXPECT_TRUE(FileExists(dir / "tree2.txt"));
    // A folder that does not exist counts as removed.
    EXPECT_TRUE(RemoveDirectoryTree(dir / "never-there"));
}
