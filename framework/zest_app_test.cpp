// The application object on a real window: the frame loop driven by a test clock, the window
// messages it queues and answers, focus and muting, and a frame presented to the window.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/dd_image.h"
#include "framework/image_manager.h"
#include "framework/image_test_files.h"
#include "framework/sound_manager.h"
#include "framework/widget_manager.h"
#include "framework/zest_app.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_paths.h"

using namespace Zest;

namespace {

// Routes window messages to the application under test. Null outside a test's life, so creating
// and destroying windows goes to the default handling.
ZestAppBase* gWindowApp = nullptr;

LRESULT CALLBACK TestWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    // The handle check keeps messages of a second window of the same class, as the capture test
    // makes, away from the application.
    if (gWindowApp != nullptr && gWindowApp->mHWnd == hwnd &&
        gWindowApp->FilterWindowMessage(wParam, &result, msg, lParam))
        return result;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Without a parent it makes a borderless popup, so the client area is the full 640 by 480 that the
// application uses by default.
HWND MakeWindow(HWND parent = nullptr)
{
    static bool registered = false;
    if (!registered) {
        WNDCLASSA wc{};
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = TestWndProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "ZestAppTestWindow";
        // Stays false if registration fails, so the next call tries again.
        registered = RegisterClassA(&wc) != 0;
    }
    DWORD style = parent != nullptr ? (WS_CHILD | WS_VISIBLE) : (WS_POPUP | WS_VISIBLE);
    return CreateWindowA("ZestAppTestWindow", "zest", style, 0, 0, 640, 480, parent, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

// Counts updates and draws and writes each input event down as text, so a test can compare the
// whole order of delivery with one list.
class RecordingWidget : public Widget {
public:
    void Update() override
    {
        Widget::Update();
        ++mUpdates;
        // Calls PumpFrame from inside a step, the case the mInFrame guard exists for.
        if (mReenter != nullptr)
            mReenter->PumpFrame();
        if (mDirtyEveryUpdate)
            Invalidate();
    }
    void Draw(Graphics* g) override
    {
        ++mDraws;
        g->SetColor(mFill);
        // Fills the whole widget with one colour, so any pixel of the screen image can stand for
        // the frame.
        g->FillRect(0, 0, mWidth, mHeight);
    }
    void OnKeyChar(wchar_t c) override { mEvents.push_back("char " + std::to_string(static_cast<int>(c))); }
    void OnKeyDown(int key) override { mEvents.push_back("keydown " + std::to_string(key)); }
    void OnMouseDown(int x, int y, int clickCount) override
    {
        mEvents.push_back("down " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(clickCount));
    }
    void OnMouseUp(int x, int y, int clickCount) override
    {
        mEvents.push_back("up " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(clickCount));
    }
    void OnMouseMove(int x, int y) override
    {
        mEvents.push_back("move " + std::to_string(x) + "," + std::to_string(y));
    }
    void OnMouseWheel(int delta) override { mEvents.push_back("wheel " + std::to_string(delta)); }
    void OnGotFocus() override { Widget::OnGotFocus(); }

    int mUpdates = 0;
    int mDraws = 0;
    bool mDirtyEveryUpdate = false;
    ZestAppBase* mReenter = nullptr;
    Color mFill = Color(255, 0, 0);
    std::vector<std::string> mEvents;
};

class TestApp : public ZestApp {
public:
    TestApp()
    {
        // Time moves only when a test changes mNow, so the number of due steps is exact however
        // slow the machine is.
        mClock = [this] { return mNow; };
    }
    // Keeps calls and presents apart: the base is asked after each frame that ran steps, but
    // answers true only for a change or the one-second refresh.
    bool DrawDirtyWidgets() override
    {
        ++mDrawCalls;
        bool present = ZestApp::DrawDirtyWidgets();
        if (present)
            ++mPresents;
        return present;
    }
    void LoadingThreadProc() override { mLoadingRan = true; }
    void OnLoadingCompleted() override { ++mLoadingCompleted; }
    void OnGotFocus() override { ++mGotFocus; }
    void OnLostFocus() override { ++mLostFocus; }
    void OnShutdown() override { ++mShutdowns; }
    // Records the notification and does not call the base, so nothing goes out to a host.
    void NotifyHost(const std::string& name, const std::string& value) override
    {
        mNotifications.push_back(name + "=" + value);
    }

    DWORD mNow = 100000;
    int mDrawCalls = 0;
    int mPresents = 0;
    // Atomic because the loading thread writes it while the test's thread may read it.
    std::atomic<bool> mLoadingRan{false};
    int mLoadingCompleted = 0;
    int mGotFocus = 0;
    int mLostFocus = 0;
    int mShutdowns = 0;
    std::vector<std::string> mNotifications;
};

class ZestAppTest : public ::testing::Test {
protected:
    // A failed assertion here skips the test body, but TearDown still runs, so it has to cope with
    // a null window or application.
    void SetUp() override
    {
        mWindow = MakeWindow();
        ASSERT_NE(mWindow, nullptr) << "no display";
        mApp = new TestApp();
        // Set before Init, so messages find the application as soon as it has started.
        gWindowApp = mApp;
        ASSERT_TRUE(mApp->Init(mWindow, "."));
        mWidget.Resize(0, 0, 640, 480);
        mApp->mWidgetManager->AddWidget(&mWidget);
        mApp->mWidgetManager->SetFocus(&mWidget);
    }
    void TearDown() override
    {
        if (mApp != nullptr) {
            // The widget belongs to the fixture, so it is taken out of the tree before the manager
            // is deleted.
            mApp->mWidgetManager->RemoveWidget(&mWidget);
            // Joins the timer thread, which posts to the window, before the window is destroyed.
            delete mApp;
        }
        gWindowApp = nullptr;
        if (mWindow != nullptr)
            DestroyWindow(mWindow);
    }
    // Runs PumpFrame and reports the update steps that reached the widget tree.
    int Pump()
    {
        // mStepCount grows only for steps that update the widgets; those of a hidden or paused
        // window pass without being counted.
        int before = mApp->mStepCount;
        mApp->PumpFrame();
        return mApp->mStepCount - before;
    }

    HWND mWindow = nullptr;
    TestApp* mApp = nullptr;
    RecordingWidget mWidget;
};

TEST_F(ZestAppTest, NoDueStepMeansNoDrawAndNoPresent)
{
    // mLastMousePoll is still 0, so the early return is not taken: the loop itself finds 9 ms
    // short of the 10 ms step and leaves without drawing.
    mApp->mNow += 9;
    EXPECT_EQ(Pump(), 0);
    EXPECT_EQ(mApp->mDrawCalls, 0);
    EXPECT_EQ(mApp->mPresents, 0);

    mApp->mNow += 1;
    EXPECT_EQ(Pump(), 1);
    EXPECT_EQ(mApp->mDrawCalls, 1);
    EXPECT_EQ(mApp->mPresents, 1);  // the widget was dirty
    EXPECT_EQ(mWidget.mDraws, 1);

    // A step with nothing dirty presents only once a second.
    mApp->mNow += 10;
    // The step runs and the draw is asked for, but only 10 ms have passed since the last present.
    EXPECT_EQ(Pump(), 1);
    EXPECT_EQ(mApp->mDrawCalls, 2);
    EXPECT_EQ(mApp->mPresents, 1);
    // The last present was at 100010 and the clock now reads 101020. With 1010 ms between them the
    // unchanged screen is presented again.
    mApp->mNow += 1000;
    Pump();
    EXPECT_EQ(mApp->mPresents, 2);
}

// Frames that change nothing make the screen idle: the caller may then wait for its own tick, and
// the steps due meanwhile all run (in frames of at most nine). Input or WakeFrames ends it.
TEST_F(ZestAppTest, QuietFramesMakeTheScreenIdleUntilInputOrAWake)
{
    mApp->mNow += 10;
    Pump();  // the widget's first draw
    EXPECT_EQ(mApp->MillisecondsUntilDue(), 10u);
    // The first draw reset the quiet count, so exactly ten unchanged frames are needed to reach
    // the limit.
    for (int i = 0; i < 10; ++i) {
        mApp->mNow += 10;
        EXPECT_EQ(Pump(), 1);
    }
    EXPECT_TRUE(mApp->mIdle);
    EXPECT_EQ(mApp->MillisecondsUntilDue(), 1000u);  // nothing to do before the caller's next visit
    // 100 ms behind is past the 90 ms batch limit. The first frame takes nine steps and leaves one
    // for the second.
    mApp->mNow += 100;
    EXPECT_EQ(mApp->MillisecondsUntilDue(), 0u);  // a full frame of steps waits
    EXPECT_EQ(Pump(), 9);
    EXPECT_EQ(Pump(), 1);
    EXPECT_TRUE(mApp->mIdle);

    // A dirty widget draws and wakes the frames.
    mWidget.Invalidate();
    mApp->mNow += 10;
    // This step draws the widget, and a frame that drew resets the quiet count and ends the idle
    // state.
    Pump();
    EXPECT_FALSE(mApp->mIdle);
    EXPECT_EQ(mApp->MillisecondsUntilDue(), 10u);

    for (int i = 0; i < 10; ++i) {
        mApp->mNow += 10;
        Pump();
    }
    ASSERT_TRUE(mApp->mIdle);
    // Sent to a window of the same thread, the message goes through TestWndProc before
    // SendMessageA returns, so the wake can be checked at once.
    SendMessageA(mWindow, WM_MOUSEMOVE, 0, MAKELPARAM(5, 6));
    EXPECT_FALSE(mApp->mIdle);
    EXPECT_EQ(mApp->MillisecondsUntilDue(), 0u);  // the move waits for its replay

    // Replays the move without a step, as the clock has not moved. Ten quiet frames then make the
    // screen idle again.
    Pump();
    for (int i = 0; i < 10; ++i) {
        mApp->mNow += 10;
        Pump();
    }
    ASSERT_TRUE(mApp->mIdle);
    mApp->WakeFrames();
    EXPECT_FALSE(mApp->mIdle);
}

TEST_F(ZestAppTest, StallCatchesUpNineStepsPerCallWithinOneSecond)
{
    mApp->mNow += 5000;
    std::vector<int> perCall;
    // The bound keeps the test from hanging should the backlog never run out.
    for (int i = 0; i < 50; ++i) {
        int steps = Pump();
        if (steps == 0)
            break;
        perCall.push_back(steps);
    }
    ASSERT_FALSE(perCall.empty());
    EXPECT_EQ(perCall.front(), 9);
    int total = 0;
    for (int steps : perCall) {
        EXPECT_LE(steps, 9);
        total += steps;
    }
    // One step, then the second of backlog that is kept: not 500 steps.
    EXPECT_EQ(total, 101);
    // Each call that ran steps draws once, however many steps it took; the last call, with none,
    // does not draw.
    EXPECT_EQ(mApp->mDrawCalls, static_cast<int>(perCall.size()));
}

TEST_F(ZestAppTest, HiddenMinimisedOrPausedRunsNoSteps)
{
    mApp->mNow += 10;
    EXPECT_EQ(Pump(), 1);

    ShowWindow(mWindow, SW_HIDE);
    mApp->mNow += 10;
    // The clock uses up the step but no widget sees it. The same call replays a focus loss queued
    // by hiding, so the mute count is settled before it is read below.
    EXPECT_EQ(Pump(), 0);
    // Shows the window without activating it, so this does not bring the focus back.
    ShowWindow(mWindow, SW_SHOWNA);

    // Hiding the window took its focus (a mute of its own).
    int mutes = mApp->mMuteCount;
    mApp->SetPaused(true);
    EXPECT_EQ(mApp->mMuteCount, mutes + 1);
    mApp->mNow += 10;
    EXPECT_EQ(Pump(), 0);
    int updates = mWidget.mUpdates;
    mApp->SetPaused(false);
    EXPECT_EQ(mApp->mMuteCount, mutes);
    // Resuming drops the backlog.
    mApp->mNow += 5;
    EXPECT_EQ(Pump(), 0);
    // 5 and 5 ms after the resume make one full step; time from before it would have made the
    // first call run a step already.
    mApp->mNow += 5;
    EXPECT_EQ(Pump(), 1);
    EXPECT_EQ(mWidget.mUpdates, updates + 1);
}

TEST(ZestAppWindow, MinimisedParentStopsSteps)
{
    HWND parent = MakeWindow();
    ASSERT_NE(parent, nullptr);
    HWND child = MakeWindow(parent);
    ASSERT_NE(child, nullptr);
    TestApp* app = new TestApp();
    gWindowApp = app;
    ASSERT_TRUE(app->Init(child, "."));
    // Neither window is minimised yet. Below only the parent is, so the answer must come from
    // walking up from the child.
    EXPECT_FALSE(app->IsMinimized());
    ShowWindow(parent, SW_MINIMIZE);
    EXPECT_TRUE(app->IsMinimized());
    // Ten steps are due, so an unchanged count shows they were held back and not merely missing.
    app->mNow += 100;
    int before = app->mStepCount;
    app->PumpFrame();
    EXPECT_EQ(app->mStepCount, before);
    delete app;
    gWindowApp = nullptr;
    // The child goes first, because destroying the parent would destroy it too.
    DestroyWindow(child);
    DestroyWindow(parent);
}

TEST_F(ZestAppTest, PendingTickYieldsToWaitingPaint)
{
    MSG msg;
    // Empties the queue first, so that the paint requested below is a sure reason for the frame to
    // yield.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
    mApp->mNow += 10;
    mApp->mTickPending = true;
    InvalidateRect(mWindow, nullptr, FALSE);
    EXPECT_EQ(Pump(), 0);
    // Withdraws the paint request without a WM_PAINT being handled.
    ValidateRect(mWindow, nullptr);
    // Display events may still arrive as input; once the queue is clear the step runs.
    // A loaded display may keep them coming for a while: allow a few seconds.
    int steps = 0;
    // At most 500 rounds with 10 ms of sleep, about five seconds, and it ends as soon as a step
    // has run.
    for (int i = 0; i < 500 && steps == 0; ++i) {
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        mApp->mTickPending = true;
        steps = Pump();
        if (steps == 0)
            Sleep(10);
    }
    // The clock moved by 10 ms only, so one step is due however many rounds the wait took.
    EXPECT_EQ(steps, 1);
    mApp->mTickPending = false;
}

TEST(ZestAppWindow, FailedOnInitShutsDown)
{
    struct Refusing : TestApp {
        bool OnInit() override { return false; }
    };
    HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    // OnInit refuses before the threads are made, so Init has to undo only what it set up before
    // that call.
    Refusing* app = new Refusing();
    gWindowApp = app;
    EXPECT_FALSE(app->Init(window, "."));
    EXPECT_TRUE(app->mClosed);
    EXPECT_FALSE(app->mStarted);
    EXPECT_EQ(app->mTimerThread, nullptr);
    // Counted because Init calls Shutdown on a complete object. The delete below finds mClosed set
    // and does not shut down again.
    EXPECT_EQ(app->mShutdowns, 1);
    LRESULT result = 0;
    EXPECT_FALSE(app->FilterWindowMessage(0, &result, WM_PAINT, 0));
    delete app;
    gWindowApp = nullptr;
    DestroyWindow(window);
}

TEST_F(ZestAppTest, ReentryFromAnUpdateReturnsAtOnce)
{
    mWidget.mReenter = mApp;
    // Three steps are due, and each update tries a nested frame. Without the guard that call would
    // find the same step still due, because mStepClock moves only after UpdateTick.
    mApp->mNow += 30;
    EXPECT_EQ(Pump(), 3);
    EXPECT_EQ(mWidget.mUpdates, 3);
    EXPECT_EQ(mApp->mDrawCalls, 1);
}

TEST_F(ZestAppTest, LoadingCompletesOnceAtAStepAndRestoresPriority)
{
    // Init raised the thread that called it, which is this one.
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_ABOVE_NORMAL);
    // A thread may take a while to start on a loaded machine.
    for (int i = 0; i < 2000 && !mApp->mLoadingFinished; ++i)
        Sleep(5);
    // LoadingThreadProc has returned before mLoadingFinished is set, so its mark must be visible
    // by now.
    ASSERT_TRUE(mApp->mLoadingRan);
    // The thread has ended, but completion is handled inside a step and none has run. Progress is
    // 0.0 since no loading total was set.
    EXPECT_EQ(mApp->mLoadingCompleted, 0);
    EXPECT_EQ(mApp->GetLoadingProgress(), 0.0);
    mApp->mNow += 10;
    Pump();
    EXPECT_EQ(mApp->mLoadingCompleted, 1);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    EXPECT_EQ(mApp->GetLoadingProgress(), 1.0);
    // Five more steps see mLoadingFinished still set; the handled flag keeps them from reporting
    // it again.
    mApp->mNow += 50;
    Pump();
    EXPECT_EQ(mApp->mLoadingCompleted, 1);
    EXPECT_EQ(mApp->mNotifications, (std::vector<std::string>{"pc_gameloaded="}));
}

TEST_F(ZestAppTest, ShutdownBeforeLoadingIsHandledRestoresPriorityAndRunsOnce)
{
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_ABOVE_NORMAL);
    // No step has handled the end of loading, so the priority has to be restored by Shutdown
    // itself.
    mApp->Shutdown();
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    EXPECT_EQ(mApp->mTimerThread, nullptr);
    EXPECT_EQ(mApp->mLoadingThread, nullptr);
    // The second call returns at the exchange on mClosed, so the count below stays at 1.
    mApp->Shutdown();
    EXPECT_EQ(mApp->mShutdowns, 1);
    // After shut-down nothing is filtered and no frame runs.
    LRESULT result = 0;
    EXPECT_FALSE(mApp->FilterWindowMessage(0, &result, WM_SETCURSOR, 0));
    mApp->mNow += 100;
    EXPECT_EQ(Pump(), 0);
}

TEST_F(ZestAppTest, WindowMessagesQueuedOrHandled)
{
    // handled is the return value expected, result the reply, compared only when handled, and
    // queued whether the message joins mPendingInput.
    struct Row {
        UINT message;
        WPARAM wParam;
        bool handled;
        LRESULT result;
        bool queued;
    };
    const Row rows[] = {
        {WM_SETFOCUS, 0, false, 0, true},      {WM_KILLFOCUS, 0, false, 0, true},
        {WM_CLOSE, 0, false, 0, true},         {WM_KEYDOWN, 'A', false, 0, true},
        {WM_KEYUP, 'A', false, 0, true},       {WM_CHAR, 'a', false, 0, true},
        {WM_MOUSEMOVE, 0, false, 0, true},     {WM_LBUTTONDOWN, 0, false, 0, true},
        {WM_RBUTTONDBLCLK, 0, false, 0, true}, {WM_MBUTTONUP, 0, false, 0, true},
        {WM_MOUSEWHEEL, 0, false, 0, true},    {WM_CAPTURECHANGED, 0, false, 0, true},
        {WM_PAINT, 0, true, 0, false},         {WM_SETCURSOR, 0, true, 1, false},
        {WM_TIMER, 1, false, 0, false},        {WM_SIZE, 0, false, 0, false},
        {WM_MOUSEHWHEEL, 0, false, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        mApp->mPendingInput.clear();
        // A marker no reply uses, so a handled message that left the result alone would show.
        LRESULT result = 12345;
        // Called directly and not through the window, so default handling does not follow and the
        // WM_CLOSE row leaves the window alive for the later rows.
        bool handled = mApp->FilterWindowMessage(row.wParam, &result, row.message, 0);
        EXPECT_EQ(handled, row.handled);
        if (row.handled) {
            EXPECT_EQ(result, row.result);
        }
        EXPECT_EQ(mApp->mPendingInput.size(), row.queued ? 1u : 0u);
    }
    // Left behind by the WM_TIMER row, whose id 1 marks the tick; that message is neither queued
    // nor answered.
    EXPECT_TRUE(mApp->mTickPending);
    mApp->mPendingInput.clear();
    mApp->mTickPending = false;

    // Before Init nothing is filtered.
    TestApp fresh;
    LRESULT result = 0;
    EXPECT_FALSE(fresh.FilterWindowMessage(0, &result, WM_SETCURSOR, 0));
    // Constructing the second application took the pointer over, and its destructor would clear
    // it; pointing it back here prevents that.
    gZestAppBase = mApp;
}

TEST_F(ZestAppTest, QueuedInputIsReplayedAtTheNextFrame)
{
    char ansi = static_cast<char>(0xE9);
    wchar_t expected = 0;
    // Converted here instead of written as a constant, because the result depends on the machine's
    // ANSI code page.
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, &ansi, 1, &expected, 1), 1);

