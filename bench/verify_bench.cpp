// Installer file-signature check (VerifyFileHash) over a 256 MB file: throughput, and the longest
// gap it leaves between passes of a main loop that runs it on its 100 ms tick, as the launcher does.
// Run under Wine from the build folder:
//   WINEPREFIX=$PWD/wineprefix WINEDEBUG=-all wine bin/verify_bench.exe
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "autoupdate/update_info.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main()
{
    const size_t kSize = 256u << 20, kChunk = 1u << 20;
    char folder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    std::string path = std::string(folder) + "verify_bench.bin";
    {
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) {
            fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::vector<uint8_t> chunk(kChunk);
        uint32_t seed = 1;
        for (size_t done = 0; done < kSize; done += kChunk) {
            for (auto& b : chunk)
                b = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 24);
            fwrite(chunk.data(), 1, chunk.size(), f);
        }
        fclose(f);
    }
    AutoUpdate::UpdateInfo info;
    info.mFilePath = std::wstring(path.begin(), path.end());
    info.mVersionInfo.mFileHash = L"1234567890ABCDEF";  // the digest is the work; the result is ignored

    for (int run = 0; run < 3; ++run) {
        // A main loop: every pass waits up to 1 ms; on the 100 ms tick of pass 5 it verifies.
        double longestGap = 0, verifyMs = 0;
        Clock::time_point last = Clock::now(), start = last, tick = last;
        for (int pass = 0; pass < 2000 && Ms(start, Clock::now()) < 3000 + verifyMs; ++pass) {
            Clock::time_point now = Clock::now();
            if (Ms(tick, now) >= 100) {
                tick = now;
                if (verifyMs == 0 && pass > 5) {
                    Clock::time_point v = Clock::now();
                    volatile bool ok = info.VerifyFileHash();
                    (void)ok;
                    verifyMs = Ms(v, Clock::now());
                }
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
            Clock::time_point after = Clock::now();
            if (Ms(last, after) > longestGap)
                longestGap = Ms(last, after);
            last = after;
        }
        printf("run %d: VerifyFileHash 256 MB in %.0f ms = %.1f MB/s; longest main-loop pass %.0f ms\n", run + 1,
               verifyMs, 256.0 / (verifyMs / 1000.0), longestGap);
    }
    DeleteFileA(path.c_str());
    return 0;
}
