// One tick of the content-update driver over the real content library holding 100 installed
// packages (10 contents of 10) with a screen shown, beside parsing the same list's bytes with the
// XML pull parser alone. Rounds alternate between the two; the medians and their ratio are printed.
// Target: a tick under 50 us.
// Run (after tools/build):  cd build && WINEPREFIX=$PWD/wineprefix WINEDEBUG=-all wine bin/content_driver_bench.exe
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/file_util.h"
#include "common/string_util.h"
#include "common/xml_parser.h"
#include "layoutclient/ui_handler.h"
#include "wrapper/content_update_driver.h"

namespace {

// A screen that is there and does nothing.
class IdleScreen : public IUIHandler {
public:
    // COM requires the out pointer to be nulled when an interface is refused, so a caller that
    // ignores the result does not use a stale pointer.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants because the object is a member of the driver below: its lifetime is
    // the driver's, and Release must not delete it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    bool STDMETHODCALLTYPE Initialize() override { return true; }
    bool STDMETHODCALLTYPE Shutdown() override { return true; }
    bool STDMETHODCALLTYPE ShowScreen(const char*) override { return true; }
    void STDMETHODCALLTYPE SetFocus(bool) override {}
    void STDMETHODCALLTYPE CloseFrameWindow() override {}
    void STDMETHODCALLTYPE ReturnToGame() override {}
    void STDMETHODCALLTYPE Update() override {}
    void STDMETHODCALLTYPE ShowUpdateAvailableDialog(int, AutoUpdate::UpdateInfo*) override {}
    void STDMETHODCALLTYPE ShowUpdateDownloadingDialog(int, AutoUpdate::UpdateInfo*) override {}
    void STDMETHODCALLTYPE ShowUpdateDownloadedDialog(int, AutoUpdate::UpdateInfo*) override {}
    void STDMETHODCALLTYPE SetUpdateProgress(int, float) override {}
    void STDMETHODCALLTYPE ShowUpdateInstallResult(int, bool) override {}
    void STDMETHODCALLTYPE HideUpdateDialogs() override {}
    void STDMETHODCALLTYPE OnGameProcessCreated(GameProcessMonitor*) override {}
    void STDMETHODCALLTYPE OnGameProcessReadyRecreate() override {}
};

// Hands out the address of its own member, so the pointer is good only while the driver lives.
class BenchDriver : public ContentUpdateDriver {
public:
    IUIHandler* AcquireScreenHandler() override { return &screen; }
    IdleScreen screen;
};

// Builds the list in memory; the same string is later written to disk for the library and parsed
// directly, so both rows work on identical bytes.
std::string MakeList()
{
    std::string xml = "<ContentListing nextCheck=\"4000000000\">\n";
    for (int c = 1; c <= 10; ++c) {
        xml += ZestCommon::Format("\t<Content id=\"%d\" contentID=\"CONTENT%d\">\n", c, c);
        for (int p = 1; p <= 10; ++p) {
            // Ids stay distinct across contents because p never exceeds 99: content 1 gives 101 to
            // 110, content 2 starts at 201, content 10 ends at 1010. None meets a content id,
            // which runs from 1 to 10.
            int id = c * 100 + p;
            // The digest is only the id padded with zeros to 64 digits, which has the length and
            // alphabet of a SHA-256 in hex.
            xml += ZestCommon::Format("\t\t<Package id=\"%d\" packageID=\"PACK%d\" version=\"1.%d\" state=\"3\">\n"
                                      "\t\t\t<File name=\"control.xml\" size=\"100\" sha256=\"%064d\" "
                                      "href=\"http://content.test/p/%d/control.xml\"/>\n\t\t</Package>\n",
                                      id, id, p, id, id);
        }
        xml += "\t</Content>\n";
    }
    return xml + "</ContentListing>\n";
}

// Times a whole batch and divides, so the clock's resolution and its own cost are spread over the
// calls; calls must not be zero.
template <class Fn>
double MicrosecondsPerCall(int calls, Fn fn)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        fn();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / calls;
}

// Takes a copy, so the caller's order survives the sort. The 15 rounds give index 7, the middle
// value; an empty vector is not allowed.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main()
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // The process id keeps runs at the same time out of each other's folder.
    std::string folder = std::string(temp) + "content_driver_bench_" + std::to_string(GetCurrentProcessId());
    BenchDriver* driver = new BenchDriver();
    driver->AddRef();
    if (!driver->Initialize()) {
        std::printf("no content library\n");
        return 1;
    }
    // The library makes its installation's own folder under content\; the list goes there and is
    // read when the folder is set again.
    driver->SetDownloadFolder(folder);
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((folder + "\\content\\*").c_str(), &entry);
    std::string own;
    if (find != INVALID_HANDLE_VALUE) {
        do
            if (entry.cFileName[0] != '.')
                own = folder + "\\content\\" + entry.cFileName;
        while (FindNextFileA(find, &entry));
        FindClose(find);
    }
    std::string list = MakeList();
    // An empty name means no folder was found, and ends the run here. Binary mode keeps the line
    // ends as they are, so the file matches the string byte for byte.
    FILE* f = own.empty() ? nullptr : fopen((own + "\\packages.xml").c_str(), "wb");
    if (!f)
        return 1;
    fwrite(list.data(), 1, list.size(), f);
    fclose(f);
    driver->SetDownloadFolder(std::string());
    // Has to come after fclose, which flushes the list to disk.
    driver->SetDownloadFolder(folder);
    int packages = 0;
    // A null enumerator counts as nothing. The loops test at the end because an enumerator already
    // stands on its first entry before MoveNext is called.
    if (DynamicContent::IIdEnumerator* contents = driver->GetManager()->EnumerateContents()) {
        do {
            if (DynamicContent::IIdEnumerator* e = driver->GetManager()->EnumeratePackages(contents->GetCurrent())) {
                do
                    ++packages;
                while (e->MoveNext());
                e->Release();
            }
        } while (contents->MoveNext());
        contents->Release();
    }
    std::printf("packages known to the library: %d; list: %u bytes\n", packages, static_cast<unsigned>(list.size()));
    // Any other count means the list was not taken in whole, and the tick would be timed over the
    // wrong load.
    if (packages != 100)
        return 1;

    // Volatile makes each count a visible effect, so the parse loop cannot be optimised away.
    volatile int items = 0;
    auto parse = [&] {
        ZestCommon::XMLParser parser;
        parser.SetStringSource(list);
        ZestCommon::XMLElement element;
        while (parser.NextElement(element))
            items = items + 1;
    };
    auto tick = [&] { driver->Update(); };
    // One untimed call of each keeps first-call costs out of the rounds.
    tick();
    parse();

    std::vector<double> ticks, parses;
    for (int round = 0; round < 15; ++round) {
        // Both batches run in every round, so a change in machine load touches both; the differing
        // call counts cancel out in the division.
        ticks.push_back(MicrosecondsPerCall(2000, tick));
        parses.push_back(MicrosecondsPerCall(200, parse));
    }
    double t = Median(ticks), p = Median(parses);
    std::printf("driver tick (100 packages): %.2f us (target < 50 us)\n", t);
    std::printf("parse of the same list's bytes: %.2f us\n", p);
    std::printf("tick / parse: %.3f\n", t / p);

    driver->ReleaseInterfaces();
    driver->Release();
    // Comes after the driver is released, since Windows can refuse to delete files that are still
    // open.
    ZestCommon::RemoveDirectoryTree(folder);
    return 0;
}
