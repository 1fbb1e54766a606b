// Download throughput of the HTTP transfer (to a file and to memory) against a plain Winsock copy
// of the same body, all from the local test server's /http/stream route.
//
// Start the server, then run this under Wine with its base URL:
//   python3 tests/servers/http_server.py --daemon --lifetime 600 --port-file build/servers/bench.port
//   cd build && WINEPREFIX=$PWD/wineprefix WINEDEBUG=-all wine bin/http_bench.exe
//       http://127.0.0.1:$(cat servers/bench.port) [megabytes, default 64]   (one line)
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/http_transfer.h"

namespace {

// QueryPerformanceFrequency gives ticks per second, so the tick difference is divided by it:
// 5,000,000 ticks at 10,000,000 per second is 0.5 s.
double Seconds(LARGE_INTEGER a, LARGE_INTEGER b)
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return double(b.QuadPart - a.QuadPart) / double(f.QuadPart);
}

std::string TempPath(const char* name)
{
    char dir[MAX_PATH];
    // The returned folder ends with a backslash, which is why the name can be appended directly.
    GetTempPathA(sizeof dir, dir);
    return std::string(dir) + name;
}

// The reference: one socket, one request, every byte written to a file as it arrives.
long long SocketCopy(const std::string& host, int port, const std::string& path, const std::string& file)
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    // inet_addr reads dotted numeric addresses and does no name lookup, so the base URL has to
    // hold an address such as 127.0.0.1.
    addr.sin_addr.s_addr = inet_addr(host.c_str());
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        closesocket(s);
        return -1;
    }
    // The loop below does not read a content length. It relies on "Connection: close": the server
    // closing the socket after the body is what ends it.
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    send(s, request.data(), static_cast<int>(request.size()), 0);
    FILE* out = std::fopen(file.c_str(), "wb");
    std::vector<char> buffer(256 * 1024);  // the transfer's read size
    std::string head;
    bool inBody = false;
    long long body = 0;
    for (;;) {
        int n = recv(s, buffer.data(), static_cast<int>(buffer.size()), 0);
        // Zero is an orderly close and a negative value an error. Both just end the copy, and main
        // notices a short body by comparing the returned count with the size it asked for.
        if (n <= 0)
            break;
        const char* data = buffer.data();
        if (!inBody) {
            // The blank line that ends the headers can be split between two reads, so the reads
            // are collected and the whole text is searched again each time.
            head.append(data, n);
            size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos)
                continue;
            inBody = true;
            // The read that completes the headers usually carries the first body bytes too. With
            // 1000 bytes collected and the blank line at 150, the body starts at 154 and 846 bytes
            // belong to it.
            size_t rest = head.size() - (end + 4);
            std::fwrite(head.data() + end + 4, 1, rest, out);
            std::fflush(out);
            body += static_cast<long long>(rest);
            continue;
        }
        std::fwrite(data, 1, n, out);
        std::fflush(out);
        body += n;
    }
    std::fclose(out);
    closesocket(s);
    return body;
}

// An empty file name leaves the output file unset, which is the in-memory case. Failures return
// -1, which can't equal a requested size, so main needs only one check.
long long TransferRun(const std::string& url, const std::string& file)
{
    Zest::WinInetHTTPTransfer t;
    if (!file.empty()) {
        std::wstring wide(file.begin(), file.end());
        if (!t.SetOutputFile(wide))
            return -1;
    }
    t.Get(url);
    // The result and the byte count are read only after this wait, which also keeps the whole
    // download inside the caller's timing.
    t.WaitUntilIdle();
    if (t.GetResult() != Zest::WinInetHTTPTransfer::RESULT_Done)
        return -1;
    return t.GetBytesReceived();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: http_bench http://127.0.0.1:PORT [megabytes]\n");
        return 2;
    }
    std::string base = argv[1];
    long long megabytes = argc > 2 ? std::atoll(argv[2]) : 64;
    // Shifting by 20 turns megabytes into bytes: 64 becomes 67,108,864, the length requested in
    // the path.
    long long size = megabytes << 20;
    Zest::UrlParts parts = Zest::ParseUrl(base);
    std::string path = "/http/stream/" + std::to_string(size);
    std::string url = base + path;
    std::string file = TempPath("http_bench.bin");

    WSADATA wsa;
    // SocketCopy calls Winsock directly, so this has to come before the first run.
    WSAStartup(MAKEWORD(2, 2), &wsa);

    const int kRuns = 3;
    // The start value is far above a real run time, so the first run replaces it and later ones
    // only lower it.
    double best[3] = {1e9, 1e9, 1e9};
    const char* names[3] = {"winsock socket -> file (reference)", "transfer -> file", "transfer -> memory"};
    for (int run = 0; run < kRuns; ++run) {
        // The three ways take turns within each run, so a slow spell of the machine is less likely
        // to hit just one of them.
        for (int which = 0; which < 3; ++which) {
            LARGE_INTEGER a, b;
            QueryPerformanceCounter(&a);
            long long got = which == 0 ? SocketCopy(parts.host, parts.port, path, file)
                                       : TransferRun(url, which == 1 ? file : std::string());
            QueryPerformanceCounter(&b);
            // An incomplete body would look like a fast run, so a wrong count ends the benchmark
            // instead of being timed.
            if (got != size) {
                std::fprintf(stderr, "%s: got %lld of %lld bytes\n", names[which], got, size);
                return 1;
            }
            double s = Seconds(a, b);
            if (s < best[which])
                best[which] = s;
        }
    }
    DeleteFileA(file.c_str());
    for (int which = 0; which < 3; ++which)
        std::printf("%-36s %8.1f MB/s  (best of %d, %lld MB)\n", names[which], double(size) / (1 << 20) / best[which],
                    kRuns, megabytes);
    // These are times, so the reference goes on top to give a throughput ratio: 0.4 s against 0.5
    // s prints 0.80, and above 1 the transfer is faster.
    std::printf("transfer -> file / reference: %.2f\n", best[0] / best[1]);
    std::printf("transfer -> memory / reference: %.2f\n", best[0] / best[2]);
    WSACleanup();
    return 0;
}
