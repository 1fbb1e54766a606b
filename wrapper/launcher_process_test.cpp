// The launcher executable started as a real second process in a folder of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "autoupdate/update_test_host.h"
#include "testsupport/local_server.h"
#include "testsupport/process.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_game.h"
#include "testsupport/test_paths.h"
#include "testsupport/windows.h"

namespace {

using testsupport::CopyTree;

std::string ProductDataFolder(const std::string& product)
{
    return "C:\\ProgramData\\Tarvel Games\\" + product;
}

// A drm.xml for the product with one server prefix, signed by the local server's development key.
bool WriteSignedDrm(const testsupport::TempDir& dir, const std::string& product, bool homeScreen, const char* game,
                    const char* prefixName, const std::string& prefix)
{
    std::string drm = "<Properties>\n"
                      "  <String id=\"Offering\">test</String>\n"
                      "  <String id=\"ProdName\">" + product + "</String>\n"
                      "  <String id=\"RegistryKey\">Tarvel Games\\" + product + "</String>\n"
                      "  <Boolean id=\"HasHomeScreen\">" + (homeScreen ? "true" : "false") + "</Boolean>\n"
                      "  <Boolean id=\"AlwaysShowOutro\">false</Boolean>\n"
                      "  <String id=\"GameDataFile\">" + game + "</String>\n"
                      "  <String id=\"" + prefixName + "\">" + prefix + "</String>\n"
                      "</Properties>\n";
    std::string signature;
    return updatetest::HttpRequest("POST", "/signed-update/sign", drm, &signature) &&
           testsupport::WriteFileBytes(dir / "drm.xml", drm) &&
           testsupport::WriteFileBytes(dir / "drm.xml.sig", signature + "\n");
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
    ASSERT_TRUE(CopyFileA(TEST_BIN_DIR "\\testgame.exe", (dir / "testgame.exe").c_str(), FALSE));
    testsupport::RemoveTree(ProductDataFolder(c.product));
    // Each fixture's registry key is named after its product.
    const std::string key = std::string("SOFTWARE\\Tarvel Games\\") + c.product;
    RegDeleteTreeA(HKEY_CURRENT_USER, key.c_str());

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
    RegDeleteTreeA(HKEY_CURRENT_USER, key.c_str());
}

// A drm.xml of its own, asking the update site at `sitePrefix`, signed by the local server, and
// the launcher beside it.
bool WriteSignedUpdateConfiguration(const testsupport::TempDir& dir, const std::string& product, bool homeScreen,
                                    const std::string& gameFile, const std::string& sitePrefix)
{
    return WriteSignedDrm(dir, product, homeScreen, gameFile.c_str(), "UpdateSitePrefix", sitePrefix) &&
           CopyFileA(TEST_BIN_DIR "\\launcher.exe", (dir / "launcher.exe").c_str(), FALSE);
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
        // The same with the test game, whose side file gives it a lifetime.
        {"test_game", "LauncherTestTestGame", "", {}, 0},
        // A real home screen that closes itself as soon as it is shown ends the run without
        // starting the game.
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

namespace {

const char kReattachKey[] = "SOFTWARE\\Tarvel Games\\LauncherTestReattach";

bool ReadValue(const char* name, void* data, DWORD size, DWORD* read)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kReattachKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    *read = size;
    LONG result = RegQueryValueExA(key, name, nullptr, nullptr, static_cast<BYTE*>(data), read);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

// What the screen frame writes when it puts the game away.
void RecordGameWindow(HWND window)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kReattachKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    RegSetValueExA(key, "LastGameHWND", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&window), sizeof(window));
    RegCloseKey(key);
}

}  // namespace

