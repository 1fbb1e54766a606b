#pragma once
// The update schedule and policy: every 100 ms it schedules the checks, lets the manager poll,
// drops superseded and foreign offers and, while a screen is shown, presents the update dialogs.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "autoupdate/update_manager.h"

struct IUIHandler;

namespace AutoUpdate {

class UpdateDriver {
public:
    explicit UpdateDriver(UpdateManager* manager);
    UpdateDriver(const UpdateDriver&) = delete;
    UpdateDriver& operator=(const UpdateDriver&) = delete;

    // The launcher's InstallTag; the other four forward to the manager.
    virtual std::wstring GetInstallTag();
    virtual std::set<std::wstring> GetProductNames();
    virtual std::vector<int> GetUpdateIdsForProduct(const std::wstring& product);
    virtual UpdateInfo* FindUpdate(int updateId);
    virtual bool RemoveUpdate(int updateId);
    virtual ~UpdateDriver() = default;

    // At start-up, once the manager has loaded the states.
    void LoadNextUpdateCheck();
    // The main-loop tick.
    void Update();
    // The screens' answers.
    virtual void OnUserResponse(bool confirm);
    virtual void OnUpdateDialogClosed();
    virtual void CancelCurrentDownload();

    // For the expression functions.
    bool HasCurrentUpdate() const { return mHasCurrent; }
    int GetCurrentUpdateId() const { return mCurrentId; }
    std::wstring GetCurrentUpdateDetails();
    float GetCurrentDownloadProgress();
    bool GetCurrentUpdateState(UpdateState* state);

    UpdateManager* GetManager() const { return mManager; }
    int64_t GetNextCheckTime() const { return mNextCheckTime; }
    int GetReshowId() const { return mReshowId; }
    bool IsGameClosedForInstall() const { return mGameClosedForInstall; }

    // Steps of the tick, open to tests.
    void ScheduleUpdateCheck();
    void FilterUpdates();
    void PresentUpdate(int updateId);
    void StartDownload(int updateId);
    void CancelOtherDownloads(int updateId);

private:
    UpdateHost* Host() const { return mManager->GetHost(); }
    void ForgetCurrent();
    void SetCurrent(int updateId);
    bool LaunchedNormally();
    bool TagMatches(const UpdateInfo& info);
    std::wstring InstalledVersion(const UpdateInfo& info);

    UpdateManager* mManager;
    int64_t mNextCheckTime = 0;
    bool mGameClosedForInstall = false;
    int mCurrentId = -1;
    bool mHasCurrent = false;
    int mReshowId = -1;
};

}  // namespace AutoUpdate
