/*
 * Follows one game process from launch or re-attach to its exit. Launch creates it suspended and
 * hands over to Start, which resumes it and either blocks for the delay or leaves a pending start
 * for PollPendingStart; both ways end in FinishStart, where monitoring begins. Update is meant to
 * be called repeatedly: it polls that wait, then the process handle, and raises the game window
 * once. OnProcessEnded ends monitoring, and the window searches further down serve raising and
 * closing the game.
 */
#include "wrapper/game_process_monitor.h"

#include <algorithm>

#include "common/system_util.h"
#include "wrapper/registry_values.h"
#include "wrapper/wrapper_app.h"

const IID IID_IProcessMonitorCallbackListener = {
    0x92EFB429, 0xD60E, 0x428E, {0x86, 0x82, 0x13, 0x47, 0xA4, 0x94, 0x39, 0x2C}};

namespace {
// The main thread does not wait longer than this for a game to get going.
const int kMaxMonitorDelayMs = 10000;
}  // namespace

// For example, -5 gives -1, 0 stays 0 and 25000 is cut to 10000.
int MonitorDelayWait(int monitorDelay)
{
    if (monitorDelay < 0)
        return -1;
    return std::min(monitorDelay, kMaxMonitorDelayMs);
}

// hThread stays null here, so Start skips the resume. Monitoring is off until Start is called.
GameProcessMonitor::GameProcessMonitor(const std::string& exePath, HANDLE process, DWORD processId)
    : mExePath(exePath)
{
    mProcess.hProcess = process;
    mProcess.dwProcessId = processId;
}

GameProcessMonitor::~GameProcessMonitor()
{
    // Listeners hear of the stop while they are still registered. Each one then leaves the list
    // before its ClearRegistration call, so a RemoveListener from inside that call finds nothing
    // and cannot clear twice.
    if (mRunning)
        OnProcessEnded();
    while (!mListeners.empty()) {
        IProcessMonitorCallbackListener* listener = mListeners.back();
        mListeners.pop_back();
        listener->ClearRegistration(this);
    }
    if (mProcess.hProcess)
        CloseHandle(mProcess.hProcess);
    if (mProcess.hThread)
        CloseHandle(mProcess.hThread);
}

bool GameProcessMonitor::Launch(const std::string& exePath, const std::string& arguments,
                                const std::string& workingDir)
{
    std::string commandLine = "\"" + exePath + "\"";
    if (!arguments.empty())
        commandLine += " " + arguments;
    // CreateProcessA takes a non-const command line, hence a writable copy with its own
    // terminator.
    std::vector<char> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        workingDir.empty() ? nullptr : workingDir.c_str(), &startup, &info)) {
        WrapperApp::GetInstance()->Log("ERROR: Unable to start the game '%s' (error %lu)\n", exePath.c_str(),
                                       (unsigned long)GetLastError());
        return false;
    }
    mProcess = info;
    mExePath = exePath;
    // The process is still suspended here, so the attempt to record it comes before it runs any
    // code.
    SaveLastGame();
    Start();
    // While a wait is pending mRunning is still false, so a false result does not by itself mean
    // that the launch failed; IsStartPending tells the two apart.
    return mRunning;
}

void GameProcessMonitor::SaveLastGame()
{
    size_t separator = mExePath.find_last_of("\\/");
    std::string name = separator == std::string::npos ? mExePath : mExePath.substr(separator + 1);
    // Failed writes only cost the re-attach after a restart.
    WriteRegistryValue(kRegLastGameExecuted, REG_SZ, name.data(), static_cast<DWORD>(name.size()));
    DWORD processId = mProcess.dwProcessId;
    WriteRegistryValue(kRegLastGamePID, REG_DWORD, &processId, sizeof(processId));
}

void GameProcessMonitor::Start()
{
    if (mProcess.hThread)
        ResumeThread(mProcess.hThread);
    WrapperApp* app = WrapperApp::GetInstance();
    int wait = MonitorDelayWait(app->GetIntProperty(L"MonitorDelay"));
    // A screen (the preview's) keeps running its frames through the wait.
    if (wait > 0 && app->GetScreenFrame()) {
        mStartPending = true;
        mStartDue = app->GetTime() + static_cast<DWORD>(wait);
        return;
    }
    // A wait of 0 still goes through DelayMainThread; only a negative property value skips it.
    if (wait >= 0)
        app->DelayMainThread(static_cast<DWORD>(wait));
    FinishStart();
}

bool GameProcessMonitor::PollPendingStart()
{
    if (!mStartPending)
        return false;
    // The signed difference survives a wrap of the clock: with now at 0xFFFFFFF0 and due at 0x10
    // it is -32, so still waiting. This works because a wait is at most 10000 ms, far below half
    // the DWORD range.
    if (static_cast<LONG>(WrapperApp::GetInstance()->GetTime() - mStartDue) < 0)
        return true;
    FinishStart();
    return false;
}

void GameProcessMonitor::FinishStart()
{
    // Both flags change before the callbacks, so a listener that queries the monitor sees it
    // running and no longer pending.
    mStartPending = false;
    mRunning = true;
    // A copy: a listener may remove itself when told.
    std::vector<IProcessMonitorCallbackListener*> listeners = mListeners;
    for (IProcessMonitorCallbackListener* listener : listeners)
        listener->OnMonitorStarted(this);
}

