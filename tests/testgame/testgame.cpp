// The game stand-in of the launcher tests. It writes its command line and what it receives to a
// log, and behaves as its behaviour file says. The file is named by the environment variable
// TESTGAME_CONFIG, else it is "testgame.cfg" beside the executable; without one the game shows
// one window titled "Test Game" and runs until it is closed. Lines of "key=value":
//
//   log=<path>            append log lines there
//   lifetime=<ms>         exit by itself after that long (0: never)
//   exitcode=<n>          exit code at any exit (259 included)
//   close=obey|ignore     what WM_CLOSE does (obey: that window is destroyed; the game exits
//                         when its last window has gone)
//   unicode=1             windows are Unicode windows
//   window=<title>[|hidden][|maximized][|offscreen]
//                         one top-level window each (none listed: one "Test Game" window)
//   windows=0             no window at all
//   blackframes=<n>, loadafter=<n>, previewfps=<n>
//                         the preview script (see preview_writer.h)
//   oncompleted=exit|stay what the end of the preview does (exit: the game exits; stay: its
//                         windows, hidden while it previews, are shown)
//
// Started with -shmvideo="pid,W,H", the game writes its preview frames into the launcher's
// section: a few black frames, then a moving pattern (one bottom-up and one wrong-size header
// among the first), and sets GameLoadCompleted after some frames.
//
// Log lines: "commandline=<the full command line>", "pid=<id>", "window=<n> hwnd=<value>
// title=<title>", "ready", "message=WM_CLOSE hwnd=<value>", "copydata hwnd=<value>
// data=<dwData> text=<UTF-8>", "message=<id> hwnd=<value> wparam=<value> lparam=<value>" for
// registered and application messages, "exit=<code>"; while previewing "shmvideo=<pid>,<W>,<H>",
// "preview=started", "frame=<n> kind=<black|pattern|bottomup|wrongsize>", "gameloaded",
// "mute=1", "mute=0", "completed" or "preview=error <what>".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "preview_writer.h"

namespace {

struct WindowSpec {
    std::string title;
    bool hidden = false;
    bool maximized = false;
    bool offscreen = false;
};

struct Behaviour {
    std::string log;
    DWORD lifetime = 0;
    UINT exitCode = 0;
    bool obeyClose = true;
    bool unicode = false;
    bool noWindows = false;
    bool exitOnCompleted = true;
    PreviewScript preview;
    std::vector<WindowSpec> windows;
};

const UINT kPreviewCompleted = WM_APP + 0x100;
CRITICAL_SECTION gLogLock;
// The windows a previewing game shows once the preview is over.
std::vector<std::pair<HWND, bool>> gShownLater;

Behaviour gBehaviour;
int gLiveWindows = 0;

void Log(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

void Log(const char* format, ...)
{
    if (gBehaviour.log.empty())
        return;
    // The preview thread logs too.
    EnterCriticalSection(&gLogLock);
    // Opened for each line, so that a game that is terminated leaves a complete log.
    if (FILE* file = fopen(gBehaviour.log.c_str(), "ab")) {
        va_list args;
        va_start(args, format);
        vfprintf(file, format, args);
        va_end(args);
        fputs("\r\n", file);
        fclose(file);
    }
    LeaveCriticalSection(&gLogLock);
}

std::string ToUtf8(const wchar_t* text, int length)
{
    if (length <= 0)
        return std::string();
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string result(bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, &result[0], bytes, nullptr, nullptr);
    return result;
}

std::wstring FromUtf8(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring result(units, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &result[0], units);
    return result;
}

std::string BehaviourFile()
{
    char value[MAX_PATH * 2] = {};
    DWORD length = GetEnvironmentVariableA("TESTGAME_CONFIG", value, sizeof(value));
    if (length > 0 && length < sizeof(value))
        return value;
    char exe[MAX_PATH * 2] = {};
    GetModuleFileNameA(nullptr, exe, sizeof(exe));
    std::string path = exe;
    return path.substr(0, path.find_last_of('\\') + 1) + "testgame.cfg";
}

void ReadBehaviour()
{
    FILE* file = fopen(BehaviourFile().c_str(), "rb");
    if (!file)
        return;
    char line[2048];
    while (fgets(line, sizeof(line), file)) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        size_t equals = text.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = text.substr(0, equals);
        std::string value = text.substr(equals + 1);
        if (key == "log") {
            gBehaviour.log = value;
        } else if (key == "lifetime") {
            gBehaviour.lifetime = (DWORD)strtoul(value.c_str(), nullptr, 10);
        } else if (key == "exitcode") {
            gBehaviour.exitCode = (UINT)strtoul(value.c_str(), nullptr, 10);
        } else if (key == "close") {
            gBehaviour.obeyClose = value != "ignore";
        } else if (key == "unicode") {
            gBehaviour.unicode = value == "1";
        } else if (key == "oncompleted") {
            gBehaviour.exitOnCompleted = value != "stay";
        } else if (key == "blackframes") {
            gBehaviour.preview.blackFrames = atoi(value.c_str());
        } else if (key == "loadafter") {
            gBehaviour.preview.loadAfter = atoi(value.c_str());
        } else if (key == "previewfps") {
            gBehaviour.preview.fps = atoi(value.c_str());
        } else if (key == "windows") {
            gBehaviour.noWindows = value == "0";
        } else if (key == "window") {
            WindowSpec spec;
            size_t bar = value.find('|');
            spec.title = value.substr(0, bar);
            while (bar != std::string::npos) {
                size_t next = value.find('|', bar + 1);
                std::string flag = value.substr(bar + 1, next == std::string::npos ? std::string::npos : next - bar - 1);
                spec.hidden |= flag == "hidden";
                spec.maximized |= flag == "maximized";
                spec.offscreen |= flag == "offscreen";
                bar = next;
            }
            gBehaviour.windows.push_back(spec);
        }
    }
    fclose(file);
}

PreviewWriter gPreview;

[[noreturn]] void Exit()
{
    // The preview's thread has its last word first (the end of the preview may be under way).
    gPreview.Close();
    Log("exit=%u", gBehaviour.exitCode);
    ExitProcess(gBehaviour.exitCode);
}

void CALLBACK LifetimeOver(HWND, UINT, UINT_PTR, DWORD)
{
    Exit();
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CLOSE:
        Log("message=WM_CLOSE hwnd=%lu", (unsigned long)(UINT_PTR)window);
        if (gBehaviour.obeyClose)
            DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        if (--gLiveWindows == 0)
            PostQuitMessage((int)gBehaviour.exitCode);
        return 0;
    case WM_COPYDATA: {
        auto* record = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        std::string text = ToUtf8(static_cast<const wchar_t*>(record->lpData), (int)(record->cbData / 2));
        Log("copydata hwnd=%lu data=%lu text=%s", (unsigned long)(UINT_PTR)window, (unsigned long)record->dwData,
            text.c_str());
        return 1;
    }
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT client;
        GetClientRect(window, &client);
        HBRUSH brush = CreateSolidBrush(RGB(30, 110, 60));
        FillRect(dc, &client, brush);
        DeleteObject(brush);
        EndPaint(window, &paint);
        return 0;
    }
    }
    if (message >= 0xC000 || (message >= WM_APP && message < 0xC000))
        Log("message=%u hwnd=%lu wparam=%lu lparam=%ld", message, (unsigned long)(UINT_PTR)window,
            (unsigned long)wParam, (long)lParam);
    if (IsWindowUnicode(window))
        return DefWindowProcW(window, message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND MakeWindow(HINSTANCE instance, const WindowSpec& spec)
{
    int x = spec.offscreen ? -5000 : 100;
    int y = spec.offscreen ? -5000 : 100;
    if (gBehaviour.unicode)
        return CreateWindowExW(0, L"TestGameWindowW", FromUtf8(spec.title).c_str(), WS_OVERLAPPEDWINDOW, x, y, 400,
                               300, nullptr, nullptr, instance, nullptr);
    return CreateWindowExA(0, "TestGameWindow", spec.title.c_str(), WS_OVERLAPPEDWINDOW, x, y, 400, 300, nullptr,
                           nullptr, instance, nullptr);
}

}  // namespace

