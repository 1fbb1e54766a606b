#include "layoutclient/screen_frame_window.h"

#include "wrapper/wrapper_app.h"

ScreenFrameWindow::~ScreenFrameWindow()
{
    if (mWindow && IsWindow(mWindow))
        DestroyWindow(mWindow);
    if (mHandler)
        mHandler->Release();
}

bool ScreenFrameWindow::ShowScreen(const std::string& screenName)
{
    mScreenName = screenName;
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
    if (mHandler && mHandler->Shutdown()) {
        mHandler->Release();
        mHandler = nullptr;
    }
    WrapperApp::GetInstance()->GetUpdateDriver().OnUpdateDialogClosed();
    mShown = false;
    mWindow = nullptr;
    return false;
}

bool ScreenFrameWindow::BringToFront()
{
    if (!mWindow)
        return false;
    ShowWindow(mWindow, IsIconic(mWindow) ? SW_RESTORE : SW_SHOW);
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
    SetFocus(WrapperApp::GetInstance()->GetFakeGameWindowHandle());
    if (mWindow && IsWindow(mWindow))
        DestroyWindow(mWindow);
    mWindow = nullptr;
}
