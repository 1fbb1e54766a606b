/*
 * Runs a windowed application in fixed time steps. FilterWindowMessage answers paint and cursor
 * messages at once and queues input; PumpFrame later replays that queue through
 * DispatchQueuedMessage, runs the due steps with UpdateTick, draws once and presents. A timer
 * thread posts ticks that keep the owner's message loop turning, slowly while mIdle is set, and a
 * loading thread does its work beside the frames until a step notices that it has ended. Messages
 * and frames have no effect until Init succeeds or after Shutdown, which does its work once and
 * joins both threads before it releases what they use.
 */
#include "framework/zest_app.h"

#include <algorithm>
#include <mmsystem.h>

#include "framework/dd_image.h"
#include "framework/image_manager.h"
#include "framework/random_generator.h"
#include "framework/sound_manager.h"
#include "framework/widget_manager.h"

namespace Zest {

ZestAppBase* gZestAppBase = nullptr;
ZestApp* gZestApp = nullptr;

HCURSOR CreateBuiltInCursor(int kind);

ZestAppBase::ZestAppBase()
{
    // Clamps without a branch: index 200 gives 200, index 300 gives 255.
    for (int i = 0; i < 512; ++i)
        mSaturationTable[i] = static_cast<unsigned char>(i < 256 ? i : 255);
    InitializeCriticalSection(&mLock);
    mHandCursor = CreateBuiltInCursor(1);
    mGrabCursor = CreateBuiltInCursor(2);
    // The object constructed last holds the pointer; the destructor clears it only if it still
    // points to the dying object.
    gZestAppBase = this;
}

ZestAppBase::~ZestAppBase()
{
    // The derived part is already destroyed here, so virtual calls reach the base versions. A
    // derived OnShutdown runs only if Shutdown was called earlier.
    Shutdown();
    for (auto& entry : mDialogsById) {
        if (mWidgetManager != nullptr)
            mWidgetManager->RemoveWidget(entry.second);
        // A dialog may also be waiting for its deferred delete; without this FlushDeferredDeletes
        // would delete it a second time.
        mPendingDeletes.erase(entry.second);
        delete entry.second;
    }
    mDialogsById.clear();
    mDialogOrder.clear();
    FlushDeferredDeletes();
    delete mImageManager;
    delete mSoundManager;
    if (mWidgetManager != nullptr) {
        delete mWidgetManager->mScreenImage;
        mWidgetManager->mScreenImage = nullptr;
    }
    delete mWidgetManager;
    for (auto& entry : mSharedImages)
        delete entry.second.mImage;
    mSharedImages.clear();
    if (mHandCursor != nullptr)
        DestroyCursor(mHandCursor);
    if (mGrabCursor != nullptr)
        DestroyCursor(mGrabCursor);
    DeleteCriticalSection(&mLock);
    if (gZestAppBase == this)
        gZestAppBase = nullptr;
}

WidgetManager* ZestAppBase::CreateWidgetManager() { return new WidgetManager(this); }

DDImage* ZestAppBase::GetScreenImage()
{
    return mWidgetManager != nullptr ? dynamic_cast<DDImage*>(mWidgetManager->mScreenImage) : nullptr;
}

// --- start-up and shut-down ---------------------------------------------

bool ZestAppBase::Init(HWND window, const std::string& baseFolder)
{
    // Once per application: a second call would leak and restart the threads.
    if (mWidgetManager != nullptr || mClosed)
        return false;
    // Gives Sleep and timeGetTime a resolution of about 1 ms, which steps of 10 ms need. Shutdown
    // must undo it once, hence the flag.
    timeBeginPeriod(1);
    mPeriodRaised = true;
    SeedGlobalRandom(GetTickCount());
    mHWnd = window;
    mBaseFolder = baseFolder;

    mJ2KCodecLoaded = ImageLib::LoadJPEG2000Codec(baseFolder);

    mImageManager = new ImageLib::ImageManager();
    mSoundManager = new DSoundManager(window);

    mWidgetManager = CreateWidgetManager();
    mWidgetManager->Resize(mWidth, mHeight);

    DDImage* screen = new DDImage(this);
    mWidgetManager->mScreenImage = screen;
    screen->Create(mWidth, mHeight);
    screen->SetImageMode(false, false);

    // Only the application that created the singleton destroys it, so one that finds it in place
    // leaves it alone.
    if (gDDInterface == nullptr) {
        CreatePixelFormatSingleton();
        mOwnsPixelFormat = true;
    }

    // Set before OnInit, so time spent there counts as backlog for the first frame, within
    // PumpFrame's one-second limit.
    mStepClock = Now();
    mLastPresentTime = mStepClock;

    // Without a host both stay off.
    mScoreBroadcastSeconds = GetHostInt("pc_scorebroadcast", 0);
    mSendGameBreaks = GetHostBool("pc_sendgamebreaks", false);

    // A refusal comes before any thread exists. Shutdown leaves mClosed set, so Init cannot be
    // tried again on this object.
    if (!OnInit()) {
        Shutdown();
        return false;
    }
    mStarted = true;

    // Auto-reset: a signal ends one wait, and one set while the timer thread is not waiting is
    // kept for its next wait.
    mWakeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    mTimerThread = CreateThread(nullptr, 0, TimerThreadMain, this, 0, nullptr);
    StartLoadingThread();

    // If the window already had the focus, its WM_SETFOCUS came before mStarted and was not
    // queued, so the state is read directly.
    if (!mWindowFocus && GetFocus() == mHWnd) {
        mWindowFocus = true;
        ApplyFocusChange();
    }
    return true;
}

namespace {
// The timer thread of an idle screen posts this seldom (it is woken when the screen wakes).
const DWORD kIdleTimerMillis = 1000;
// Frames without a change before the screen counts as idle.
const int kQuietFramesBeforeIdle = 10;
// An idle screen is pumped when the caller next comes by (its own tick, or a message), unless a
// frame's worth of steps is already waiting.
const int kIdleBatchSteps = 9;
}  // namespace

DWORD WINAPI ZestAppBase::TimerThreadMain(LPVOID param)
{
    ZestAppBase* app = static_cast<ZestAppBase*>(param);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE);
    while (!app->mClosed) {
        PostMessageA(app->mHWnd, WM_TIMER, 1, 0);
        // An idle screen needs no timer: the main loop's own tick runs its frames.
        if (app->mIdle)
            WaitForSingleObject(app->mWakeEvent, kIdleTimerMillis);
        else
            Sleep(10);
    }
    return 0;
}

