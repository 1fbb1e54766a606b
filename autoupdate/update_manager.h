#pragma once
// The store of update records and the worker behind them: checks, downloads into the shared
// system folder, verification, installers, metric events and the update-states file. It has no
// policy of its own; the update driver decides and calls it from the main loop.
#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "autoupdate/update_checker.h"
#include "autoupdate/update_host.h"
#include "autoupdate/update_info.h"
#include "autoupdate/update_installer.h"

namespace AutoUpdate {

extern const wchar_t kSystemProduct[];  // "!SYSTEM!"

// low + trunc(f * (high - low + 1)) with f = randomValue / 32767 in single precision.
uint32_t RandomInRange(uint32_t high, uint32_t low, int randomValue);

class UpdateManager {
public:
    explicit UpdateManager(UpdateHost* host);
    virtual ~UpdateManager();
    UpdateManager(const UpdateManager&) = delete;
    UpdateManager& operator=(const UpdateManager&) = delete;

    // Set-up, in this order: folders, states flag, LoadStates, offsets.
    void SetSystemFolder(const std::string& folder);
    void SetSystemFolder(const std::wstring& folder);
    void SetDataFolder(const std::string& folder);
    void SetDataFolder(const std::wstring& folder);
    void SetStatesInDataFolder(bool inDataFolder) { mStatesInDataFolder = inDataFolder; }
    void SetTimeOffsets(uint32_t successSeconds, uint32_t failedSeconds)
    {
        mSuccessTimeOffset = successSeconds;
        mFailedTimeOffset = failedSeconds;
    }

    // Where installers are copied to run: a folder only this user can change (default: the
    // user's local application data, "<ProdName>\\Installers").
    void SetRunFolder(const std::wstring& folder);
    std::wstring GetRunFolder();
    // How long the exit waits for a running game installer before it leaves it running.
    void SetInstallerExitWait(DWORD ms) { mInstallerExitWaitMs = ms; }

    // Store.
    UpdateInfo* FindUpdate(int updateId);
    std::set<std::wstring> GetProductNames() const;
    std::vector<int> GetUpdateIdsForProduct(const std::wstring& product) const;
    // Walks the records by product (sorted) and id (in the order added); answers the id whose
    // visit stopped the walk, or -1.
    int ForEachUpdate(ICallbackForeachUpdate* callback);
    // Adds a record under the next id; answers the id.
    int AddUpdate(const UpdateInfo& info);
    // Removes the record; a download still running for it is aborted and its file deleted once
    // the transfer has let go of it.
    bool RemoveUpdate(int updateId);
    void MarkAskedUser(int updateId);
    float GetDownloadProgress(int updateId);
    float GetInstallProgress(int updateId);
    bool IsCheckingForUpdates() const { return !mCheckers.empty(); }
    bool IsDownloading(int updateId) const;

    // Work.
    void StartSystemUpdateCheck(const std::string& url, const std::wstring& version, const std::wstring& language);
    void StartGameUpdateCheck(const std::string& url, const std::wstring& product, const std::wstring& version,
                              const std::wstring& language);
    bool StartDownload(int updateId);
    void AbortDownload(int updateId);
    bool StartInstall(int updateId);
    void PollCheckers();
    void PollDownloaders();
    void PollInstallers();
    void PollAll();
    void CancelUpdate(int updateId);
    void CancelPendingUpdates();
    void CancelAllUpdateChecks();
    bool LoadStates();
    bool SaveStates();
    // The exit steps: poll, let go of checks and downloads, wait (pumping messages) for game
    // installers, write the states file. The destructor runs them unless already run.
    void Shutdown();

    // Metric events.
    void RecordUpdateEvent(const std::wstring& text, const std::map<std::wstring, std::wstring>& attributes,
                           const std::wstring& action);
    void RecordDownloadFailure(const std::wstring& reason);
    void RecordDownloadResult(UpdateDownloader* download, bool failed, int status);
    void RecordInstallResult(const UpdateInfo* info, bool failed);

    // Whether a path names a file directly in the download folder under one of the launcher's
    // own names (a download, or an installer after its rename).
    bool IsOwnDownloadFile(const std::wstring& path) const;
    std::wstring GetDownloadFolder() const;
    std::wstring GetStatesPath() const;
    // The installer name a download is renamed to before it runs: the first free number.
    std::wstring GetInstallerName(const std::wstring& downloadPath) const;

    UpdateHost* GetHost() const { return mHost; }
    int64_t GetNextCheckTime() const { return mNextCheckTime; }
    void SetNextCheckTime(int64_t time) { mNextCheckTime = time; }
    const std::wstring& GetSystemFolder() const { return mSystemFolder; }
    const std::wstring& GetDataFolder() const { return mDataFolder; }
    bool GetStatesInDataFolder() const { return mStatesInDataFolder; }
    uint32_t GetSuccessTimeOffset() const { return mSuccessTimeOffset; }
    uint32_t GetFailedTimeOffset() const { return mFailedTimeOffset; }
    const std::map<int, UpdateInfo>& GetRecords() const { return mRecords; }
    size_t GetInstallerCount() const { return mInstallers.size(); }
    size_t GetDownloadCount() const { return mDownloaders.size(); }

private:
    void StartCheck(UpdateChecker* checker, const std::string& url);
    // Makes the downloader of a record and starts it into the given file, written through
    // `handle` when one is given (taken over).
    void StartDownloader(int updateId, const std::wstring& file, HANDLE handle);
    // A new download file, made with CREATE_NEW and left open in *created.
    std::wstring NewDownloadFile(HANDLE* created);
    void DeleteOwnFile(const std::wstring& path);
    // Deletes the launcher's own files in the download folder that no record names.
    void DeleteOrphanDownloads();
    bool LoadStatesFile();
    // Copies left in the run folder by installers of earlier runs.
    void DeleteStaleRunCopies();
    // The download folder is usable: no reparse point on the way to it.
    bool DownloadFolderIsSafe() const;
    bool HasRoomFor(int64_t bytes) const;
    void WaitForGameInstallers();
    void Log(const std::string& line);
    void TakeCheckTime(int64_t candidate);
    std::wstring ProdName();

    UpdateHost* mHost;
    std::vector<UpdateChecker*> mCheckers;
    std::vector<UpdateDownloader*> mDownloaders;
    std::vector<std::unique_ptr<UpdateInstaller>> mInstallers;
    std::multimap<std::wstring, int> mProductIndex;
    std::map<int, UpdateInfo> mRecords;
    int mNextId = 0;
    int64_t mNextCheckTime = 0;
    uint32_t mSuccessTimeOffset = 0;
    uint32_t mFailedTimeOffset = 0;
    std::wstring mSystemFolder;
    std::wstring mDataFolder;
    bool mStatesInDataFolder = false;
    bool mLoaded = false;
    bool mShutDown = false;
    std::wstring mRunFolder;
    DWORD mInstallerExitWaitMs = 60000;
};

}  // namespace AutoUpdate