void ShowPreviewedWindows()
{
    for (const auto& window : gShownLater)
        ShowWindow(window.first, window.second ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
}

void LogLine(const char* line)
{
    Log("%s", line);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    InitializeCriticalSection(&gLogLock);
    ReadBehaviour();
    Log("commandline=%s", GetCommandLineA());
    Log("pid=%lu", (unsigned long)GetCurrentProcessId());

    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.lpszClassName = "TestGameWindow";
    RegisterClassA(&windowClass);
    WNDCLASSW wideClass{};
    wideClass.lpfnWndProc = WindowProc;
    wideClass.hInstance = instance;
    wideClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wideClass.lpszClassName = L"TestGameWindowW";
    RegisterClassW(&wideClass);

    DWORD launcherId = 0;
    int previewWidth = 0, previewHeight = 0;
    const bool previewing = PreviewWriter::ParseArgument(GetCommandLineA(), &launcherId, &previewWidth, &previewHeight);
    if (previewing) {
        Log("shmvideo=%lu,%d,%d", (unsigned long)launcherId, previewWidth, previewHeight);
        std::string error;
        if (!gPreview.Open(launcherId, previewWidth, previewHeight, &error) ||
            !gPreview.Start(gBehaviour.preview, LogLine, kPreviewCompleted))
            Log("preview=error %s", error.empty() ? "thread" : error.c_str());
    }

    if (gBehaviour.windows.empty() && !gBehaviour.noWindows)
        gBehaviour.windows.push_back(WindowSpec{"Test Game", false, false, false});
    int index = 0;
    for (const WindowSpec& spec : gBehaviour.windows) {
        HWND window = MakeWindow(instance, spec);
        if (!window) {
            Log("error=CreateWindow %lu", (unsigned long)GetLastError());
            continue;
        }
        ++gLiveWindows;
        if (!spec.hidden)
            gShownLater.push_back({window, spec.maximized});
        // A previewing game stays out of sight until the preview is over.
        if (!spec.hidden && !previewing)
            ShowWindow(window, spec.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
        Log("window=%d hwnd=%lu title=%s", index++, (unsigned long)(UINT_PTR)window, spec.title.c_str());
    }
    if (gBehaviour.lifetime > 0)
        SetTimer(nullptr, 0, gBehaviour.lifetime, LifetimeOver);
    Log("ready");

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (!message.hwnd && message.message == kPreviewCompleted) {
            gPreview.Close();
            if (gBehaviour.exitOnCompleted)
                Exit();
            ShowPreviewedWindows();
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    Exit();
}