DWORD WINAPI ZestAppBase::LoadingThreadMain(LPVOID param)
{
    ZestAppBase* app = static_cast<ZestAppBase*>(param);
    app->LoadingThreadProc();
    // Set last: once the main thread reads true, it also sees everything LoadingThreadProc wrote.
    app->mLoadingFinished = true;
    return 0;
}

// Raises the calling thread, not the new one, so frames keep their pace while loading runs at
// normal priority. UpdateTick or Shutdown lowers it again.
void ZestAppBase::StartLoadingThread()
{
    if (mLoadingThreadStarted)
        return;
    mLoadingThreadStarted = true;
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
    mPriorityRaised = true;
    mLoadingThread = CreateThread(nullptr, 0, LoadingThreadMain, this, 0, nullptr);
    if (mLoadingThread == nullptr)
        mLoadingFinished = true;
}

// The exchange lets only the first call through, and the flag it sets also ends the timer thread's
// loop.
void ZestAppBase::Shutdown()
{
    if (mClosed.exchange(true))
        return;
    if (mLoadingThread != nullptr) {
        // Waits without limit and without handling messages, so LoadingThreadProc must return by
        // itself and must not send a message to a window of the waiting thread.
        WaitForSingleObject(mLoadingThread, INFINITE);
        CloseHandle(mLoadingThread);
        mLoadingThread = nullptr;
    }
    if (mTimerThread != nullptr) {
        // An idle timer thread may be in its wait of up to 1000 ms; the signal ends that at once.
        // The handle is closed only after the join, because the thread waits on it.
        if (mWakeEvent != nullptr)
            SetEvent(mWakeEvent);
        WaitForSingleObject(mTimerThread, INFINITE);
        CloseHandle(mTimerThread);
        mTimerThread = nullptr;
    }
    if (mWakeEvent != nullptr) {
        CloseHandle(mWakeEvent);
        mWakeEvent = nullptr;
    }
    // A screen closed while still loading would leave the main thread raised for good.
    if (mPriorityRaised) {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
        mPriorityRaised = false;
    }
    OnShutdown();
    FlushDeferredDeletes();
    if (mPeriodRaised) {
        timeEndPeriod(1);
        mPeriodRaised = false;
    }
    if (mOwnsPixelFormat) {
        DestroyPixelFormatSingleton();
        mOwnsPixelFormat = false;
    }
    if (mJ2KCodecLoaded) {
        ImageLib::FreeJPEG2000Codec();
        mJ2KCodecLoaded = false;
    }
}

