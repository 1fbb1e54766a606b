// The game preview video: milliseconds per frame copy from the section into a texture-sized
// buffer, beside memcpy of the same bytes (interleaved rounds), and the frames the launcher
// accepts per second from the test game writing at 60 frames a second, with one update every
// 10 ms as the screen runs them.
// Run under Wine from the build folder (testgame.exe beside it in bin/):
//   WINEPREFIX=$PWD/wineprefix WINEDEBUG=-all wine bin/preview_bench.exe
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "layoutclient/shm_video.h"
#include "layoutclient/shm_video_frame.h"
#include "wrapper/wrapper_app.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds per call of fn, over at least 0.2 s.
template <class Fn>
double MsPerCall(Fn fn)
{
    fn();
    long long calls = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        fn();
        ++calls;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < 0.2);
    return elapsed * 1000.0 / calls;
}

void CopyFigures(int width, int height)
{
    ShmVideoReceiver receiver;
    if (!receiver.OpenSection(GetCurrentProcessId(), width, height)) {
        printf("%dx%d: no section\n", width, height);
        return;
    }
    uint8_t* view = receiver.GetView();
    WriteShmVideoHeader(view, width, height);
    auto* pixels = reinterpret_cast<uint32_t*>(view + kShmVideoHeaderSize);
    for (int i = 0; i < width * height; ++i)
        pixels[i] = 0x5A000000u | (uint32_t(i) * 2654435761u >> 8);
    std::vector<uint32_t> target(size_t(width) * height);
    const size_t bytes = target.size() * 4;
    std::vector<double> copy, plain;
    for (int round = 0; round < 5; ++round) {
        plain.push_back(MsPerCall([&] { memcpy(target.data(), pixels, bytes); }));
        // As the first frames are taken: with the search for a pixel that is not black.
        copy.push_back(MsPerCall([&] {
            CopyShmVideoFrame(view, receiver.GetViewBytes(), width, height, target.data(), width * 4, width, height,
                              true);
        }));
    }
    std::sort(copy.begin(), copy.end());
    std::sort(plain.begin(), plain.end());
    printf("%4dx%-4d frame copy %.3f ms, memcpy of the same bytes %.3f ms: %.2fx memcpy (medians of 5)\n", width,
           height, copy[2], plain[2], copy[2] / plain[2]);
}

// Only what the receiver needs of the launcher: its events.
class BenchApp : public WrapperApp {
public:
    BenchApp() { SetDefaultProperties(); }
};

void AcceptedPerSecond()
{
    char exe[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exe, sizeof(exe));
    std::string folder = exe;
    folder.erase(folder.find_last_of('\\') + 1);
    char temp[MAX_PATH] = {};
    GetTempPathA(sizeof(temp), temp);
    const std::string config = std::string(temp) + "preview_bench_" + std::to_string(GetCurrentProcessId()) + ".cfg";
    if (FILE* file = fopen(config.c_str(), "wb")) {
        fputs("windows=0\nblackframes=0\nloadafter=1000000\npreviewfps=60\n", file);
        fclose(file);
    }
    SetEnvironmentVariableA("TESTGAME_CONFIG", config.c_str());

    BenchApp app;
    HANDLE ready = nullptr, received = nullptr, loaded = nullptr, mute = nullptr;
    app.OpenShmVideoEvents(&ready, &received, &loaded, &mute);
    const int width = 640, height = 480;
    ShmVideoReceiver receiver;
    receiver.SetEvents(ready, received, loaded, mute);
    if (!receiver.OpenSection(GetCurrentProcessId(), width, height)) {
        printf("no section\n");
        return;
    }
    receiver.Begin();
    std::string command = "\"" + folder + "testgame.exe\" -shmvideo=\"" + std::to_string(GetCurrentProcessId()) +
                          "," + std::to_string(width) + "," + std::to_string(height) + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION game{};
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &game)) {
        printf("cannot start %s\n", command.c_str());
        return;
    }
    std::vector<uint32_t> texture(size_t(width) * height);
    // Wait for the first frame, then count for 3 s with one update every 10 ms.
    const auto begin = Clock::now();
    while (receiver.Poll() != ShmVideoReceiver::kFrame &&
           std::chrono::duration<double>(Clock::now() - begin).count() < 20)
        Sleep(1);
    int accepted = 0, updates = 0;
    const auto start = Clock::now();
    auto next = start;
    while (std::chrono::duration<double>(Clock::now() - start).count() < 3.0) {
        next += std::chrono::milliseconds(10);
        while (Clock::now() < next)
            Sleep(1);
        ++updates;
        if (receiver.Poll() == ShmVideoReceiver::kFrame) {
            receiver.CopyFrame(texture.data(), width * 4, width, height);
            ++accepted;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    printf("end to end at 640x480, game writing at 60 fps: %.1f frames accepted per second (%d updates, "
           "%.1f per second)\n",
           accepted / seconds, updates, updates / seconds);
    app.CloseShmVideoEvents();
    if (WaitForSingleObject(game.hProcess, 5000) != WAIT_OBJECT_0)
        TerminateProcess(game.hProcess, 1);
    CloseHandle(game.hProcess);
    CloseHandle(game.hThread);
    DeleteFileA(config.c_str());
}

}  // namespace

int main()
{
    CopyFigures(640, 480);
    CopyFigures(1280, 720);
    AcceptedPerSecond();
    return 0;
}
