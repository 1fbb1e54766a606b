// Hostile-input campaign: every file reader over a seeded corpus, its truncations and seeded
// mutations, and a table of hostile inputs, each input under a time and a memory cap.
//
//   hostile_inputs.exe <reader|all|list> [seconds of mutations per reader] [seed]
//   hostile_inputs.exe <reader> --replay <file>     (one input, under the same caps)
//
// ctest runs each reader with a short budget (tests/fuzz/CMakeLists.txt). A longer run, from the
// build folder:
//
//   ../tools/wine-test bin/hostile_inputs.exe all 600
//
// An input fails on an escaped exception, on taking more than four times its time budget (100 ms
// per 100 KB, at least 100 ms; the summary line gives the slowest share of it), on holding more
// heap than its reader's cap, or on asking for one block over 256 MB; a crash or a hang (20 s)
// ends the program. The input that failed is saved as hostile-failure-<reader>.bin in the current
// folder and named on the output.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <malloc.h>
#include <random>
#include <string>
#include <vector>

#include "campaign.h"

// ---- heap accounting --------------------------------------------------------------------------
// The program links with --wrap for the C heap, so every allocation of the readers and of the
// static libraries they use (libpng, libjpeg, zlib, the C++ runtime) passes here. The stand-in
// DLLs have heaps of their own and are not counted.
namespace {

volatile LONG gHeapNow = 0;
volatile LONG gHeapPeak = 0;
volatile LONG gLargestRequest = 0;

void Note(size_t request)
{
    const LONG r = request > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(request);
    LONG seen = gLargestRequest;
    while (r > seen && InterlockedCompareExchange(&gLargestRequest, r, seen) != seen)
        seen = gLargestRequest;
}

void Add(LONG bytes)
{
    const LONG now = InterlockedExchangeAdd(&gHeapNow, bytes) + bytes;
    LONG peak = gHeapPeak;
    while (now > peak && InterlockedCompareExchange(&gHeapPeak, now, peak) != peak)
        peak = gHeapPeak;
}

}  // namespace

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void __real_free(void* block);

void* __wrap_malloc(size_t size)
{
    Note(size);
    void* block = __real_malloc(size);
    if (block != nullptr)
        Add(static_cast<LONG>(_msize(block)));
    return block;
}

void* __wrap_calloc(size_t count, size_t size)
{
    Note(size != 0 && count > SIZE_MAX / size ? SIZE_MAX : count * size);
    void* block = __real_calloc(count, size);
    if (block != nullptr)
        Add(static_cast<LONG>(_msize(block)));
    return block;
}

void* __wrap_realloc(void* block, size_t size)
{
    Note(size);
    const LONG before = block != nullptr ? static_cast<LONG>(_msize(block)) : 0;
    void* moved = __real_realloc(block, size);
    if (moved != nullptr)
        Add(static_cast<LONG>(_msize(moved)) - before);
    else if (size == 0 && block != nullptr)
        Add(-before);
    return moved;
}

void __wrap_free(void* block)
{
    if (block != nullptr)
        Add(-static_cast<LONG>(_msize(block)));
    __real_free(block);
}
}

namespace {

using campaign::Input;
using campaign::Reader;

const int64_t kLargestRequest = 256 * 1024 * 1024;
bool gVerbose = false;
// The machine runs other tests beside this one: a failure is four budgets, not one.
const double kTimeSlack = 4;
const DWORD kHangMs = 20000;

// What the watchdog and the crash handler report.
struct Current {
    const char* reader = "";
    std::string input;
    std::string path;
    volatile DWORD started = 0;
    volatile LONG running = 0;
} gCurrent;

void SaveFailure()
{
    const std::string bytes = campaign::ReadFile(gCurrent.path);
    campaign::WriteFile(std::string("hostile-failure-") + gCurrent.reader + ".bin", bytes);
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS* info)
{
    std::fprintf(stderr, "CRASH (exception 0x%08lX) in reader %s on input %s\n",
                 static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode), gCurrent.reader,
                 gCurrent.input.c_str());
    SaveFailure();
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

DWORD WINAPI Watchdog(void*)
{
    for (;;) {
        Sleep(250);
        if (gCurrent.running && GetTickCount() - gCurrent.started > kHangMs) {
            std::fprintf(stderr, "HANG (over %lu ms) in reader %s on input %s\n", static_cast<unsigned long>(kHangMs),
                         gCurrent.reader, gCurrent.input.c_str());
            SaveFailure();
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 4);
        }
    }
}

double Seconds()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) / double(frequency.QuadPart);
}

