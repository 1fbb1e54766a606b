/*
 * Answers the update code's questions about configuration, screens, game and product by forwarding
 * them to one WrapperApp, held as a plain pointer that must stay valid as long as the host is
 * used. The clock and the random numbers bypass it; the latter come from one generator shared by
 * the whole process. The define has to precede the first include of <cstdlib>, or rand_s is not
 * declared.
 */
#define _CRT_RAND_S  // rand_s, the system's cryptographic source

#include "autoupdate/update_host.h"

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>

#include "common/string_util.h"
#include "wrapper/registry_values.h"
#include "wrapper/wrapper_app.h"

namespace AutoUpdate {


int SeededRandom()
{
    static std::mutex lock;
    // Seeded once, on the first call, even if several threads arrive together; the mutex then
    // guards each draw, which changes the generator's state.
    static std::mt19937 generator = [] {
        unsigned int seed[4] = {};
        for (unsigned int& word : seed) {
            if (rand_s(&word) != 0)
                word = 0;
        }
        // XOR keeps the randomness rand_s gave, and still varies these words between runs if it
        // failed and left them 0.
        seed[0] ^= (unsigned int)time(nullptr);
        seed[1] ^= GetCurrentProcessId();
        seed[2] ^= GetTickCount();
        std::seed_seq sequence(seed, seed + 4);
        return std::mt19937(sequence);
    }();
    std::lock_guard<std::mutex> guard(lock);
    // 32768 divides 2^32 evenly, so no value is favoured: 40000 gives 7232.
    return (int)(generator() % 32768u);
}

AppUpdateHost::AppUpdateHost(WrapperApp* app) : mApp(app) {}

int64_t AppUpdateHost::GetCurrentTime()
{
    return (int64_t)time(nullptr);
}

int AppUpdateHost::Random()
{
    return SeededRandom();
}

std::wstring AppUpdateHost::GetStringProperty(const std::wstring& key)
{
    return mApp->GetStringProperty(key);
}

bool AppUpdateHost::GetBoolProperty(const std::wstring& key)
{
    return mApp->GetBoolProperty(key);
}

std::wstring AppUpdateHost::GetInstallTag()
{
    return mApp->GetInstallTag();
}

std::wstring AppUpdateHost::GetProdName()
{
    return mApp->GetProdName();
}

void AppUpdateHost::AddToDownloaderPool(DynamicContent::IWebDownloader* downloader)
{
    mApp->GetDownloaderPool().Add(downloader);
}

void AppUpdateHost::RecordMetricEvent(const std::map<std::wstring, std::wstring>& attributes, const std::wstring& text)
{
    ClientMetrics& metrics = mApp->GetClientMetrics();
    metrics.RecordEvent(attributes, text);
    metrics.Post();
}

void AppUpdateHost::Log(const std::string& line)
{
    // The fixed format keeps a percent sign in the line, as in "50% done", from being read as a
    // conversion.
    mApp->Log("%s", line.c_str());
}

void AppUpdateHost::OnSystemUpdateStarted()
{
    mApp->RequestSystemUpdateExit();
}

IUIHandler* AppUpdateHost::GetUI()
{
    ScreenFrameWindow* frame = mApp->GetScreenFrame();
    IUIHandler* ui = frame ? frame->GetHandler() : nullptr;
    // The caller owns this reference and must release it.
    if (ui)
        ui->AddRef();
    return ui;
}

bool AppUpdateHost::GetScreenName(std::string* name)
{
    ScreenFrameWindow* frame = mApp->GetScreenFrame();
    // On false, *name is left untouched.
    if (!frame)
        return false;
    *name = frame->GetScreenName();
    return true;
}

void AppUpdateHost::CloseScreenFrame()
{
    if (ScreenFrameWindow* frame = mApp->GetScreenFrame())
        frame->Close();
}

bool AppUpdateHost::IsGameLaunched()
{
    return mApp->IsGameLaunched();
}

bool AppUpdateHost::IsGamePrelaunched()
{
    return mApp->IsGamePrelaunched();
}

bool AppUpdateHost::IsGameMonitored()
{
    return mApp->GetGameMonitor() != nullptr;
}

void AppUpdateHost::CloseMonitoredGame()
{
    // Without a monitor this does nothing; otherwise the game is closed before the monitor is told
    // that the process ended.
    if (GameProcessMonitor* monitor = mApp->GetGameMonitor()) {
        monitor->CloseGame();
        monitor->OnProcessEnded();
    }
}

// The registry helpers use the application object's RegistryKey, which is this host's.
bool AppUpdateHost::ReadRegistryDword(const char* name, DWORD* value)
{
    // Without the leading :: the call would find this member itself and recurse without end.
    return ::ReadRegistryDword(name, value);
}

bool AppUpdateHost::WriteRegistryDword(const char* name, DWORD value)
{
    // Passes the address of the by-value parameter, with the size of a DWORD, 4 bytes.
    return WriteRegistryValue(name, REG_DWORD, &value, sizeof value);
}

}  // namespace AutoUpdate