// --- window messages -------------------------------------------------------

bool ZestAppBase::FilterWindowMessage(WPARAM wParam, LRESULT* result, UINT message, LPARAM lParam)
{
    // False hands the message on to the caller's default handling; true means it was answered here
    // and *result holds the reply.
    if (!mStarted || mClosed)
        return false;
    switch (message) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_CLOSE:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_CAPTURECHANGED:
        mPendingInput.push_back(QueuedMessage{message, wParam, lParam});
        return false;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint also validates the window. Without it Windows would go on producing WM_PAINT.
        HDC dc = BeginPaint(mHWnd, &ps);
        if (dc != nullptr)
            PresentTo(dc);
        EndPaint(mHWnd, &ps);
        if (result != nullptr)
            *result = 0;
        return true;
    }
    case WM_SETCURSOR:
        ApplyCursor();
        if (result != nullptr)
            *result = 1;
        return true;
    case WM_TIMER:
        mTickPending = wParam == 1;
        return false;
    default:
        // The range takes in moves, the left, right and middle buttons and the vertical wheel.
        // Extra buttons and the horizontal wheel lie above it.
        if (message >= WM_MOUSEMOVE && message <= WM_MOUSEWHEEL) {
            mPendingInput.push_back(QueuedMessage{message, wParam, lParam});
            WakeFrames();
            return false;
        }
        return false;
    }
}

// mWindowFocus is the reported state, mAppliedFocus the one acted on. Repeated reports stop here,
// so Mute and Unmute stay paired.
void ZestAppBase::ApplyFocusChange()
{
    if (mWindowFocus == mAppliedFocus)
        return;
    mAppliedFocus = mWindowFocus;
    if (mAppliedFocus) {
        Unmute(true);
        mWidgetManager->OnAppGotFocus();
        OnGotFocus();
    } else {
        Mute(true);
        mWidgetManager->OnAppLostFocus();
        OnLostFocus();
    }
}

// Returns 0 when there is no character to deliver yet. With code page 932, byte 0x82 is stored and
// gives 0; the next call joins it with 0xA0 and returns U+3042.
wchar_t ZestAppBase::DecodeCharMessage(WPARAM wParam)
{
    if (IsWindowUnicode(mHWnd))
        return static_cast<wchar_t>(wParam & 0xFFFF);
    char bytes[2];
    int count = 0;
    unsigned char byte = static_cast<unsigned char>(wParam & 0xFF);
    if (mPendingLeadByte != 0) {
        bytes[count++] = static_cast<char>(mPendingLeadByte);
        mPendingLeadByte = 0;
    } else if (IsDBCSLeadByte(byte)) {
        // The trail byte arrives in the next WM_CHAR.
        mPendingLeadByte = byte;
        return 0;
    }
    bytes[count++] = static_cast<char>(byte);
    wchar_t wide = 0;
    if (MultiByteToWideChar(CP_ACP, 0, bytes, count, &wide, 1) != 1)
        return 0;
    return wide;
}