    SendMessageA(mWindow, WM_MOUSEMOVE, 0, MAKELPARAM(10, 20));
    // One notch back and then two forward: -120 becomes -1 and 240 becomes 2.
    SendMessageA(mWindow, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
    SendMessageA(mWindow, WM_MOUSEWHEEL, MAKEWPARAM(0, 240), 0);
    SendMessageA(mWindow, WM_RBUTTONDBLCLK, 0, MAKELPARAM(30, 40));
    SendMessageA(mWindow, WM_RBUTTONUP, 0, MAKELPARAM(30, 40));
    // The middle double click has no press of its own in the replay, so only its move appears in
    // the list.
    SendMessageA(mWindow, WM_MBUTTONDBLCLK, 0, MAKELPARAM(31, 41));
    SendMessageA(mWindow, WM_KEYDOWN, 'Q', 0);
    SendMessageA(mWindow, WM_CHAR, 0xE9, 0);
    // Widgets see nothing until the frame.
    EXPECT_TRUE(mWidget.mEvents.empty());
    Pump();
    // Button messages move the pointer first, so a move comes before the press at 30,40. The
    // release at the same point adds none, and 'Q' is key 81.
    std::vector<std::string> want = {
        "move 10,20", "wheel -1",    "wheel 2",    "move 30,40",
        "down 30,40 -2", "up 30,40 -1", "move 31,41", "keydown 81",
        "char " + std::to_string(static_cast<int>(expected)),
    };
    EXPECT_EQ(mWidget.mEvents, want);
    // A byte widened as a signed char would become 0xFFE9; the conversion has to treat it as
    // unsigned.
    EXPECT_NE(expected, static_cast<wchar_t>(0xFFE9));
}

TEST_F(ZestAppTest, CaptureChangesDuringTheReplayWaitForTheNextFrame)
{
    SendMessageA(mWindow, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 6));
    Pump();
    EXPECT_EQ(GetCapture(), mWindow);
    // Drops whatever arrived along with the press, so the size checked below counts only what the
    // release causes.
    mApp->mPendingInput.clear();
    SendMessageA(mWindow, WM_LBUTTONUP, 0, MAKELPARAM(5, 6));
    // The last button going up releases the capture. Windows sends the change at once, while the
    // frame is working on the list it had already moved aside.
    Pump();
    // Releasing the capture during the replay sent a capture change: it waits, queued.
    EXPECT_EQ(GetCapture(), nullptr);
    ASSERT_EQ(mApp->mPendingInput.size(), 1u);
    EXPECT_EQ(mApp->mPendingInput.front().message, static_cast<UINT>(WM_CAPTURECHANGED));

