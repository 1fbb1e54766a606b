// Text XML parse throughput of the launcher's pull parser on a generated layout-like document
// (about 4 MB: many attributes, moderate depth) stored as ASCII, UTF-8 and UTF-16.
// Run (after tools/build):  cd build && WINEPREFIX=$PWD/wineprefix WINEDEBUG=-all wine bin/xml_parse_bench.exe
#include <windows.h>

#include <cstdio>
#include <string>

#include "common/string_util.h"
#include "common/xml_parser.h"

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

bool WriteBytes(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

double Seconds(LARGE_INTEGER a, LARGE_INTEGER b, LARGE_INTEGER freq)
{
    return static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(freq.QuadPart);
}

void Run(const char* label, const std::string& path, size_t bytes)
{
    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    double best = 1e9;
    long items = 0;
    for (int round = 0; round < 5; ++round) {
        XMLParser parser;
        XMLElement element;
        LARGE_INTEGER t0, t1;
        QueryPerformanceCounter(&t0);
        if (!parser.OpenFile(path)) {
            printf("%s: cannot open %s\n", label, path.c_str());
            return;
        }
        items = 0;
        while (parser.NextElement(element))
            ++items;
        QueryPerformanceCounter(&t1);
        if (parser.HasFailed()) {
            printf("%s: parse error %ls on line %d\n", label, parser.GetErrorText().c_str(), parser.GetLineNumber());
            return;
        }
        double s = Seconds(t0, t1, freq);
        if (s < best)
            best = s;
    }
    double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
    printf("%-6s %6.2f MB file, %ld items, best of 5: %7.1f ms  %6.1f MB/s\n", label, mb, items, best * 1000.0,
           mb / best);
}

}  // namespace

int main()
{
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

    struct Doc {
        const char* label;
        std::string bytes;
    } docs[] = {{"ASCII", asciiBytes}, {"UTF-8", utf8Bytes}, {"UTF-16", utf16Bytes}};
    for (const Doc& d : docs) {
        std::string path = base + d.label + ".xml";
        if (!WriteBytes(path, d.bytes)) {
            printf("cannot write %s\n", path.c_str());
            return 1;
        }
        Run(d.label, path, d.bytes.size());
        DeleteFileA(path.c_str());
    }
    return 0;
}
