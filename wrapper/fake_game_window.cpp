#include "wrapper/fake_game_window.h"

void FakeGameWindow::RestoreGameWindows()
{
    for (const auto& hidden : mHiddenWindows) {
        ShowWindow(hidden.first, SW_SHOWNOACTIVATE);
        ShowWindow(hidden.first, hidden.second);
    }
    mHiddenWindows.clear();
}

bool RegisterFakeGameWindowClass(HINSTANCE module, HICON icon)
{
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = FakeGameWindowProc;
    windowClass.hInstance = module;
    windowClass.hIcon = icon;
    windowClass.lpszClassName = "FakeGameWindow";
    return RegisterClassA(&windowClass) != 0;
}

LRESULT CALLBACK FakeGameWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The placeholder can be neither restored, moved nor closed from its taskbar button.
    if (message == WM_CREATE || message == WM_SYSCOMMAND)
        return 0;
    if (IsWindowUnicode(window))
        return DefWindowProcW(window, message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}