void ZestAppBase::DispatchQueuedMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!mStarted || mClosed)
        return;
    WidgetManager* wm = mWidgetManager;
    switch (message) {
    case WM_SETFOCUS:
        mWindowFocus = true;
        ApplyFocusChange();
        return;
    case WM_KILLFOCUS:
        mWindowFocus = false;
        ApplyFocusChange();
        return;
    case WM_CLOSE:
        Shutdown();
        return;
    case WM_KEYDOWN:
        wm->KeyDown(static_cast<int>(wParam));
        return;
    case WM_KEYUP:
        wm->KeyUp(static_cast<int>(wParam));
        return;
    case WM_CHAR: {
        wchar_t c = DecodeCharMessage(wParam);
        if (c != 0)
            wm->KeyChar(c);
        return;
    }
    case WM_MOUSEWHEEL: {
        // A wheel notch is 120 and the high word is signed: 240 gives 2, -120 gives -1, and a
        // movement of 60 gives 0.
        int delta = static_cast<short>(HIWORD(wParam)) / 120;
        wm->MouseWheel(static_cast<signed char>(delta));
        return;
    }
    case WM_CAPTURECHANGED:
        // lParam is the window that gains the capture. If it is not ours, the button-up may never
        // arrive here, so held buttons are released for the widgets.
        if (reinterpret_cast<HWND>(lParam) != mHWnd && (wm->mHeldButtons != 0 || wm->mPressedButtons != 0))
            wm->ReleaseMouseButtons();
        return;
    default:
        break;
    }
    if (message < WM_MOUSEMOVE || message > WM_MBUTTONDBLCLK)
        return;
    // While the mouse is captured it can be left of or above the client area, so the words are
    // read as signed: 0xFFFB is -5.
    int x = static_cast<short>(LOWORD(lParam));
    int y = static_cast<short>(HIWORD(lParam));
    wm->MouseMove(x, y);
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        if (!mAppliedFocus) {
            mWindowFocus = true;
            ApplyFocusChange();
        }
        // With the capture, the button-up arrives even if the pointer has left the window by then.
        SetCapture(mHWnd);
        // The click count also carries the button: 1 and 2 are a left click and double click, -1
        // and -2 the right ones, 3 the middle button.
        wm->MouseDown(x, y, message == WM_LBUTTONDOWN ? 1 : -1);
        break;
    case WM_LBUTTONDBLCLK:
        SetCapture(mHWnd);
        wm->MouseDown(x, y, 2);
        break;
    case WM_RBUTTONDBLCLK:
        SetCapture(mHWnd);
        wm->MouseDown(x, y, -2);
        break;
    case WM_MBUTTONDOWN:
        SetCapture(mHWnd);
        wm->MouseDown(x, y, 3);
        break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
        wm->MouseUp(x, y, message == WM_LBUTTONUP ? 1 : message == WM_RBUTTONUP ? -1 : 3);
        // The capture is kept until the last button is up. Releasing it sends WM_CAPTURECHANGED at
        // once, which lands in the queue for the next frame.
        if (wm->mPressedButtons == 0)
            ReleaseCapture();
        break;
    default:
        break;
    }
}

// --- the frame -------------------------------------------------------------

