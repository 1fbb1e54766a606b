#pragma once
// The record of the one monitored game process. It starts the game suspended, resumes it and
// polls it; the registry record of the last game, the listeners, the start delay and the
// raising of the game window come with the rest of game launch.
#include <windows.h>

#include <string>

class GameProcessMonitor {
public:
    GameProcessMonitor() = default;
    // A process that is already running (re-attach): the monitor keeps the handle.
    GameProcessMonitor(const std::string& exePath, HANDLE process, DWORD processId);
    ~GameProcessMonitor();
    GameProcessMonitor(const GameProcessMonitor&) = delete;
    GameProcessMonitor& operator=(const GameProcessMonitor&) = delete;

    // Creates the process suspended, then starts monitoring; false leaves a monitor that is
    // not running.
    bool Launch(const std::string& exePath, const std::string& arguments, const std::string& workingDir);
    void Start();
    // 0 running, 1 the process has exited, 2 monitoring is not running.
    int Update();
    // True when monitoring was running and has now ended.
    bool OnProcessEnded();
    // Asks the game's window to close (terminates the game after about a second), or
    // terminates a game without a window.
    void CloseGame();

    bool IsRunning() const { return mRunning; }
    const std::string& GetExePath() const { return mExePath; }
    HANDLE GetProcessHandle() const { return mProcess.hProcess; }
    DWORD GetProcessId() const { return mProcess.dwProcessId; }

private:
    std::string mExePath;
    PROCESS_INFORMATION mProcess{};
    bool mRunning = false;
    bool mBroughtToTop = false;
};

// The first top-level window of the monitored process, in the system's order; with
// onMonitor, only a visible window that lies on a display monitor. Null without a monitor.
HWND FindGameProcessWindow(bool onMonitor);
HWND FindProcessWindow(DWORD processId, bool onMonitor);
bool IsWindowOnAnyMonitor(HWND window);
