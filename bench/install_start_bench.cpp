// From "download complete" to "installer started" for a 256 MB installer, beside SHA-256 of the
// same bytes in memory, interleaved and repeated. The path the launcher takes:
//   verify    the file signature check when the download completes (reads and digests the file)
//   stage     the copy into the run folder and its check there (copies, then digests the copy)
//   launch    starting the copy (measured with the small test installer: the bytes are not read)
// The signature given is not the file's (the benchmark holds no private key): the checks do all
// their work and then answer false, which costs the same as answering true.
// Run under Wine from the build folder:
//   WINEPREFIX=$PWD/wineprefix WINEDEBUG=-all wine bin/install_start_bench.exe
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "autoupdate/update_info.h"
#include "autoupdate/update_installer.h"
#include "common/sha256.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

std::wstring Wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

}  // namespace

int main()
{
    const size_t kSize = 256u << 20, kChunk = 1u << 20;
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    std::string folder = std::string(temp) + "install_start_bench";
    CreateDirectoryA(folder.c_str(), nullptr);
    std::string path = folder + "\\Bench_TarvelUpdateInstaller1.exe";
    std::vector<uint8_t> bytes(kSize);
    uint32_t seed = 1;
    for (auto& b : bytes)
        b = (uint8_t)((seed = seed * 1103515245u + 12345u) >> 24);
    {
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) {
            fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        for (size_t done = 0; done < kSize; done += kChunk)
            fwrite(bytes.data() + done, 1, kChunk, f);
        fclose(f);
    }
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string bin(self);
    bin.resize(bin.find_last_of('\\') + 1);
    std::string small = folder + "\\Small_TarvelUpdateInstaller1.exe";
    CopyFileA((bin + "testinstaller.exe").c_str(), small.c_str(), FALSE);

    AutoUpdate::UpdateInfo info;
    info.mFilePath = Wide(path);
    info.mVersionInfo.mFileHash = L"1234567890ABCDEF";
    std::wstring runFolder = Wide(folder + "\\run");

    printf("%-6s %10s %10s %10s %10s %10s %8s\n", "run", "sha256", "verify", "stage", "launch", "total", "ratio");
    for (int run = 0; run < 5; ++run) {
        Clock::time_point t0 = Clock::now();
        SHA256Context context;
        SHA256Init(&context);
        SHA256Update(bytes.data(), bytes.size(), &context);
        uint8_t digest[32];
        SHA256Final(digest, &context);
        Clock::time_point t1 = Clock::now();
        info.VerifyFileHash();
        Clock::time_point t2 = Clock::now();
        {
            AutoUpdate::UpdateInstaller staged(1, Wide(path), false);
            staged.StageAndVerify(runFolder, info.mVersionInfo.mFileHash);
        }
        Clock::time_point t3 = Clock::now();
        Clock::time_point t4, t5;
        {
            AutoUpdate::UpdateInstaller launched(2, Wide(small), false);
            t4 = Clock::now();
            launched.Launch();
            t5 = Clock::now();
            launched.WaitForExit(30000);
        }
        double sha = Ms(t0, t1), verify = Ms(t1, t2), stage = Ms(t2, t3), launch = Ms(t4, t5);
        double total = verify + stage + launch;
        printf("%-6d %8.1fms %8.1fms %8.1fms %8.1fms %8.1fms %7.2fx\n", run, sha, verify, stage, launch, total,
               total / sha);
    }
    DeleteFileA(path.c_str());
    DeleteFileA(small.c_str());
    DeleteFileA((small + ".log").c_str());
    RemoveDirectoryA((folder + "\\run").c_str());
    RemoveDirectoryA(folder.c_str());
    return 0;
}
