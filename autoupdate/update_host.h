#pragma once
// What the update manager and driver need from the launcher around them. The launcher's own
// host forwards to WrapperApp; tests substitute clocks, random sources, screens and games.
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

#include "ferrow/web_downloader.h"

struct IUIHandler;
class WrapperApp;

namespace AutoUpdate {

class UpdateHost {
public:
    virtual ~UpdateHost() = default;

    // Seconds since 1970.
    virtual int64_t GetCurrentTime() = 0;
    // One value of 0..32767 from the update code's random source.
    virtual int Random() = 0;
    // Configuration values (the required forms).
    virtual std::wstring GetStringProperty(const std::wstring& key) = 0;
    virtual bool GetBoolProperty(const std::wstring& key) = 0;
    virtual std::wstring GetInstallTag() = 0;
    // The product name read at start-up (the property ProdName).
    virtual std::wstring GetProdName() = 0;
    // Hands a started request to the launcher's downloader pool, which pumps it.
    virtual void AddToDownloaderPool(DynamicContent::IWebDownloader* downloader) = 0;
    // One client metric event ("action" among the attributes), then a post.
    virtual void RecordMetricEvent(const std::map<std::wstring, std::wstring>& attributes,
                                   const std::wstring& text) = 0;
    virtual void Log(const std::string& line) = 0;
    // A system-update installer has started: the launcher is to end through its normal
    // shut-down with exit code 0.
    virtual void OnSystemUpdateStarted() = 0;

    // The screens: the UI handler with a reference added (null while there is none).
    virtual IUIHandler* GetUI() = 0;
    // False while no screen frame window exists.
    virtual bool GetScreenName(std::string* name) = 0;
    virtual void CloseScreenFrame() = 0;
    // The game of this run.
    virtual bool IsGameLaunched() = 0;
    virtual bool IsGamePrelaunched() = 0;
    virtual bool IsGameMonitored() = 0;
    // Closes the monitored game and ends its monitoring.
    virtual void CloseMonitoredGame() = 0;
    // Values under the product's registry key.
    virtual bool ReadRegistryDword(const char* name, DWORD* value) = 0;
    virtual bool WriteRegistryDword(const char* name, DWORD value) = 0;
};

// The launcher's host: everything comes from the application object.
class AppUpdateHost : public UpdateHost {
public:
    explicit AppUpdateHost(WrapperApp* app);

    int64_t GetCurrentTime() override;
    int Random() override;
    std::wstring GetStringProperty(const std::wstring& key) override;
    bool GetBoolProperty(const std::wstring& key) override;
    std::wstring GetInstallTag() override;
    std::wstring GetProdName() override;
    void AddToDownloaderPool(DynamicContent::IWebDownloader* downloader) override;
    void RecordMetricEvent(const std::map<std::wstring, std::wstring>& attributes, const std::wstring& text) override;
    void Log(const std::string& line) override;
    void OnSystemUpdateStarted() override;
    IUIHandler* GetUI() override;
    bool GetScreenName(std::string* name) override;
    void CloseScreenFrame() override;
    bool IsGameLaunched() override;
    bool IsGamePrelaunched() override;
    bool IsGameMonitored() override;
    void CloseMonitoredGame() override;
    bool ReadRegistryDword(const char* name, DWORD* value) override;
    bool WriteRegistryDword(const char* name, DWORD value) override;

private:
    WrapperApp* mApp;
};

// A generator seeded from the system's cryptographic source (else from the clock and process),
// answering 0..32767 like the C library's: download names must not be guessable.
int SeededRandom();

}  // namespace AutoUpdate
