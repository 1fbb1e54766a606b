// Text XML parse throughput of the launcher's pull parser on a generated layout-like document
// (about 4 MB: many attributes, moderate depth) stored as ASCII, UTF-8 and UTF-16, an 11 KB
// file opened and parsed many times, and the compiled form of the 4 MB document. Each figure is
// set beside pugixml (built by tools/bench-refs with the same compiler and flags) or beside our
// own text parse, in the same run, interleaved, best of 5.
// Run (after tools/bench-refs and tools/build):
//   cd build && WINEPREFIX=$PWD/wineprefix WINEDEBUG=-all wine bin/xml_parse_bench.exe
// For a profiler, "xml_parse_bench.exe text" or "... compiled" parses the ASCII document (or its
// compiled form) over and over for about 10 s and prints the thread time a parse took.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/string_util.h"
#include "common/xml_parser.h"
#include "testsupport/compiled_xml_writer.h"

#ifdef BENCH_HAVE_PUGIXML
#include <pugixml.hpp>
#endif

using namespace ZestCommon;

namespace {

std::wstring MakeDocument(size_t targetChars, bool nonAscii)
{
    std::wstring doc = L"<?xml version=\"1.0\"?>\n<layout name=\"main\" width=\"800\" height=\"600\">\n";
    const wchar_t* word = nonAscii ? L"caf\u00e9 \u041a\u0438\u0440" : L"welcome";
    for (int i = 0; doc.size() < targetChars; ++i) {
        doc += Format(L"  <screen id=\"s%d\" x=\"%d\" y=\"%d\" w=\"640\" h=\"480\" visible=\"true\">\n", i, i % 97, i % 53);
        for (int j = 0; j < 4; ++j) {
            doc += Format(L"    <panel id=\"p%d_%d\" x=\"%d\" y=\"%d\" w=\"300\" h=\"200\" image=\"images/panel_%d.png\""
                          L" alpha=\"0.75\" anchor=\"topleft\">\n",
                          i, j, j * 10, j * 20, j);
            doc += Format(L"      <text id=\"t%d_%d\" font=\"Body\" size=\"12\" color=\"#FFFFFF\" align=\"left\">"
                          L"Hello &amp; %ls number %d</text>\n",
                          i, j, word, j);
            doc += Format(L"      <button id=\"b%d_%d\" x=\"5\" y=\"5\" onclick=\"Play\" tooltip=\"%ls &lt;%d&gt;\"/>\n",
                          i, j, word, j);
            doc += L"      <!-- spacer -->\n      <group><item v=\"1\"/><item v=\"2\"/></group>\n";
            doc += L"    </panel>\n";
        }
        doc += L"  </screen>\n";
    }
    doc += L"</layout>\n";
    return doc;
}

double Seconds(const std::function<void()>& fn, int repeat)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeat; ++i)
        fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repeat;
}

// Best of 5 for each of the two, run in turns.
void Interleaved(const std::function<void()>& a, const std::function<void()>& b, int repeat, double& bestA,
                 double& bestB)
{
    bestA = bestB = 1e30;
    for (int round = 0; round < 5; ++round) {
        bestA = std::min(bestA, Seconds(a, repeat));
        if (b)
            bestB = std::min(bestB, Seconds(b, repeat));
    }
}

long gItems = 0;
bool gFailed = false;

void ParseOurs(const std::string& path)
{
    XMLParser parser;
    XMLElement element;
    if (!parser.OpenFile(path)) {
        gFailed = true;
        return;
    }
    gItems = 0;
    while (parser.NextElement(element))
        ++gItems;
    if (parser.HasFailed()) {
        printf("%s: parse error %ls on line %d\n", path.c_str(), parser.GetErrorText().c_str(), parser.GetLineNumber());
        gFailed = true;
    }
}

std::function<void()> Reference(const std::string& path)
{
#ifdef BENCH_HAVE_PUGIXML
    return [path] {
        pugi::xml_document doc;
        if (!doc.load_file(path.c_str()))
            gFailed = true;
    };
#else
    (void)path;
    return nullptr;
#endif
}

