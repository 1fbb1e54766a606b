// Game launch, the monitor and the re-attach at start-up, with the real test game.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/string_util.h"
#include "common/system_util.h"
#include "testsupport/test_game.h"
#include "wrapper/game_test_app.h"
#include "wrapper/registry_values.h"

using testsupport::TestGame;

namespace {

// Keeps what LaunchGame would start instead of starting it.
class CaptureApp : public GameTestApp {
public:
    // Makes no monitor, so LaunchGame can be called again on the same app; the real method refuses
    // a second start once a monitor exists.
    bool StartGameProcess(const std::string& exePath, const std::string& arguments) override
    {
        started.push_back({exePath, arguments});
        return true;
    }
    struct Start {
        std::string exePath;
        std::string arguments;
    };
    std::vector<Start> started;
};

// LaunchGame puts its own process id into the -shmvideo part, and here that process is the test
// itself.
std::string Pid()
{
    return std::to_string(GetCurrentProcessId());
}

// Polls the monitor as the main loop does, until it reports something other than running.
int PollUntilEnded(GameProcessMonitor* monitor, DWORD timeoutMs)
{
    // The unsigned difference stays right when the tick count wraps around. When the time runs out
    // the result is still 0, which no caller takes for an end.
    DWORD start = GetTickCount();
    int result = 0;
    while ((result = monitor->Update()) == 0 && GetTickCount() - start < timeoutMs)
        Sleep(20);
    return result;
}

// Waits up to 5 seconds for the process to end, since GetExitCodeProcess reports 259 for one that
// still runs. An ended process can be opened by its id only while another handle to it is open, so
// call this before the monitor and the test game are gone; if the process cannot be opened the
// answer is 0xDEAD.
DWORD ExitCodeOf(DWORD processId)
{
    DWORD code = 0;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, processId);
    if (!process)
        return 0xDEAD;
    WaitForSingleObject(process, 5000);
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    return code;
}

// Sets the system version for one scope. The destructor takes the override back even when a failed
// ASSERT leaves the test early, so it does not carry over into later tests.
struct VersionOverride {
    explicit VersionOverride(ZestCommon::VersionOverride value) { ZestCommon::SetVersionOverride(value); }
    ~VersionOverride() { ZestCommon::SetVersionOverride(ZestCommon::VersionOverride::None); }
};

}  // namespace

TEST(GameLaunch, CommandLineParts)
{
    const std::string folder = TEST_BIN_DIR "\\";
    const std::string changedir = "-changedir=\"" + folder + "\"";
    struct Case {
        const wchar_t* launcherArguments;
        bool vista;
        bool vistaCompliant;
        bool preview;
        int width;
        int height;
        std::string arguments;
        bool prelaunched;
    };
    // In the second case all three parts apply: -a, the folder because the system is Vista and the
    // game compliant, and the preview part with this process's id, 640 and 480.
    const Case cases[] = {
        {L"-a \"b c\"", false, false, false, 0, 0, "-a \"b c\"", false},
        {L"-a", true, true, true, 640, 480, "-a " + changedir + " -shmvideo=\"" + Pid() + ",640,480\"", true},
        {L"", true, true, false, 0, 0, changedir, false},
        {L"", false, false, true, 640, 480, "-shmvideo=\"" + Pid() + ",640,480\"", true},
        // No preview without both sizes; no change of folder before Vista or when not compliant.
        {L"-x", false, true, true, 0, 480, "-x", false},
        {L"", true, false, true, 640, 0, "", false},
        // A character that has no 8-bit form is passed as '?', never as its low byte (0x22 is '"').
        {L"-name=\x0422\x00E9", false, false, false, 0, 0, "-name=?\xE9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        VersionOverride version(c.vista ? ZestCommon::VersionOverride::VistaOrLater
                                        : ZestCommon::VersionOverride::PreVista);
        CaptureApp app;
        app.SetBool(L"VistaCompliant", c.vistaCompliant);
        app.SetArguments(c.launcherArguments);
        app.LaunchGame(c.preview, c.width, c.height);
        ASSERT_EQ(app.started.size(), 1u);
        EXPECT_EQ(app.started[0].arguments, c.arguments);
        EXPECT_EQ(app.IsGamePrelaunched(), c.prelaunched);
        if (!c.vistaCompliant) {
            EXPECT_EQ(app.started[0].exePath, folder + "testgame.exe");
        }
        // The launcher's arguments go to the first launch only.
        app.LaunchGame(false, 0, 0);
        ASSERT_EQ(app.started.size(), 2u);
        EXPECT_EQ(app.started[1].arguments, c.vista && c.vistaCompliant ? changedir : "");
        EXPECT_TRUE(app.GetCommandLineArgs().empty());
    }
}