struct Stats {
    int inputs = 0;
    double worstTimeShare = 0;  // of the budget
    std::string worstTimeInput;
    double mostHeld = 0;  // share of the reader's cap
    std::string mostHeldInput;
};

// Runs one input; false (reported) when it broke a cap.
bool RunOne(const Reader& reader, const std::string& name, const std::string& bytes, Stats& stats)
{
    if (!campaign::WriteFile(gCurrent.path, bytes)) {
        std::fprintf(stderr, "cannot write %s\n", gCurrent.path.c_str());
        return false;
    }
    gCurrent.input = name;
    const LONG base = gHeapNow;
    gHeapPeak = base;
    gLargestRequest = 0;
    std::string escaped;
    gCurrent.started = GetTickCount();
    gCurrent.running = 1;
    const double start = Seconds();
    try {
        reader.read(gCurrent.path);
    } catch (const std::exception& e) {
        escaped = e.what();
    } catch (...) {
        escaped = "unknown exception";
    }
    const double elapsed = Seconds() - start;
    gCurrent.running = 0;
    ++stats.inputs;

    const double size = double(bytes.size());
    const double budget = std::max(0.1, size / (100 * 1024) * 0.1);
    const double held = double(gHeapPeak - base);
    const double allowed = reader.memoryPerByte * size + double(reader.memoryFixed);
    if (elapsed / budget > stats.worstTimeShare) {
        stats.worstTimeShare = elapsed / budget;
        stats.worstTimeInput = name;
    }
    if (held / allowed > stats.mostHeld) {
        stats.mostHeld = held / allowed;
        stats.mostHeldInput = name + ", " + std::to_string(int64_t(held)) + " bytes held for " +
                              std::to_string(bytes.size());
    }
    if (gVerbose)
        std::printf("  %s: %u bytes, %.1f ms, %lld heap bytes held, largest block %ld\n", name.c_str(),
                    static_cast<unsigned>(bytes.size()), elapsed * 1000, static_cast<long long>(held),
                    static_cast<long>(gLargestRequest));
    std::string failure;
    if (!escaped.empty())
        failure = "exception escaped: " + escaped;
    else if (elapsed > kTimeSlack * budget)
        failure = "took " + std::to_string(int(elapsed * 1000)) + " ms (budget " + std::to_string(int(budget * 1000)) +
                  " ms)";
    else if (held > allowed)
        failure = "held " + std::to_string(int64_t(held)) + " heap bytes (cap " + std::to_string(int64_t(allowed)) + ")";
    else if (gLargestRequest >= kLargestRequest)
        failure = "asked for one block of " + std::to_string(int64_t(gLargestRequest)) + " bytes";
    if (failure.empty())
        return true;
    std::fprintf(stderr, "FAIL reader %s, input %s (%u bytes): %s\n", reader.name.c_str(), name.c_str(),
                 static_cast<unsigned>(bytes.size()), failure.c_str());
    SaveFailure();
    return false;
}

// One of a few kinds of damage, chosen and placed by the generator.
std::string Mutate(const std::string& seed, const std::vector<Input>& others, std::mt19937& random)
{
    std::string out = seed;
    auto pick = [&](size_t n) { return n == 0 ? size_t(0) : size_t(random() % n); };
    static const uint32_t kInteresting[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000u,
                                            0xFFFFFFFFu, 0x01000000, 0x00010000};
    const int edits = 1 + int(random() % 4);
    for (int e = 0; e < edits; ++e) {
        switch (random() % 7) {
        case 0:  // flip a bit
            if (!out.empty())
                out[pick(out.size())] ^= char(1 << (random() % 8));
            break;
        case 1: {  // an interesting word, either byte order
            if (out.size() < 4)
                break;
            const uint32_t v = kInteresting[pick(sizeof(kInteresting) / sizeof(kInteresting[0]))];
            const size_t at = pick(out.size() - 3);
            const bool big = random() % 2 != 0;
            for (int i = 0; i < 4; ++i)
                out[at + i] = char(big ? v >> (24 - 8 * i) : v >> (8 * i));
            break;
        }
        case 2:  // cut
            out.resize(pick(out.size() + 1));
            break;
        case 3: {  // repeat a piece
            if (out.empty())
                break;
            const size_t at = pick(out.size());
            const size_t length = 1 + pick(std::min<size_t>(out.size() - at, 256));
            const std::string piece = out.substr(at, length);
            const int times = 1 + int(random() % 64);
            std::string repeated;
            for (int i = 0; i < times; ++i)
                repeated += piece;
            out.insert(at, repeated);
            break;
        }
        case 4: {  // drop a piece
            if (out.empty())
                break;
            const size_t at = pick(out.size());
            out.erase(at, 1 + pick(std::min<size_t>(out.size() - at, 64)));
            break;
        }
        case 5: {  // splice with another seed
            const Input& other = others[pick(others.size())];
            if (other.bytes.empty())
                break;
            const size_t keep = pick(out.size() + 1);
            out = out.substr(0, keep) + other.bytes.substr(pick(other.bytes.size()));
            break;
        }
        default: {  // one digit or sign, where text formats keep their numbers
            const size_t at = pick(out.size());
            static const char kText[] = "-0912<>&;\"'=/x\r\n\xff";
            if (!out.empty())
                out[at] = kText[pick(sizeof(kText) - 1)];
            break;
        }
        }
    }
    return out;
}

