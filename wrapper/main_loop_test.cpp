// The main loop's state machine, driven by a fake clock, a screen window the test closes and a
// real game process.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

#include "testsupport/test_paths.h"
#include "wrapper/wrapper_app.h"

namespace {

const char kFakeGame[] = TEST_BIN_DIR "\\fakegame.exe";

// A screen whose window the test makes and destroys, as a real screen's commands would.
class TestFrame : public ScreenFrameWindow {
public:
    TestFrame()
    {
        mWindow = CreateWindowExA(0, "STATIC", "Test Screen", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    }
    HWND Window() const { return mWindow; }
};

class LoopApp : public WrapperApp {
public:
    LoopApp()
    {
        SetDefaultProperties();
        mProperties.mBooleans[L"AlwaysShowOutro"] = false;
        mProperties.mBooleans[L"HasHomeScreen"] = false;
    }

    int MessageBox(HWND, const std::wstring& text, const std::wstring&, UINT) override
    {
        boxes.push_back(text);
        return IDOK;
    }
    DWORD GetTime() override { return clock; }
    void WaitForMessages(DWORD timeoutMs) override
    {
        clock += step;
        ++passes;
        if (onPass)
            onPass(passes);
        if (passes > kMaxPasses) {
            // A loop that would never end: take away what it waits for.
            mScreenFrame.reset();
            mGameMonitor.reset();
        }
        WrapperApp::WaitForMessages(timeoutMs);
    }
    void LaunchGame(bool preview, int width, int height) override
    {
        ++launches;
        if (launchReal)
            WrapperApp::LaunchGame(preview, width, height);
    }

    TestFrame* ShowTestScreen()
    {
        auto* frame = new TestFrame();
        mScreenFrame.reset(frame);
        return frame;
    }
    void SetPrelaunched(bool value) { mGamePrelaunched = value; }
    void SetGameLaunched() { mGameLaunched = true; }
    void ShowPurchasedEndScreen(int updateId) override
    {
        purchasedScreens.push_back(updateId);
        ShowTestScreen();
    }
    std::vector<int> purchasedScreens;
    void SetInitialized() { mInitialized = true; }
    void SetProperty(const std::wstring& key, const std::wstring& value) { mProperties.mStrings[key] = value; }
    void SetBool(const std::wstring& key, bool value) { mProperties.mBooleans[key] = value; }
    void SetExeFolder(const std::string& folder) { mExeFolder = folder; }
    void KeepGameWindow(HWND window)
    {
        mFakeGameWindow.reset(new FakeGameWindow());
        mFakeGameWindow->SetGameWindow(window);
    }

