#include "wrapper/launch_screen_callback.h"

GetLaunchScreenCallback::GetLaunchScreenCallback(bool synchronousMode, const std::wstring& installTag)
    : mSynchronousMode(synchronousMode),
      mScreenChosen(synchronousMode),
      mScreenName(synchronousMode ? "PurchasedTrialScreen" : ""),
      mInstallTag(installTag)
{
}

HRESULT STDMETHODCALLTYPE GetLaunchScreenCallback::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (mRefCount <= 0 || !IsEqualIID(iid, IID_IUnknown))
        return E_NOINTERFACE;
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE GetLaunchScreenCallback::Release()
{
    long count = --mRefCount;
    if (count == 0)
        delete this;
    return (ULONG)count;
}

int STDMETHODCALLTYPE GetLaunchScreenCallback::OnUpdate(int updateId, AutoUpdate::UpdateInfo* info)
{
    if (mScreenChosen)
        return 1;
    if (!info)
        return 0;
    if (info->state == AutoUpdate::UpdateState::Available) {
        if (info->product == L"!SYSTEM!" || info->installTag == mInstallTag) {
            mUpdateId = updateId;
            mScreenChosen = true;
            mScreenName = "PurchasedTrialScreen";
            return 1;
        }
        return 0;
    }
    if (info->state == AutoUpdate::UpdateState::DownloadCompleted) {
        mScreenChosen = true;
        mScreenName = "PurchasedTrialScreen";
        return 1;
    }
    return 0;
}