void ZestAppBase::PumpFrame()
{
    // mInFrame stops a widget that pumps from inside its own update from starting a nested frame.
    if (mInFrame || mClosed || !mStarted)
        return;
    // Nothing to replay, step, poll or delete: the frame would do nothing, so the (costly)
    // queue question below can be skipped.
    DWORD now = Now();
    // The unsigned difference stays right when the millisecond clock wraps; read as signed, a
    // clock behind mStepClock counts as not due.
    if (mPendingInput.empty() && mPendingDeletes.empty() && static_cast<int>(now - mStepClock) < mStepMillis &&
        now - mLastMousePoll < 50)
        return;
    // Waiting input and paint messages go first.
    if (mTickPending && HIWORD(GetQueueStatus(QS_INPUT | QS_PAINT)) != 0)
        return;
    mInFrame = true;

    // Moved aside: messages that arrive during the replay (capture changes) wait for the next frame.
    std::list<QueuedMessage> input;
    input.swap(mPendingInput);
    for (const QueuedMessage& m : input) {
        DispatchQueuedMessage(m.message, m.wParam, m.lParam);
        if (mClosed) {
            mInFrame = false;
            return;
        }
    }
    const bool replayed = !input.empty();
    input.clear();

    int steps = 0;
    bool drew = false;
    while (!mClosed) {
        now = Now();
        // No mouse messages arrive once the pointer has left the window, so its leaving is polled
        // every 50 ms.
        if (now - mLastMousePoll >= 50) {
            mLastMousePoll = now;
            if (mWidgetManager->mMouseInside) {
                POINT pt;
                if (GetCursorPos(&pt)) {
                    // Must come before ScreenToClient, which overwrites the screen coordinates
                    // WindowFromPoint needs.
                    HWND under = WindowFromPoint(pt);
                    ScreenToClient(mHWnd, &pt);
                    if (under != mHWnd || pt.x < 0 || pt.y < 0 || pt.x >= mWidgetManager->mWidth ||
                        pt.y >= mWidgetManager->mHeight)
                        mWidgetManager->MouseExit(pt.x, pt.y);
                }
            }
        }
        bool due = static_cast<int>(now - mStepClock) >= mStepMillis;
        // The tenth due step in a row is refused, so a frame runs at most nine before it draws.
        // With 100 ms waiting, nine run now and one at the next call.
        if (due && ++mStepsSinceDraw >= 10)
            due = false;
        if (!due) {
            mStepsSinceDraw = 0;
            if (steps > 0)
                drew = DrawDirtyWidgets();
            break;
        }
        UpdateTick();
        // Advancing by one step instead of to now keeps the remainder: 25 ms behind runs two steps
        // and leaves 5 ms.
        mStepClock += mStepMillis;
        if (static_cast<int>(now - mStepClock) > 1000)
            mStepClock = now - 1000;
        ++steps;
    }

    // Deletes wait until no step or drawing of this frame is still using a widget.
    FlushDeferredDeletes();
    mInFrame = false;
    // Tests mLastFrameDrewWidgets and not drew, because drew is also true for the once-a-second
    // refresh, which must not keep the screen awake.
    if (steps > 0) {
        if (mLastFrameDrewWidgets || replayed)
            WakeFrames();
        else if (++mQuietFrames >= kQuietFramesBeforeIdle)
            mIdle = true;
    }
    if (drew && !mClosed)
        Present();
}

void ZestAppBase::WakeFrames()
{
    mQuietFrames = 0;
    if (mIdle.exchange(false) && mWakeEvent != nullptr)
        SetEvent(mWakeEvent);
}

DWORD ZestAppBase::MillisecondsUntilDue()
{
    if (!mStarted || mClosed)
        return 1;
    if (!mPendingInput.empty() || !mPendingDeletes.empty())
        return 0;
    const int behind = static_cast<int>(Now() - mStepClock);
    // Idle with 10 ms steps: at 90 ms behind a full batch is ready and the answer is 0; before
    // that it is 1000.
    if (mIdle)
        return behind >= kIdleBatchSteps * mStepMillis ? 0 : kIdleTimerMillis;
    int due = mStepMillis - behind;
    // The pointer is watched for leaving the window only while it is inside.
    if (mWidgetManager->mMouseInside)
        due = std::min(due, 50 - static_cast<int>(Now() - mLastMousePoll));
    return due > 0 ? static_cast<DWORD>(due) : 0;
}

void ZestAppBase::UpdateTick()
{
    // A hidden, minimised or paused window still uses up its steps, so no backlog grows and the
    // end of loading is still noticed below.
    if (IsWindowVisible(mHWnd) && !IsMinimized() && !mPaused) {
        ++mStepCount;
        mWidgetManager->UpdateFrame();
    }
    if (mLoadingFinished && !mLoadingCompletedHandled) {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
        mPriorityRaised = false;
        // Set before the callback, so GetLoadingProgress already returns 1.0 inside it.
        mLoadingCompletedHandled = true;
        OnLoadingCompleted();
        if (!mGameLoadedNotified) {
            mGameLoadedNotified = true;
            NotifyHost("pc_gameloaded", "");
        }
    }
    FlushUnusedSharedImages();
}