    // Another window taking the capture while a button is held releases it for the widget.
    mWidget.mEvents.clear();
    SendMessageA(mWindow, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(7, 8));
    Pump();
    HWND other = MakeWindow();
    ASSERT_NE(other, nullptr);
    // Sent by hand with the other window's handle; the replay looks only at lParam, so no real
    // change of capture is needed.
    SendMessageA(mWindow, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(other));
    Pump();
    // The widget gets its release at the last known position, as if the button had gone up there.
    EXPECT_EQ(mWidget.mEvents.back(), "up 7,8 1");
    EXPECT_EQ(mApp->mWidgetManager->mPressedWidget, nullptr);
    DestroyWindow(other);
}

TEST_F(ZestAppTest, CloseInTheQueueEndsTheReplay)
{
    SendMessageA(mWindow, WM_KEYDOWN, 'A', 0);
    SendMessageA(mWindow, WM_CLOSE, 0, 0);
    SendMessageA(mWindow, WM_KEYDOWN, 'B', 0);
    mApp->mNow += 10;
    // A step is due, but the replay closes the application and PumpFrame returns before its step
    // loop.
    EXPECT_EQ(Pump(), 0);
    EXPECT_TRUE(mApp->mClosed);
    // Key 65 came before the close and was delivered; the key queued after it is dropped.
    EXPECT_EQ(mWidget.mEvents, (std::vector<std::string>{"keydown 65"}));
    EXPECT_EQ(mApp->mShutdowns, 1);
    EXPECT_EQ(mApp->mPresents, 0);
}