bool Campaign(const Reader& reader, double seconds, uint32_t seed)
{
    gCurrent.reader = reader.name.c_str();
    gCurrent.path = campaign::ScratchFolder() + "\\input-" + reader.name + ".bin";
    std::fprintf(stderr, "%s: each input is written to %s before it is read\n", reader.name.c_str(),
                 gCurrent.path.c_str());
    Stats stats;
    bool ok = true;
    const std::vector<Input> seeds = reader.seeds();
    // The first read loads libraries and caches: it is not timed.
    if (!seeds.empty() && campaign::WriteFile(gCurrent.path, seeds[0].bytes))
        reader.read(gCurrent.path);
    for (const Input& input : seeds)
        ok = RunOne(reader, "seed " + input.name, input.bytes, stats) && ok;
    for (const Input& input : reader.hostile())
        ok = RunOne(reader, "hostile " + input.name, input.bytes, stats) && ok;
    // Every cut of the smallest seeds, a hundred cuts of the others.
    for (const Input& input : seeds) {
        const size_t step = std::max<size_t>(1, input.bytes.size() / 100);
        for (size_t cut = 0; cut < input.bytes.size() && ok; cut += step)
            ok = RunOne(reader, "seed " + input.name + " cut at " + std::to_string(cut), input.bytes.substr(0, cut),
                        stats);
    }
    std::mt19937 random(seed);
    const double end = Seconds() + seconds;
    int mutations = 0;
    while (ok && !seeds.empty() && Seconds() < end) {
        const Input& from = seeds[random() % seeds.size()];
        const std::string bytes = Mutate(from.bytes, seeds, random);
        ok = RunOne(reader, "mutation " + std::to_string(mutations++) + " of seed " + from.name + " (seed " +
                                std::to_string(seed) + ")",
                    bytes, stats);
    }
    std::printf("%-15s %s: %d inputs (%d mutations); slowest %.0f%% of its time budget (%s); most heap %.0f%% of its "
                "cap (%s)\n",
                reader.name.c_str(), ok ? "passed" : "FAILED", stats.inputs, mutations, stats.worstTimeShare * 100,
                stats.worstTimeInput.c_str(), stats.mostHeld * 100, stats.mostHeldInput.c_str());
    std::fflush(stdout);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(OnCrash);
    // Room for the crash report after a stack overflow.
    ULONG guarantee = 64 * 1024;
    SetThreadStackGuarantee(&guarantee);
    const std::string which = argc > 1 ? argv[1] : "list";
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    const uint32_t seed = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : GetTickCount();
    const std::vector<Reader> readers = campaign::Readers();
    if (which == "list") {
        for (const Reader& reader : readers)
            std::printf("%s\n", reader.name.c_str());
        return 0;
    }
    gVerbose = GetEnvironmentVariableA("HOSTILE_VERBOSE", nullptr, 0) != 0;
    CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr);
    if (argc > 3 && std::string(argv[2]) == "--replay") {
        for (const Reader& reader : readers) {
            if (reader.name != which)
                continue;
            gCurrent.reader = reader.name.c_str();
            gCurrent.path = campaign::ScratchFolder() + "\\replay.bin";
            gVerbose = true;
            Stats stats;
            return RunOne(reader, argv[3], campaign::ReadFile(argv[3]), stats) ? 0 : 1;
        }
        std::fprintf(stderr, "no reader named %s\n", which.c_str());
        return 2;
    }
    bool ok = true, found = false;
    for (const Reader& reader : readers) {
        if (which != "all" && which != reader.name)
            continue;
        found = true;
        ok = Campaign(reader, seconds, seed) && ok;
    }
    if (!found) {
        std::fprintf(stderr, "no reader named %s\n", which.c_str());
        return 2;
    }
    return ok ? 0 : 1;
}
