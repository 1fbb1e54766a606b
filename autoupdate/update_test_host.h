/*
 * Lets a test drive the update manager and driver on its own thread without a real screen,
 * registry or system clock. The code under test asks TestHost for its surroundings and reports
 * back to it; the test sets the plain public fields beforehand and reads the recorded ones
 * afterwards. Dialog calls land in a RecordingUI, which the host only points to. Nothing moves by
 * itself: downloads and polls advance when PumpUntil or TickAndConfirm is called. HttpRequest and
 * ServerSignature talk to the local server directly, outside the downloader pool.
 */
#pragma once
// Test-only: an update host with a set clock and random source, its own downloader pool, a
// recording UI and recorded events; and a small HTTP client for the local server's set-up routes.
#include <windows.h>
#include <wininet.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "autoupdate/update_driver.h"
#include "autoupdate/update_host.h"
#include "autoupdate/update_manager.h"
#include "common/string_util.h"
#include "layoutclient/ui_handler.h"
#include "testsupport/local_server.h"
#include "wrapper/web_downloader.h"

namespace updatetest {

// Every call the driver makes, one line each ("available 3", "result 3 1", "hide", ...).
class RecordingUI : public IUIHandler {
public:
    std::vector<std::string> calls;
    LONG refs = 1;
    // Runs inside the driver's own call, after the line is stored, so Saw already finds the call
    // that triggered it. A test can use it to count dialogs for TickAndConfirm.
    std::function<void(const std::string&)> onCall;

    void Add(const std::string& call)
    {
        calls.push_back(call);
        if (onCall)
            onCall(call);
    }
    // Matches the whole line, so "result 3" does not find "result 3 1".
    bool Saw(const std::string& call) const
    {
        for (const std::string& c : calls)
            if (c == call)
                return true;
        return false;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Only counts and never deletes, so the object can live on a test's stack. It starts at 1 for
    // the test's own reference; a final value of 1 shows that the references taken were given
    // back.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    bool STDMETHODCALLTYPE Initialize() override { return true; }
    bool STDMETHODCALLTYPE Shutdown() override { return true; }
    bool STDMETHODCALLTYPE ShowScreen(const char*) override { return true; }
    void STDMETHODCALLTYPE SetFocus(bool) override {}
    void STDMETHODCALLTYPE CloseFrameWindow() override {}
    void STDMETHODCALLTYPE ReturnToGame() override {}
    void STDMETHODCALLTYPE Update() override {}
    void STDMETHODCALLTYPE ShowUpdateAvailableDialog(int id, AutoUpdate::UpdateInfo*) override
    {
        Add("available " + std::to_string(id));
    }
    void STDMETHODCALLTYPE ShowUpdateDownloadingDialog(int id, AutoUpdate::UpdateInfo*) override
    {
        Add("downloading " + std::to_string(id));
    }
    void STDMETHODCALLTYPE ShowUpdateDownloadedDialog(int id, AutoUpdate::UpdateInfo*) override
    {
        Add("downloaded " + std::to_string(id));
    }
    // Counted per id and kept out of `calls`, because the number of progress steps would otherwise
    // change the recorded sequence from run to run.
    void STDMETHODCALLTYPE SetUpdateProgress(int id, float) override { progressCalls[id]++; }
    void STDMETHODCALLTYPE ShowUpdateInstallResult(int id, bool succeeded) override
    {
        Add("result " + std::to_string(id) + (succeeded ? " 1" : " 0"));
    }
    void STDMETHODCALLTYPE HideUpdateDialogs() override { Add("hide"); }
    void STDMETHODCALLTYPE OnGameProcessCreated(GameProcessMonitor*) override {}
    void STDMETHODCALLTYPE OnGameProcessReadyRecreate() override { Add("recreate"); }

    std::map<int, int> progressCalls;
};

// One recorded metric event, kept as it was handed over, so tests can check single attributes
// after the fact.
struct Event {
    std::wstring text;
    std::map<std::wstring, std::wstring> attributes;
    std::string Get(const wchar_t* name) const
    {
        auto found = attributes.find(name);
        return found == attributes.end() ? std::string("<none>") : ZestCommon::ToNarrow(found->second);
    }
};

// Answers come from the public fields at the moment of the call, so a test can change the clock,
// the screen or the game state between two ticks. The counters and lists only grow; a test that
// needs a fresh start clears them itself.
class TestHost : public AutoUpdate::UpdateHost {
public:
    TestHost()
    {
        // Starting values describe system version 3.0 and product version 1.0, both English, with
        // asynchronous updates. A test overrides single entries before it starts the code under
        // test.
        strings[L"UpdateSitePrefix"] = L"";
        strings[L"SystemVersion"] = L"3.0";
        strings[L"SystemLanguage"] = L"en";
        strings[L"ProdVersion"] = L"1.0";
        strings[L"ProdLanguage"] = L"en";
        bools[L"UpdateModeIsSynchronous"] = false;
    }
    // Lets go of the downloaders still in the pool before the members are destroyed.
    ~TestHost() override { pool.ReleaseAll(); }

