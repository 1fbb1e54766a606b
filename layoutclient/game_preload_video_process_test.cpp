// The real launcher with a preview on its home screen and the real test game behind it: frames
// reach the screen, Play ends the preview and the game goes on, Quit closes the game, and a game
// that dies behind the preview is started anew by Play. The screen's state is read through the
// automation tool.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "layoutclient/automation_hooks_test_install.h"
#include "testsupport/test_game.h"
#include "testsupport/windows.h"

namespace {

// The launcher runs in another process, so its events are made readable as values: each Text
// starts as a dash and is changed by one event of the preview. No handler sets a value back.
const char kLayout[] =
    "<Layout>\n"
    "  <Screen name=\"HomeScreen\" background=\"FF1B2838\">\n"
    "    <GamePreloadVideoPlayer name=\"Preview\" x=\"40\" y=\"40\" width=\"320\" height=\"240\" color=\"FF000080\">\n"
    "      <OnEvent name=\"OnMonitorStarted\"><SetValue target=\"Started\" value=\"started\"/></OnEvent>\n"
    "      <OnEvent name=\"OnFirstValidFrame\"><SetValue target=\"Shown\" value=\"shown\"/></OnEvent>\n"
    "      <OnEvent name=\"OnGameLoaded\"><SetValue target=\"Loaded\" value=\"loaded\"/></OnEvent>\n"
    "      <OnEvent name=\"OnMonitorStopped\"><SetValue target=\"Stopped\" value=\"stopped\"/></OnEvent>\n"
    "    </GamePreloadVideoPlayer>\n"
    "    <Text name=\"Started\" text=\"-\" x=\"400\" y=\"40\" width=\"100\" height=\"20\"/>\n"
    "    <Text name=\"Shown\" text=\"-\" x=\"400\" y=\"60\" width=\"100\" height=\"20\"/>\n"
    "    <Text name=\"Loaded\" text=\"-\" x=\"400\" y=\"80\" width=\"100\" height=\"20\"/>\n"
    "    <Text name=\"Stopped\" text=\"-\" x=\"400\" y=\"100\" width=\"100\" height=\"20\"/>\n"
    "    <Button name=\"PlayButton\" text=\"$Play\" x=\"40\" y=\"360\" width=\"240\" height=\"64\">\n"
    "      <OnClick><Play/></OnClick>\n"
    "    </Button>\n"
    "    <Button name=\"QuitButton\" text=\"$Quit\" x=\"360\" y=\"360\" width=\"240\" height=\"64\">\n"
    "      <OnClick><Close/></OnClick>\n"
    "    </Button>\n"
    "  </Screen>\n"
    "</Layout>\n";

// Runs the automation tool's script against the launcher; its printed answers.
std::string RunTool(const installtest::Installation& install, DWORD launcher, const std::string& script)
{
    const std::string scriptPath = install.Dir() / "script.txt";
    const std::string output = install.Dir() / "output.txt";
    // Output of an earlier run must go first, or its answers could be taken for those of this
    // script.
    DeleteFileA(output.c_str());
    if (!testsupport::WriteFileBytes(scriptPath, script))
        return std::string();
    testsupport::ChildProcess tool;
    if (!tool.Start(testsupport::Quote(TEST_BIN_DIR "\\automation_tool.exe") + " " + std::to_string(launcher) + " " +
                    testsupport::Quote(scriptPath) + " " + testsupport::Quote(output)))
        return std::string();
    tool.Wait(60000);
    std::string answers;
    testsupport::ReadFileBytes(output, &answers);
    return answers;
}

// The value text of a component, through the hooks.
std::string ValueOf(const installtest::Installation& install, DWORD launcher, const std::string& name)
{
    // The first command stores the component's id in a variable, which the second uses to select
    // it; GetValue then acts on the selection.
    std::string answers = RunTool(install, launcher,
                                  "id=GetNamedComponentID " + name + "\nSelectComponent $id\nGetValue\n");
    size_t at = answers.find("GetValue -> ");
    if (at == std::string::npos)
        return std::string();
    // The value stands between the first two quotes after the marker, so an answer ending in
    // 'shown' gives shown. If the opening quote is missing, open + 1 wraps to 0 and close may
    // still find something, which is why open is tested as well.
    size_t open = answers.find('\'', at), close = answers.find('\'', open + 1);
    return open == std::string::npos || close == std::string::npos ? std::string()
                                                                    : answers.substr(open + 1, close - open - 1);
}

bool WaitForValue(const installtest::Installation& install, DWORD launcher, const std::string& name,
                  const std::string& value, DWORD timeoutMs)
{
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it is
    // 32 ms. Time is checked only between polls, and each poll runs the tool as a process, so the
    // wait can overrun by one such run.
    for (DWORD start = GetTickCount(); GetTickCount() - start < timeoutMs; Sleep(100))
        if (ValueOf(install, launcher, name) == value)
            return true;
    return false;
}

class PreviewLauncher : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The property turns on the hooks that RunTool depends on. It and the layout must be in
        // place before the launcher starts.
        install.Stage("testgame.exe", "  <Boolean id=\"EnableAutomationHooks\">true</Boolean>\n");
        ASSERT_TRUE(testsupport::WriteFileBytes(install.Dir() / "drm\\layout.xml", kLayout));
        ASSERT_TRUE(install.Start(&launcher));
    }
    // Coordinates are relative to the inner screen window, not to the frame. The messages are
    // posted, so this returns before the click has been handled and callers must wait for its
    // effect. A failed ASSERT here leaves only this helper, not the test.
    void Click(int x, int y)
    {
        HWND frame = testsupport::WaitForWindow(launcher.Id(), "", "DRMFrameWindow", 30000);
        ASSERT_NE(frame, nullptr);
        HWND screen = FindWindowExA(frame, nullptr, "ZestWindow", nullptr);
        ASSERT_NE(screen, nullptr);
        const LPARAM at = MAKELPARAM(x, y);
        PostMessageA(screen, WM_MOUSEMOVE, 0, at);
        PostMessageA(screen, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageA(screen, WM_LBUTTONUP, 0, at);
    }

    // Members are destroyed in reverse order: the launcher goes first, then the installation, then
    // the test game. The game has to stay after the preview ends, since the first test closes its
    // window itself.
    testsupport::TestGame game{{"blackframes=3", "loadafter=12", "previewfps=60", "oncompleted=stay"}};
    // A product of each test's own: runs side by side would meet as one instance.
    installtest::Installation install{std::string("LauncherTestPreview") +
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    testsupport::ChildProcess launcher;
};

}  // namespace