TEST(GameLaunch, MonitorDelayIsCappedAtTenSeconds)
{
    struct Case {
        int monitorDelay;
        std::vector<DWORD> waits;
    };
    // A delay of 0 still makes one wait call, of 0 ms, while a negative one makes none; 25000 is
    // cut to 10000 and 10000 passes unchanged.
    const Case cases[] = {{25000, {10000}}, {10000, {10000}}, {500, {500}}, {0, {0}}, {-1, {}}, {-7, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.monitorDelay);
        GameTestApp app;
        app.SetInt(L"MonitorDelay", c.monitorDelay);
        GameProcessMonitor monitor;
        monitor.Start();
        EXPECT_TRUE(monitor.IsRunning());
        EXPECT_EQ(app.delays, c.waits);
    }
}

TEST(GameLaunch, LaunchPassesTheCommandLineAndRecordsTheGame)
{
    TestGame game({"lifetime=20000"});
    GameTestApp app;
    app.SetArguments(L"-level=3 \"two words\"");
    app.LaunchGame(false, 0, 0);
    GameProcessMonitor* monitor = app.GetGameMonitor();
    ASSERT_NE(monitor, nullptr);
    ASSERT_TRUE(monitor->IsRunning());
    ASSERT_TRUE(game.WaitForLine("ready", 10000));
    std::string line;
    // No waiting here: the command line must be in the log by the time the game says it is ready.
    ASSERT_TRUE(game.WaitForLine("commandline=", 0, &line));
    EXPECT_EQ(line, "commandline=\"" TEST_BIN_DIR "\\testgame.exe\" -level=3 \"two words\"");
    EXPECT_EQ(game.ProcessId(), monitor->GetProcessId());
    // 0 means still running. This first poll is also what raises the window, so it must come
    // before the check below.
    EXPECT_EQ(monitor->Update(), 0);
    // The first poll that finds the game's window raises it, once.
    EXPECT_TRUE(monitor->IsBroughtToTop());

    std::string name;
    DWORD processId = 0;
    EXPECT_TRUE(ReadRegistryString(kRegLastGameExecuted, &name));
    EXPECT_EQ(name, "testgame.exe");
    EXPECT_TRUE(ReadRegistryDword(kRegLastGamePID, &processId));
    EXPECT_EQ(processId, monitor->GetProcessId());
    monitor->CloseGame();
}

TEST(GameLaunch, ExitIsSeenWhateverTheExitCode)
{
    // 259 is STILL_ACTIVE, the code GetExitCodeProcess gives for a running process, so a monitor
    // that judged by the exit code would never see that game end.
    for (unsigned code : {0u, 259u, 3u}) {
        SCOPED_TRACE(code);
        TestGame game({"lifetime=200", "exitcode=" + std::to_string(code)});
        GameTestApp app;
        app.LaunchGame(false, 0, 0);
        ASSERT_NE(app.GetGameMonitor(), nullptr);
        DWORD id = app.GetGameMonitor()->GetProcessId();
        EXPECT_EQ(PollUntilEnded(app.GetGameMonitor(), 10000), 1);
        EXPECT_EQ(ExitCodeOf(id), code);
        // The end is reported once: the first call turns monitoring off and answers true, the
        // second finds nothing to stop, and Update then gives 2 instead of 1.
        EXPECT_TRUE(app.GetGameMonitor()->OnProcessEnded());
        EXPECT_FALSE(app.GetGameMonitor()->OnProcessEnded());
        EXPECT_EQ(app.GetGameMonitor()->Update(), 2);
    }
}

