// Clicks into another program's window the way the mouse would: "click_window <class> <x> <y>
// [-wait=<ms>]" waits (default 10 s) for a visible top-level window of that class, then posts a
// move, a left press and a release to the child window under the client point (x, y). Exit code
// 0 when the click was posted, 1 when no such window appeared, 2 for bad arguments.
#include <windows.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    DWORD wait = 10000;
    for (int i = 4; i < argc; ++i)
        if (std::strncmp(argv[i], "-wait=", 6) == 0)
            wait = static_cast<DWORD>(std::strtoul(argv[i] + 6, nullptr, 10));
    const int x = std::atoi(argv[2]);
    const int y = std::atoi(argv[3]);
    HWND frame = nullptr;
    for (DWORD start = GetTickCount(); GetTickCount() - start <= wait; Sleep(50)) {
        frame = FindWindowA(argv[1], nullptr);
        if (frame && IsWindowVisible(frame))
            break;
        frame = nullptr;
    }
    if (!frame)
        return 1;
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
