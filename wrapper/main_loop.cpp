// Running: the first screen, the main loop and the step after the game has ended.
#include <algorithm>

#include "common/compiled_xml.h"
#include "common/file_util.h"
#include "common/string_util.h"
#include "common/system_util.h"
#include "wrapper/launch_screen_callback.h"
#include "wrapper/wrapper_app.h"

namespace {
// Background services are ticked, and the game polled, at most this often.
const DWORD kTickMs = 100;
}  // namespace

DWORD WrapperApp::GetTime()
{
    return GetTickCount();
}

void WrapperApp::WaitForMessages(DWORD timeoutMs)
{
    // Sent messages wake the wait too (another instance's hand-off is sent, not posted).
    MsgWaitForMultipleObjects(0, nullptr, FALSE, timeoutMs, QS_ALLINPUT);
}

int WrapperApp::Run()
{
    if (!mInitialized)
        return -1;
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);

    // A game still running from an earlier run is taken up again, without a first screen.
    if (ReattachLastGame())
        return RunMainLoop();

    std::string screen;
    if (GetBoolProperty(L"HasHomeScreen")) {
        screen = "HomeScreen";
    } else {
        GetLaunchScreenCallback* callback =
            new GetLaunchScreenCallback(GetBoolProperty(L"UpdateModeIsSynchronous"), mInstallTag);
        callback->AddRef();
        mUpdateManager.ForEachUpdate(callback);
        if (callback->HasScreen())
            screen = callback->GetScreenName();
        callback->Release();
    }
    if (!screen.empty())
        ShowScreen(screen);
    else
        LaunchGame(false, 0, 0);
    return RunMainLoop();
}

int WrapperApp::RunMainLoop()
{
    DWORD tickTime = GetTime();
    for (;;) {
        if (mSystemUpdateExit)
            return 0;
        bool tick = false;
        DWORD now = GetTime();
        if (now - tickTime >= kTickMs) {
            tickTime = now;
            tick = true;
            mDownloaderPool.Update();
            mUpdateDriver.Update();
            if (mContentUpdateDriver)
                mContentUpdateDriver->Update();
            mClientMetrics.Update();
        }

        if (mScreenFrame) {
            if (mScreenFrame->Tick()) {
                // A start waiting out MonitorDelay behind the screen ends here.
                const bool starting = mGameMonitor && mGameMonitor->PollPendingStart();
                // Monitoring may have been ended under the screen, e.g. before an installer.
                if (mGameMonitor && !starting && !mGameMonitor->IsRunning()) {
                    mGameMonitor.reset();
                } else if (tick && mGamePrelaunched && mGameMonitor && mGameMonitor->IsRunning() &&
                           WaitForSingleObject(mGameMonitor->GetProcessHandle(), 0) != WAIT_TIMEOUT) {
                    // The preview's game has died behind the screen (not Update: that would
                    // raise a living game's window over the screen).
                    mGameMonitor->OnProcessEnded();
                    mGameMonitor.reset();
                }
            } else {
                SetFocus(mFakeGameWindowHandle);
                HWND window = mScreenFrame->GetWindow();
                if (window && IsWindow(window))
                    DestroyWindow(window);
                mScreenFrame.reset();
                if (mGamePrelaunched) {
                    mGamePrelaunched = false;
                    if (mGameMonitor && !mPlayRequested) {
                        mGameMonitor->CloseGame();
                        mGameMonitor->OnProcessEnded();
                        mGameMonitor.reset();
                    }
                    CloseShmVideoEvents();
                    // The preview's game died behind the screen: Play starts it anew.
                    if (mPlayRequested && !mGameMonitor)
                        LaunchGame(false, 0, 0);
                } else if (mPlayRequested && !mGameLaunched) {
                    LaunchGame(false, 0, 0);
                } else if (mPlayRequested) {
                    if (!mGameMonitor)
                        return 0;
                    HWND game = mFakeGameWindow ? mFakeGameWindow->GetGameWindow() : nullptr;
                    // Once the game's window is gone the kept handle may name another program's.
                    if (game && WindowProcessId(game) != mGameMonitor->GetProcessId())
                        game = nullptr;
                    if (!game) {
                        // Hidden windows are not on any monitor: show them before the search.
                        if (mFakeGameWindow)
                            mFakeGameWindow->RestoreGameWindows();
                        game = FindGameProcessWindow(true);
                    }
                    if (game) {
                        EnableWindow(game, TRUE);
                        if (mFakeGameWindow)
                            mFakeGameWindow->RestoreGameWindows();
                        ShowWindow(game, SW_RESTORE);
                    }
                } else if (mGameMonitor) {
                    mGameMonitor->CloseGame();
                }
                if (!mGameMonitor)
                    return 0;
            }
        } else if (!mGameMonitor) {
            // Nothing left to wait for (a game launch that made no monitor).
            return 0;
        } else if (tick && mGameMonitor->Update() != 0) {
            mGameMonitor->OnProcessEnded();
            OnGameEnded();
            if (!mScreenFrame)
                return 0;
        }

        // Nothing is due before the next tick or the screen's next frame, and waking earlier only
        // burns CPU: the wait lasts until then, still ending at once when any message arrives.
        DWORD elapsed = GetTime() - tickTime;
        DWORD timeout = elapsed >= kTickMs ? 0 : kTickMs - elapsed;
        if (mScreenFrame)
            timeout = std::min(timeout, mScreenFrame->GetIdleMilliseconds());
        WaitForMessages(timeout);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

void WrapperApp::ShowScreen(const std::string& screenName)
{
    if (!mScreenFrame)
        mScreenFrame.reset(new ScreenFrameWindow());
    // A screen that cannot be shown ends without starting anything: the next pass finds its
    // window gone.
    if (!mScreenFrame->ShowScreen(screenName))
        mPlayRequested = false;
}

void WrapperApp::OnGameEnded()
{
    mGameMonitor.reset();
    if (GetBoolProperty(L"AlwaysShowOutro")) {
        ShowScreen("EndScreen");
        return;
    }
    int updateId = -1;
    AutoUpdate::UpdateInfo* info = nullptr;
    if (FindDownloadedUpdate(&updateId, &info) && info->mState == AutoUpdate::UpdateState::DownloadCompleted)
        ShowPurchasedEndScreen(updateId);
}

void WrapperApp::ShowPurchasedEndScreen(int)
{
    ShowScreen("PurchasedEndScreen");
}

bool WrapperApp::FindDownloadedUpdate(int* updateId, AutoUpdate::UpdateInfo** info)
{
    if (!updateId || !info)
        return false;
    auto* callback = new AutoUpdate::DownloadCompletedUpdateCallback();
    callback->AddRef();
    mUpdateManager.ForEachUpdate(callback);
    *updateId = callback->GetUpdateId();
    *info = callback->GetUpdateInfo();
    callback->Release();
    return *info != nullptr;
}

bool WrapperApp::IsInGameUI() const
{
    return mScreenFrame && mScreenFrame->IsInGameUI();
}
