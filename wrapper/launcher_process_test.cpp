// The launcher executable started as a real second process in a folder of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/process.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_paths.h"
#include "testsupport/windows.h"

namespace {

bool CopyTree(const std::string& from, const std::string& to)
{
    CreateDirectoryA(to.c_str(), nullptr);
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((from + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    do {
        std::string name = data.cFileName;
        if (name == "." || name == "..")
            continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ok = CopyTree(from + "\\" + name, to + "\\" + name) && ok;
        else
            ok = CopyFileA((from + "\\" + name).c_str(), (to + "\\" + name).c_str(), FALSE) && ok;
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return ok;
}

std::string ProductDataFolder(const std::string& product)
{
    return "C:\\ProgramData\\Tarvel Games\\" + product;
}

struct Box {
    const char* caption;
    const char* text;
};

struct LauncherCase {
    const char* fixture;    // folder under tests/fixtures/launcher
    const char* product;    // its ProdName, whose data folder the run may create
    const char* arguments;  // after the program name
    std::vector<Box> boxes; // shown, in this order, and dismissed
    DWORD exitCode;
};

// Copies the launcher, the game stand-in and the fixture into a fresh folder, runs it there
// and dismisses the boxes it must show.
void RunLauncherCase(const LauncherCase& c)
{
    SCOPED_TRACE(c.fixture);
    testsupport::TempDir dir;
    ASSERT_TRUE(CopyTree(std::string(TEST_FIXTURES_DIR "\\launcher\\") + c.fixture, dir.Path()));
    ASSERT_TRUE(CopyFileA(TEST_BIN_DIR "\\launcher.exe", (dir / "launcher.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(TEST_BIN_DIR "\\fakegame.exe", (dir / "fakegame.exe").c_str(), FALSE));
    testsupport::RemoveTree(ProductDataFolder(c.product));

    testsupport::ChildProcess launcher;
    std::string command = testsupport::Quote(dir / "launcher.exe");
    if (*c.arguments)
        command += std::string(" ") + c.arguments;
    ASSERT_TRUE(launcher.Start(command, TEST_BIN_DIR));
    for (const Box& box : c.boxes) {
        std::string text;
        ASSERT_TRUE(testsupport::DismissMessageBox(launcher.Id(), box.caption, 20000, &text)) << box.text;
        EXPECT_NE(text.find(box.text), std::string::npos) << text;
    }
    DWORD code = 0;
    ASSERT_TRUE(launcher.Wait(20000, &code));
    EXPECT_EQ(code, c.exitCode);
    // A run that got through start-up has copied the content into its data folder.
    if (c.exitCode == 0) {
        std::string copied = ProductDataFolder(c.product) + "\\drm\\content\\contentdb.xml";
        EXPECT_NE(GetFileAttributesA(copied.c_str()), INVALID_FILE_ATTRIBUTES);
    }
    testsupport::RemoveTree(ProductDataFolder(c.product));
}

const DWORD kFailed = 0xFFFFFFFF;

}  // namespace

TEST(LauncherProcess, CarriesItsIconGroup)
{
    HMODULE exe = LoadLibraryExA(TEST_BIN_DIR "\\launcher.exe", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(exe, nullptr);
    EXPECT_NE(FindResourceA(exe, MAKEINTRESOURCEA(1), (LPCSTR)RT_GROUP_ICON), nullptr);
    FreeLibrary(exe);
}

// Every start-up failure ends the process with -1 after its box; a run with nothing left to do
// ends with 0.
TEST(LauncherProcess, EndsWithTheExitCodeOfEachInstallation)
{
    const LauncherCase cases[] = {
        // No home screen: the game starts at once with the launcher's arguments (it would not
        // end by itself without them) and the launcher ends when it exits.
        {"ok_game", "LauncherTestGame", "-exitafter=300", {}, 0},
        // A home screen that cannot be drawn ends the run without starting the game.
        {"ok_home", "LauncherTestHome", "", {}, 0},
        {"bad_partner_sig", "LauncherTestBadSig", "",
         {{"ERROR", "'properties\\partner.xml' illegally modified. Please reinstall"}}, kFailed},
        {"bad_drm_sig", "LauncherTestBadSig", "", {{"ERROR", "'drm.xml' illegally modified. Please reinstall"}},
         kFailed},
        {"no_drm", "LauncherTestNoDrm", "", {{"FATAL ERROR", "Unable to open 'drm.xml'"}}, kFailed},
        {"parse_error", "LauncherTestParse", "", {{"FATAL ERROR", "'drm.xml' parsing error: Invalid Integer Value"}},
         kFailed},
        {"no_partner", "LauncherTestNoPartner", "", {{"FATAL ERROR", "Unable to open 'properties\\partner.xml'"}},
         kFailed},
        {"no_content", "LauncherTestNoContent", "", {{"ERROR", "Unable to open file"}}, kFailed},
    };
    for (const LauncherCase& c : cases)
        RunLauncherCase(c);
}
