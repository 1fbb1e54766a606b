// CPU use of the launcher's main loop while idle: no screen, one monitored game that just
// waits for 10 s. Prints the loop's process CPU time as a percentage of one core.
//
// The game stand-in needs a display (tools/test's Xvfb set-up); from the source folder:
//   tools/build && bash -c '. tools/lib.sh; LAUNCHER_FORCE_XVFB=1 xvfb_start; wine_env;
//     wine build/bin/main_loop_bench.exe; wine_stop; xvfb_stop'
#include <windows.h>

#include <cstdio>
#include <string>

#include "wrapper/wrapper_app.h"

namespace {

class BenchApp : public WrapperApp {
public:
    BenchApp()
    {
        SetDefaultProperties();
        mProperties.mBooleans[L"AlwaysShowOutro"] = false;
    }
    int MessageBox(HWND, const std::wstring& text, const std::wstring&, UINT) override
    {
        fprintf(stderr, "box: %ls\n", text.c_str());
        return IDOK;
    }
    void WaitForMessages(DWORD timeoutMs) override
    {
        ++passes;
        WrapperApp::WaitForMessages(timeoutMs);
    }
    long long passes = 0;
};

unsigned long long Total100ns(const FILETIME& a, const FILETIME& b)
{
    return ((unsigned long long)a.dwHighDateTime << 32 | a.dwLowDateTime) +
           ((unsigned long long)b.dwHighDateTime << 32 | b.dwLowDateTime);
}

unsigned long long ProcessCpu()
{
    FILETIME creation, exit, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user);
    return Total100ns(kernel, user);
}

}  // namespace

int main()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    folder.erase(folder.find_last_of('\\') + 1);
    std::string game = folder + "fakegame.exe";

    BenchApp app;
    if (!app.StartGameProcess(game, "-exitafter=10000")) {
        fprintf(stderr, "cannot start %s\n", game.c_str());
        return 1;
    }
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    unsigned long long cpuStart = ProcessCpu();
    QueryPerformanceCounter(&start);
    int result = app.RunMainLoop();
    QueryPerformanceCounter(&end);
    unsigned long long cpu = ProcessCpu() - cpuStart;
    double wallSeconds = double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
    double cpuSeconds = double(cpu) / 1e7;
    printf("main loop idle: %.2f s wall, %.3f s CPU, %.2f %% of one core, %lld passes (%.0f per s), result %d\n",
           wallSeconds, cpuSeconds, 100.0 * cpuSeconds / wallSeconds, app.passes, app.passes / wallSeconds, result);
    return 0;
}
