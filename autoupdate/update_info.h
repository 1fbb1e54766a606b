#pragma once
// The record of one known update and the visitor over the update records.
#include <windows.h>
#include <unknwn.h>

#include <string>

namespace AutoUpdate {

enum class UpdateState {
    Available,
    AvailableAskedUser,
    Downloading,
    DownloadCompleted,
    DownloadCompletedAskedUser,
    Installing,
    InstallCompleted,
    InstallFailed,
};

// The facts of an update that the launcher core reads.
struct UpdateInfo {
    UpdateState state = UpdateState::Available;
    std::wstring product;     // "!SYSTEM!" for a system update
    std::wstring installTag;  // of the offered version
};

// Visits update records: OnUpdate answers 1 to stop the walk, 0 to go on.
struct ICallbackForeachUpdate : public IUnknown {
    virtual int STDMETHODCALLTYPE OnUpdate(int updateId, UpdateInfo* info) = 0;
};

// Finds the first update whose download has completed.
class DownloadCompletedUpdateCallback : public ICallbackForeachUpdate {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)++mRefCount; }
    ULONG STDMETHODCALLTYPE Release() override;
    int STDMETHODCALLTYPE OnUpdate(int updateId, UpdateInfo* info) override;
    virtual ~DownloadCompletedUpdateCallback() = default;

    int GetUpdateId() const { return mUpdateId; }
    UpdateInfo* GetUpdateInfo() const { return mInfo; }

private:
    long mRefCount = 0;
    int mUpdateId = -1;
    UpdateInfo* mInfo = nullptr;
};

}  // namespace AutoUpdate
