/*
 * Checks the installed-product lookup against the real registry and real files. ProductKey creates
 * a key below HKEY_LOCAL_MACHINE for the length of a test, so the process needs write access
 * there, and a temporary folder stands in for the install location. The tests change one condition
 * at a time, registry value or uninstaller file, and ask again after each change.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/file_util.h"
#include "common/string_util.h"
#include "layoutclient/installed_games.h"
#include "testsupport/temp_dir.h"

namespace {

// A product's machine-wide key, removed again.
class ProductKey {
public:
    explicit ProductKey(const std::string& product) : mPath("SOFTWARE\\Tarvel\\" + product)
    {
        // Starts from an empty key, so values left by an aborted run cannot influence the test.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, mPath.c_str());
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, mPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &mKey, nullptr);
    }
    ~ProductKey()
    {
        // Closed before the deletion, because a registry key with an open handle is only marked
        // for deletion until that handle goes.
        RegCloseKey(mKey);
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, mPath.c_str());
    }
    bool Set(const char* name, const std::string& value, DWORD type = REG_SZ)
    {
        // The size includes the terminator, as REG_SZ data should. Passing another type stores the
        // same bytes, so a test can vary the type alone.
        return RegSetValueExA(mKey, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
    }

private:
    std::string mPath;
    HKEY mKey = nullptr;
};

// The ASSERT leaves only this function when it fails; the calling test goes on.
void Touch(const std::string& path)
{
    ASSERT_TRUE(testsupport::WriteFileBytes(path, "MZ"));
}

}  // namespace

TEST(InstalledGames, FolderOfAKnownProduct)
{
    EXPECT_EQ(GetInstalledGameFolders(L"AmberIslesDeluxe"), "Amber Isles/Deluxe/TavUninstall.exe");
    EXPECT_EQ(GetInstalledGameFolders(L"amberislesdeluxe"), "Amber Isles/Deluxe/TavUninstall.exe");
    // The whole key has to match; a known name with a suffix finds nothing.
    EXPECT_EQ(GetInstalledGameFolders(L"AmberIslesDeluxe2"), "");
    EXPECT_EQ(GetInstalledGameFolders(L""), "");
}

// The product's own folder decides when it is recorded, whatever the common folder holds.
TEST(InstalledGames, OwnFolderNeedsTheUninstaller)
{
    testsupport::TempDir dir;
    // The process id keeps parallel runs apart, and the name has no row in the product table.
    const std::string product = "InstalledGamesTest" + std::to_string(GetCurrentProcessId());
    EXPECT_FALSE(IsOtherGameInstalled(ZestCommon::ToWide(product)));
    ProductKey key(product);
    // The key now exists but holds neither value, so both reads fail.
    EXPECT_FALSE(IsOtherGameInstalled(ZestCommon::ToWide(product)));
    ASSERT_TRUE(CreateDirectoryA((dir / "Game").c_str(), nullptr));
    ASSERT_TRUE(key.Set("FullInstallPath", dir / "Game"));
    ASSERT_TRUE(key.Set("InstallPath", dir.Path()));
    EXPECT_FALSE(IsOtherGameInstalled(ZestCommon::ToWide(product)));
    Touch(dir / "Game\\TavUninstall.exe");
    EXPECT_TRUE(IsOtherGameInstalled(ZestCommon::ToWide(product)));
    // A value of another type is no path.
    ASSERT_TRUE(key.Set("FullInstallPath", dir / "Game", REG_BINARY));
    // The lookup moves on to InstallPath here, but this product has no table row to join with it.
    EXPECT_FALSE(IsOtherGameInstalled(ZestCommon::ToWide(product)));
    // Nor an empty or relative one, which would name the launcher's own folder.
    const std::string working = ZestCommon::GetWorkingDirectory();
    // From inside Game, "." and "..\Game" do lead to the uninstaller, so only the check for an
    // absolute folder can make these cases false.
    ASSERT_TRUE(SetCurrentDirectoryA((dir / "Game").c_str()));
    for (const char* relative : {"", ".", "Game", "..\\Game"}) {
        ASSERT_TRUE(key.Set("FullInstallPath", relative));
        EXPECT_FALSE(IsOtherGameInstalled(ZestCommon::ToWide(product))) << "'" << relative << "'";
    }
    // Windows cannot delete a folder that is a process's current directory, so this comes before
    // the temporary folder goes.
    SetCurrentDirectoryA(working.c_str());
}

// A value longer than the reader takes is no value: the common folder decides, as without one.
TEST(InstalledGames, AnOverlongOwnFolderFallsBackToTheCommonFolder)
{
    testsupport::TempDir dir;
    ProductKey key("MoonlitGardens");
    ASSERT_TRUE(CreateDirectoryA((dir / "Moonlit Gardens").c_str(), nullptr));
    Touch(dir / "Moonlit Gardens\\TavUninstall.exe");
    ASSERT_TRUE(key.Set("InstallPath", dir.Path()));
    // 300 characters plus the folder exceed the reader's 261 bytes.
    ASSERT_TRUE(key.Set("FullInstallPath", dir / std::string(300, 'x')));
    EXPECT_TRUE(IsOtherGameInstalled(L"MoonlitGardens"));
}

// Without its own folder a product is looked for below the common folder, under its table row;
// one without a row is not installed.
TEST(InstalledGames, CommonFolderWithTheTableRow)
{
    testsupport::TempDir dir;
    ProductKey key("MoonlitGardens");
    ASSERT_TRUE(key.Set("InstallPath", dir.Path()));
    EXPECT_FALSE(IsOtherGameInstalled(L"MoonlitGardens"));
    ASSERT_TRUE(CreateDirectoryA((dir / "Moonlit Gardens").c_str(), nullptr));
    Touch(dir / "Moonlit Gardens\\TavUninstall.exe");
    EXPECT_TRUE(IsOtherGameInstalled(L"MoonlitGardens"));
    EXPECT_TRUE(IsOtherGameInstalled(L"MOONLITGARDENS"));

    ProductKey nested("FableFarmHarvest");
    ASSERT_TRUE(nested.Set("InstallPath", dir.Path()));
    // CreateDirectoryA makes one level per call, so the parent comes first.
    ASSERT_TRUE(CreateDirectoryA((dir / "Fable Farm").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((dir / "Fable Farm\\Harvest Time").c_str(), nullptr));
    Touch(dir / "Fable Farm\\Harvest Time\\TavUninstall.exe");
    EXPECT_TRUE(IsOtherGameInstalled(L"FableFarmHarvest"));

    const std::string unknown = "InstalledGamesTest" + std::to_string(GetCurrentProcessId()) + "Common";
    ProductKey other(unknown);
    ASSERT_TRUE(other.Set("InstallPath", dir.Path()));
    // An uninstaller directly in the common folder must not make a product without a row count as
    // installed.
    Touch(dir / "TavUninstall.exe");
    EXPECT_FALSE(IsOtherGameInstalled(ZestCommon::ToWide(unknown)));
}