// No screen: the launcher starts the game with its own arguments and records it, ends with 0
// once the game has gone, and a later run takes up a game that an ended launcher left running.
TEST(LauncherProcess, StartsTheGameAndReattachesToOneLeftRunning)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(CopyTree(TEST_FIXTURES_DIR "\\launcher\\reattach", dir.Path()));
    ASSERT_TRUE(CopyFileA(TEST_BIN_DIR "\\launcher.exe", (dir / "launcher.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(TEST_BIN_DIR "\\testgame.exe", (dir / "testgame.exe").c_str(), FALSE));
    const std::string product = ProductDataFolder("LauncherTestReattach");
    testsupport::RemoveTree(product);
    RegDeleteTreeA(HKEY_CURRENT_USER, kReattachKey);
    testsupport::TestGame game;
    const std::string launcherCommand = testsupport::Quote(dir / "launcher.exe");

    // First run: the game gets the launcher's arguments; its window closing ends both.
    {
        testsupport::ChildProcess launcher;
        ASSERT_TRUE(launcher.Start(launcherCommand + " -first \"two words\"", TEST_BIN_DIR));
        ASSERT_TRUE(game.WaitForLine("ready", 20000));
        std::string line;
        ASSERT_TRUE(game.WaitForLine("commandline=", 0, &line));
        EXPECT_EQ(line, "commandline=" + testsupport::Quote(dir / "testgame.exe") + " -first \"two words\"");
        char name[64] = {};
        DWORD size = 0;
        ASSERT_TRUE(ReadValue("LastGameExecuted", name, sizeof(name) - 1, &size));
        EXPECT_STREQ(name, "testgame.exe");
        DWORD processId = 0;
        ASSERT_TRUE(ReadValue("LastGamePID", &processId, sizeof(processId), &size));
        EXPECT_EQ(processId, game.ProcessId());
        EXPECT_FALSE(launcher.Wait(300));
        PostMessageA(game.Windows().at(0), WM_CLOSE, 0, 0);
        DWORD code = 1;
        ASSERT_TRUE(launcher.Wait(10000, &code));
        EXPECT_EQ(code, 0u);
    }

    // Second run: the launcher ends (as in a crash) and leaves its game running.
    DeleteFileA(game.LogPath().c_str());
    {
        testsupport::ChildProcess launcher;
        ASSERT_TRUE(launcher.Start(launcherCommand, TEST_BIN_DIR));
        ASSERT_TRUE(game.WaitForLine("ready", 20000));
        launcher.Terminate();
    }
    const DWORD leftRunning = game.ProcessId();
    HANDLE survivor = OpenProcess(SYNCHRONIZE, FALSE, leftRunning);
    ASSERT_NE(survivor, nullptr);
    EXPECT_EQ(WaitForSingleObject(survivor, 200), (DWORD)WAIT_TIMEOUT) << "the game did not outlive its launcher";
    CloseHandle(survivor);
    HWND window = game.Windows().at(0);
    RecordGameWindow(window);
    ShowWindow(window, SW_HIDE);

    // Third run: no second game; the one left running is shown and monitored until it ends.
    {
        testsupport::ChildProcess launcher;
        ASSERT_TRUE(launcher.Start(launcherCommand + " -third", TEST_BIN_DIR));
        // Start-up under a loaded machine takes its time: wait for the window to be shown
        // rather than for a fixed while.
        DWORD started = GetTickCount();
        while (!IsWindowVisible(window) && GetTickCount() - started < 20000 && !launcher.Wait(0))
            Sleep(20);
        EXPECT_TRUE(IsWindowVisible(window));
        EXPECT_FALSE(launcher.Wait(300));
        EXPECT_EQ(game.CountLines("pid="), 1);
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, leftRunning);
        PostMessageA(window, WM_CLOSE, 0, 0);
        DWORD code = 1;
        ASSERT_TRUE(launcher.Wait(10000, &code));
        EXPECT_EQ(code, 0u);
        if (process) {
            EXPECT_EQ(WaitForSingleObject(process, 0), WAIT_OBJECT_0);
            CloseHandle(process);
        }
    }
    RegDeleteTreeA(HKEY_CURRENT_USER, kReattachKey);
    testsupport::RemoveTree(product);
}

namespace {

struct CheckRun {
    std::string states;  // the update-states file the run left
    DWORD next = 0;      // NextUpdateCheck as the run saved it
    DWORD started = 0;   // the time the run began
};

// Runs the launcher (no home screen) against the update site until its first checks have ended
// and the next one is scheduled in the registry, however long a loaded machine takes; ending the
// game then ends the run.
void RunUpdateCheck(const std::string& name, const std::string& prefix, CheckRun* run)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(CopyTree(TEST_FIXTURES_DIR "\\launcher\\ok_game", dir.Path()));
    ASSERT_TRUE(WriteSignedUpdateConfiguration(dir, name, false, "fakegame.exe", prefix));
    ASSERT_TRUE(CopyFileA(TEST_BIN_DIR "\\fakegame.exe", (dir / "fakegame.exe").c_str(), FALSE));
    // Each caller has its own product: its data folder, registry key and single-instance mutex.
    const std::string product = ProductDataFolder(name);
    const std::string keyName = "SOFTWARE\\Tarvel Games\\" + name;
    const char* key = keyName.c_str();
    testsupport::RemoveTree(product);
    RegDeleteTreeA(HKEY_CURRENT_USER, key);

    run->started = (DWORD)time(nullptr);
    testsupport::ChildProcess launcher;
    ASSERT_TRUE(launcher.Start(testsupport::Quote(dir / "launcher.exe") + " -exitafter=60000", TEST_BIN_DIR));
    DWORD gameId = 0;
    bool scheduled = false;
    for (DWORD start = GetTickCount(); !scheduled && GetTickCount() - start < 30000 && !launcher.Wait(0);) {
        Sleep(50);
        HKEY probe = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &probe) != ERROR_SUCCESS)
            continue;
        DWORD value = 0, valueSize = sizeof value;
        scheduled = RegQueryValueExA(probe, "NextUpdateCheck", nullptr, nullptr, (BYTE*)&value, &valueSize) ==
                    ERROR_SUCCESS;
        valueSize = sizeof gameId;
        RegQueryValueExA(probe, "LastGamePID", nullptr, nullptr, (BYTE*)&gameId, &valueSize);
        RegCloseKey(probe);
    }
    EXPECT_TRUE(scheduled);
    ASSERT_NE(gameId, 0u);
    if (HANDLE game = OpenProcess(PROCESS_TERMINATE, FALSE, gameId)) {
        TerminateProcess(game, 0);
        CloseHandle(game);
    }
    DWORD code = 1;
    ASSERT_TRUE(launcher.Wait(20000, &code));
    EXPECT_EQ(code, 0u);

    ASSERT_TRUE(testsupport::ReadFileBytes(product + "\\updates.xml", &run->states));
    HKEY handle = nullptr;
    DWORD size = sizeof run->next, type = 0;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &handle), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(handle, "NextUpdateCheck", nullptr, &type, (BYTE*)&run->next, &size), ERROR_SUCCESS);
    RegCloseKey(handle);
    EXPECT_EQ(type, (DWORD)REG_DWORD);
    testsupport::RemoveTree(product);
    RegDeleteTreeA(HKEY_CURRENT_USER, key);
}

}  // namespace