TEST(GameLaunch, MissingExecutableLeavesAMonitorThatIsNotRunning)
{
    GameTestApp app;
    app.SetString(L"GameDataFile", L"no-such-game.exe");
    app.LaunchGame(false, 0, 0);
    ASSERT_NE(app.GetGameMonitor(), nullptr);
    EXPECT_FALSE(app.GetGameMonitor()->IsRunning());
    EXPECT_EQ(app.GetGameMonitor()->Update(), 2);
    EXPECT_TRUE(app.IsGameLaunched());
    std::string name;
    EXPECT_FALSE(ReadRegistryString(kRegLastGameExecuted, &name));
    // The player is told; the run does not just end.
    ASSERT_EQ(app.boxes.size(), 1u);
    EXPECT_EQ(app.boxes[0].compare(0, 26, L"Unable to start the game '"), 0) << ZestCommon::ToNarrow(app.boxes[0]);
    // A second launch while the monitor exists starts nothing.
    EXPECT_FALSE(app.StartGameProcess(TestGame::ExePath(), ""));

    // No game configured at all: the same, with a box that says so.
    GameTestApp empty;
    empty.SetString(L"GameDataFile", L"");
    // A preview is asked for with valid sizes, yet LaunchGame must clear the prelaunched flag
    // again when no game file is set.
    empty.LaunchGame(true, 640, 480);
    ASSERT_NE(empty.GetGameMonitor(), nullptr);
    EXPECT_EQ(empty.GetGameMonitor()->Update(), 2);
    EXPECT_FALSE(empty.IsGamePrelaunched());
    EXPECT_EQ(empty.boxes.size(), 1u);

    // Arguments longer than a command line holds: the game cannot start, and says so.
    GameTestApp overlong;
    // Windows takes at most 32767 characters in a command line, so 40000 make the process creation
    // fail although the program exists.
    overlong.SetArguments(std::wstring(40000, L'a'));
    overlong.LaunchGame(false, 0, 0);
    ASSERT_NE(overlong.GetGameMonitor(), nullptr);
    EXPECT_FALSE(overlong.GetGameMonitor()->IsRunning());
    ASSERT_EQ(overlong.boxes.size(), 1u);
    EXPECT_EQ(overlong.boxes[0].compare(0, 26, L"Unable to start the game '"), 0);
}

TEST(GameLaunch, CloseGameClosesAGameThatObeysAndEndsOneThatIgnores)
{
    struct Case {
        const char* close;
        DWORD atLeastMs;
        DWORD atMostMs;
    };
    // The exit code tells the two apart; the times only bound the wait (ten checks 100 ms apart),
    // with room for a loaded machine.
    const Case cases[] = {{"close=obey", 0, 3000}, {"close=ignore", 900, 8000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.close);
        const bool obeys = std::string(c.close) == "close=obey";
        // A loaded machine can starve an obeying game past the one-second grace, and then it is
        // rightly terminated; only a game that had its chance is judged.
        for (int attempt = 0; attempt < 3; ++attempt) {
            // A fresh game and app for each attempt, since an app that has a monitor starts no
            // second game. Exit code 5 marks a game that closed by itself.
            TestGame game({c.close, "exitcode=5"});
            GameTestApp app;
            app.LaunchGame(false, 0, 0);
            ASSERT_TRUE(game.WaitForLine("ready", 10000));
            GameProcessMonitor* monitor = app.GetGameMonitor();
            DWORD start = GetTickCount();
            monitor->CloseGame();
            DWORD took = GetTickCount() - start;
            EXPECT_EQ(PollUntilEnded(monitor, 3000), 1);
            // Only attempts 0 and 1 may be dropped as too slow; the third is judged whatever its
            // time.
            if (obeys && took >= 1000 && attempt < 2)
                continue;
            EXPECT_TRUE(game.WaitForLine("message=WM_CLOSE", 5000));
            EXPECT_GE(took, c.atLeastMs);
            EXPECT_LE(took, c.atMostMs);
            // A game that obeyed exits its own way; one that did not is terminated with 0.
            EXPECT_EQ(ExitCodeOf(monitor->GetProcessId()), obeys ? 5u : 0u);
            break;
        }
    }
}

