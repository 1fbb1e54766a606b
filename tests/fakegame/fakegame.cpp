// A small game stand-in: opens a window titled "Demo Game", paints it, and exits on close or
// after "-exitafter=<ms>". "-exitcode=<n>" sets its exit code. Started with -shmvideo="pid,W,H"
// it first draws its preview frames into the launcher's screen, its window hidden, and shows the
// window (and starts its -exitafter time) once the launcher ends the preview (Play).
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "preview_writer.h"

namespace {

UINT gExitCode = 0;
const UINT kPreviewCompleted = WM_APP + 0x100;

void IgnoreLog(const char*) {}

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT rc;
        GetClientRect(hwnd, &rc);
        HBRUSH brush = CreateSolidBrush(RGB(20, 60, 120));
        FillRect(dc, &rc, brush);
        DeleteObject(brush);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 255, 255));
        DrawTextA(dc, "Demo Game", -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_TIMER:
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage((int)gExitCode);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
}

const char* FindArg(const char* cmd, const char* name)
{
    const char* p = std::strstr(cmd, name);
    return p ? p + std::strlen(name) : nullptr;
}

}  // namespace

int WINAPI WinMain(HINSTANCE inst, HINSTANCE, LPSTR cmd, int show)
{
    if (const char* v = FindArg(cmd, "-exitcode="))
        gExitCode = (UINT)std::strtoul(v, nullptr, 10);
    WNDCLASSA wc{};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = "DemoGameWindow";
    RegisterClassA(&wc);
    HWND hwnd = CreateWindowA("DemoGameWindow", "Demo Game", WS_OVERLAPPEDWINDOW, 100, 100, 640, 480, nullptr,
                              nullptr, inst, nullptr);
    if (!hwnd)
        return 2;
    DWORD launcher = 0;
    int width = 0, height = 0;
    PreviewWriter preview;
    bool previewing = PreviewWriter::ParseArgument(cmd, &launcher, &width, &height);
    if (previewing) {
        std::string error;
        PreviewScript script;
        script.blackFrames = 10;
        script.loadAfter = 90;
        previewing = preview.Open(launcher, width, height, &error) && preview.Start(script, IgnoreLog, kPreviewCompleted);
    }
    if (!previewing)
        ShowWindow(hwnd, show);
    // A previewing game's lifetime starts when the player has chosen it (Play).
    const char* exitAfter = FindArg(cmd, "-exitafter=");
    if (exitAfter && !previewing)
        SetTimer(hwnd, 1, (UINT)std::strtoul(exitAfter, nullptr, 10), nullptr);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (!msg.hwnd && msg.message == kPreviewCompleted) {
            preview.Close();
            ShowWindow(hwnd, SW_SHOWNORMAL);
            if (exitAfter)
                SetTimer(hwnd, 1, (UINT)std::strtoul(exitAfter, nullptr, 10), nullptr);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return (int)gExitCode;
}