    static constexpr int kMaxPasses = 20000;
    DWORD clock = 1000;
    DWORD step = 10;
    int passes = 0;
    int launches = 0;
    bool launchReal = false;
    std::function<void(int)> onPass;
    std::vector<std::wstring> boxes;
};

struct Game {
    PROCESS_INFORMATION info{};
    bool Start(const std::string& arguments = std::string())
    {
        std::string line = std::string("\"") + kFakeGame + "\" " + arguments;
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
            return false;
        CloseHandle(info.hThread);
        WaitForInputIdle(info.hProcess, 5000);
        return true;
    }
    // The monitor takes its own handle, so this one stays valid for the checks.
    HANDLE Duplicate() const
    {
        HANDLE copy = nullptr;
        DuplicateHandle(GetCurrentProcess(), info.hProcess, GetCurrentProcess(), &copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        return copy;
    }
    bool Ended(DWORD waitMs = 0) const { return WaitForSingleObject(info.hProcess, waitMs) == WAIT_OBJECT_0; }
    ~Game()
    {
        if (info.hProcess) {
            TerminateProcess(info.hProcess, 0);
            CloseHandle(info.hProcess);
        }
    }
};

}  // namespace

TEST(MainLoop, ScreenClosedWithPlayLaunchesTheGameAndEndsWhenItExits)
{
    LoopApp app;
    app.launchReal = true;
    app.SetExeFolder(TEST_BIN_DIR "\\");
    app.SetProperty(L"GameDataFile", L"fakegame.exe");
    // The launcher's own arguments go to the game.
    app.SetCommandLineArguments(L"launcher.exe -exitafter=300");
    TestFrame* frame = app.ShowTestScreen();
    app.onPass = [&](int pass) {
        if (pass == 3)
            DestroyWindow(frame->Window());
    };
    EXPECT_EQ(app.RunMainLoop(), 0);
    EXPECT_EQ(app.launches, 1);
    EXPECT_TRUE(app.IsGameLaunched());
    EXPECT_TRUE(app.GetCommandLineArgs().empty());
    EXPECT_EQ(app.GetGameMonitor(), nullptr);
    EXPECT_EQ(app.GetScreenFrame(), nullptr);
    EXPECT_LT(app.passes, LoopApp::kMaxPasses);
    EXPECT_TRUE(app.boxes.empty());
}

TEST(MainLoop, ScreenClosedWithoutPlayClosesTheRunningGame)
{
    LoopApp app;
    Game game;
    ASSERT_TRUE(game.Start());
    ASSERT_TRUE(app.AttachToGameProcess(kFakeGame, game.info.dwProcessId, game.Duplicate()));
    TestFrame* frame = app.ShowTestScreen();
    app.onPass = [&](int pass) {
        if (pass == 3) {
            app.SetPlayRequested(false);
            DestroyWindow(frame->Window());
        }
    };
    EXPECT_EQ(app.RunMainLoop(), 0);
    EXPECT_EQ(app.launches, 0);
    EXPECT_TRUE(game.Ended(2000));
    EXPECT_LT(app.passes, LoopApp::kMaxPasses);
}

TEST(MainLoop, PrelaunchedGameIsClosedWhenItsScreenClosesWithoutPlay)
{
    LoopApp app;
    Game game;
    ASSERT_TRUE(game.Start());
    ASSERT_TRUE(app.AttachToGameProcess(kFakeGame, game.info.dwProcessId, game.Duplicate()));
    app.SetPrelaunched(true);
    TestFrame* frame = app.ShowTestScreen();
    app.onPass = [&](int pass) {
        if (pass == 2) {
            app.SetPlayRequested(false);
            DestroyWindow(frame->Window());
        }
    };
    EXPECT_EQ(app.RunMainLoop(), 0);
    // Closed at once, not at a later poll.
    EXPECT_EQ(app.passes, 2);
    EXPECT_TRUE(game.Ended(2000));
    EXPECT_FALSE(app.IsGamePrelaunched());
}

TEST(MainLoop, GameIsPolledOnlyOnTicksAndNotUnderAScreen)
{
    LoopApp app;
    Game game;
    // An exit code of 259 (STILL_ACTIVE) still counts as an exit.
    ASSERT_TRUE(game.Start("-exitafter=50 -exitcode=259"));
    ASSERT_TRUE(app.AttachToGameProcess(kFakeGame, game.info.dwProcessId, game.Duplicate()));
    ASSERT_TRUE(game.Ended(5000));
    TestFrame* frame = app.ShowTestScreen();
    int closedAt = 0;
    app.onPass = [&](int pass) {
        // The game has long exited, yet the monitor stays while the screen is up.
        if (pass == 30) {
            EXPECT_NE(app.GetGameMonitor(), nullptr);
            DestroyWindow(frame->Window());
            closedAt = pass;
        }
    };
    // Play on a running game restores its window and does not launch again.
    EXPECT_EQ(app.RunMainLoop(), 0);
    EXPECT_EQ(app.launches, 0);
    // 10 ms per pass: the exit is seen at the first 100 ms tick after the screen has gone.
    EXPECT_GT(app.passes, closedAt);
    EXPECT_LE(app.passes, closedAt + 10);
}

// Play on a running game brings back the game's window, never another program's whose handle
// the record may by now hold.
TEST(MainLoop, PlayOnARunningGameLeavesAKeptWindowThatIsNoLongerTheGames)
{
    LoopApp app;
    Game game;
    ASSERT_TRUE(game.Start("-exitafter=500"));
    ASSERT_TRUE(app.AttachToGameProcess(kFakeGame, game.info.dwProcessId, game.Duplicate()));
    HWND other = CreateWindowExA(0, "STATIC", "Other", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    ShowWindow(other, SW_SHOWMINNOACTIVE);
    EnableWindow(other, FALSE);
    app.KeepGameWindow(other);
    TestFrame* frame = app.ShowTestScreen();
    app.onPass = [&](int pass) {
        if (pass == 3)
            DestroyWindow(frame->Window());
    };
    EXPECT_EQ(app.RunMainLoop(), 0);
    EXPECT_EQ(app.launches, 0);
    EXPECT_FALSE(IsWindowEnabled(other));
    EXPECT_TRUE(IsIconic(other));
    DestroyWindow(other);
}

TEST(MainLoop, SystemUpdateEndsTheLoopWithZero)
{
    LoopApp app;
    Game game;
    ASSERT_TRUE(game.Start());
    ASSERT_TRUE(app.AttachToGameProcess(kFakeGame, game.info.dwProcessId, game.Duplicate()));
    app.ShowTestScreen();
    app.onPass = [&](int pass) {
        if (pass == 5)
            app.RequestSystemUpdateExit();
    };
    EXPECT_EQ(app.RunMainLoop(), 0);
    EXPECT_EQ(app.passes, 5);
    // The screen and the game are left to the shut-down.
    EXPECT_NE(app.GetScreenFrame(), nullptr);
    app.Shutdown();
    EXPECT_EQ(app.GetScreenFrame(), nullptr);
}

TEST(MainLoop, NoScreenAndNoGameReturnsZero)
{
    LoopApp app;
    EXPECT_EQ(app.RunMainLoop(), 0);
    EXPECT_EQ(app.passes, 0);
}

TEST(MainLoop, RunShowsTheFirstScreenOrStartsTheGame)
{
    struct Case {
        bool homeScreen;
        bool synchronous;
        int launches;
    };
    // A screen that cannot be drawn clears the play request and ends the run.
    const Case cases[] = {{false, false, 1}, {true, false, 0}, {false, true, 0}};
    for (const Case& c : cases) {
        LoopApp app;
        app.SetInitialized();
        app.SetBool(L"HasHomeScreen", c.homeScreen);
        app.SetBool(L"UpdateModeIsSynchronous", c.synchronous);
        EXPECT_EQ(app.Run(), 0);
        EXPECT_EQ(app.launches, c.launches);
        EXPECT_EQ(app.IsPlayRequested(), c.launches == 1);
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_BELOW_NORMAL);
    }
}

TEST(MainLoop, RunWithoutInitReturnsMinusOne)
{
    LoopApp app;
    EXPECT_EQ(app.Run(), -1);
    EXPECT_EQ(app.launches, 0);
}

TEST(MainLoop, EndedGameShowsTheEndScreenWhenAskedFor)
{
    LoopApp app;
    app.SetBool(L"AlwaysShowOutro", true);
    Game game;
    ASSERT_TRUE(game.Start("-exitafter=50"));
    ASSERT_TRUE(app.AttachToGameProcess(kFakeGame, game.info.dwProcessId, game.Duplicate()));
    bool sawEndScreen = false;
    app.onPass = [&](int) {
        if (app.GetScreenFrame() && app.GetScreenFrame()->GetScreenName() == "EndScreen")
            sawEndScreen = true;
    };
    // No screen can be drawn yet: the end screen fails, which clears the play request, so
    // the launcher ends without starting the game again.
    EXPECT_EQ(app.RunMainLoop(), 0);
    EXPECT_TRUE(sawEndScreen);
    EXPECT_EQ(app.launches, 0);
    EXPECT_FALSE(app.IsPlayRequested());
}

// Play on the end screen once the game has gone: nothing is started again, the run ends.
TEST(MainLoop, PlayOnTheEndScreenWithNoGameLeftEndsTheRun)
{
    LoopApp app;
    app.SetGameLaunched();
    TestFrame* frame = app.ShowTestScreen();
    app.onPass = [&](int pass) {
        if (pass == 3) {
            app.SetPlayRequested(true);
            DestroyWindow(frame->Window());
        }
    };
    EXPECT_EQ(app.RunMainLoop(), 0);
    EXPECT_EQ(app.passes, 3);
    EXPECT_EQ(app.launches, 0);
    EXPECT_EQ(app.GetScreenFrame(), nullptr);
}

// A pre-launched game whose screen closes with Play is the game played: it is kept, watched and
// ends the run when it exits by itself.
TEST(MainLoop, PrelaunchedGameClosedWithPlayIsKeptUntilItExits)
{
    LoopApp app;
    Game game;
    ASSERT_TRUE(game.Start("-exitafter=400 -exitcode=7"));
    ASSERT_TRUE(app.AttachToGameProcess(kFakeGame, game.info.dwProcessId, game.Duplicate()));
    app.SetPrelaunched(true);
    TestFrame* frame = app.ShowTestScreen();
    app.onPass = [&](int pass) {
        if (pass == 2) {
            app.SetPlayRequested(true);
            DestroyWindow(frame->Window());
        }
        if (pass == 3)
            EXPECT_NE(app.GetGameMonitor(), nullptr);
    };
    EXPECT_EQ(app.RunMainLoop(), 0);
    EXPECT_FALSE(app.IsGamePrelaunched());
    EXPECT_EQ(app.launches, 0);
    ASSERT_TRUE(game.Ended(2000));
    DWORD code = 0;
    GetExitCodeProcess(game.info.hProcess, &code);
    EXPECT_EQ(code, 7u) << "it ended by itself, not closed by the launcher";
    EXPECT_LT(app.passes, LoopApp::kMaxPasses);
}

// Without the end screen asked for, a downloaded update waiting brings up the purchased end
// screen after the game; closing it ends the run.
TEST(MainLoop, EndedGameWithADownloadedUpdateShowsThePurchasedEndScreen)
{
    LoopApp app;
    AutoUpdate::UpdateInfo downloaded;
    downloaded.mProdName = app.GetProdName();
    downloaded.mState = AutoUpdate::DownloadCompleted;
    downloaded.mVersionInfo.mVersion = L"999.0";
    downloaded.mVersionInfo.mInstallTag = app.GetInstallTag();
    int id = app.GetUpdateManager().AddUpdate(downloaded);
    Game game;
    ASSERT_TRUE(game.Start("-exitafter=50"));
    ASSERT_TRUE(app.AttachToGameProcess(kFakeGame, game.info.dwProcessId, game.Duplicate()));
    app.onPass = [&](int) {
        if (TestFrame* frame = static_cast<TestFrame*>(app.GetScreenFrame()))
            DestroyWindow(frame->Window());
    };
    EXPECT_EQ(app.RunMainLoop(), 0);
    EXPECT_EQ(app.purchasedScreens, std::vector<int>{id});
    EXPECT_EQ(app.launches, 0);
    EXPECT_LT(app.passes, LoopApp::kMaxPasses);

    // Without a downloaded update the run just ends.
    LoopApp plain;
    Game other;
    ASSERT_TRUE(other.Start("-exitafter=50"));
    ASSERT_TRUE(plain.AttachToGameProcess(kFakeGame, other.info.dwProcessId, other.Duplicate()));
    EXPECT_EQ(plain.RunMainLoop(), 0);
    EXPECT_TRUE(plain.purchasedScreens.empty());
}

namespace {

std::atomic<int> gDispatches{0};
std::atomic<DWORD> gLastDispatch{0};

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_APP) {
        gLastDispatch = GetTickCount();
        ++gDispatches;
        return 1;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class IdleApp : public WrapperApp {
public:
    IdleApp()
    {
        SetDefaultProperties();
        mProperties.mBooleans[L"AlwaysShowOutro"] = false;
    }
    ~IdleApp() override { CloseHandle(longWait); }
    int MessageBox(HWND, const std::wstring&, const std::wstring&, UINT) override { return IDOK; }
    // Tells the probe when a wait with most of a tick ahead of it begins: a wait that ignored the
    // probe's message would hold it for more than 80 ms.
    void WaitForMessages(DWORD timeoutMs) override
    {
        if (timeoutMs >= 90)
            SetEvent(longWait);
        WrapperApp::WaitForMessages(timeoutMs);
    }
    HANDLE longWait = CreateEventA(nullptr, FALSE, FALSE, nullptr);
};

const int kProbes = 5;

struct Probe {
    HWND window;
    HANDLE longWait;
    HANDLE game;
    DWORD postDelays[kProbes] = {};
    DWORD sendDelays[kProbes] = {};
};

// Each message is given to a wait that has just begun. On a loaded machine one of them may
// still be late; the quickest of several shows whether the wait ends for a message at all.
DWORD WINAPI PostThenSend(void* param)
{
    auto* probe = static_cast<Probe*>(param);
    for (int i = 0; i < kProbes; ++i) {
        ResetEvent(probe->longWait);
        WaitForSingleObject(probe->longWait, 2000);
        Sleep(5);
        int before = gDispatches;
        DWORD postedAt = GetTickCount();
        PostMessageA(probe->window, WM_APP, 0, 0);
        for (DWORD start = GetTickCount(); gDispatches == before && GetTickCount() - start < 2000;)
            Sleep(1);
        probe->postDelays[i] = gDispatches == before ? 2000 : gLastDispatch - postedAt;
    }
    for (int i = 0; i < kProbes; ++i) {
        ResetEvent(probe->longWait);
        WaitForSingleObject(probe->longWait, 2000);
        Sleep(5);
        DWORD sentAt = GetTickCount();
        DWORD_PTR answer = 0;
        SendMessageTimeoutA(probe->window, WM_APP, 0, 0, SMTO_NORMAL, 2000, &answer);
        probe->sendDelays[i] = GetTickCount() - sentAt;
    }
    // The loop ends once the game has gone.
    TerminateProcess(probe->game, 0);
    return 0;
}

}  // namespace

// Without a screen the loop waits up to the next tick, but a message ends the wait at once,
// whether posted or sent from another thread.
TEST(MainLoop, IdleLoopDispatchesMessagesAtOnce)
{
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = RecordingProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "MainLoopRecorder";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, "MainLoopRecorder", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window, nullptr);

    IdleApp app;
    Game game;
    ASSERT_TRUE(game.Start("-exitafter=60000"));
    ASSERT_TRUE(app.AttachToGameProcess(kFakeGame, game.info.dwProcessId, game.Duplicate()));
    Probe probe{window, app.longWait, game.info.hProcess};
    HANDLE thread = CreateThread(nullptr, 0, PostThenSend, &probe, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(app.RunMainLoop(), 0);
    WaitForSingleObject(thread, 30000);
    CloseHandle(thread);
    DestroyWindow(window);

    EXPECT_EQ(gDispatches, 2 * kProbes);
    EXPECT_LT(*std::min_element(probe.postDelays, probe.postDelays + kProbes), 60u);
    EXPECT_LT(*std::min_element(probe.sendDelays, probe.sendDelays + kProbes), 60u);
}
