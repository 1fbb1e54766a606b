#pragma once
// The update schedule and policy. For now it schedules no checks: ticking it does nothing.
#include "autoupdate/update_manager.h"

namespace AutoUpdate {

class UpdateDriver {
public:
    explicit UpdateDriver(UpdateManager* manager) : mManager(manager) {}
    virtual ~UpdateDriver() = default;
    UpdateDriver(const UpdateDriver&) = delete;
    UpdateDriver& operator=(const UpdateDriver&) = delete;

    void LoadNextUpdateCheck() {}
    // The main-loop tick.
    void Update() {}
    void OnUpdateDialogClosed() {}
    UpdateManager* GetManager() const { return mManager; }

private:
    UpdateManager* mManager;
};

}  // namespace AutoUpdate
