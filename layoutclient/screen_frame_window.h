#pragma once
// The top-level window that hosts the screens and the screen handler that fills it. While it
// exists, a running game's windows are hidden behind a taskbar placeholder.
#include <windows.h>

#include <string>

#include "layoutclient/phase_times.h"
#include "layoutclient/ui_handler.h"

class GameProcessMonitor;

class ScreenFrameWindow {
public:
    ScreenFrameWindow() = default;
    ~ScreenFrameWindow();
    ScreenFrameWindow(const ScreenFrameWindow&) = delete;
    ScreenFrameWindow& operator=(const ScreenFrameWindow&) = delete;

    bool ShowScreen(const std::string& screenName);
    // True while the window lives.
    bool Tick();
    // How long the main loop may wait for messages before the next Tick is due.
    DWORD GetIdleMilliseconds() const;
    bool BringToFront();
    void Close();
    void OnGameProcessCreated(GameProcessMonitor* monitor);
    std::string GetScreenName() const { return mScreenName; }
    HWND GetWindow() const { return mWindow; }
    bool IsInGameUI() const { return mInGameUI; }
    int GetTickCount() const { return mTickCount; }
    // The screen handler of the current window (borrowed), or null.
    IUIHandler* GetHandler() const { return mHandler; }
    // The pieces of the last show that made a handler (window, Initialize, first screen).
    const PhaseTimes& GetShowTimes() const { return mShowTimes; }

    bool CreateFrameWindow();
    // Focus to the placeholder, then the window goes (the handler stays until the next Tick).
    void DestroyFrameWindow();
    static LRESULT CALLBACK StaticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

protected:
    void OnCreate();
    // Shuts the handler down and lets go of it.
    void EndHandler();

    HWND mWindow = nullptr;
    std::string mScreenName;
    bool mShown = false;
    bool mInGameUI = false;
    int mTickCount = 0;
    IUIHandler* mHandler = nullptr;
    PhaseTimes mShowTimes;
};
