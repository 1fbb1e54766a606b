#include "autoupdate/update_info.h"

namespace AutoUpdate {

HRESULT STDMETHODCALLTYPE DownloadCompletedUpdateCallback::QueryInterface(REFIID iid, void** object)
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

ULONG STDMETHODCALLTYPE DownloadCompletedUpdateCallback::Release()
{
    long count = --mRefCount;
    if (count == 0)
        delete this;
    return (ULONG)count;
}

int STDMETHODCALLTYPE DownloadCompletedUpdateCallback::OnUpdate(int updateId, UpdateInfo* info)
{
    if (!info || info->state != UpdateState::DownloadCompleted)
        return 0;
    mUpdateId = updateId;
    mInfo = info;
    return 1;
}

}  // namespace AutoUpdate
