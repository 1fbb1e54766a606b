// Hiding and restoring the game's windows and the taskbar stand-in, with the real test game.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "testsupport/test_game.h"
#include "wrapper/fake_game_window.h"
#include "wrapper/game_test_app.h"

using testsupport::TestGame;

namespace {

// The test game started and monitored by the app, with the fake-game-window record made.
bool StartMonitored(TestGame& game, GameTestApp& app)
{
    if (!game.Start())
        return false;
    HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, game.ProcessId());
    // Made before attaching, so that the record is there when monitoring starts.
    app.MakeFakeGameWindowRecord();
    return app.AttachToGameProcess(TestGame::ExePath(), game.ProcessId(), process);
}

// Looks up to 250 times, 20 ms apart, so it gives a closing window about 5 seconds. The window
// belongs to another process and closes in its own time.
bool WaitUntilGone(HWND window)
{
    for (int i = 0; i < 250 && IsWindow(window); ++i)
        Sleep(20);
    return !IsWindow(window);
}

// Reads at most 255 characters; a longer title would be cut off.
std::wstring TitleOf(HWND window)
{
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    return title;
}

}  // namespace

// Three windows, one of them hidden from the start: only the two visible ones may enter the
// record, and Helper must still be hidden after the restore.
TEST(FakeGameWindow, HidingTwiceKeepsTheFormerShowStateAndRestoreBringsBackAMaximizedWindow)
{
    TestGame game({"window=Main|maximized", "window=Second", "window=Helper|hidden"});
    GameTestApp app;
    ASSERT_TRUE(StartMonitored(game, app));
    const std::vector<HWND> windows = game.Windows();
    ASSERT_EQ(windows.size(), 3u);
    HWND main = windows[0];
    HWND second = windows[1];
    HWND helper = windows[2];
    ASSERT_TRUE(IsZoomed(main));

    FakeGameWindow* record = app.GetFakeGameWindow();
    record->HideGameWindows();
    // The second pass restores before it hides, so the show commands are read from visible windows
    // again and the count stays at 2.
    record->HideGameWindows();
    ASSERT_EQ(record->GetHiddenWindows().size(), 2u);
    for (const auto& hidden : record->GetHiddenWindows()) {
        EXPECT_FALSE(IsWindowVisible(hidden.window));
        EXPECT_EQ(hidden.showCommand, hidden.window == main ? (UINT)SW_SHOWMAXIMIZED : (UINT)SW_SHOWNORMAL);
    }

    // A window that has gone meanwhile is skipped.
    PostMessageA(second, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntilGone(second));
    record->RestoreGameWindows();
    EXPECT_TRUE(record->GetHiddenWindows().empty());
    EXPECT_TRUE(IsWindowVisible(main));
    EXPECT_TRUE(IsZoomed(main));
    EXPECT_FALSE(IsWindowVisible(helper));

    // Nothing is listed twice: a second restore changes nothing.
    ShowWindow(main, SW_HIDE);
    // The record is empty by now, so the window hidden by hand must stay hidden.
    record->RestoreGameWindows();
    EXPECT_FALSE(IsWindowVisible(main));

    // The launcher's shut-down gives back what a screen had put away.
    ShowWindow(main, SW_SHOWMAXIMIZED);
    record->HideGameWindows();
    ASSERT_FALSE(IsWindowVisible(main));
    app.Shutdown();
    EXPECT_TRUE(IsWindowVisible(main));
    EXPECT_TRUE(IsZoomed(main));
}

// Each of the first two windows fails one condition: the first is not visible, the second lies off
// every monitor. The search must pass over both, whatever order it meets them in.
TEST(FakeGameWindow, TheGameWindowIsTheFirstVisibleOneOnAMonitor)
{
    TestGame game({"window=Hidden|hidden", "window=Away|offscreen", "window=Here"});
    GameTestApp app;
    EXPECT_EQ(FindGameProcessWindow(true), nullptr);
    ASSERT_TRUE(StartMonitored(game, app));
    const std::vector<HWND> windows = game.Windows();
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_FALSE(IsWindowOnAnyMonitor(windows[0]));
    EXPECT_FALSE(IsWindowOnAnyMonitor(windows[1]));
    EXPECT_TRUE(IsWindowOnAnyMonitor(windows[2]));
    EXPECT_EQ(FindGameProcessWindow(true), windows[2]);
    // Without the monitor condition the choice among the three is left open, so the test asks only
    // that it be one of the game's.
    HWND any = FindGameProcessWindow(false);
    EXPECT_NE(std::find(windows.begin(), windows.end(), any), windows.end());
    EXPECT_EQ(app.GetFakeGameWindow()->FindGameWindow(), windows[2]);
    EXPECT_EQ(app.GetFakeGameWindow()->GetGameWindow(), windows[2]);
}

TEST(FakeGameWindow, StandInBearsTheGameTitleAndIgnoresSystemCommands)
{
    struct Case {
        std::vector<std::string> behaviour;
        std::wstring title;
    };
    // The second title is given as UTF-8 bytes and expected as UTF-16: 0xD0 0x98 becomes 0x0418.
    const Case cases[] = {
        {{"window=Demo Quest"}, L"Demo Quest"},
        {{"unicode=1", "window=\xD0\x98\xD0\xB3\xD1\x80\xD0\xB0 \xE2\x98\x85"}, L"\x0418\x0433\x0440\x0430 \x2605"},
        // No visible window on a monitor: an empty title.
        {{"window=Away|offscreen"}, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.behaviour.back());
        TestGame game(c.behaviour);
        GameTestApp app;
        // The class belongs to the process, so a case after the first may find it registered
        // already.
        ASSERT_TRUE(app.RegisterFakeGameWindowClass() || GetLastError() == ERROR_CLASS_ALREADY_EXISTS);
        ASSERT_TRUE(StartMonitored(game, app));
        FakeGameWindow* record = app.GetFakeGameWindow();
        HWND fake = record->Create();
        ASSERT_NE(fake, nullptr);
        EXPECT_EQ(record->GetFakeWindow(), fake);
        char className[64] = {};
        GetClassNameA(fake, className, sizeof(className));
        EXPECT_STREQ(className, "FakeGameWindow");
        EXPECT_EQ(TitleOf(fake), c.title);
        EXPECT_TRUE(IsIconic(fake));
        EXPECT_FALSE(IsWindowEnabled(fake));
        SendMessageA(fake, WM_SYSCOMMAND, SC_RESTORE, 0);
        SendMessageA(fake, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_TRUE(IsWindow(fake));
        EXPECT_TRUE(IsIconic(fake));
        record->Destroy();
        EXPECT_FALSE(IsWindow(fake));
        EXPECT_EQ(record->GetFakeWindow(), nullptr);
    }
}