// Returns whether to present, not whether a widget drew: an unchanged screen is presented again
// after a second.
bool ZestAppBase::DrawDirtyWidgets()
{
    DWORD now = Now();
    bool drew = mWidgetManager->DrawScreen();
    mLastFrameDrewWidgets = drew;
    if (!drew && now - mLastPresentTime < 1000)
        return false;
    mLastPresentTime = now;
    return true;
}

void ZestAppBase::PresentTo(HDC dc)
{
    DDImage* screen = GetScreenImage();
    if (screen != nullptr)
        screen->DrawToDC(dc, 0, 0);
}

void ZestAppBase::Present()
{
    HDC dc = GetDC(mHWnd);
    if (dc == nullptr)
        return;
    PresentTo(dc);
    ReleaseDC(mHWnd, dc);
}

// A child window is not iconic itself when its parent is minimised, so the whole chain of parents
// is asked.
bool ZestAppBase::IsMinimized()
{
    for (HWND w = mHWnd; w != nullptr; w = GetParent(w)) {
        if (IsIconic(w))
            return true;
    }
    return false;
}

void ZestAppBase::ResetUpdateClock() { mStepClock = Now(); }

// Takes over ownership. The set holds a widget once, so deferring it twice deletes it once.
void ZestAppBase::DeferWidgetDelete(Widget* widget)
{
    if (widget != nullptr)
        mPendingDeletes.insert(widget);
}

void ZestAppBase::FlushDeferredDeletes()
{
    // A destructor may defer further deletes.
    while (!mPendingDeletes.empty()) {
        Widget* widget = *mPendingDeletes.begin();
        // Erased before the delete, because the destructor may change the set.
        mPendingDeletes.erase(mPendingDeletes.begin());
        delete widget;
    }
}

void ZestAppBase::SetPaused(bool paused)
{
    if (mPaused == paused)
        return;
    mPaused = paused;
    OnPauseChanged(paused);
    if (paused) {
        Mute(true);
        return;
    }
    Unmute(true);
    DDImage* screen = GetScreenImage();
    if (mClearOnResume && screen != nullptr) {
        Graphics g(screen);
        g.SetColor(Color(0, 0, 0, 255));
        g.FillRect(0, 0, screen->GetWidth(), screen->GetHeight());
    }
    // Drops time that was not stepped, so the widgets do not race to catch up after a pause.
    ResetUpdateClock();
    if (mWidgetManager != nullptr)
        mWidgetManager->InvalidateAllRecursive();
}

// The finished state is tested first, so it reports 1.0 even with a total of 0. Otherwise 3 of 4
// gives 0.75 and 5 of 4 is capped at 1.0.
double ZestAppBase::GetLoadingProgress()
{
    if (mLoadingCompletedHandled)
        return 1.0;
    if (!mLoadingThreadStarted)
        return 0.0;
    if (mLoadingTotal == 0)
        return 0.0;
    double progress = static_cast<double>(mLoadingDone) / mLoadingTotal;
    return progress > 1.0 ? 1.0 : progress;
}

// Folds dialog and button into one id: dialog 7 sends 2007 for button 1000 and 3007 for button
// 1001; other buttons are dropped. Dialog ids 1000 apart can meet, as 1007 with button 1000 also
// gives 3007.
void ZestAppBase::OnDialogButtonPress(int dialogId, int buttonId)
{
    if (buttonId == 1000)
        OnButtonPress(dialogId + 2000);
    else if (buttonId == 1001)
        OnButtonPress(dialogId + 3000);
}

void ZestAppBase::OnDialogButtonRelease(int dialogId, int buttonId)
{
    if (buttonId == 1000)
        OnButtonRelease(dialogId + 2000);
    else if (buttonId == 1001)
        OnButtonRelease(dialogId + 3000);
}

int ZestAppBase::ShowMessageBox(const std::string& text, const std::string& caption, UINT flags)
{
    return MessageBoxA(mHWnd, text.c_str(), caption.c_str(), flags);
}

// ---------------------------------------------------------------------------

ZestApp::ZestApp() { gZestApp = this; }

ZestApp::~ZestApp()
{
    // Runs before the base destructor, so code reached from its Shutdown already finds this
    // pointer null.
    if (gZestApp == this)
        gZestApp = nullptr;
}

}  // namespace Zest