// With no window there is nothing to send WM_CLOSE to, so CloseGame has to end the process itself.
TEST(GameLaunch, CloseGameWithoutAWindowTerminatesTheGame)
{
    TestGame game({"windows=0"});
    GameTestApp app;
    app.LaunchGame(false, 0, 0);
    ASSERT_TRUE(game.WaitForLine("ready", 10000));
    app.GetGameMonitor()->CloseGame();
    EXPECT_EQ(PollUntilEnded(app.GetGameMonitor(), 3000), 1);
    // Nothing to raise either: the flag stays clear.
    EXPECT_FALSE(app.GetGameMonitor()->IsBroughtToTop());
}

namespace {

// Writes each call to a shared log as name and event, such as a:set. No reference count is kept,
// so a Listener can live on the stack, but it must outlive any monitor it is registered with.
struct Listener : public IProcessMonitorCallbackListener {
    std::vector<std::string>* events;
    explicit Listener(std::vector<std::string>* log, const char* name) : events(log), mName(name) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SetRegistration(GameProcessMonitor*) override { return Note("set"); }
    HRESULT STDMETHODCALLTYPE ClearRegistration(GameProcessMonitor*) override { return Note("clear"); }
    HRESULT STDMETHODCALLTYPE OnMonitorStarted(GameProcessMonitor*) override { return Note("started"); }
    HRESULT STDMETHODCALLTYPE OnMonitorStopped(GameProcessMonitor*) override { return Note("stopped"); }
    HRESULT STDMETHODCALLTYPE OnReadyRecreate() override { return Note("recreate"); }
    HRESULT Note(const char* what)
    {
        events->push_back(mName + ":" + what);
        return S_OK;
    }
    std::string mName;
};

}  // namespace

TEST(GameLaunch, ListenersHearStartAndStopInOrderAndAreClearedFromTheBack)
{
    GameTestApp app;
    std::vector<std::string> events;
    Listener a(&events, "a");
    Listener b(&events, "b");
    {
        // The inner block ends the monitor's life before the log is compared, so the destructor's
        // calls are in it.
        GameProcessMonitor monitor;
        monitor.AddListener(&a);
        monitor.AddListener(&b);
        // A listener already present and a null one are both ignored, so the count stays at 2 and
        // a hears each event once.
        monitor.AddListener(&a);
        monitor.AddListener(nullptr);
        EXPECT_EQ(monitor.GetListeners().size(), 2u);
        monitor.Start();
        monitor.OnProcessEnded();
        monitor.Start();
        // The destructor ends monitoring first.
    }
    // Two start and stop rounds: OnProcessEnded ends the first, the destructor the second.
    // Clearing then runs from the last listener to the first, while the other events go from first
    // to last.
    const std::vector<std::string> expected = {"a:set",     "b:set",     "a:started", "b:started", "a:stopped",
                                               "b:stopped", "a:started", "b:started", "a:stopped", "b:stopped",
                                               "b:clear",   "a:clear"};
    EXPECT_EQ(events, expected);

    events.clear();
    GameProcessMonitor monitor;
    monitor.AddListener(&a);
    // Removing a listener that was never added, or removing one twice, gives no event.
    monitor.RemoveListener(&b);
    monitor.RemoveListener(&a);
    monitor.RemoveListener(&a);
    EXPECT_EQ(events, (std::vector<std::string>{"a:set", "a:clear"}));
}

