#pragma once
// The launcher's one process-wide application object: start-up, main loop and shut-down.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "autoupdate/update_driver.h"
#include "autoupdate/update_host.h"
#include "autoupdate/update_manager.h"
#include "layoutclient/screen_frame_window.h"
#include "wrapper/client_metrics.h"
#include "wrapper/content_database.h"
#include "wrapper/content_update_driver.h"
#include "wrapper/fake_game_window.h"
#include "wrapper/game_process_monitor.h"
#include "common/property_bag.h"
#include "wrapper/single_instance_messenger.h"
#include "wrapper/web_downloader.h"

// The members below carry these names; the Win32 macros of the same names would rename them.
#undef MessageBox
#undef GetCommandLine

class WrapperApp {
public:
    // Result codes of Init.
    enum InitResult {
        kInitOk = 0,
        kInitPartnerSignature = 1,
        kInitMainSignature = 2,
        kInitMainProperties = 3,
        kInitPartnerProperties = 4,
        kInitSecondInstance = 6,
        kInitParentalControl = 7,
        kInitDrivers = 8,
        kInitWindowClass = 12,
        kInitContentDatabase = 13,
    };

    // The process's one launcher object. A WrapperApp constructed directly (tests, benchmarks)
    // is answered instead while it lives.
    static WrapperApp* GetInstance();

    WrapperApp();
    virtual ~WrapperApp();
    WrapperApp(const WrapperApp&) = delete;
    WrapperApp& operator=(const WrapperApp&) = delete;

    // Every message box of the launcher goes through here.
    virtual int MessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags);
    // The developer log; its text is discarded.
    virtual void Log(const char* format, ...);
    virtual bool LoadPropertiesFile(const std::string& name);
    virtual bool CheckParentalControls(const std::string& exePath);
    virtual bool StartDrivers();
    virtual void SetCommandLineArguments(const std::wstring& commandLine);
    virtual std::wstring GetCommandLine();
    virtual bool VerifyPartnerPropertiesFile();
    virtual bool VerifyMainPropertiesFile();
    virtual bool CreateMessengerWindow();
    virtual bool IsAnotherInstanceRunning();
    virtual void NotifyRunningInstance();
    virtual bool RegisterFakeGameWindowClass();
    virtual bool LoadContentDatabase();
    virtual void UnloadContentDatabase();
    virtual void SetupClientMetrics();
    virtual SingleInstanceMessenger* CreateInstanceMessenger();
    virtual void ShowPurchasedEndScreen(int updateId);
    // Time source and message wait of the main loop, so that tests can drive it.
    virtual DWORD GetTime();
    virtual void WaitForMessages(DWORD timeoutMs);
    virtual void LaunchGame(bool preview, int width, int height);
    virtual bool StartGameProcess(const std::string& exePath, const std::string& arguments);
    // The main thread's wait after a game has started (MonitorDelay).
    virtual void DelayMainThread(DWORD ms);
    // The launcher's own executable (its folder holds the configuration).
    virtual std::string GetExecutablePath();
    // The common application-data folder under which the data folders live.
    virtual std::string GetCommonAppDataFolder();
    // Ends the process outside the main loop (a fatal layout error); tests record it instead.
    virtual void EndProcess(int exitCode);

    int Init();
    int Run();
    int RunMainLoop();
    void Shutdown();
    void ShowScreen(const std::string& screenName);
    void OnGameEnded();
    bool FindDownloadedUpdate(int* updateId, AutoUpdate::UpdateInfo** info);
    bool IsInGameUI() const;

    bool AttachToGameProcess(const std::string& exePath, DWORD processId, HANDLE process);
    // The game recorded in the registry: executable file name, process id and window.
    bool ReadLastGame(std::string* exeName, DWORD* processId, HWND* window);
    // Takes up a game left running by an earlier run (true: it is monitored again).
    bool ReattachLastGame();

    // Configuration.
    void SetDefaultProperties();
    void ReadCoreProperties();
    std::wstring GetStringProperty(const std::wstring& key);
    std::wstring GetOptionalStringProperty(const std::wstring& key, const std::wstring& defaultValue);
    bool GetBoolProperty(const std::wstring& key);
    bool GetOptionalBoolProperty(const std::wstring& key);
    int32_t GetIntProperty(const std::wstring& key);
    int32_t GetOptionalIntProperty(const std::wstring& key);
    double GetOptionalDoubleProperty(const std::wstring& key, double defaultValue);
    bool IsVistaCompliant();
    std::string GetGameFolder();

    std::wstring GetProdName() const { return mProdName; }
    std::wstring GetInstallTag() const { return mInstallTag; }
    std::wstring GetRegistryKey() const { return mRegistryKey; }
    std::string GetExeFolder() const { return mExeFolder; }
    std::wstring GetOffering() const { return mOffering; }
    std::wstring GetInstallTagSuffix() const { return mInstallTagSuffix; }

    HWND GetFakeGameWindowHandle() const { return mFakeGameWindowHandle; }
    GameProcessMonitor* GetGameMonitor() const { return mGameMonitor.get(); }
    ScreenFrameWindow* GetScreenFrame() const { return mScreenFrame.get(); }
    FakeGameWindow* GetFakeGameWindow() const { return mFakeGameWindow.get(); }
    AutoUpdate::UpdateManager& GetUpdateManager() { return mUpdateManager; }
    // Virtual so that screen tests can record what the screens tell the driver.
    virtual AutoUpdate::UpdateDriver& GetUpdateDriver() { return mUpdateDriver; }
    ContentDatabase* GetContentDatabase() const { return mContentDatabase.get(); }
    ClientMetrics& GetClientMetrics() { return mClientMetrics; }
    WebDownloaderPool& GetDownloaderPool() { return mDownloaderPool; }
    HICON GetSmallIcon() const { return mSmallIcon; }
    HICON GetLargeIcon() const { return mLargeIcon; }
    const std::wstring& GetCommandLineArgs() const { return mCommandLineArgs; }
    // Arguments a second start handed over: they serve the next game launch.
    void SetReceivedCommandLineArgs(const std::wstring& arguments) { mCommandLineArgs = arguments; }
    SingleInstanceMessenger* GetInstanceMessenger() const { return mInstanceMessenger.get(); }
    bool IsInitialized() const { return mInitialized; }
    bool IsPlayRequested() const { return mPlayRequested; }
    void SetPlayRequested(bool play) { mPlayRequested = play; }
    bool IsGameLaunched() const { return mGameLaunched; }
    bool IsGamePrelaunched() const { return mGamePrelaunched; }
    void SetInstallTagSuffix(const std::wstring& suffix) { mInstallTagSuffix = suffix; }
    // The preview-video events, opened or created on first use; any out pointer may be null.
    // The handles stay the launcher's.
    void OpenShmVideoEvents(HANDLE* ready, HANDLE* received, HANDLE* gameLoadCompleted, HANDLE* mute);
    // Tells the game that the preview is over (Completed), then closes all five.
    void CloseShmVideoEvents();
    // A system-update installer has started: the main loop returns 0 at its next pass, so the
    // normal shut-down runs before the process exits.
    void RequestSystemUpdateExit() { mSystemUpdateExit = true; }
    bool IsSystemUpdateExitRequested() const { return mSystemUpdateExit; }

