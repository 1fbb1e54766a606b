#include "wrapper/game_process_monitor.h"

#include <vector>

#include "common/system_util.h"
#include "wrapper/wrapper_app.h"

GameProcessMonitor::GameProcessMonitor(const std::string& exePath, HANDLE process, DWORD processId)
    : mExePath(exePath)
{
    mProcess.hProcess = process;
    mProcess.dwProcessId = processId;
}

GameProcessMonitor::~GameProcessMonitor()
{
    if (mRunning)
        OnProcessEnded();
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
    std::vector<char> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        workingDir.empty() ? nullptr : workingDir.c_str(), &startup, &info))
        return false;
    mProcess = info;
    mExePath = exePath;
    Start();
    return mRunning;
}

void GameProcessMonitor::Start()
{
    if (mProcess.hThread)
        ResumeThread(mProcess.hThread);
    mRunning = true;
}

int GameProcessMonitor::Update()
{
    if (!mRunning)
        return 2;
    // The exit code cannot tell: a game may well exit with 259.
    if (!mProcess.hProcess || WaitForSingleObject(mProcess.hProcess, 0) != WAIT_TIMEOUT)
        return 1;
    return 0;
}

bool GameProcessMonitor::OnProcessEnded()
{
    if (!mRunning)
        return false;
    mRunning = false;
    return true;
}

void GameProcessMonitor::CloseGame()
{
    if (!mProcess.hProcess)
        return;
    HWND window = FindProcessWindow(mProcess.dwProcessId, false);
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

namespace {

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
    if (IntersectRect(&overlap, monitorRect, &test->first)) {
        test->second = true;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

HWND FindProcessWindow(DWORD processId, bool onMonitor)
{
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

bool IsWindowOnAnyMonitor(HWND window)
{
    if (!IsWindowVisible(window))
        return false;
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    if (!GetWindowPlacement(window, &placement))
        return false;
    std::pair<RECT, bool> test{placement.rcNormalPosition, false};
    EnumDisplayMonitors(nullptr, nullptr, StopAtIntersection, reinterpret_cast<LPARAM>(&test));
    return test.second;
}