    int64_t GetCurrentTime() override { return now; }
    int Random() override
    {
        // Queued values are used up in order, so a test can fix the first few draws; after that
        // the real generator takes over. With {5, 9} queued, the first two calls give 5 and 9 and
        // the third is no longer predictable from the queue.
        if (randoms.empty())
            return AutoUpdate::SeededRandom();
        int value = randoms.front();
        randoms.pop_front();
        return value;
    }
    // The index operator adds a missing key, so an unknown property reads as an empty string here
    // and as false in GetBoolProperty rather than failing.
    std::wstring GetStringProperty(const std::wstring& key) override { return strings[key]; }
    bool GetBoolProperty(const std::wstring& key) override { return bools[key]; }
    std::wstring GetInstallTag() override { return installTag; }
    std::wstring GetProdName() override { return prodName; }
    void AddToDownloaderPool(DynamicContent::IWebDownloader* downloader) override { pool.Add(downloader); }
    void RecordMetricEvent(const std::map<std::wstring, std::wstring>& attributes, const std::wstring& text) override
    {
        events.push_back({text, attributes});
    }
    void Log(const std::string& line) override { logs.push_back(line); }
    void OnSystemUpdateStarted() override { ++systemUpdates; }
    IUIHandler* GetUI() override
    {
        // The caller receives a reference of its own and has to release it. With no UI set the
        // result is null, which is how a test runs without any screen.
        if (ui)
            ui->AddRef();
        return ui;
    }
    bool GetScreenName(std::string* name) override
    {
        // An empty name stands for no screen; the output is then left untouched.
        if (screen.empty())
            return false;
        *name = screen;
        return true;
    }
    void CloseScreenFrame() override { ++framesClosed; }
    bool IsGameLaunched() override { return gameLaunched; }
    bool IsGamePrelaunched() override { return prelaunched; }
    bool IsGameMonitored() override { return monitored; }
    void CloseMonitoredGame() override
    {
        ++gamesClosed;
        // Cleared at once, so the next IsGameMonitored call already answers false, as though the
        // game had exited.
        monitored = false;
    }
    bool ReadRegistryDword(const char* name, DWORD* value) override
    {
        auto found = registry.find(name);
        // A value that was never written reports failure and leaves the output alone, which lets
        // tests cover the first run. Values written through WriteRegistryDword are found again by
        // the same name.
        if (found == registry.end())
            return false;
        *value = found->second;
        return true;
    }
    bool WriteRegistryDword(const char* name, DWORD value) override
    {
        registry[name] = value;
        return true;
    }

    // "updatedownload failed verifyfilehash" and the like, in order.
    std::vector<std::string> EventLines() const
    {
        std::vector<std::string> lines;
        for (const Event& e : events) {
            std::string line = e.Get(L"action") + " " + ZestCommon::ToNarrow(e.text);
            // The error message is added only when the attribute exists, so events without one end
            // after their text.
            if (e.attributes.count(L"errormessage"))
                line += " " + e.Get(L"errormessage");
            lines.push_back(line);
        }
        return lines;
    }