void Report(const char* label, double bytes, double ours, double ref)
{
    double mb = bytes / (1024.0 * 1024.0);
    printf("%-22s %8.3f MB: ours %7.3f ms %6.1f MB/s", label, mb, ours * 1000.0, mb / ours);
    if (ref < 1e29)
        printf(" | pugixml %7.3f ms %6.1f MB/s | ratio %.2fx", ref * 1000.0, mb / ref, ref / ours);
    printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string base = std::string(temp) + "xml_parse_bench_";
    const size_t kTarget = 4u * 1024u * 1024u;

    std::wstring ascii = MakeDocument(kTarget, false);
    std::string asciiBytes = WStringToString(ascii);

    std::wstring mixed = MakeDocument(kTarget * 98 / 100, true);  // about 4 MB once encoded
    std::string utf8Bytes = "\xEF\xBB\xBF" + WStringToUTF8(mixed);

    std::string utf16Bytes("\xFF\xFE", 2);
    std::wstring half = MakeDocument(kTarget / 2, true);  // 2 bytes a character: about 4 MB
    utf16Bytes.reserve(half.size() * 2 + 2);
    for (wchar_t c : half) {
        utf16Bytes += static_cast<char>(c & 0xFF);
        utf16Bytes += static_cast<char>((c >> 8) & 0xFF);
    }
    std::string smallBytes = WStringToString(MakeDocument(11 * 1024, false));

    if (only == "text" || only == "compiled") {
        std::string textPath = base + "profile.xml", binPath = base + "profile.xml.bin";
        ZestCommon::WriteWholeFile(textPath, asciiBytes);
        ZestCommon::WriteWholeFile(binPath, testsupport::CompileXML(textPath, 0, 0));
        const std::string& path = only == "text" ? textPath : binPath;
        auto cpu = [] {
            FILETIME created, exited, kernel, user;
            GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
            auto ticks = [](const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
            return (ticks(kernel) + ticks(user)) / 1e7;
        };
        auto start = std::chrono::steady_clock::now();
        double cpuStart = cpu();
        int rounds = 0;
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            ParseOurs(path);
            ++rounds;
        }
        printf("%d rounds, %.3f ms of thread time each\n", rounds, (cpu() - cpuStart) * 1000.0 / rounds);
        DeleteFileA(textPath.c_str());
        DeleteFileA(binPath.c_str());
        return gFailed ? 1 : 0;
    }

    struct Doc {
        const char* label;
        std::string bytes;
        int repeat;
    } docs[] = {{"ASCII", asciiBytes, 1}, {"UTF-8", utf8Bytes, 1}, {"UTF-16", utf16Bytes, 1},
                {"11 KB file, opened", smallBytes, 200}};
    double ours = 0, ref = 0;
    for (const Doc& d : docs) {
        std::string path = base + std::to_string(&d - docs) + ".xml";
        if (!ZestCommon::WriteWholeFile(path, d.bytes)) {
            printf("cannot write %s\n", path.c_str());
            return 1;
        }
        Interleaved([&] { ParseOurs(path); }, Reference(path), d.repeat, ours, ref);
        Report(d.label, static_cast<double>(d.bytes.size()), ours, ref);
        DeleteFileA(path.c_str());
    }

    // The compiled form of the ASCII document against our text parse of it.
    std::string textPath = base + "text.xml", binPath = base + "text.xml.bin";
    ZestCommon::WriteWholeFile(textPath, asciiBytes);
    ZestCommon::WriteWholeFile(binPath, testsupport::CompileXML(textPath, 0, 0));
    long textItems = 0;
    double text = 0, compiled = 0;
    Interleaved([&] { ParseOurs(binPath); }, [&] { ParseOurs(textPath); textItems = gItems; }, 1, compiled, text);
    printf("%-22s %8.3f MB: %7.3f ms, %ld items | text %7.3f ms, %ld items | %.2fx the text parse\n", "compiled form",
           asciiBytes.size() / 1048576.0, compiled * 1000.0, gItems, text * 1000.0, textItems, text / compiled);
    DeleteFileA(textPath.c_str());
    DeleteFileA(binPath.c_str());
    return gFailed ? 1 : 0;
}
