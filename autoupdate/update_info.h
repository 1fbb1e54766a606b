#pragma once
// The record of one known update, its state machine and the visitors over the update records.
#include <windows.h>
#include <unknwn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/com_support.h"

namespace AutoUpdate {

// Held as a 32-bit integer in UpdateInfo::mState.
enum UpdateState : int32_t {
    Available = 0,
    AvailableAskedUser = 1,
    Downloading = 2,
    DownloadCompleted = 3,
    DownloadCompletedAskedUser = 4,
    Installing = 5,
    InstallCompleted = 6,
    InstallFailed = 7,
};

// The name of a state ("Available" ... "InstallFailed"), "UnknownError" for any other value.
std::wstring UpdateStateName(int state);
// The text the states file holds: the asked-user states as their base states; "" for unknown
// values.
std::wstring StateToString(int state);
// Parses a states-file text in any letter case. The asked-user names are not states-file texts:
// they, like any other unknown text, fail (state unchanged).
bool StringToState(const std::wstring& text, UpdateState& state);
// The AvailableUpdatesMask bit of a state (0 for unknown values).
int32_t AvailableUpdatesMaskBit(int state);

// A file size as manifests and the states file write it (decimal or 0x hexadecimal); false for
// anything negative or beyond 2^31 - 1 instead of letting it wrap.
bool ParseFileSize(const std::wstring& text, int32_t& size);

// One offered version of an update.
struct VersionInfo {
    bool mCritical = false;
    bool mAutoDownload = false;
    std::wstring mInstallTag;
    std::wstring mVersion;
    std::wstring mSourceURI;
    std::wstring mSourceHash;  // signature of the digest of mSourceURI
    int32_t mFileSize = 0;
    std::wstring mFileHash;  // signature of the digest of the installer file
    std::wstring mDetails;

    // One line for developer logs.
    std::string ToString() const;
};

// One known update.
struct UpdateInfo {
    std::wstring mProdName;  // "!SYSTEM!" for updates of the launcher itself
    std::wstring mVersion;   // the product version the update applies to
    std::wstring mLanguage;
    UpdateState mState = Available;
    bool mSystemUpdate = false;
    std::wstring mFilePath;
    VersionInfo mVersionInfo;
    bool mUIAlreadyShown = false;  // never saved

    std::string ToString() const;

    // The signature of the URL's digest (one byte per code unit, its low byte) with the source key.
    bool VerifySourceHash() const;
    // The signature of mFilePath's digest with the file key; a file that cannot be read fails.
    bool VerifyFileHash() const;
};

// One Update element of the states file, as read.
struct UpdateStatesEntry {
    std::wstring ProdName;
    std::wstring TargetVersion;
    std::wstring Language;
    std::wstring State;
    bool SystemUpdate = false;
    std::wstring FilePath;
    bool Critical = false;
    bool AutoDownload = false;
    std::wstring InstallTag;
    std::wstring UpdateVersion;
    std::wstring SourceURI;
    std::wstring SourceHash;
    int32_t FileSize = 0;
    std::wstring FileHash;
    std::wstring Details;
};

// {CB373D6F-8B58-4F37-9698-3396D9108F39}
extern const IID IID_ICallbackForeachUpdate;

// Visits update records: OnUpdate answers 1 to stop the walk; any other value goes on.
struct ICallbackForeachUpdate : public IUnknown {
    virtual int STDMETHODCALLTYPE OnUpdate(int updateId, UpdateInfo* info) = 0;
};

// Base of the visitors below: count 0 at creation, QueryInterface over this one interface.
class ForeachUpdateCallback : public ICallbackForeachUpdate, public ZestCommon::UnknownImpl {
public:
    ZEST_INTERFACE_MAP_BEGIN(ForeachUpdateCallback)
    ZEST_INTERFACE_ENTRY(IID_ICallbackForeachUpdate, ICallbackForeachUpdate)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
};

// Finds the first update whose download has completed and stops there.
class DownloadCompletedUpdateCallback : public ForeachUpdateCallback {
public:
    int STDMETHODCALLTYPE OnUpdate(int updateId, UpdateInfo* info) override;
    // The kept pair: -1 and null when none was found.
    void GetResult(int* updateId, UpdateInfo** info) const;
    int GetUpdateId() const { return mUpdateId; }
    UpdateInfo* GetUpdateInfo() const { return mInfo; }

private:
    int mUpdateId = -1;
    UpdateInfo* mInfo = nullptr;
};

// Collects the ids of updates not yet downloaded (available, asked, downloading).
class PendingUpdatesCallback : public ForeachUpdateCallback {
public:
    int STDMETHODCALLTYPE OnUpdate(int updateId, UpdateInfo* info) override;
    std::vector<int> GetUpdateIds() const { return mIds; }

private:
    std::vector<int> mIds;
};

// ORs the AvailableUpdatesMask bits of every visited update.
class GetAvailableUpdatesMaskCallback : public ForeachUpdateCallback {
public:
    int STDMETHODCALLTYPE OnUpdate(int updateId, UpdateInfo* info) override;
    int32_t GetMask() const { return mMask; }

private:
    int32_t mMask = 0;
};

}  // namespace AutoUpdate
