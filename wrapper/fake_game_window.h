#pragma once
// The record of the game windows a screen has put away, and the window class
// "FakeGameWindow": a zero-size, disabled, minimized window bearing the game window's title
// takes the game's place in the taskbar while a screen is shown over it. The same class serves
// the launcher's invisible main window.
#include <windows.h>

#include <vector>

class FakeGameWindow {
public:
    struct HiddenWindow {
        HWND window;
        // As in the window's placement record.
        UINT showCommand;
        // Its owner when hidden: a handle whose window has gone may name another program's.
        DWORD processId;
    };

    FakeGameWindow() = default;
    ~FakeGameWindow();
    FakeGameWindow(const FakeGameWindow&) = delete;
    FakeGameWindow& operator=(const FakeGameWindow&) = delete;

    // The monitored game's first visible window on a monitor (null without a monitor); kept.
    HWND FindGameWindow();
    void SetGameWindow(HWND window) { mGameWindow = window; }
    // Makes the taskbar stand-in for the game window (the kept one, else the one found).
    HWND Create();
    void Destroy();
    // Restores what an earlier pass hid, then hides every visible top-level window of the game.
    void HideGameWindows();
    // Shows every window this record has hidden again with its former show command.
    void RestoreGameWindows();

    HWND GetGameWindow() const { return mGameWindow; }
    HWND GetFakeWindow() const { return mFakeWindow; }
    const std::vector<HiddenWindow>& GetHiddenWindows() const { return mHiddenWindows; }

private:
    std::vector<HiddenWindow> mHiddenWindows;
    HWND mGameWindow = nullptr;
    HWND mFakeWindow = nullptr;
};

// Registers the class "FakeGameWindow" with the given class icon.
bool RegisterFakeGameWindowClass(HINSTANCE module, HICON icon);
// Answers WM_CREATE and WM_SYSCOMMAND with 0; everything else goes to the default procedure.
LRESULT CALLBACK FakeGameWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