// Reports an exit without ending monitoring: the result stays 1 until OnProcessEnded clears
// mRunning, then becomes 2. A game that exits during a pending wait still counts as 0; once the
// wait is over, the same call announces the start and returns 1.
int GameProcessMonitor::Update()
{
    if (PollPendingStart())
        return 0;
    if (!mRunning)
        return 2;
    // The exit code cannot tell: a game may well exit with 259.
    if (!mProcess.hProcess || WaitForSingleObject(mProcess.hProcess, 0) != WAIT_TIMEOUT)
        return 1;
    if (!mBroughtToTop)
        BringGameWindowToTop();
    return 0;
}

bool GameProcessMonitor::OnProcessEnded()
{
    // A start still waiting never told anyone that it had begun.
    mStartPending = false;
    if (!mRunning)
        return false;
    // Cleared before the callbacks, so a nested or repeated call returns false and a start is
    // answered by at most one stop.
    mRunning = false;
    std::vector<IProcessMonitorCallbackListener*> listeners = mListeners;
    for (IProcessMonitorCallbackListener* listener : listeners)
        listener->OnMonitorStopped(this);
    return true;
}

HWND GameProcessMonitor::KeptGameWindow() const
{
    FakeGameWindow* record = WrapperApp::GetInstance()->GetFakeGameWindow();
    HWND window = record ? record->GetGameWindow() : nullptr;
    // A window handle outlives nothing: once the game's window is gone the value may name a
    // window of another program, which must not be closed or raised.
    if (window && (!mProcess.dwProcessId || WindowProcessId(window) != mProcess.dwProcessId))
        return nullptr;
    return window;
}

bool GameProcessMonitor::BringGameWindowToTop()
{
    HWND window = KeptGameWindow();
    if (!window)
        window = FindProcessWindow(mProcess.dwProcessId, true);
    if (!window)
        return false;
    // Going topmost lifts the window above the others, and the second call drops that state again,
    // so the game does not stay pinned over everything.
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
    mBroughtToTop = true;
    return true;
}

void GameProcessMonitor::CloseGame()
{
    if (!mProcess.hProcess || !mProcess.dwProcessId)
        return;
    // An ended game holds its id until the handle is closed, but has nothing left to close.
    if (WaitForSingleObject(mProcess.hProcess, 0) != WAIT_TIMEOUT)
        return;
    HWND window = KeptGameWindow();
    // Passing false also accepts a hidden or off-screen window, so terminating is left for a game
    // with no top-level window at all.
    if (!window)
        window = FindProcessWindow(mProcess.dwProcessId, false);
    if (window) {
        ZestCommon::CloseProcessWindow(window);
        return;
    }
    HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, mProcess.dwProcessId);
    if (process) {
        TerminateProcess(process, 0);
        CloseHandle(process);
    }
}

void GameProcessMonitor::AddListener(IProcessMonitorCallbackListener* listener)
{
    if (!listener || std::find(mListeners.begin(), mListeners.end(), listener) != mListeners.end())
        return;
    mListeners.push_back(listener);
    listener->SetRegistration(this);
}

void GameProcessMonitor::RemoveListener(IProcessMonitorCallbackListener* listener)
{
    auto found = std::find(mListeners.begin(), mListeners.end(), listener);
    if (found == mListeners.end())
        return;
    // Off the list before the callback, so a nested RemoveListener finds nothing. A listener that
    // was not listed gets no ClearRegistration.
    mListeners.erase(found);
    listener->ClearRegistration(this);
}

namespace {

// Passed through EnumWindows as its LPARAM: the first two fields are the query, and found stays
// null unless a window matches.
struct WindowSearch {
    DWORD processId;
    bool onMonitor;
    HWND found;
};

BOOL CALLBACK FindWindowOfProcess(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId)
        return TRUE;
    if (search->onMonitor && !IsWindowOnAnyMonitor(window))
        return TRUE;
    search->found = window;
    return FALSE;
}

BOOL CALLBACK StopAtIntersection(HMONITOR, HDC, LPRECT monitorRect, LPARAM param)
{
    auto* test = reinterpret_cast<std::pair<RECT, bool>*>(param);
    RECT overlap;
    // IntersectRect reports only a real overlap: a window whose left edge is 1920 does not meet a
    // monitor whose right edge is 1920.
    if (IntersectRect(&overlap, monitorRect, &test->first)) {
        test->second = true;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

HWND FindProcessWindow(DWORD processId, bool onMonitor)
{
    // The enumeration callback leaves owner at 0 when a window vanishes meanwhile, so an id of 0
    // could match such a window.
    if (!processId)
        return nullptr;
    WindowSearch search{processId, onMonitor, nullptr};
    EnumWindows(FindWindowOfProcess, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND FindGameProcessWindow(bool onMonitor)
{
    GameProcessMonitor* monitor = WrapperApp::GetInstance()->GetGameMonitor();
    if (!monitor)
        return nullptr;
    return FindProcessWindow(monitor->GetProcessId(), onMonitor);
}

DWORD WindowProcessId(HWND window)
{
    DWORD owner = 0;
    if (!window || !GetWindowThreadProcessId(window, &owner))
        return 0;
    return owner;
}

bool IsWindowOnAnyMonitor(HWND window)
{
    if (!IsWindowVisible(window))
        return false;
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    if (!GetWindowPlacement(window, &placement))
        return false;
    // The restored rectangle is used because a minimized window's current position says nothing
    // about where it will reappear.
    std::pair<RECT, bool> test{placement.rcNormalPosition, false};
    EnumDisplayMonitors(nullptr, nullptr, StopAtIntersection, reinterpret_cast<LPARAM>(&test));
    return test.second;
}
