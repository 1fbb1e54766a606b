#pragma once
// The framework's application object: attached to a window its owner created, it runs the
// fixed-step frame loop over the widget tree and presents the screen image into the window.
#include <windows.h>
// A function-like macro of <windows.h> that would swallow the dialog operation below.
#undef CreateDialog

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "framework/app_services.h"

namespace ImageLib {
class ImageManager;
}

namespace Zest {

class WidgetManager;
class Widget;
class DDImage;
class MemoryImage;
class Image;
class DSoundManager;

class ButtonListener {
public:
    virtual void OnButtonPress(int id, int clickCount) { OnButtonPress(id); (void)clickCount; }
    virtual void OnButtonPress(int) {}
    virtual void OnButtonRelease(int) {}
    virtual void OnButtonHeld(int) {}
    virtual void OnButtonEnter(int) {}
    virtual void OnButtonLeave(int) {}
    virtual void OnButtonMove(int, int, int) {}

protected:
    ~ButtonListener() = default;
};

class DialogListener {
public:
    virtual void OnDialogButtonPress(int dialogId, int buttonId) = 0;
    virtual void OnDialogButtonRelease(int dialogId, int buttonId) = 0;

protected:
    ~DialogListener() = default;
};

class ZestAppBase : public ButtonListener, public DialogListener {
public:
    struct QueuedMessage {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    typedef std::map<std::pair<std::string, std::string>, SharedImageEntry> SharedImageMap;

    HWND mHWnd = nullptr;
    int mWidth = 640;
    int mHeight = 480;
    std::list<QueuedMessage> mPendingInput;
    int mCursorKind = 0;
    int mStepMillis = 10;
    int mStepsSinceDraw = 0;
    int mStepCount = 0;
    DWORD mStepClock = 0;
    DWORD mLastPresentTime = 0;
    DWORD mLastMousePoll = 0;
    std::set<Widget*> mPendingDeletes;
    // Read by the timer thread.
    std::atomic<bool> mClosed{false};
    // Frames in a row whose steps changed nothing on the screen; past a few the screen is idle: the
    // timer thread and the main loop wake rarely and the due steps run in batches (read by the
    // timer thread).
    int mQuietFrames = 0;
    bool mLastFrameDrewWidgets = false;
    std::atomic<bool> mIdle{false};
    HANDLE mWakeEvent = nullptr;  // ends the idle timer thread's wait
    bool mAppliedFocus = false;
    bool mWindowFocus = false;
    bool mStarted = false;
    bool mInFrame = false;
    double mVolume = 0.85;
    int mMuteCount = 0;
    HCURSOR mHandCursor = nullptr;
    HCURSOR mGrabCursor = nullptr;
    HCURSOR mOverrideCursor = nullptr;
    CRITICAL_SECTION mLock;
    SharedImageMap mSharedImages;
    bool mSharedImagesReleased = false;
    bool mPaused = false;
    bool mClearOnResume = true;
    bool mLoadingCompletedHandled = false;
    bool mLoadingThreadStarted = false;
    std::atomic<bool> mLoadingFinished{false};
    bool mTickPending = false;
    HANDLE mTimerThread = nullptr;
    HANDLE mLoadingThread = nullptr;
    int mLoadingTotal = 0;
    int mLoadingDone = 0;
    unsigned char mSaturationTable[512];
    ImageLib::ImageManager* mImageManager = nullptr;
    DSoundManager* mSoundManager = nullptr;
    WidgetManager* mWidgetManager = nullptr;
    std::map<int, Dialog*> mDialogsById;
    std::list<Dialog*> mDialogOrder;
    std::string mBaseFolder;

    // Where the millisecond clock comes from (timeGetTime unless a test sets another).
    std::function<DWORD()> mClock;
    bool mGameLoadedNotified = false;
    bool mPriorityRaised = false;
    // The process-wide JPEG 2000 codec was loaded by this application's Init.
    bool mJ2KCodecLoaded = false;
    bool mPeriodRaised = false;
    bool mOwnsPixelFormat = false;
    int mScoreBroadcastSeconds = 0;
    bool mSendGameBreaks = false;
    unsigned char mPendingLeadByte = 0;

    ZestAppBase();
    ZestAppBase(const ZestAppBase&) = delete;
    ZestAppBase& operator=(const ZestAppBase&) = delete;

