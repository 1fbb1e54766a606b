// Drives another program's top-level window for the demo's driver. It waits (default 10 s,
// "-wait=<ms>") for a visible window of the class, then:
//   window_tool where <class>         prints its client area in screen coordinates ("x y w h")
//   window_tool click <class> <x> <y> posts a move, a left press and a release to the child window
//                                     under the client point, the way the mouse would
//   window_tool close <class>         asks it to close (WM_CLOSE)
// Exit code 0 when done, 1 when no such window appeared, 2 for bad arguments.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Click(HWND frame, int x, int y)
{
    POINT at = {x, y};
    HWND target = ChildWindowFromPointEx(frame, at, CWP_SKIPINVISIBLE);
    if (!target)
        target = frame;
    if (target != frame)
        MapWindowPoints(frame, target, &at, 1);
    const LPARAM position = MAKELPARAM(at.x, at.y);
    PostMessageA(target, WM_MOUSEMOVE, 0, position);
    Sleep(100);
    PostMessageA(target, WM_LBUTTONDOWN, MK_LBUTTON, position);
    Sleep(100);
    PostMessageA(target, WM_LBUTTONUP, 0, position);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const bool click = std::strcmp(argv[1], "click") == 0;
    if (click && argc < 5)
        return 2;
    DWORD wait = 10000;
    for (int i = click ? 5 : 3; i < argc; ++i)
        if (std::strncmp(argv[i], "-wait=", 6) == 0)
            wait = static_cast<DWORD>(std::strtoul(argv[i] + 6, nullptr, 10));
    HWND window = nullptr;
    for (DWORD start = GetTickCount(); GetTickCount() - start <= wait; Sleep(50)) {
        window = FindWindowA(argv[2], nullptr);
        if (window && IsWindowVisible(window))
            break;
        window = nullptr;
    }
    if (!window)
        return 1;
    if (click)
        return Click(window, std::atoi(argv[3]), std::atoi(argv[4]));
    if (std::strcmp(argv[1], "where") == 0) {
        RECT client;
        POINT origin = {0, 0};
        if (!GetClientRect(window, &client) || !ClientToScreen(window, &origin))
            return 1;
        std::printf("%ld %ld %ld %ld\n", origin.x, origin.y, client.right, client.bottom);
        return 0;
    }
    if (std::strcmp(argv[1], "close") == 0)
        return PostMessageA(window, WM_CLOSE, 0, 0) ? 0 : 1;
    return 2;
}
