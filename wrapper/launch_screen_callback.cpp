/*
 * Picks a launch screen while a walk hands over update records one at a time: returning 1 stops
 * the walk, 0 asks for the next record. The first match wins, and synchronous mode counts as
 * already chosen.
 */
#include "wrapper/launch_screen_callback.h"

namespace {
const char kLaunchScreen[] = "PurchasedTrialScreen";
}  // namespace

GetLaunchScreenCallback::GetLaunchScreenCallback(bool synchronousMode, const std::wstring& installTag)
    : mSynchronousMode(synchronousMode),
      mScreenChosen(synchronousMode),
      mScreenName(synchronousMode ? kLaunchScreen : ""),
      mInstallTag(installTag)
{
}

int STDMETHODCALLTYPE GetLaunchScreenCallback::OnUpdate(int updateId, AutoUpdate::UpdateInfo* info)
{
    if (mScreenChosen)
        return 1;
    if (!info)
        return 0;
    if (info->mState == AutoUpdate::Available) {
        if (info->mProdName == L"!SYSTEM!" || info->mVersionInfo.mInstallTag == mInstallTag) {
            mUpdateId = updateId;
            mScreenChosen = true;
            mScreenName = kLaunchScreen;
            return 1;
        }
        return 0;
    }
    // Taken whatever the product or tag; mUpdateId keeps its initial -1.
    if (info->mState == AutoUpdate::DownloadCompleted) {
        mScreenChosen = true;
        mScreenName = kLaunchScreen;
        return 1;
    }
    return 0;
}