    void OnDialogButtonPress(int dialogId, int buttonId) override;
    void OnDialogButtonRelease(int dialogId, int buttonId) override;

    virtual void UpdateTick();
    virtual bool DrawDirtyWidgets();
    virtual ~ZestAppBase();
    virtual bool OnInit() { return true; }
    virtual void OnShutdown() {}
    virtual WidgetManager* CreateWidgetManager();
    virtual void OnReserved13(int, int) {}
    virtual void OnPauseChanged(bool) {}
    virtual bool GetScoreText(std::string&) { return false; }
    virtual bool GetScoreValue(int&) { return false; }
    virtual bool SetHostProperty(const std::string& name, const std::string& value);
    virtual void NotifyHost(const std::string& name, const std::string& value);
    virtual void OnLoadingCompleted() {}
    virtual void LoadingThreadProc() {}
    virtual double GetLoadingProgress();
    virtual Dialog* CreateDialog(int id, bool isModal, const std::wstring& header, const std::wstring& lines,
                                 const std::wstring& footer, int buttonMode);
    virtual Dialog* ShowDialog(int id, bool isModal, const std::wstring& header, const std::wstring& lines,
                               const std::wstring& footer, int buttonMode);
    virtual Dialog* FindDialog(int id);
    virtual void AddDialog(Dialog* dialog);
    virtual void AddDialog(int id, Dialog* dialog);
    virtual bool RemoveDialog(Dialog* dialog);
    virtual bool RemoveDialog(int id);
    virtual int GetDialogCount();
    virtual void OnModalOpened() {}
    virtual void OnModalClosed() {}
    virtual void OnGotFocus() {}
    virtual void OnLostFocus() {}
    virtual void Mute(bool autoMute);
    virtual void Unmute(bool autoMute);
    // Every message box of the framework goes through here, so tests can capture them.
    virtual int ShowMessageBox(const std::string& text, const std::string& caption, UINT flags);

    bool Init(HWND window, const std::string& baseFolder);
    void PumpFrame();
    // How long PumpFrame has nothing to do unless a message arrives (0: call it now).
    DWORD MillisecondsUntilDue();
    // Something outside the frame changed the screens: back to a frame every step.
    void WakeFrames();
    bool FilterWindowMessage(WPARAM wParam, LRESULT* result, UINT message, LPARAM lParam);
    void Shutdown();
    void Present();
    void PresentTo(HDC dc);
    bool IsMinimized();
    void ResetUpdateClock();
    void DeferWidgetDelete(Widget* widget);
    void FlushDeferredDeletes();
    void SetPaused(bool paused);
    void StartLoadingThread();
    void DispatchQueuedMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void ApplyFocusChange();
    // The character of a WM_CHAR: ANSI bytes through the ANSI code page.
    wchar_t DecodeCharMessage(WPARAM wParam);
    DWORD Now() const { return mClock ? mClock() : timeGetTime(); }
    DDImage* GetScreenImage();

    // Shared images, cursor, clipboard and volume.
    SharedImageHandle GetSharedImage(const std::string& fileName, const std::string& variant, bool* created);
    void FlushUnusedSharedImages();
    DDImage* LoadImage(const std::string& fileName);
    DDImage* CopyImageRegion(const Rect& rect, MemoryImage* image);
    DDImage* CopyImageToDDImage(MemoryImage* image);
    void SetCursorKind(int kind);
    void SetOverrideCursor(HCURSOR cursor);
    void ApplyCursor();
    void CopyToClipboard(const std::wstring& text);
    std::wstring GetClipboardText();
    void SetMasterVolume(double volume);
    std::string GetHostString(const std::string& name, const std::string& defaultValue);
    bool GetHostBool(const std::string& name, bool defaultValue);
    int GetHostInt(const std::string& name, int defaultValue);

private:
    static DWORD WINAPI TimerThreadMain(LPVOID param);
    static DWORD WINAPI LoadingThreadMain(LPVOID param);
};

// The concrete application; it adds only the second process-wide pointer.
class ZestApp : public ZestAppBase {
public:
    ZestApp();
    ~ZestApp() override;
};

extern ZestAppBase* gZestAppBase;
extern ZestApp* gZestApp;

}  // namespace Zest
