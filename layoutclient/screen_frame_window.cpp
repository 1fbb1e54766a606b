/*
 * Keeps one top-level window and the UI handler that runs the layout's screens in it. The first
 * ShowScreen makes the window, then a new handler; while that screen is up, further calls only ask
 * the same handler for another one. Once the window is destroyed, the next Tick finds it gone,
 * shuts the handler down and tells the update driver. Messages find their frame through the app
 * and not through data kept with the window, so the app must already hold this frame when the
 * window is created.
 */
#include "layoutclient/screen_frame_window.h"

#include "common/string_util.h"
#include "common/system_util.h"
#include "layoutclient/client_ui_handler.h"
#include "layoutclient/layout_fonts.h"
#include "wrapper/registry_values.h"
#include "wrapper/wrapper_app.h"

namespace {

const char kFrameClass[] = "DRMFrameWindow";
const DWORD kFrameStyle = 0x82CA0000;

}  // namespace

// The window goes first, since its last messages may still pass through WindowProc, which uses the
// handler.
ScreenFrameWindow::~ScreenFrameWindow()
{
    if (mWindow && IsWindow(mWindow))
        DestroyWindow(mWindow);
    EndHandler();
}

void ScreenFrameWindow::EndHandler()
{
    if (!mHandler)
        return;
    // The layout library holds references to the handler until it is shut down: a release
    // alone would leave it, and its framework threads, for ever.
    IUIHandler* handler = mHandler;
    // Cleared before the shutdown, so that anything called back meanwhile finds no handler instead
    // of one half shut down.
    mHandler = nullptr;
    handler->Shutdown();
    handler->Release();
}

bool ScreenFrameWindow::CreateFrameWindow()
{
    if (mWindow)
        return true;
    WrapperApp* app = WrapperApp::GetInstance();
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = &ScreenFrameWindow::StaticWindowProc;
    wc.hInstance = instance;
    wc.hIcon = app->GetLargeIcon();
    wc.lpszClassName = kFrameClass;
    // The result is not checked: for a second window the class is already registered, the call
    // fails, and the existing class is used.
    RegisterClassA(&wc);

    int width, height;
    if (app->GetBoolProperty(L"HasHomeScreen")) {
        width = app->GetIntProperty(L"Width");
        height = app->GetIntProperty(L"Height");
    } else {
        width = app->GetIntProperty(L"UpdateDialogWidth");
        height = app->GetIntProperty(L"UpdateDialogHeight");
    }
    // The configured size is that of the client area. AdjustWindowRect adds the frame around it
    // and may make left and top negative, which is why the differences are used below.
    RECT rect = {0, 0, width, height};
    AdjustWindowRect(&rect, kFrameStyle, FALSE);

    std::wstring caption = app->GetStringProperty(L"PurchasedWindowCaption");
    if (caption.empty())
        caption = app->GetStringProperty(L"DisplayName");

    mWindow = CreateWindowExA(0, kFrameClass, ZestCommon::ToNarrow(caption).c_str(), kFrameStyle, 64, 64,
                              rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, instance, nullptr);
    if (!mWindow)
        return false;
    SendMessageA(mWindow, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(app->GetLargeIcon()));
    SendMessageA(mWindow, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(app->GetSmallIcon()));
    return true;
}

bool ScreenFrameWindow::ShowScreen(const std::string& screenName)
{
    // The new name is kept even when the handler refuses the screen.
    if (mShown) {
        mScreenName = screenName;
        return mHandler && mHandler->ShowScreen(screenName.c_str());
    }
    mShowTimes.Start();
    if (!CreateFrameWindow())
        return false;
    mShowTimes.Mark("frame window");
    mScreenName = screenName;
    // A handler can be left over from a failed try or a closed window that was not ticked yet.
    EndHandler();
    ClientUIHandler* handler = new ClientUIHandler();
    mHandler = handler;
    // The frame's own reference, given back by EndHandler or Tick.
    mHandler->AddRef();
    mShowTimes.Mark("new handler");
    const bool initialized = mHandler->Initialize();
    mShowTimes.Mark("Initialize");
    if (initialized && mHandler->ShowScreen(screenName.c_str())) {
        mShown = true;
        mShowTimes.Mark("first screen");
        ZestCommon::CenterWindowOnDesktop(mWindow);
        BringToFront();
        mShowTimes.Mark("centre and bring to front");
        return true;
    }
    // The handler stays for now; the next Tick or ShowScreen ends it.
    DestroyFrameWindow();
    return false;
}

bool ScreenFrameWindow::Tick()
{
    ++mTickCount;
    if (mWindow && IsWindow(mWindow)) {
        if (mHandler)
            mHandler->Update();
        return true;
    }
    // Read before the lines below clear the handler and the flag.
    bool hadScreen = mShown || mHandler;
    // The handler is released only once Shutdown answers true; until then it is kept and asked
    // again on the next Tick.
    if (mHandler && mHandler->Shutdown()) {
        IUIHandler* handler = mHandler;
        mHandler = nullptr;
        handler->Release();
    }
    // Once per close, however often the gone window is ticked.
    if (hadScreen)
        WrapperApp::GetInstance()->GetUpdateDriver().OnUpdateDialogClosed();
    mShown = false;
    mWindow = nullptr;
    return false;
}

