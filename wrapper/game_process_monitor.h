#pragma once
// The record of the one monitored game process: it starts the game suspended, records it in
// the registry, resumes it and polls it, and tells its listeners when monitoring starts and
// stops.
#include <windows.h>
#include <unknwn.h>

#include <string>
#include <vector>

class GameProcessMonitor;

// {92EFB429-D60E-428E-8682-1347A494392C}
extern const IID IID_IProcessMonitorCallbackListener;

// What screen widgets hear about the monitored game. Results are not used.
struct IProcessMonitorCallbackListener : public IUnknown {
    // The listener now belongs to this monitor / no longer does.
    virtual HRESULT STDMETHODCALLTYPE SetRegistration(GameProcessMonitor* monitor) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearRegistration(GameProcessMonitor* monitor) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnMonitorStarted(GameProcessMonitor* monitor) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnMonitorStopped(GameProcessMonitor* monitor) = 0;
    // The listener may set itself up again.
    virtual HRESULT STDMETHODCALLTYPE OnReadyRecreate() = 0;
};

// The wait after a start for a MonitorDelay value: -1 for none, else the milliseconds (at most
// 10 s).
int MonitorDelayWait(int monitorDelay);

class GameProcessMonitor {
public:
    GameProcessMonitor() = default;
    // A process that is already running (re-attach): the monitor keeps the handle.
    GameProcessMonitor(const std::string& exePath, HANDLE process, DWORD processId);
    ~GameProcessMonitor();
    GameProcessMonitor(const GameProcessMonitor&) = delete;
    GameProcessMonitor& operator=(const GameProcessMonitor&) = delete;

    // Creates the process suspended, records it, then starts monitoring; false leaves a
    // monitor that is not running.
    bool Launch(const std::string& exePath, const std::string& arguments, const std::string& workingDir);
    // Resumes a launched game, waits MonitorDelay, and tells the listeners. While a screen is
    // shown the wait does not block: monitoring starts at the first PollPendingStart after it.
    void Start();
    // Ends a wait that Start left running once it is over; true while it still runs.
    bool PollPendingStart();
    bool IsStartPending() const { return mStartPending; }
    // 0 running, 1 the process has exited, 2 monitoring is not running.
    int Update();
    // True when monitoring was running and has now ended.
    bool OnProcessEnded();
    // Asks the game's window to close (terminates the game after about a second), or
    // terminates a game without a window.
    void CloseGame();
    // Raises the game window once it has one; false while there is none.
    bool BringGameWindowToTop();
    // LastGameExecuted and LastGamePID.
    void SaveLastGame();

    // Not owned and not counted; a listener already listed is ignored.
    void AddListener(IProcessMonitorCallbackListener* listener);
    void RemoveListener(IProcessMonitorCallbackListener* listener);
    const std::vector<IProcessMonitorCallbackListener*>& GetListeners() const { return mListeners; }

    bool IsRunning() const { return mRunning; }
    bool IsBroughtToTop() const { return mBroughtToTop; }
    const std::string& GetExePath() const { return mExePath; }
    HANDLE GetProcessHandle() const { return mProcess.hProcess; }
    DWORD GetProcessId() const { return mProcess.dwProcessId; }

private:
    // The game window the fake-game-window record keeps, when it is still the game's.
    HWND KeptGameWindow() const;
    void FinishStart();

    std::string mExePath;
    PROCESS_INFORMATION mProcess{};
    bool mRunning = false;
    bool mBroughtToTop = false;
    bool mStartPending = false;
    DWORD mStartDue = 0;
    std::vector<IProcessMonitorCallbackListener*> mListeners;
};

// The first top-level window of the monitored process, in the system's order; with
// onMonitor, only a visible window that lies on a display monitor. Null without a monitor.
HWND FindGameProcessWindow(bool onMonitor);
HWND FindProcessWindow(DWORD processId, bool onMonitor);
// False for an invisible window; else whether its restored placement meets any monitor.
bool IsWindowOnAnyMonitor(HWND window);
// The process that owns the window (0 when it is gone).
DWORD WindowProcessId(HWND window);