// The launcher asks the update server at its first tick; with no screen nothing is presented,
// and the offer is kept in the update-states file when the run ends.
TEST(LauncherProcess, ChecksForUpdatesAndKeepsTheOfferInTheStatesFile)
{
    ASSERT_FALSE(testsupport::LocalServerUrl().empty());
    const std::string token = "launcher" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(updatetest::HttpRequest("PUT", "/signed-update/" + token + "/offer", "products=game\nversion=1.2\n"));
    CheckRun run;
    RunUpdateCheck("LauncherTestUpdates", testsupport::LocalServerUrl() + "/signed-update/" + token, &run);
    EXPECT_NE(run.states.find("<ProdName>LauncherTestUpdates</ProdName>"), std::string::npos) << run.states;
    EXPECT_NE(run.states.find("<State>Available</State>"), std::string::npos) << run.states;
    EXPECT_NE(run.states.find("<UpdateVersion>1.2</UpdateVersion>"), std::string::npos) << run.states;
    EXPECT_NE(run.states.find("/signed-update/" + token + "/file/LauncherTestUpdates.exe"), std::string::npos)
        << run.states;
    // The checks ended in time for the next one to be scheduled and saved.
    EXPECT_GT(run.next, (DWORD)time(nullptr));
}

// The real launcher against the malicious update server: an answer that is not a manifest
// brings the next check after the failure interval (an hour), not the weeks of a good answer;
// an offer that is not newer is not kept.
TEST(LauncherProcess, HostileUpdateAnswers)
{
    ASSERT_FALSE(testsupport::LocalServerUrl().empty());
    struct Row {
        const char* scenario;
        bool failed;  // the next check comes after the failure interval
        bool kept;    // an Available record is in the states file
    } rows[] = {{"portal", true, false}, {"empty", true, false}, {"rollback", false, false}, {"ok", false, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scenario);
        CheckRun run;
        RunUpdateCheck("LauncherTestHostile", testsupport::LocalServerUrl() + "/hostile/launcher" + std::to_string(GetCurrentProcessId()) +
                           "/" + row.scenario,
                       &run);
        EXPECT_EQ(run.states.find("<State>Available</State>") != std::string::npos, row.kept) << run.states;
        if (row.failed) {
            EXPECT_GE(run.next, run.started + 3600);
            EXPECT_LE(run.next, (DWORD)time(nullptr) + 3600);
        } else {
            EXPECT_GE(run.next, run.started + 604800);
        }
    }
}