DWORD ScreenFrameWindow::GetIdleMilliseconds() const
{
    // No waiting when the window is gone, so the Tick that cleans up can come at once.
    if (!mWindow || !IsWindow(mWindow))
        return 0;
    return mHandler ? mHandler->GetIdleMilliseconds() : 1;
}

bool ScreenFrameWindow::BringToFront()
{
    if (!mWindow)
        return false;
    ShowWindow(mWindow, IsIconic(mWindow) ? SW_RESTORE : SW_SHOW);
    // Topmost and straight back again: this lifts the window over the others without keeping it
    // there.
    SetWindowPos(mWindow, HWND_TOPMOST, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(mWindow, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_SHOWWINDOW | SWP_NOMOVE | SWP_NOSIZE);
    SetActiveWindow(mWindow);
    if (mHandler)
        mHandler->SetFocus(true);
    return true;
}

void ScreenFrameWindow::Close()
{
    if (mHandler)
        mHandler->CloseFrameWindow();
    else
        DestroyFrameWindow();
}

void ScreenFrameWindow::OnGameProcessCreated(GameProcessMonitor* monitor)
{
    if (mHandler)
        mHandler->OnGameProcessCreated(monitor);
}

void ScreenFrameWindow::DestroyFrameWindow()
{
    // Focus is handed over first; after the window is destroyed, Windows would choose the next one
    // itself.
    SetFocus(WrapperApp::GetInstance()->GetFakeGameWindowHandle());
    HWND window = mWindow;
    // Cleared first: destroying sends messages that may ask for the window again.
    mWindow = nullptr;
    if (window && IsWindow(window))
        DestroyWindow(window);
}

LRESULT CALLBACK ScreenFrameWindow::StaticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WrapperApp* app = WrapperApp::GetInstance();
    ScreenFrameWindow* frame = app ? app->GetScreenFrame() : nullptr;
    if (frame)
        return frame->WindowProc(window, message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

void ScreenFrameWindow::OnCreate()
{
    WrapperApp* app = WrapperApp::GetInstance();
    FakeGameWindow* fake = app->GetFakeGameWindow();
    HWND game = fake ? fake->FindGameWindow() : nullptr;
    if (!game)
        game = FindGameProcessWindow(true);
    if (!game)
        return;
    // The registry value keeps the handle's 32 bits, as the game and earlier runs read it.
    DWORD value = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(game));
    WriteRegistryValue(kRegLastGameHWND, REG_BINARY, &value, sizeof(value));
    // A disabled window takes no mouse or keyboard input.
    EnableWindow(game, FALSE);
    if (fake) {
        fake->HideGameWindows();
        fake->Create();
    }
}

LRESULT ScreenFrameWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The automation hooks see each message first. One they handle ends here with their result and
    // reaches neither the switch nor the default procedure.
    if (mHandler) {
        IAutomationHooksManager* hooks = nullptr;
        if (SUCCEEDED(mHandler->QueryInterface(IID_IAutomationHooksManager, reinterpret_cast<void**>(&hooks))) &&
            hooks) {
            LRESULT result = 0;
            bool handled = hooks->HandleWindowMessage(window, message, wParam, lParam, &result);
            hooks->Release();
            if (handled)
                return result;
        }
    }
    WrapperApp* app = WrapperApp::GetInstance();
    switch (message) {
    case WM_CREATE:
        OnCreate();
        break;
    case WM_DESTROY:
        if (FakeGameWindow* fake = app->GetFakeGameWindow())
            fake->Destroy();
        break;
    case WM_ACTIVATE:
        if (mHandler)
            mHandler->SetFocus(LOWORD(wParam) != WA_INACTIVE);
        return 0;
    case WM_ACTIVATEAPP:
        if (mHandler)
            mHandler->SetFocus(wParam != 0);
        return 0;
    // Returning 0 keeps the default procedure from destroying the window behind the handler's
    // back.
    case WM_CLOSE:
        if (mHandler)
            mHandler->CloseFrameWindow();
        else
            Close();
        return 0;
    case WM_FONTCHANGE:
        // Fonts were added or removed: the next screen makes its system fonts anew.
        FontCache::ForgetSharedSystemFonts();
        break;
    case WM_SYSCOMMAND:
        // Windows uses the low four bits itself, so 0xF063 has to count as SC_CLOSE, 0xF060. The
        // flag is cleared before the default procedure turns the command into WM_CLOSE.
        if ((wParam & 0xFFF0) == SC_CLOSE)
            app->SetPlayRequested(false);
        break;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
