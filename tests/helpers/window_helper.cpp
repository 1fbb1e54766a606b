// Test helper: shows a window titled by its first argument and answers a close request as its
// second argument says: "close" exits with code 7 after "-delay=<ms>" (default 0), "ignore" keeps
// running until terminated.
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

bool gIgnoreClose = false;
UINT gDelay = 0;

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_CLOSE:
        if (gIgnoreClose)
            return 0;
        if (gDelay > 0)
            SetTimer(hwnd, 1, gDelay, nullptr);
        else
            DestroyWindow(hwnd);
        return 0;
    case WM_TIMER:
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(7);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* caption = argc > 1 ? argv[1] : "Window Helper";
    gIgnoreClose = argc > 2 && strcmp(argv[2], "ignore") == 0;
    for (int i = 3; i < argc; ++i)
        if (strncmp(argv[i], "-delay=", 7) == 0)
            gDelay = static_cast<UINT>(atoi(argv[i] + 7));

    WNDCLASSA wc{};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "WindowHelperClass";
    RegisterClassA(&wc);
    HWND hwnd = CreateWindowA(wc.lpszClassName, caption, WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr, nullptr,
                              wc.hInstance, nullptr);
    if (!hwnd)
        return 2;
    ShowWindow(hwnd, SW_SHOWNORMAL);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return static_cast<int>(msg.wParam);
}