protected:
    void LoadIcons();
    void SetupDataFolders();
    void CopyContentOnFirstRun();
    void CreateMainWindow();

    HWND mFakeGameWindowHandle = nullptr;
    ZestCommon::PropertyBag mProperties;
    // Before the update manager and its host, which read them until the manager has shut down.
    std::wstring mProdName;
    std::wstring mOffering;
    std::wstring mRegistryKey;
    std::wstring mInstallTag;
    WebDownloaderPool mDownloaderPool;
    // Before the update manager: its destructor still records events and logs through them.
    ClientMetrics mClientMetrics;
    AutoUpdate::AppUpdateHost mUpdateHost{this};
    AutoUpdate::UpdateManager mUpdateManager;
    AutoUpdate::UpdateDriver mUpdateDriver;
    ContentUpdateDriver* mContentUpdateDriver = nullptr;
    std::unique_ptr<SingleInstanceMessenger> mInstanceMessenger;
    std::unique_ptr<GameProcessMonitor> mGameMonitor;
    std::unique_ptr<ScreenFrameWindow> mScreenFrame;
    std::unique_ptr<FakeGameWindow> mFakeGameWindow;
    std::wstring mCommandLineArgs;
    std::wstring mInstallTagSuffix;
    std::string mExeFolder;
    std::string mExePath;
    bool mInitialized = false;
    bool mGameLaunched = false;
    bool mPlayRequested = true;
    bool mGamePrelaunched = false;
    HICON mSmallIcon = nullptr;
    HICON mLargeIcon = nullptr;
    HANDLE mInstanceMutex = nullptr;
    // Slots named by ShmVideoEvent (layoutclient/shm_video.h).
    HANDLE mShmVideoEvents[5] = {};
    std::unique_ptr<ContentDatabase> mContentDatabase;
    // drm.xml or its compiled form, as chosen once at start-up.
    std::string mMainPropertiesFile;
    bool mSystemUpdateExit = false;
};
