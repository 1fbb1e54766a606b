// Finds another program's top-level window for the demo's driver: "window_tool where <class>"
// prints the client area of the visible window of that class in screen coordinates ("x y w h"),
// "window_tool close <class>" asks it to close (WM_CLOSE). Both wait (default 10 s, "-wait=<ms>")
// for the window. Exit code 0 when done, 1 when no such window appeared, 2 for bad arguments.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    DWORD wait = 10000;
    for (int i = 3; i < argc; ++i)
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
