#pragma once
// The record of the game windows a screen has put away, and the window class
// "FakeGameWindow" that also serves the launcher's invisible main window. For now the record
// hides nothing and makes no taskbar placeholder, so it has nothing to restore.
#include <windows.h>

#include <utility>
#include <vector>

class FakeGameWindow {
public:
    FakeGameWindow() = default;
    ~FakeGameWindow() { RestoreGameWindows(); }
    FakeGameWindow(const FakeGameWindow&) = delete;
    FakeGameWindow& operator=(const FakeGameWindow&) = delete;

    // Shows every window this record has hidden again with its former show command.
    void RestoreGameWindows();
    HWND GetGameWindow() const { return mGameWindow; }
    HWND GetFakeWindow() const { return mFakeWindow; }

private:
    std::vector<std::pair<HWND, UINT>> mHiddenWindows;
    HWND mGameWindow = nullptr;
    HWND mFakeWindow = nullptr;
};

// Registers the class "FakeGameWindow" with the given class icon.
bool RegisterFakeGameWindowClass(HINSTANCE module, HICON icon);
LRESULT CALLBACK FakeGameWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