TEST_F(ZestAppTest, FocusLossMutesAndGainUnmutes)
{
    // Start from the state "focus applied as gained".
    SendMessageA(mWindow, WM_SETFOCUS, 0, 0);
    Pump();
    ASSERT_TRUE(mApp->mAppliedFocus);
    int base = mApp->mMuteCount;

    SendMessageA(mWindow, WM_KILLFOCUS, 0, 0);
    Pump();
    EXPECT_EQ(mApp->mMuteCount, base + 1);
    EXPECT_EQ(mApp->mSoundManager->GetMasterVolume(), 0.0);
    EXPECT_EQ(mApp->mLostFocus, 1);
    EXPECT_FALSE(mApp->mWidgetManager->mAppFocused);

    // A click while unfocused applies the gained focus first.
    SendMessageA(mWindow, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    SendMessageA(mWindow, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    Pump();
    EXPECT_EQ(mApp->mMuteCount, base);
    EXPECT_DOUBLE_EQ(mApp->mSoundManager->GetMasterVolume(), 0.85);
    EXPECT_TRUE(mApp->mWidgetManager->mAppFocused);
    EXPECT_EQ(mApp->mGotFocus >= 1, true);
    // The release in the same replay has already given the capture back.
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST(ZestAppWindow, InitOnFocusedWindowAppliesGainedFocus)
{
    HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    SetForegroundWindow(window);
    SetFocus(window);
    // Windows may refuse to bring a window to the foreground, so the test is skipped there instead
    // of failing.
    if (GetFocus() != window) {
        DestroyWindow(window);
        GTEST_SKIP() << "the display gave the window no focus";
    }
    TestApp* app = new TestApp();
    gWindowApp = app;
    ASSERT_TRUE(app->Init(window, "."));
    // WM_SETFOCUS came before the application was attached, so only the check at the end of Init
    // can have applied it.
    EXPECT_TRUE(app->mAppliedFocus);
    EXPECT_EQ(app->mGotFocus, 1);
    // The gain calls Unmute without an earlier Mute, and the count must not fall below zero.
    EXPECT_EQ(app->mMuteCount, 0);
    delete app;
    gWindowApp = nullptr;
    DestroyWindow(window);
}

TEST_F(ZestAppTest, FrameIsPresentedToTheWindow)
{
    mWidget.mFill = Color(10, 200, 30);
    mApp->mNow += 10;
    Pump();
    ASSERT_EQ(mApp->mPresents, 1);
    // The window shows what the screen image holds (the fast fill's own rounding included).
    uint32_t pixel = mApp->GetScreenImage()->GetBits()[0];
    // The image keeps red in bits 16 to 23, while a COLORREF has it in the lowest byte: 0xFF0AC81E
    // becomes RGB(10, 200, 30).
    COLORREF shown = RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
    EXPECT_NEAR(GetRValue(shown), 10, 2);
    EXPECT_NEAR(GetGValue(shown), 200, 2);
    EXPECT_NEAR(GetBValue(shown), 30, 2);
    HDC dc = GetDC(mWindow);
    // GDI may batch drawing calls, so they are flushed before pixels are read back.
    GdiFlush();
    EXPECT_EQ(GetPixel(dc, 5, 5), shown);
    // The last pixel of the window, so together with the one near the top left it shows that the
    // whole frame arrived.
    EXPECT_EQ(GetPixel(dc, 639, 479), shown);

    // WM_PAINT presents the screen image into the paint DC.
    RECT black = {0, 0, 20, 20};
    FillRect(dc, &black, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(GetPixel(dc, 5, 5), RGB(0, 0, 0));
    InvalidateRect(mWindow, nullptr, FALSE);
    // Sends WM_PAINT straight to the window procedure, so no message loop is needed.
    UpdateWindow(mWindow);
    GdiFlush();
    EXPECT_EQ(GetPixel(dc, 5, 5), shown);
    ReleaseDC(mWindow, dc);
    EXPECT_TRUE(mApp->GetScreenImage()->HasSurface());
}

TEST_F(ZestAppTest, CursorKindsAndOverride)
{
    LRESULT result = 0;
    mApp->SetCursorKind(5);
    EXPECT_TRUE(mApp->FilterWindowMessage(reinterpret_cast<WPARAM>(mWindow), &result, WM_SETCURSOR, 0));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(GetCursor(), nullptr);
    // The new kind shows at once, without waiting for a WM_SETCURSOR.
    mApp->SetCursorKind(1);
    EXPECT_EQ(GetCursor(), mApp->mHandCursor);
    HCURSOR beam = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_IBEAM));
    mApp->SetOverrideCursor(beam);
    // The override hides this kind but does not discard it: clearing the override below brings the
    // grab cursor up.
    mApp->SetCursorKind(2);
    EXPECT_EQ(GetCursor(), beam);
    mApp->SetOverrideCursor(nullptr);
    EXPECT_EQ(GetCursor(), mApp->mGrabCursor);
    EXPECT_NE(mApp->mHandCursor, nullptr);
    EXPECT_NE(mApp->mGrabCursor, nullptr);
}

TEST_F(ZestAppTest, MuteCountsAndHostPause)
{
    mApp->Mute(false);
    mApp->Mute(false);
    // Two mutes and one unmute leave a count of 1, so the sound stays off until the next unmute.
    mApp->Unmute(false);
    EXPECT_EQ(mApp->mSoundManager->GetMasterVolume(), 0.0);
    mApp->Unmute(false);
    EXPECT_DOUBLE_EQ(mApp->mSoundManager->GetMasterVolume(), 0.85);
    // One unmute too many is ignored; otherwise the next Mute would only bring the count back to
    // zero.
    mApp->Unmute(false);
    EXPECT_EQ(mApp->mMuteCount, 0);

    EXPECT_TRUE(mApp->SetHostProperty("pc_pause", "1"));
    EXPECT_TRUE(mApp->mPaused);
    // A value that is not understood is refused and changes nothing.
    EXPECT_FALSE(mApp->SetHostProperty("pc_pause", "x"));
    EXPECT_TRUE(mApp->SetHostProperty("pc_pause", "0"));
    EXPECT_FALSE(mApp->mPaused);
    EXPECT_FALSE(mApp->SetHostProperty("other", "1"));
}

TEST_F(ZestAppTest, DeferredDeletesRunAfterTheFrame)
{
    // Static because a local class cannot use the function's automatic variables.
    static int deleted = 0;
    struct Doomed : Widget {
        ~Doomed() override { ++deleted; }
    };
    // Reset here because a static keeps its value when the test is repeated in one process.
    deleted = 0;
    Doomed* doomed = new Doomed();
    mApp->DeferWidgetDelete(doomed);
    // Deferred twice on purpose: a second delete of the same widget would raise the count to 2.
    mApp->DeferWidgetDelete(doomed);
    EXPECT_EQ(deleted, 0);
    mApp->mNow += 10;
    Pump();
    EXPECT_EQ(deleted, 1);
}

}  // namespace

namespace {

TEST(ZestAppWindow, ImagesAndTheJpeg2000CodecComeFromTheBaseFolder)
{
    testsupport::TempDir dir;
    // Every palette entry has the same colour, so the pixel index used in the picture does not
    // matter.
    std::vector<uint32_t> palette(256, 0x336699);
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "pic.gif",
                                            imagetest::MakeGIF(6, 4, std::vector<uint8_t>(24, 1), palette)));
    ASSERT_TRUE(imagetest::WriteJPEG2000(dir / "deep.jp2", true, 4, 4, 1, std::vector<uint8_t>(16, 0x44)));
    HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    TestApp* app = new TestApp();
    gWindowApp = app;
    ASSERT_TRUE(app->Init(window, TEST_BIN_DIR));
    EXPECT_TRUE(ImageLib::IsJPEG2000CodecLoaded());
    bool created = false;
    // The name has no extension, so the lookup has to find the .gif, and below the .jp2, by
    // itself.
    SharedImageHandle gif = app->GetSharedImage(dir / "pic", "", &created);
    ASSERT_NE(gif.GetImage(), nullptr);
    EXPECT_EQ(gif.GetImage()->GetWidth(), 6);
    EXPECT_EQ(gif.GetImage()->GetHeight(), 4);
    EXPECT_EQ(gif.GetImage()->GetBits()[0], 0xFF336699u);
    SharedImageHandle jp2 = app->GetSharedImage(dir / "deep", "", &created);
    ASSERT_NE(jp2.GetImage(), nullptr);
    // Index 15 is the last of the 4 by 4 pixels: the grey 0x44 in all three channels, with full
    // alpha.
    EXPECT_EQ(jp2.GetImage()->GetBits()[15], 0xFF444444u);
    // Handles are released before the application goes, because its destructor deletes the shared
    // images they refer to.
    gif.Release();
    jp2.Release();
    delete app;
    gWindowApp = nullptr;
    DestroyWindow(window);
    // Shutting down frees the codec: the format is gone until the next application starts.
    EXPECT_FALSE(ImageLib::IsJPEG2000CodecLoaded());

    TestApp* bare = new TestApp();
    HWND other = MakeWindow();
    ASSERT_NE(other, nullptr);
    gWindowApp = bare;
    // This base folder holds the pictures but no codec. The same deep.jp2 that loaded above now
    // gives no image, so the codec made the difference.
    ASSERT_TRUE(bare->Init(other, dir.Path()));
    EXPECT_FALSE(ImageLib::IsJPEG2000CodecLoaded());
    SharedImageHandle missing = bare->GetSharedImage(dir / "deep", "", &created);
    EXPECT_EQ(missing.GetImage(), nullptr);
    missing.Release();
    delete bare;
    gWindowApp = nullptr;
    DestroyWindow(other);
}

}  // namespace