    int64_t now = 1700000000;
    std::deque<int> randoms;
    std::map<std::wstring, std::wstring> strings;
    std::map<std::wstring, bool> bools;
    std::wstring installTag = L"retail";
    std::wstring prodName = L"TestGame";
    // Belongs to the host, so downloaders added through AddToDownloaderPool make progress only
    // while something calls pool.Update.
    WebDownloaderPool pool;
    std::vector<Event> events;
    std::vector<std::string> logs;
    int systemUpdates = 0;
    // Not owned: the test keeps the object alive for as long as the host may hand it out.
    RecordingUI* ui = nullptr;
    std::string screen;
    int framesClosed = 0;
    bool gameLaunched = false;
    bool prelaunched = false;
    bool monitored = false;
    int gamesClosed = 0;
    std::map<std::string, DWORD> registry;
};

// Pumps the pool and the manager's polls until done() or the time is up; true when done.
inline bool PumpUntil(TestHost& host, AutoUpdate::UpdateManager& manager, const std::function<bool()>& done,
                      DWORD timeoutMs = 20000)
{
    DWORD start = GetTickCount();
    while (!done()) {
        // The unsigned difference stays right when the tick counter wraps: a start of 0xFFFFFFF0
        // and a current value of 0x10 give 32 ms. The condition is tested first, so a goal already
        // reached returns true without pumping, and a slow pass can run past the limit. This is
        // real time; host.now does not move here.
        if (GetTickCount() - start > timeoutMs)
            return false;
        host.pool.Update();
        manager.PollAll();
        MSG message;
        // Work that reports back through window messages to this thread would stall if they were
        // not dispatched here.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        Sleep(10);
    }
    return true;
}

// One pass of the main loop's update work as the screens would answer: the pool, the driver's
// tick, a yes to each dialog counted in `confirms`, then this thread's messages.
inline void TickAndConfirm(TestHost& host, AutoUpdate::UpdateDriver& driver, int& confirms)
{
    host.pool.Update();
    driver.Update();
    // Answers are given after driver.Update has returned, not from inside the dialog call. The
    // count drops before each answer, so a dialog raised by that answer can raise `confirms` again
    // and is answered in the same pass.
    while (confirms > 0) {
        --confirms;
        driver.OnUserResponse(true);
    }
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
}

// A game update of TestGame 1.0 to 1.1 (tag "retail") fetched from the URL.
inline AutoUpdate::UpdateInfo GameUpdate(const std::wstring& url, int32_t size)
{
    // Both signature fields stay unset; a test that expects verification to succeed has to fill in
    // mSourceHash and mFileHash.
    AutoUpdate::UpdateInfo info;
    info.mProdName = L"TestGame";
    info.mVersion = L"1.0";
    info.mLanguage = L"en";
    info.mVersionInfo.mVersion = L"1.1";
    info.mVersionInfo.mInstallTag = L"retail";
    info.mVersionInfo.mSourceURI = url;
    info.mVersionInfo.mFileSize = size;
    return info;
}

// One request to the local server (PUT and POST for its set-up routes); the answer's body.
inline bool HttpRequest(const char* method, const std::string& path, const std::string& body,
                        std::string* answer = nullptr)
{
    std::string base = testsupport::LocalServerUrl();  // http://127.0.0.1:PORT
    size_t colon = base.rfind(':');
    if (base.empty() || colon == std::string::npos)
        return false;
    INTERNET_PORT port = (INTERNET_PORT)atoi(base.c_str() + colon + 1);
    // Direct access ignores any proxy configured on the machine, which could not reach this
    // loopback server.
    HINTERNET net = InternetOpenA("update-tests", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET connection = net ? InternetConnectA(net, "127.0.0.1", port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0)
                               : nullptr;
    HINTERNET request = connection ? HttpOpenRequestA(connection, method, path.c_str(), nullptr, nullptr, nullptr,
                                                      INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0)
                                   : nullptr;
    // True means that the exchange took place, whatever the HTTP status. Each handle is opened
    // only if the one before it was, so a failure at any step ends here as false.
    bool ok = request && HttpSendRequestA(request, nullptr, 0, (void*)body.data(), (DWORD)body.size());
    if (ok && answer) {
        answer->clear();
        char buffer[4096];
        DWORD got = 0;
        // The end of the answer is a successful read of zero bytes, hence the two conditions.
        while (InternetReadFile(request, buffer, sizeof buffer, &got) && got > 0)
            answer->append(buffer, got);
    }
    // Closed in reverse order of opening, the request before the connection and session it depends
    // on.
    if (request)
        InternetCloseHandle(request);
    if (connection)
        InternetCloseHandle(connection);
    if (net)
        InternetCloseHandle(net);
    return ok;
}

// The development key's signature of the bytes, made by the local server.
inline std::wstring ServerSignature(const std::string& bytes)
{
    std::string signature;
    // An unreachable server gives an empty signature, the same result Signature gives for an
    // unknown name.
    if (!HttpRequest("POST", "/signed-update/sign", bytes, &signature))
        return std::wstring();
    return ZestCommon::ToWide(signature);
}

}  // namespace updatetest
