// Frame loop costs on a real window.
//   idle:  PumpFrame when no update step is due (microseconds per call), without and with a
//          pending timer tick
//   frame: one full 640x480 frame, update + draw of a full-screen widget + present (ms per frame)
// Run under Wine with an X display, e.g. after tools/test:
//   cd build && DISPLAY=:N WINEPREFIX=$PWD/wineprefix WINEDEBUG=-all wine bin/frame_bench.exe
#include <windows.h>

#include <cstdio>

#include "framework/widget_manager.h"
#include "framework/zest_app.h"

using namespace Zest;

namespace {

ZestAppBase* gApp = nullptr;

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (gApp != nullptr && gApp->FilterWindowMessage(wParam, &result, msg, lParam))
        return result;
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

class FullScreenWidget : public Widget {
public:
    void Update() override
    {
        Widget::Update();
        ++mShade;
        Invalidate();
    }
    void Draw(Graphics* g) override
    {
        g->SetColor(Color(mShade & 0xFF, 80, 160));
        g->FillRect(0, 0, mWidth, mHeight);
        g->SetColor(Color(255, 255, 255, 128));
        g->FillRect(100, 100, 200, 120);
    }
    int mShade = 0;
};

class BenchApp : public ZestApp {
public:
    BenchApp() { mClock = [this] { return mNow; }; }
    DWORD mNow = 1000000;
};

double Seconds(LARGE_INTEGER a, LARGE_INTEGER b, LARGE_INTEGER freq)
{
    return static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(freq.QuadPart);
}

void Drain()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

}  // namespace

int main()
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "FrameBench";
    RegisterClassA(&wc);
    HWND hwnd = CreateWindowA("FrameBench", "bench", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                              wc.hInstance, nullptr);
    if (hwnd == nullptr) {
        std::fprintf(stderr, "no window (is DISPLAY set?)\n");
        return 1;
    }
    BenchApp* app = new BenchApp();
    gApp = app;
    if (!app->Init(hwnd, ".")) {
        std::fprintf(stderr, "Init failed\n");
        return 1;
    }
    FullScreenWidget widget;
    widget.Resize(0, 0, 640, 480);
    app->mWidgetManager->AddWidget(&widget);

    LARGE_INTEGER freq, t0, t1;
    QueryPerformanceFrequency(&freq);

    // Warm up: the surface is created by the first frame.
    for (int i = 0; i < 20; ++i) {
        app->mNow += 10;
        app->PumpFrame();
        Drain();
    }
    app->mTickPending = false;

    const int idleCalls = 200000;
    QueryPerformanceCounter(&t0);
    for (int i = 0; i < idleCalls; ++i)
        app->PumpFrame();
    QueryPerformanceCounter(&t1);
    double idleUs = Seconds(t0, t1, freq) * 1e6 / idleCalls;

    // As in the running program: a timer tick was seen.
    Drain();
    QueryPerformanceCounter(&t0);
    for (int i = 0; i < idleCalls; ++i) {
        app->mTickPending = true;
        app->PumpFrame();
    }
    QueryPerformanceCounter(&t1);
    double tickIdleUs = Seconds(t0, t1, freq) * 1e6 / idleCalls;

    const int frames = 500;
    int stepsBefore = app->mStepCount;
    QueryPerformanceCounter(&t0);
    for (int i = 0; i < frames; ++i) {
        app->mNow += 10;
        app->mTickPending = false;
        app->PumpFrame();
    }
    GdiFlush();
    QueryPerformanceCounter(&t1);
    double frameMs = Seconds(t0, t1, freq) * 1e3 / frames;
    int steps = app->mStepCount - stepsBefore;

    std::printf("idle PumpFrame (no step due): %.3f us per call (%d calls)\n", idleUs, idleCalls);
    std::printf("idle PumpFrame after a timer tick: %.3f us per call\n", tickIdleUs);
    std::printf("full 640x480 frame (update, draw, present): %.3f ms per frame (%d frames, %d steps)\n", frameMs,
                frames, steps);

    app->mWidgetManager->RemoveWidget(&widget);
    delete app;
    gApp = nullptr;
    DestroyWindow(hwnd);
    return 0;
}