TEST_F(PreviewLauncher, ShowsTheGamesFramesAndPlayLetsTheGameGoOn)
{
    // The preview is 320 wide and 4:3: the game is told 320 x 240.
    std::string line;
    ASSERT_TRUE(game.WaitForLine("shmvideo=", 30000, &line));
    EXPECT_EQ(line, "shmvideo=" + std::to_string(launcher.Id()) + ",320,240");
    // Values once set remain, so waiting for them one after another cannot miss an event that came
    // early.
    EXPECT_TRUE(WaitForValue(install, launcher.Id(), "Started", "started", 30000));
    EXPECT_TRUE(WaitForValue(install, launcher.Id(), "Shown", "shown", 30000));
    EXPECT_TRUE(WaitForValue(install, launcher.Id(), "Loaded", "loaded", 30000));
    EXPECT_TRUE(game.WaitForLine("frame=6 kind=wrongsize", 30000));
    EXPECT_TRUE(game.WaitForLine("frame=7 kind=pattern", 30000));
    // Dropped frames of the wrong size and orientation never broke the run; the game's window
    // stays hidden while it previews.
    ASSERT_FALSE(game.Windows().empty());
    EXPECT_FALSE(IsWindowVisible(game.Windows()[0]));

    // The middle of the Play button: 40 + 240 / 2 = 160 and 360 + 64 / 2 = 392.
    Click(160, 392);
    EXPECT_TRUE(game.WaitForLine("completed", 30000));
    for (DWORD start = GetTickCount(); !IsWindowVisible(game.Windows()[0]) && GetTickCount() - start < 20000;)
        Sleep(50);
    EXPECT_TRUE(IsWindowVisible(game.Windows()[0]));
    // Play kept the game: the launcher watches it until it ends.
    EXPECT_FALSE(launcher.Wait(500));
    // Each start of the game logs one such line, so a count of 1 shows that the previewed process
    // itself went on and no second one was started.
    EXPECT_EQ(game.CountLines("pid="), 1);
    PostMessageA(game.Windows()[0], WM_CLOSE, 0, 0);
    // Starting at 1 keeps an exit code that was never filled in from passing as success.
    DWORD code = 1;
    ASSERT_TRUE(launcher.Wait(30000, &code));
    EXPECT_EQ(code, 0u);
}

