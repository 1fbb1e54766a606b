#pragma once
// Chooses the update launch screen, when there is no home screen, from the update records.
#include <string>

#include "autoupdate/update_info.h"

class GetLaunchScreenCallback : public AutoUpdate::ForeachUpdateCallback {
public:
    GetLaunchScreenCallback(bool synchronousMode, const std::wstring& installTag);

    int STDMETHODCALLTYPE OnUpdate(int updateId, AutoUpdate::UpdateInfo* info) override;

    int GetUpdateId() const { return mUpdateId; }
    std::string GetScreenName() const { return mScreenName; }
    bool HasScreen() const { return mScreenChosen; }

private:
    bool mSynchronousMode;
    bool mScreenChosen;
    std::string mScreenName;
    int mUpdateId = -1;
    std::wstring mInstallTag;
};
