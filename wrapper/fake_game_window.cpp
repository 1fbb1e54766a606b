#include "wrapper/fake_game_window.h"

#include <string>

#include "wrapper/game_process_monitor.h"
#include "wrapper/wrapper_app.h"

namespace {

const char kClassName[] = "FakeGameWindow";
const wchar_t kClassNameW[] = L"FakeGameWindow";

struct HideSearch {
    DWORD processId;
    std::vector<FakeGameWindow::HiddenWindow>* found;
};

// Returns TRUE on every path, since FALSE would stop the enumeration. A window whose placement
// cannot be read is not recorded and so stays visible.
BOOL CALLBACK CollectVisibleWindow(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<HideSearch*>(param);
    if (WindowProcessId(window) != search->processId || !IsWindowVisible(window))
        return TRUE;
    WINDOWPLACEMENT placement{};
    // GetWindowPlacement fails unless the length is set first.
    placement.length = sizeof(placement);
    if (!GetWindowPlacement(window, &placement))
        return TRUE;
    search->found->push_back({window, placement.showCmd, search->processId});
    return TRUE;
}

}  // namespace

FakeGameWindow::~FakeGameWindow()
{
    RestoreGameWindows();
}

HWND FakeGameWindow::FindGameWindow()
{
    mGameWindow = FindGameProcessWindow(true);
    return mGameWindow;
}

HWND FakeGameWindow::Create()
{
    // One stand-in at a time.
    Destroy();
    HWND game = mGameWindow;
    if (!game && WrapperApp::GetInstance()->GetGameMonitor())
        game = FindGameProcessWindow(true);
    HINSTANCE module = GetModuleHandleA(nullptr);
    const DWORD style = WS_POPUP | WS_SYSMENU;
    HWND window = nullptr;
    bool wide = game && IsWindowUnicode(game);
    std::wstring wideTitle;
    std::string title;
    if (wide) {
        int length = GetWindowTextLengthW(game);
        wideTitle.assign(length + 1, L'\0');
        // The buffer has one extra place for the terminating null; resizing to the count copied
        // drops it, so a title of 4 characters takes 5 and ends as 4.
        wideTitle.resize(GetWindowTextW(game, &wideTitle[0], length + 1));
        window = CreateWindowExW(0, kClassNameW, L"", style, 0, 0, 0, 0, nullptr, nullptr, module, nullptr);
    } else {
        if (game) {
            int length = GetWindowTextLengthA(game);
            title.assign(length + 1, '\0');
            title.resize(GetWindowTextA(game, &title[0], length + 1));
        }
        window = CreateWindowExA(0, kClassName, "", style, 0, 0, 0, 0, nullptr, nullptr, module, nullptr);
    }
    if (!window)
        return nullptr;
    mFakeWindow = window;
    WrapperApp* app = WrapperApp::GetInstance();
    SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(app->GetLargeIcon()));
    SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(app->GetSmallIcon()));
    EnableWindow(window, FALSE);
    // Minimized without taking the activation from the window in use.
    ShowWindow(window, SW_SHOWMINNOACTIVE);
    if (wide)
        SetWindowTextW(window, wideTitle.c_str());
    else
        SetWindowTextA(window, title.c_str());
    return window;
}

void FakeGameWindow::Destroy()
{
    if (mFakeWindow && IsWindow(mFakeWindow))
        DestroyWindow(mFakeWindow);
    mFakeWindow = nullptr;
}

void FakeGameWindow::HideGameWindows()
{
    // Emptying the record first keeps a window from being listed twice when the method runs again.
    RestoreGameWindows();
    GameProcessMonitor* monitor = WrapperApp::GetInstance()->GetGameMonitor();
    if (!monitor || !monitor->GetProcessId())
        return;
    HideSearch search{monitor->GetProcessId(), &mHiddenWindows};
    EnumWindows(CollectVisibleWindow, reinterpret_cast<LPARAM>(&search));
    for (const HiddenWindow& hidden : mHiddenWindows)
        ShowWindow(hidden.window, SW_HIDE);
}

void FakeGameWindow::RestoreGameWindows()
{
    for (const HiddenWindow& hidden : mHiddenWindows) {
        // Gone, or the handle now names another program's window.
        if (WindowProcessId(hidden.window) != hidden.processId)
            continue;
        // The first call makes the window visible without activating it, the second brings back
        // its state, such as maximized.
        ShowWindow(hidden.window, SW_SHOWNOACTIVATE);
        ShowWindow(hidden.window, hidden.showCommand);
    }
    mHiddenWindows.clear();
}

bool RegisterFakeGameWindowClass(HINSTANCE module, HICON icon)
{
    // A Unicode class, so that the stand-in can bear any game title.
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = FakeGameWindowProc;
    windowClass.hInstance = module;
    windowClass.hIcon = icon;
    windowClass.lpszClassName = kClassNameW;
    // Also false when the process has registered the class already.
    return RegisterClassW(&windowClass) != 0;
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