namespace {

// Writes the three values ReadLastGame needs, as if an earlier run had left them. A failed ASSERT
// in here leaves only this helper, not the test that called it.
void RecordLastGame(const GameTestApp& app, const std::string& name, DWORD processId, HWND window)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, app.KeyPath().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // Stored as raw bytes of exactly a handle's width, since ReadLastGame turns down every other
    // size.
    RegSetValueExA(key, kRegLastGameHWND, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&window), sizeof(window));
    RegSetValueExA(key, kRegLastGameExecuted, 0, REG_SZ, reinterpret_cast<const BYTE*>(name.data()),
                   static_cast<DWORD>(name.size()));
    RegSetValueExA(key, kRegLastGamePID, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&processId), sizeof(processId));
    RegCloseKey(key);
}

bool StillRuns(testsupport::TestGame& game)
{
    return !game.Process().Wait(300);
}

}  // namespace

// ReattachLastGame has three outcomes: take the game up, end it, or leave it alone. It is taken up
// when name and window fit, ended when the window does not but the full path is that of our own
// game, and otherwise left running.
TEST(GameLaunch, ReattachTakesUpTheRecordedGameOnlyWithItsWindow)
{
    enum Window { kGames, kGone, kOthers };
    struct Case {
        const char* what;
        const char* recordedName;
        bool copyElsewhere;  // the same file name run from another folder
        Window window;
        bool attached;
        bool terminated;
    };
    // The fourth case has the game's real window but a wrong name, and the name is checked first,
    // so the process is not touched.
    const Case cases[] = {
        {"name and window match (case aside)", "TESTGAME.EXE", false, kGames, true, false},
        {"window gone", "testgame.exe", false, kGone, false, true},
        {"window of another program", "testgame.exe", false, kOthers, false, true},
        {"another program", "other.exe", false, kGames, false, false},
        {"same name, another folder", "testgame.exe", true, kGone, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestGame game({"window=Reattach Game|maximized"});
        std::string exe;
        if (c.copyElsewhere) {
            // The same program under the same name but another full path; the path comparison is
            // what keeps it from being ended.
            exe = game.Dir() / "testgame.exe";
            ASSERT_TRUE(CopyFileA(TestGame::ExePath().c_str(), exe.c_str(), FALSE));
        }
        ASSERT_TRUE(game.Start("", exe));
        ASSERT_EQ(game.Windows().size(), 1u);
        HWND other = CreateWindowExA(0, "STATIC", "Other", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                     GetModuleHandleA(nullptr), nullptr);
        HWND gone = CreateWindowExA(0, "STATIC", "Gone", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                    GetModuleHandleA(nullptr), nullptr);
        // Destroyed at once, so that the handle recorded names no window.
        DestroyWindow(gone);
        HWND recorded = c.window == kGames ? game.Windows()[0] : c.window == kGone ? gone : other;

        GameTestApp app;
        RecordLastGame(app, c.recordedName, game.ProcessId(), recorded);
        EXPECT_EQ(app.ReattachLastGame(), c.attached);
        if (c.attached) {
            ASSERT_NE(app.GetGameMonitor(), nullptr);
            EXPECT_TRUE(app.GetGameMonitor()->IsRunning());
            EXPECT_EQ(app.GetGameMonitor()->GetProcessId(), game.ProcessId());
            // The path is the game folder plus the name as recorded, hence the capitals.
            EXPECT_EQ(app.GetGameMonitor()->GetExePath(), TEST_BIN_DIR "\\TESTGAME.EXE");
            EXPECT_TRUE(app.IsGameLaunched());
            EXPECT_TRUE(IsWindowVisible(recorded));
            EXPECT_EQ(app.GetGameMonitor()->Update(), 0);
        } else {
            EXPECT_EQ(app.GetGameMonitor(), nullptr);
        }
        EXPECT_EQ(StillRuns(game), !c.terminated);
        if (c.terminated) {
            EXPECT_EQ(ExitCodeOf(game.ProcessId()), 0u);
        }
        DestroyWindow(other);
    }
}

TEST(GameLaunch, RunReattachesInsteadOfShowingAScreenOrLaunching)
{
    TestGame game;
    ASSERT_TRUE(game.Start());
    // Counts launches instead of making them, so that a launch by Run would show up as a number
    // other than 0.
    struct RunApp : public GameTestApp {
        void LaunchGame(bool, int, int) override { ++launches; }
        // The game is told to close once it has been taken up, so the loop sees it end.
        void DelayMainThread(DWORD ms) override
        {
            // Monitoring waits out MonitorDelay when it starts, so this runs after the game was
            // taken up. The message is posted, not sent, so the app does not wait on the game.
            GameTestApp::DelayMainThread(ms);
            PostMessageA(gameWindow, WM_CLOSE, 0, 0);
        }
        void SetInitialized() { mInitialized = true; }
        int launches = 0;
        HWND gameWindow = nullptr;
    } app;
    app.SetInitialized();
    app.gameWindow = game.Windows().at(0);
    RecordLastGame(app, "testgame.exe", game.ProcessId(), app.gameWindow);
    app.SetInt(L"MonitorDelay", 50);
    EXPECT_EQ(app.Run(), 0);
    EXPECT_EQ(app.launches, 0);
    EXPECT_EQ(app.delays, std::vector<DWORD>{50});
    // No waiting: Run may return only after the game has ended.
    EXPECT_TRUE(game.Process().Wait(0));
}

// The kept game window may name another program's window once the game's has gone; that one is
// neither closed nor raised.
TEST(GameLaunch, AKeptWindowThatIsNoLongerTheGamesIsLeftAlone)
{
    TestGame game;
    GameTestApp app;
    app.MakeFakeGameWindowRecord();
    app.LaunchGame(false, 0, 0);
    ASSERT_TRUE(game.WaitForLine("ready", 10000));
    HWND other = CreateWindowExA(0, "STATIC", "Other", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    // Puts a window of the test process in the place of the kept game window, as if its handle had
    // been given away.
    app.GetFakeGameWindow()->SetGameWindow(other);
    GameProcessMonitor* monitor = app.GetGameMonitor();
    EXPECT_TRUE(monitor->BringGameWindowToTop());
    monitor->CloseGame();
    EXPECT_EQ(PollUntilEnded(monitor, 3000), 1);
    // The message reached the game's own window, so CloseGame looked for it anew instead of using
    // the kept one.
    EXPECT_TRUE(game.WaitForLine("message=WM_CLOSE", 5000));
    EXPECT_TRUE(IsWindow(other));
    DestroyWindow(other);
}

// What later tests read from the test game's log.
TEST(GameLaunch, TestGameLogsTheMessagesItReceives)
{
    TestGame game({"close=ignore"});
    ASSERT_TRUE(game.Start("-x"));
    HWND window = game.Windows().at(0);
    const std::wstring text = L"-level=2 \x00E9";
    // The size is in bytes and leaves out the terminating null: 10 characters of 2 bytes give 20.
    COPYDATASTRUCT record{7, static_cast<DWORD>(text.size() * 2), const_cast<wchar_t*>(text.data())};
    EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record)), 1);
    // Registering the same string gives the same number in each process of the session, so the
    // number read from the log can be compared.
    UINT notify = RegisterWindowMessageA("NotifyTestGame");
    SendMessageA(window, notify, 1, 2);
    SendMessageA(window, WM_CLOSE, 0, 0);
    std::string line;
    ASSERT_TRUE(game.WaitForLine("copydata", 2000, &line));
    // The log is UTF-8: the one character 0x00E9 comes back as the bytes 0xC3 0xA9.
    EXPECT_EQ(line, "copydata hwnd=" + std::to_string((UINT_PTR)window) + " data=7 text=-level=2 \xC3\xA9");
    ASSERT_TRUE(game.WaitForLine("message=" + std::to_string(notify), 2000, &line));
    EXPECT_NE(line.find("wparam=1 lparam=2"), std::string::npos) << line;
    EXPECT_TRUE(game.WaitForLine("message=WM_CLOSE", 2000));
    // The game took WM_CLOSE and ignored it, so it must still run 200 ms later.
    EXPECT_FALSE(game.Process().Wait(200));
}
