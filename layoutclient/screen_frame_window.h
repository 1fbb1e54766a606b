#pragma once
// The top-level window that hosts the screens. For now there is no screen handler to draw a
// screen, so ShowScreen fails and no window is made: the main loop then ends the screen
// without starting anything.
#include <windows.h>

#include <string>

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
    bool BringToFront();
    void Close();
    void OnGameProcessCreated(GameProcessMonitor* monitor);
    std::string GetScreenName() const { return mScreenName; }
    HWND GetWindow() const { return mWindow; }
    bool IsInGameUI() const { return mInGameUI; }
    int GetTickCount() const { return mTickCount; }
    // The screen handler of the current window (borrowed), or null.
    IUIHandler* GetHandler() const { return mHandler; }

protected:
    void DestroyFrameWindow();

    HWND mWindow = nullptr;
    std::string mScreenName;
    bool mShown = false;
    bool mInGameUI = false;
    int mTickCount = 0;
    IUIHandler* mHandler = nullptr;
};