TEST_F(PreviewLauncher, QuitClosesTheGameBehindThePreview)
{
    ASSERT_TRUE(game.WaitForLine("preview=started", 30000));
    EXPECT_TRUE(WaitForValue(install, launcher.Id(), "Shown", "shown", 30000));
    // The middle of the Quit button: 360 + 240 / 2 = 480, at the same height as Play.
    Click(480, 392);
    // The game must be asked to close by a window message and then end by itself; a killed process
    // would log neither line.
    EXPECT_TRUE(game.WaitForLine("message=WM_CLOSE", 30000));
    EXPECT_TRUE(game.WaitForLine("exit=", 30000));
    DWORD code = 1;
    ASSERT_TRUE(launcher.Wait(30000, &code));
    EXPECT_EQ(code, 0u);
}

TEST_F(PreviewLauncher, AGameThatDiesBehindThePreviewIsNoticedAndPlayStartsItAnew)
{
    ASSERT_TRUE(game.WaitForLine("ready", 30000));
    EXPECT_TRUE(WaitForValue(install, launcher.Id(), "Shown", "shown", 30000));
    // The id is kept to tell the killed game from its successor further down.
    const DWORD first = game.ProcessId();
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, first);
    ASSERT_NE(process, nullptr);
    TerminateProcess(process, 3);
    // The process must be gone before the screen is checked for the stop, hence the SYNCHRONIZE
    // right on the handle.
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
    EXPECT_TRUE(WaitForValue(install, launcher.Id(), "Stopped", "stopped", 30000));

    Click(160, 392);
    for (DWORD start = GetTickCount(); game.CountLines("pid=") < 2 && GetTickCount() - start < 30000;)
        Sleep(50);
    ASSERT_EQ(game.CountLines("pid="), 2);
    // The new game is an ordinary start, without the preview.
    std::vector<std::string> lines = game.LogLines();
    std::string lastCommand;
    // The log holds the command lines of both starts. Each match replaces the one before, so the
    // second start's line remains.
    for (const std::string& l : lines)
        if (l.rfind("commandline=", 0) == 0)
            lastCommand = l;
    EXPECT_EQ(lastCommand.find("-shmvideo"), std::string::npos) << lastCommand;
    DWORD second = 0;
    // The lookup is repeated as long as it still gives the id of the killed game.
    for (DWORD start = GetTickCount(); (second = install.WaitForGameProcess(0)) == first && GetTickCount() - start < 20000;)
        Sleep(50);
    HWND window = testsupport::WaitForWindow(second, "Test Game", "", 30000);
    ASSERT_NE(window, nullptr);
    PostMessageA(window, WM_CLOSE, 0, 0);
    DWORD code = 1;
    ASSERT_TRUE(launcher.Wait(30000, &code));
    // The first game ended with code 3, so a 0 here shows that its code was not carried over to
    // the launcher's own result.
    EXPECT_EQ(code, 0u);
}