// A second start hands its arguments to the running launcher, whose game (no screen is shown)
// receives them marked with the product's message, and ends at once with -1; a start without
// arguments only notifies the game.
TEST(LauncherProcess, SecondStartHandsItsArgumentsToTheGame)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(CopyTree(TEST_FIXTURES_DIR "\\launcher\\single_instance", dir.Path()));
    ASSERT_TRUE(CopyFileA(TEST_BIN_DIR "\\launcher.exe", (dir / "launcher.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(TEST_BIN_DIR "\\testgame.exe", (dir / "testgame.exe").c_str(), FALSE));
    const std::string product = ProductDataFolder("LauncherTestSingle");
    const char key[] = "SOFTWARE\\Tarvel Games\\LauncherTestSingle";
    testsupport::RemoveTree(product);
    RegDeleteTreeA(HKEY_CURRENT_USER, key);
    testsupport::TestGame game;
    const std::string launcherCommand = testsupport::Quote(dir / "launcher.exe");
    const std::string toGame = std::to_string(RegisterWindowMessageA("NotifyLauncherTestSingle"));

    testsupport::ChildProcess first;
    ASSERT_TRUE(first.Start(launcherCommand + " -first", TEST_BIN_DIR));
    ASSERT_TRUE(game.WaitForLine("ready", 20000));
    const std::string window = std::to_string((unsigned long)(UINT_PTR)game.Windows().at(0));

    {
        testsupport::ChildProcess second;
        ASSERT_TRUE(second.Start(launcherCommand + " -second \"two words\"", TEST_BIN_DIR));
        DWORD code = 0;
        ASSERT_TRUE(second.Wait(20000, &code));
        EXPECT_EQ(code, kFailed);
    }
    std::string line;
    ASSERT_TRUE(game.WaitForLine("copydata ", 5000, &line));
    EXPECT_EQ(line, "copydata hwnd=" + window + " data=" + toGame + " text=-second \"two words\"");
    ASSERT_TRUE(game.WaitForLine("message=" + toGame, 5000, &line));
    EXPECT_EQ(line, "message=" + toGame + " hwnd=" + window + " wparam=0 lparam=0");

    {
        testsupport::ChildProcess third;
        ASSERT_TRUE(third.Start(launcherCommand, TEST_BIN_DIR));
        DWORD code = 0;
        ASSERT_TRUE(third.Wait(20000, &code));
        EXPECT_EQ(code, kFailed);
    }
    for (DWORD start = GetTickCount(); game.CountLines("message=" + toGame) < 2 && GetTickCount() - start < 5000;)
        Sleep(20);
    EXPECT_EQ(game.CountLines("message=" + toGame), 2);
    EXPECT_EQ(game.CountLines("copydata "), 1);
    // Only the first launcher started a game.
    EXPECT_EQ(game.CountLines("pid="), 1);

    EXPECT_FALSE(first.Wait(0));
    PostMessageA(game.Windows().at(0), WM_CLOSE, 0, 0);
    DWORD code = 1;
    ASSERT_TRUE(first.Wait(10000, &code));
    EXPECT_EQ(code, 0u);
    RegDeleteTreeA(HKEY_CURRENT_USER, key);
    testsupport::RemoveTree(product);
}

namespace {

// The launcher's screen frame once it is shown (other tests may show theirs at the same time).
HWND WaitForScreenFrame(DWORD processId, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    HWND frame = testsupport::WaitForWindow(processId, "", "DRMFrameWindow", timeoutMs);
    while (frame && !IsWindowVisible(frame) && GetTickCount() - start < timeoutMs)
        Sleep(20);
    return frame && IsWindowVisible(frame) ? frame : nullptr;
}

// A left click at a point of the screen, as the mouse would give it to the screen's child window.
void ClickScreen(HWND frame, int x, int y)
{
    HWND screen = FindWindowExA(frame, nullptr, "ZestWindow", nullptr);
    ASSERT_NE(screen, nullptr);
    const LPARAM at = MAKELPARAM(x, y);
    PostMessageA(screen, WM_MOUSEMOVE, 0, at);
    Sleep(100);
    PostMessageA(screen, WM_LBUTTONDOWN, MK_LBUTTON, at);
    Sleep(100);
    PostMessageA(screen, WM_LBUTTONUP, 0, at);
}

// Clicks until the screen has closed: a loaded machine may drop a posted click before the layout
// takes input, and a player would click again.
bool ClickUntilClosed(HWND frame, int x, int y, DWORD timeoutMs)
{
    for (DWORD start = GetTickCount(); GetTickCount() - start < timeoutMs;) {
        ClickScreen(frame, x, y);
        for (DWORD wait = GetTickCount(); GetTickCount() - wait < 2000; Sleep(50))
            if (!IsWindow(frame))
                return true;
    }
    return !IsWindow(frame);
}

}  // namespace

// The home screen through the real layout library: Quit ends the run without a game, Play closes
// the screen and starts the game, whose end then ends the run.
TEST(LauncherProcess, HomeScreenQuitEndsTheRunAndPlayStartsTheGame)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(CopyTree(TEST_FIXTURES_DIR "\\launcher\\home_screen", dir.Path()));
    ASSERT_TRUE(CopyFileA(TEST_BIN_DIR "\\launcher.exe", (dir / "launcher.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(TEST_BIN_DIR "\\testgame.exe", (dir / "testgame.exe").c_str(), FALSE));
    const std::string product = ProductDataFolder("LauncherTestScreens");
    const char key[] = "SOFTWARE\\Tarvel Games\\LauncherTestScreens";
    testsupport::RemoveTree(product);
    RegDeleteTreeA(HKEY_CURRENT_USER, key);
    testsupport::TestGame game;
    const std::string command = testsupport::Quote(dir / "launcher.exe");

    {
        testsupport::ChildProcess launcher;
        ASSERT_TRUE(launcher.Start(command, TEST_BIN_DIR));
        HWND frame = WaitForScreenFrame(launcher.Id(), 20000);
        ASSERT_NE(frame, nullptr);
        char caption[64] = {};
        GetWindowTextA(frame, caption, sizeof caption);
        EXPECT_STREQ(caption, "Launcher Test");
        EXPECT_TRUE(ClickUntilClosed(frame, 400, 125, 20000));
        DWORD code = 1;
        ASSERT_TRUE(launcher.Wait(20000, &code));
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(game.CountLines("pid="), 0);
    }
    {
        testsupport::ChildProcess launcher;
        ASSERT_TRUE(launcher.Start(command + " -played", TEST_BIN_DIR));
        HWND frame = WaitForScreenFrame(launcher.Id(), 20000);
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(ClickUntilClosed(frame, 120, 125, 20000));
        ASSERT_TRUE(game.WaitForLine("ready", 20000));
        std::string line;
        ASSERT_TRUE(game.WaitForLine("commandline=", 0, &line));
        EXPECT_NE(line.find(" -played"), std::string::npos) << line;
        PostMessageA(game.Windows().at(0), WM_CLOSE, 0, 0);
        DWORD code = 1;
        ASSERT_TRUE(launcher.Wait(20000, &code));
        EXPECT_EQ(code, 0u);
    }
    RegDeleteTreeA(HKEY_CURRENT_USER, key);
    testsupport::RemoveTree(product);
}

// Content from the content server: the first run installs the newer database and its package
// while its home screen is shown; the second run loads that database, whose version ("2") names
// the button the screen shows, and that button ends the run.
TEST(LauncherProcess, InstalledContentIsLoadedByTheNextRun)
{
    ASSERT_FALSE(testsupport::LocalServerUrl().empty());
    const std::string token = "launcher" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount());
    ASSERT_TRUE(updatetest::HttpRequest("PUT", "/content/" + token + "/spec", R"({
        "contents": [{"id": 1, "contentID": "PROMO", "packages": [
            {"id": 12, "packageID": "PROMO2", "version": "1.10", "files": {"control.xml": "<ContentControlManifest/>"}}]}],
        "database": {"version": "2", "packages": ["PROMO.PROMO2"]}})"));
    testsupport::TempDir dir;
    ASSERT_TRUE(CopyTree(TEST_FIXTURES_DIR "\\launcher\\home_screen", dir.Path()));
    ASSERT_TRUE(WriteSignedDrm(dir, "LauncherTestContent", true, "testgame.exe", "ContentUpdateSitePrefix",
                               testsupport::LocalServerUrl() + "/content/" + token));
    // The shipped database has version "1": the screen shows the component of that name.
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "drm\\layout.xml", R"xml(<?xml version="1.0" encoding="UTF-8"?>
<Layout>
  <Screen name="HomeScreen" background="FF202020">
    <OnShow><Show target="=GetContentDatabaseVersion()"/></OnShow>
    <Text name="1" font="!sys:Liberation Sans:20,bold" x="10" y="10" text="$Title" visible="false"/>
    <Button name="QuitButton" text="$Quit" font="!sys:Liberation Sans:16" x="300" y="100" width="200" height="50">
      <OnClick><Close/></OnClick>
    </Button>
    <Button name="2" text="$Quit" font="!sys:Liberation Sans:16" x="20" y="300" width="200" height="50" visible="false">
      <OnClick><Close/></OnClick>
    </Button>
  </Screen>
</Layout>
)xml"));
    ASSERT_TRUE(CopyFileA(TEST_BIN_DIR "\\launcher.exe", (dir / "launcher.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(TEST_BIN_DIR "\\testgame.exe", (dir / "testgame.exe").c_str(), FALSE));
    const std::string product = ProductDataFolder("LauncherTestContent");
    const char key[] = "SOFTWARE\\Tarvel Games\\LauncherTestContent";
    testsupport::RemoveTree(product);
    RegDeleteTreeA(HKEY_CURRENT_USER, key);
    const std::string command = testsupport::Quote(dir / "launcher.exe");
    const std::string content = product + "\\drm\\content";

    {
        testsupport::ChildProcess launcher;
        ASSERT_TRUE(launcher.Start(command, TEST_BIN_DIR));
        HWND frame = WaitForScreenFrame(launcher.Id(), 20000);
        ASSERT_NE(frame, nullptr);
        bool installed = false;
        for (DWORD start = GetTickCount(); !installed && GetTickCount() - start < 60000 && !launcher.Wait(0);) {
            Sleep(50);
            std::string db;
            installed = testsupport::ReadFileBytes(content + "\\PROMO\\PROMO2\\control.xml.sig", &db) &&
                        testsupport::ReadFileBytes(content + "\\contentdb.xml", &db) &&
                        db.find("version=\"2\"") != std::string::npos;
        }
        ASSERT_TRUE(installed);
        EXPECT_TRUE(ClickUntilClosed(frame, 400, 125, 20000));
        DWORD code = 1;
        ASSERT_TRUE(launcher.Wait(20000, &code));
        EXPECT_EQ(code, 0u);
    }
    {
        testsupport::ChildProcess launcher;
        ASSERT_TRUE(launcher.Start(command, TEST_BIN_DIR));
        HWND frame = WaitForScreenFrame(launcher.Id(), 20000);
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(ClickUntilClosed(frame, 120, 325, 20000));
        DWORD code = 1;
        ASSERT_TRUE(launcher.Wait(20000, &code));
        EXPECT_EQ(code, 0u);
    }
    RegDeleteTreeA(HKEY_CURRENT_USER, key);
    testsupport::RemoveTree(product);
}

// The real launcher takes a system update offered over its home screen: downloaded on its own,
// installed once the player confirms, and the run ends through the normal shut-down with 0.
TEST(LauncherProcess, EndsWithZeroOnceASystemUpdateInstallerStarts)
{
    ASSERT_FALSE(testsupport::LocalServerUrl().empty());
    const std::string token = "launchersystem" + std::to_string(GetCurrentProcessId());
    std::string installer;
    ASSERT_TRUE(testsupport::ReadFileBytes(TEST_BIN_DIR "\\testinstaller.exe", &installer));
    ASSERT_TRUE(updatetest::HttpRequest("PUT", "/signed-update/" + token + "/file", installer));
    ASSERT_TRUE(
        updatetest::HttpRequest("PUT", "/signed-update/" + token + "/offer", "products=system\nautodownload=true\n"));
    testsupport::TempDir dir;
    ASSERT_TRUE(CopyTree(TEST_FIXTURES_DIR "\\launcher\\home_screen", dir.Path()));
    ASSERT_TRUE(testsupport::WriteFileBytes(
        dir / "drm\\layout.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Layout>\n"
        "  <Screen name=\"HomeScreen\" background=\"FF202020\">\n"
        "    <Text name=\"Title\" font=\"!sys:Liberation Sans:20,bold\" x=\"10\" y=\"10\" text=\"$Title\"/>\n"
        "  </Screen>\n"
        "  <Group name=\"AutoUpdateDialogsGroup\">\n"
        "    <Screen name=\"UpdateDownloadedDialog\" background=\"FF37474F\" x=\"0\" y=\"150\" width=\"640\""
        " height=\"200\">\n"
        "      <Button name=\"Install\" text=\"$Play\" font=\"!sys:Liberation Sans:16\" x=\"20\" y=\"50\""
        " width=\"600\" height=\"100\">\n"
        "        <OnClick><UpdateConfirm confirm=\"true\"/></OnClick>\n"
        "      </Button>\n"
        "    </Screen>\n"
        "  </Group>\n"
        "</Layout>\n"));
    ASSERT_TRUE(WriteSignedUpdateConfiguration(dir, "LauncherTestSystem", true, "testgame.exe",
                                               testsupport::LocalServerUrl() + "/signed-update/" + token));
    const std::string product = ProductDataFolder("LauncherTestSystem");
    const char key[] = "SOFTWARE\\Tarvel Games\\LauncherTestSystem";
    testsupport::RemoveTree(product);
    RegDeleteTreeA(HKEY_CURRENT_USER, key);

    testsupport::ChildProcess launcher;
    ASSERT_TRUE(launcher.Start(testsupport::Quote(dir / "launcher.exe"), TEST_BIN_DIR));
    HWND frame = WaitForScreenFrame(launcher.Id(), 20000);
    ASSERT_NE(frame, nullptr);
    // The dialog comes once the download is verified; until then the click meets the home screen.
    EXPECT_TRUE(ClickUntilClosed(frame, 320, 250, 60000));
    DWORD code = 1;
    ASSERT_TRUE(launcher.Wait(20000, &code));
    EXPECT_EQ(code, 0u);
    testsupport::RemoveTree(product);
    RegDeleteTreeA(HKEY_CURRENT_USER, key);
}
