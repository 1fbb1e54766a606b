/*
 * Takes updates from a server's offer to a finished installation and keeps them across runs in a
 * states file. Checks turn manifests into records, downloads fill and verify a file, and installs
 * start a staged copy of it. The poll methods collect what has ended, so the caller has to keep
 * calling them. The records, found by id, are the shared state; one may vanish while its transfer
 * or installer still runs, so results are matched through FindUpdate and a missing record is
 * expected. Folders are set before LoadStates; Shutdown comes last.
 */
#include "autoupdate/update_manager.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>

#include "autoupdate/update_states.h"
#include "common/file_util.h"
#include "common/string_util.h"
#include "common/system_util.h"

namespace AutoUpdate {

// Passed as the product of a system update check, in the place where a game check names its game.
const wchar_t kSystemProduct[] = L"!SYSTEM!";

namespace {

// Ends in a backslash because file names are appended to it directly.
const wchar_t kDownloadFolder[] = L".downloading\\";
const wchar_t kInstallerInfix[] = L"_TarvelUpdateInstaller";

using Attributes = std::map<std::wstring, std::wstring>;

// An empty folder stays empty: a lone backslash would name the root of the drive, and the checks
// for a folder that was not set would no longer work.
std::wstring WithSeparator(const std::wstring& folder)
{
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/')
        return folder + L"\\";
    return folder;
}

// Makes a path absolute and normalised without needing the file to exist. The first call returns
// the size with the terminating null, the second the length without it; a second result not below
// the size means the path grew in between. An empty result stands for failure.
std::wstring CanonicalPath(const std::wstring& path)
{
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return std::wstring();
    std::wstring full(size, L'\0');
    DWORD got = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
    if (got == 0 || got >= size)
        return std::wstring();
    full.resize(got);
    return full;
}

// Looks at each step of the path as written, since canonicalising would resolve the ".." and hide
// it. Both separators count, and blanks around a step are ignored: "a/../b" is found, "a..b" is
// not.
bool HasParentStep(const std::wstring& path)
{
    std::wstring unified = path;
    std::replace(unified.begin(), unified.end(), L'/', L'\\');
    for (const std::wstring& part : ZestCommon::SplitString(unified, L'\\'))
        if (ZestCommon::Trim(part) == L"..")
            return true;
    return false;
}

// At least one and at most nine digits. GetInstallerName gives out numbers up to 99999, so its
// names fit well within this.
bool AllDigits(const std::wstring& text)
{
    if (text.empty() || text.size() > 9)
        return false;
    return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// The length is passed along, so a null character inside the text does not cut it short. The
// caller frees the result with SysFreeString.
BSTR NewBStr(const std::wstring& text)
{
    return SysAllocStringLen(text.c_str(), (UINT)text.size());
}

// Without a record the attributes stay as they are, so an event can still be sent after the record
// is gone. Entries that already have one of these names are overwritten.
void AddRecordAttributes(const UpdateInfo* info, Attributes& attributes)
{
    if (!info)
        return;
    attributes[L"startversion"] = info->mVersion;
    attributes[L"endversion"] = info->mVersionInfo.mVersion;
    attributes[L"updatetype"] = info->mSystemUpdate ? L"system" : L"game";
    attributes[L"downloadurl"] = info->mVersionInfo.mSourceURI;
}

// Everything except "not started" and "pending" counts as ended, so errors, aborts and a missing
// file are collected like a success.
bool IsFinal(DynamicContent::Status status)
{
    return status != DynamicContent::STATUS_NotStarted && status != DynamicContent::STATUS_Pending;
}

}  // namespace

// Maps a random value from 0 to 32767 onto a range; note that the upper bound comes first. With
// high 1500 and low 500, a value of 0 gives 500, and 16384 gives 500 + (int)(0.500015 * 1001) =
// 1000.
uint32_t RandomInRange(uint32_t high, uint32_t low, int randomValue)
{
    float f = (float)randomValue / 32767.0f;
    return low + (uint32_t)(f * (float)(high - low + 1));
}

// The host is not owned. It may be null, in which case events and log lines are dropped, but if
// given it must outlive the manager, whose destructor still reports through it.
UpdateManager::UpdateManager(UpdateHost* host) : mHost(host) {}

UpdateManager::~UpdateManager()
{
    Shutdown();
}

void UpdateManager::Shutdown()
{
    // The destructor calls this again after an explicit shut-down, so the second call has to do
    // nothing.
    if (mShutDown)
        return;
    mShutDown = true;
    // One last poll takes in checks, downloads and installers that have already ended, before the
    // objects holding their results are released.
    PollAll();
    for (UpdateChecker* checker : mCheckers)
        checker->Release();
    mCheckers.clear();
    // Transfers still running are released without removing their records. Those stay Downloading,
    // the state from which LoadStatesFile starts a transfer again.
    for (UpdateDownloader* download : mDownloaders)
        download->Release();
    mDownloaders.clear();
    // Comes before saving, because an installer that ends during the wait still changes its
    // record.
    WaitForGameInstallers();
    mInstallers.clear();
    SaveStates();
}

void UpdateManager::WaitForGameInstallers()
{
    // Game installers are waited for, up to a limit; a system installer waits for this process
    // instead. An installer may send its progress, so messages are pumped while waiting.
    DWORD start = GetTickCount();
    for (;;) {
        // Counted before the poll, so the round after the last game installer was collected finds
        // zero and returns. An installer without a record counts as a game installer and is waited
        // for.
        size_t waiting = 0;
        for (const auto& installer : mInstallers) {
            const UpdateInfo* info = FindUpdate(installer->GetUpdateId());
            if (!info || !info->mSystemUpdate)
                ++waiting;
        }
        PollInstallers();
        if (waiting == 0)
            return;
        if (GetTickCount() - start >= mInstallerExitWaitMs)
            break;
        // Sleeps until a message arrives or 1 ms has passed, which keeps the loop from using a
        // whole processor while still noticing the end of an installer quickly.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    // A hung installer is left running (killing it could leave the game half-installed); its
    // result is unknown and its record, still Installing, is not saved.
    for (const auto& installer : mInstallers) {
        UpdateInfo* info = FindUpdate(installer->GetUpdateId());
        if (info && info->mSystemUpdate)
            continue;
        Log("ERROR: Update installer still running at exit; its result is unknown.\n");
        Attributes attributes;
        AddRecordAttributes(info, attributes);
        // Reported as "unknown" and not as failed, since the installer may yet succeed after this
        // process has gone.
        RecordUpdateEvent(L"unknown", attributes, L"updateinstall");
    }
}

void UpdateManager::SetSystemFolder(const std::string& folder)
{
    SetSystemFolder(ZestCommon::ToWide(folder));
}

void UpdateManager::SetSystemFolder(const std::wstring& folder)
{
    mSystemFolder = WithSeparator(folder);
}

void UpdateManager::SetDataFolder(const std::string& folder)
{
    SetDataFolder(ZestCommon::ToWide(folder));
}

void UpdateManager::SetDataFolder(const std::wstring& folder)
{
    mDataFolder = WithSeparator(folder);
}

void UpdateManager::Log(const std::string& line)
{
    if (mHost)
        mHost->Log(line);
}

std::wstring UpdateManager::ProdName()
{
    return mHost ? mHost->GetProdName() : std::wstring();
}

// ---- Store ----

UpdateInfo* UpdateManager::FindUpdate(int updateId)
{
    // The pointer leads into the store itself, so changes through it change the record, and it
    // must not be used after RemoveUpdate for the same id.
    auto found = mRecords.find(updateId);
    return found == mRecords.end() ? nullptr : &found->second;
}

std::set<std::wstring> UpdateManager::GetProductNames() const
{
    std::set<std::wstring> names;
    for (const auto& entry : mProductIndex)
        names.insert(entry.first);
    return names;
}

std::vector<int> UpdateManager::GetUpdateIdsForProduct(const std::wstring& product) const
{
    std::vector<int> ids;
    auto range = mProductIndex.equal_range(product);
    for (auto it = range.first; it != range.second; ++it)
        ids.push_back(it->second);
    return ids;
}

// Goes through copies of the names and ids and looks each record up again, so a callback that
// removes records does not upset the loop. A callback result of 1 stops it and returns that id; -1
// means that none did, or that there was no callback.
int UpdateManager::ForEachUpdate(ICallbackForeachUpdate* callback)
{
    if (!callback)
        return -1;
    for (const std::wstring& product : GetProductNames()) {
        for (int id : GetUpdateIdsForProduct(product)) {
            UpdateInfo* info = FindUpdate(id);
            if (info && callback->OnUpdate(id, info) == 1)
                return id;
        }
    }
    return -1;
}

// Stores a copy under the next id and adds the id to the product index. The two must change
// together, as RemoveUpdate also does, or listing by product would miss the record or name one
// that is gone.
int UpdateManager::AddUpdate(const UpdateInfo& info)
{
    int id = mNextId++;
    mRecords[id] = info;
    mProductIndex.emplace(info.mProdName, id);
    return id;
}

bool UpdateManager::RemoveUpdate(int updateId)
{
    auto found = mRecords.find(updateId);
    if (found == mRecords.end())
        return false;
    std::wstring file = found->second.mFilePath;
    // A running transfer is only told to stop. It stays in the list, and its file may still be
    // open, so the deletion below can fail; PollDownloaders deletes the file once the transfer has
    // ended.
    for (UpdateDownloader* download : mDownloaders) {
        if (download->GetUpdateId() == updateId && !IsFinal(download->GetStatus()))
            download->Abort();
    }
    if (!file.empty())
        DeleteOwnFile(file);
    auto range = mProductIndex.equal_range(found->second.mProdName);
    // A product can have several updates under the same key, so just the entry with this id is
    // erased. Erasing by key would drop the others too.
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == updateId) {
            mProductIndex.erase(it);
            break;
        }
    }
    mRecords.erase(found);
    return true;
}

// Moves a record on once its dialog has been shown, so that an offer and an asked offer can be
// told apart. Records in other states are left alone, so a late or repeated call changes nothing.
void UpdateManager::MarkAskedUser(int updateId)
{
    UpdateInfo* info = FindUpdate(updateId);
    if (!info)
        return;
    if (info->mState == Available)
        info->mState = AvailableAskedUser;
    else if (info->mState == DownloadCompleted)
        info->mState = DownloadCompletedAskedUser;
}

// Goes by the list of transfers and not by the record's state: one that has ended or been aborted
// still counts until PollDownloaders has removed it.
bool UpdateManager::IsDownloading(int updateId) const
{
    for (UpdateDownloader* download : mDownloaders)
        if (download->GetUpdateId() == updateId)
            return true;
    return false;
}

float UpdateManager::GetDownloadProgress(int updateId)
{
    UpdateInfo* info = FindUpdate(updateId);
    if (!info)
        return 0.0f;
    if (info->mState == DownloadCompleted)
        return 1.0f;
    // A declared size of zero or less cannot serve as a divisor, and without a running download
    // there is nothing to measure.
    if (info->mState != Downloading || info->mVersionInfo.mFileSize <= 0)
        return 0.0f;
    for (UpdateDownloader* download : mDownloaders) {
        if (download->GetUpdateId() == updateId) {
            // 512 of 2048 bytes give 0.25. More bytes than were declared would go past the end, so
            // the result is cut at 1.
            float progress = (float)download->GetBytesReceived() / (float)info->mVersionInfo.mFileSize;
            return progress > 1.0f ? 1.0f : progress;
        }
    }
    return 0.0f;
}

float UpdateManager::GetInstallProgress(int updateId)
{
    UpdateInfo* info = FindUpdate(updateId);
    if (!info)
        return 0.0f;
    if (info->mState == InstallCompleted)
        return 1.0f;
    if (info->mState != Installing)
        return 0.0f;
    // While installing, the figure comes from the installer object; it is 0 when no installer for
    // this id is held.
    for (const auto& installer : mInstallers)
        if (installer->GetUpdateId() == updateId)
            return installer->GetProgress();
    return 0.0f;
}

// ---- Files ----

std::wstring UpdateManager::GetDownloadFolder() const
{
    return mSystemFolder + kDownloadFolder;
}

std::wstring UpdateManager::GetStatesPath() const
{
    std::wstring folder = mStatesInDataFolder ? mDataFolder : mSystemFolder;
    // The file is opened through an 8-bit path.
    return ZestCommon::ToWide(ZestCommon::ToNarrow(folder)) + L"updates.xml";
}

// Decides whether a path may be treated, and deleted, as one of our downloads. It must lie
// directly in the download folder and have one of the two names made below: for TestGame,
// "TestGame_" with 16 letters, or "TestGame_TarvelUpdateInstaller" with a number, each ending in
// ".exe".
bool UpdateManager::IsOwnDownloadFile(const std::wstring& path) const
{
    // Without a system folder the download folder would be a relative path and would depend on the
    // current directory.
    if (path.empty() || mSystemFolder.empty() || HasParentStep(path))
        return false;
    std::wstring full = CanonicalPath(path);
    std::wstring folder = CanonicalPath(GetDownloadFolder());
    if (full.empty() || folder.empty())
        return false;
    folder = WithSeparator(folder);
    size_t separator = full.find_last_of(L"\\/");
    if (separator == std::wstring::npos)
        return false;
    // The whole folder part must be equal, so files in subfolders are refused. Both sides are put
    // in upper case because Windows file names ignore case.
    if (ZestCommon::ToUpper(full.substr(0, separator + 1)) != ZestCommon::ToUpper(folder))
        return false;
    std::wstring name = ZestCommon::ToUpper(full.substr(separator + 1));
    std::wstring prefix = ZestCommon::ToUpper(const_cast<UpdateManager*>(this)->ProdName() + L"_");
    // The length is checked first: at least one character must lie between the prefix and the four
    // of ".EXE", which keeps the positions below from running under zero.
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, L".EXE") != 0)
        return false;
    std::wstring middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (middle.size() == 16 &&
        std::all_of(middle.begin(), middle.end(), [](wchar_t c) { return c >= L'A' && c <= L'Z'; }))
        return true;
    // The prefix already ends in the underscore with which the infix begins, so that character is
    // left out here.
    std::wstring installer = ZestCommon::ToUpper(std::wstring(kInstallerInfix).substr(1));
    return middle.size() > installer.size() && middle.compare(0, installer.size(), installer) == 0 &&
           AllDigits(middle.substr(installer.size()));
}

void UpdateManager::DeleteOwnFile(const std::wstring& path)
{
    if (IsOwnDownloadFile(path))
        DeleteFileW(path.c_str());
}

// Picks random names until one can be newly created, and hands the open handle to the caller, who
// must pass it on or close it. There are three results: name and handle, a name alone when
// creating failed for another reason, or an empty name after 1000 taken ones.
std::wstring UpdateManager::NewDownloadFile(HANDLE* created)
{
    *created = INVALID_HANDLE_VALUE;
    std::wstring folder = GetDownloadFolder();
    std::wstring product = ProdName();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Product, underscore and 16 letters from A to Z: IsOwnDownloadFile accepts exactly this
        // form, so a change here needs the same change there.
        std::wstring name = folder + product + L"_";
        for (int i = 0; i < 16; ++i)
            name += (wchar_t)(L'A' + (mHost ? mHost->Random() : 0) % 26);
        name += L".exe";
        // Made here and written through this handle, so that nobody else's file of that name
        // (the folder is every user's) is ever written or run.
        HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            *created = file;
            return name;
        }
        DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return name;  // the downloader reports the file it cannot open
    }
    return std::wstring();
}

// Gives the first free numbered name in the folder of the download, starting at 1. It is empty
// when the path has no folder part or all 99999 names are taken; StartInstall then keeps the
// download's own name.
std::wstring UpdateManager::GetInstallerName(const std::wstring& downloadPath) const
{
    std::wstring folder = ZestCommon::GetDirectoryPart(downloadPath);
    if (folder.empty())
        return std::wstring();
    folder = WithSeparator(folder);
    std::wstring product = const_cast<UpdateManager*>(this)->ProdName();
    for (int n = 1; n < 100000; ++n) {
        std::wstring name = folder + product + kInstallerInfix + std::to_wstring(n) + L".exe";
        if (GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES)
            return name;
    }
    return std::wstring();
}

// ---- Checks ----

void UpdateManager::StartCheck(UpdateChecker* checker, const std::string& url)
{
    // The manager's own reference, given back by PollCheckers when the check has ended or by
    // Shutdown.
    checker->AddRef();
    BSTR text = NewBStr(ZestCommon::ToWide(url));
    checker->Start(text);
    SysFreeString(text);
    if (mHost)
        mHost->AddToDownloaderPool(checker);
    mCheckers.push_back(checker);
}

void UpdateManager::StartSystemUpdateCheck(const std::string& url, const std::wstring& version,
                                           const std::wstring& language)
{
    Log(ZestCommon::Format("INFO: Performing system update check for (%ls, %ls) at URL: %s\n", version.c_str(),
                           language.c_str(), url.c_str()));
    StartCheck(new UpdateChecker(true, kSystemProduct, version, language), url);
}

void UpdateManager::StartGameUpdateCheck(const std::string& url, const std::wstring& product,
                                         const std::wstring& version, const std::wstring& language)
{
    Log(ZestCommon::Format("INFO: Performing game update check for (%ls, %ls, %ls) at URL: %s\n", product.c_str(),
                           version.c_str(), language.c_str(), url.c_str()));
    StartCheck(new UpdateChecker(false, product, version, language), url);
}

// Several checks can end one after another, and the earliest of their times wins. With now at 1000
// and the next check at 1300, a candidate of 1900 is ignored; if the next check is 900, already
// past, 1900 replaces it.
void UpdateManager::TakeCheckTime(int64_t candidate)
{
    int64_t now = mHost ? mHost->GetCurrentTime() : 0;
    if (candidate < mNextCheckTime || mNextCheckTime < now)
        mNextCheckTime = candidate;
}

void UpdateManager::PollCheckers()
{
    // Works on a copy because ended checks are erased from mCheckers inside the loop.
    std::vector<UpdateChecker*> running = mCheckers;
    for (UpdateChecker* checker : running) {
        DynamicContent::Status status = checker->GetStatus();
        if (!IsFinal(status))
            continue;
        // A 404 says nothing is offered; an answer that is not a manifest (a portal page, an
        // empty body) is a failed check, not a quiet server.
        bool succeeded = status == DynamicContent::STATUS_FileNotFound;
        if (status == DynamicContent::STATUS_Done) {
            Log("INFO: Update check completed for " + checker->ToString() + "\n");
            ManifestOffers offers = checker->ProcessManifest();
            succeeded = offers.parsed;
            if (!offers.parsed)
                Log("ERROR: Update check answer is not a manifest: " + ZestCommon::ToNarrow(offers.error) + "\n");
            // Each offer with a bad source hash is reported as a failure of its own; none of them
            // becomes a record.
            for (size_t i = 0; i < offers.badSourceHash.size(); ++i)
                RecordDownloadFailure(L"verifyurihash");
            for (const UpdateInfo& old : offers.notNewer)
                Log("INFO: Ignoring an offer not newer than the installed version: " + old.ToString() + "\n");
            for (const UpdateInfo& bad : offers.refused)
                Log("INFO: Ignoring an offer without a readable version or a size: " + bad.ToString() + "\n");
            for (const UpdateInfo& offer : offers.offers)
                AddUpdate(offer);
        } else if (succeeded) {
            Log("INFO: Update check complete: FileNotFound for " + checker->ToString() + "\n");
        }
        int64_t delay;
        if (succeeded) {
            // A successful check is followed by a random delay between half and one and a half
            // times the offset, for 1000 from 500 to 1500, which spreads the requests of many
            // launchers. A failed check waits the fixed time.
            uint32_t s = mSuccessTimeOffset;
            delay = RandomInRange(s + s / 2, s / 2, mHost ? mHost->Random() : 0);
        } else {
            delay = mFailedTimeOffset;
        }
        TakeCheckTime((mHost ? mHost->GetCurrentTime() : 0) + delay);
        // Taken off the list before the release, which may destroy the checker.
        mCheckers.erase(std::find(mCheckers.begin(), mCheckers.end(), checker));
        checker->Release();
    }
}

// Aborted checks stay in the list until PollCheckers sees their final status; updates not yet
// installed are cancelled along with them.
void UpdateManager::CancelAllUpdateChecks()
{
    for (UpdateChecker* checker : std::vector<UpdateChecker*>(mCheckers))
        checker->Abort();
    CancelPendingUpdates();
}

// ---- Downloads ----

void UpdateManager::StartDownloader(int updateId, const std::wstring& file, HANDLE handle)
{
    // Takes charge of the handle: without a record there is no transfer to give it to, so it is
    // closed here.
    UpdateInfo* info = FindUpdate(updateId);
    if (!info) {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        return;
    }
    UpdateDownloader* download = new UpdateDownloader(updateId);
    download->AddRef();
    download->SetDeclaredSize(info->mVersionInfo.mFileSize);
    if (handle != INVALID_HANDLE_VALUE) {
        download->SetOutputHandle(file, handle);
    } else {
        BSTR path = NewBStr(file);
        // If the file cannot be opened the failure is recorded, yet the transfer is still started
        // and listed, so that PollDownloaders sees how it ended and deals with the record.
        if (!download->SetOutputFile(path))
            RecordDownloadFailure(L"failed to open local file for output");
        SysFreeString(path);
    }
    BSTR url = NewBStr(info->mVersionInfo.mSourceURI);
    download->Start(url);
    SysFreeString(url);
    if (mHost)
        mHost->AddToDownloaderPool(download);
    mDownloaders.push_back(download);
}

bool UpdateManager::StartDownload(int updateId)
{
    UpdateInfo* info = FindUpdate(updateId);
    Log(ZestCommon::Format("INFO: Begin update download: %s\n", info ? info->ToString().c_str() : ""));
    if (!info)
        return false;
    // Nothing bounds a download without a declared size; a link on the way to the folder would
    // have the download written wherever it points.
    const char* refusal = nullptr;
    if (info->mVersionInfo.mFileSize <= 0) {
        refusal = "offer without a size";
    } else {
        // The folder is made first, because the checks for a link and for free space ask about the
        // folder itself.
        ZestCommon::MakeDirectories(GetDownloadFolder());
        if (!DownloadFolderIsSafe())
            refusal = "download folder is a reparse point";
        else if (!HasRoomFor(info->mVersionInfo.mFileSize))
            refusal = "not enough disk space";
    }
    if (refusal) {
        Log(std::string("ERROR: Update download refused: ") + refusal + "\n");
        RecordDownloadFailure(ZestCommon::ToWide(refusal));
        // A refused offer is removed, so that it is not presented to the user again from the
        // store.
        RemoveUpdate(updateId);
        return false;
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring file = NewDownloadFile(&handle);
    StartDownloader(updateId, file, handle);
    info = FindUpdate(updateId);
    if (!info)
        return false;
    info->mState = Downloading;
    // The path is kept in the record from the start: removing the update deletes this file, and
    // after a restart LoadStatesFile opens it again.
    info->mFilePath = file;
    return true;
}

// Only asks the transfer to stop. The record and its file go when PollDownloaders finds the
// transfer ended without success.
void UpdateManager::AbortDownload(int updateId)
{
    Log("INFO: Aborting Update Download.\n");
    for (UpdateDownloader* download : mDownloaders) {
        if (download->GetUpdateId() == updateId) {
            download->Abort();
            return;
        }
    }
}

void UpdateManager::PollDownloaders()
{
    // A copy, since ended transfers are erased from the list while looping.
    std::vector<UpdateDownloader*> running = mDownloaders;
    for (UpdateDownloader* download : running) {
        DynamicContent::Status status = download->GetStatus();
        if (!IsFinal(status))
            continue;
        int id = download->GetUpdateId();
        if (status == DynamicContent::STATUS_Done) {
            Log(ZestCommon::Format("INFO: Download completed: id=%d\n", id));
            // Reports the transfer alone, before the content is checked. A complete but altered
            // file therefore gives two events, first succeeded and then failed with
            // "verifyfilehash".
            RecordDownloadResult(download, false, status);
            if (UpdateInfo* info = FindUpdate(id)) {
                if (info->VerifyFileHash()) {
                    info->mState = DownloadCompleted;
                    Log(ZestCommon::Format("INFO: File hash OK: (%s)\n", info->ToString().c_str()));
                } else {
                    RecordDownloadFailure(L"verifyfilehash");
                    Log(ZestCommon::Format("INFO: File hash verification failed: (%s)\n", info->ToString().c_str()));
                    RemoveUpdate(id);
                }
            }
        } else {
            // Must come before the removal, because the event takes its versions and address from
            // the record.
            RecordDownloadResult(download, true, status);
            RemoveUpdate(id);
        }
        // A record removed while its download ran leaves the file to be deleted now that the
        // transfer has let go of it.
        if (!FindUpdate(id))
            DeleteOwnFile(ZestCommon::BStrToWString(download->GetOutputFile()));
        mDownloaders.erase(std::find(mDownloaders.begin(), mDownloaders.end(), download));
        download->Release();
    }
}

// ---- Installs ----

bool UpdateManager::StartInstall(int updateId)
{
    UpdateInfo* info = FindUpdate(updateId);
    // Both completed states will do, whether or not the user has been asked; any other state means
    // there is no verified file to install.
    if (!info || (info->mState != DownloadCompleted && info->mState != DownloadCompletedAskedUser))
        return false;
    std::wstring installerName = GetInstallerName(info->mFilePath);
    // The move does not replace an existing file, so a name taken since GetInstallerName looked
    // makes it fail. The record then keeps the old path and the installation goes on from there.
    if (!installerName.empty() &&
        MoveFileExW(info->mFilePath.c_str(), installerName.c_str(), MOVEFILE_WRITE_THROUGH))
        info->mFilePath = installerName;
    // What runs is a copy in a folder no other user can change, verified there and held
    // unchanged until it has started.
    std::unique_ptr<UpdateInstaller> installer(new UpdateInstaller(updateId, info->mFilePath, info->mSystemUpdate));
    if (!installer->StageAndVerify(GetRunFolder(), info->mVersionInfo.mFileHash)) {
        RecordDownloadFailure(L"verifyfilehash");
        Log(ZestCommon::Format("ERROR: File hash failed to verify: (%s)\n", info->ToString().c_str()));
        installer.reset();
        DeleteOwnFile(info->mFilePath);
        RemoveUpdate(updateId);
        return false;
    }
    Log(ZestCommon::Format("INFO: File hash verified OK: (%s)\n", info->ToString().c_str()));
    info->mState = Installing;
    bool system = info->mSystemUpdate;
    installer->Launch();
    bool started = installer->GetState() == UpdateInstaller::STATE_RUNNING;
    // An installer that failed to launch is kept as well, and the result is still true:
    // PollInstallers finds it failed, reports it and updates the record in the same way as for a
    // later failure.
    mInstallers.push_back(std::move(installer));
    // The host is told only when the system installer really runs, and after it was added to the
    // list, because the host may start the shut-down from within this call.
    if (system && started && mHost)
        mHost->OnSystemUpdateStarted();
    return true;
}

void UpdateManager::PollInstallers()
{
    // The index moves on only past installers that still run; after an erase the next one has
    // taken the same place.
    for (size_t i = 0; i < mInstallers.size();) {
        UpdateInstaller* installer = mInstallers[i].get();
        int state = installer->Poll();
        if (state != UpdateInstaller::STATE_DONE && state != UpdateInstaller::STATE_FAILED) {
            ++i;
            continue;
        }
        bool failed = state == UpdateInstaller::STATE_FAILED;
        // The record may have been removed in the meantime. The result is reported all the same,
        // just without its versions.
        UpdateInfo* info = FindUpdate(installer->GetUpdateId());
        RecordInstallResult(info, failed);
        if (info) {
            info->mState = failed ? InstallFailed : InstallCompleted;
            // The path is cleared only when the file is really gone, so a record keeps naming a
            // file that could not be deleted.
            if (!info->mFilePath.empty() && IsOwnDownloadFile(info->mFilePath) &&
                DeleteFileW(info->mFilePath.c_str()))
                info->mFilePath.clear();
        }
        mInstallers.erase(mInstallers.begin() + i);
    }
}

void UpdateManager::PollAll()
{
    PollCheckers();
    PollDownloaders();
    PollInstallers();
}

// ---- Cancelling ----

void UpdateManager::CancelPendingUpdates()
{
    auto* callback = new PendingUpdatesCallback();
    callback->AddRef();
    ForEachUpdate(callback);
    // The ids are gathered first and acted on afterwards. The callback is counted by reference, so
    // it is given back by Release and not deleted.
    std::vector<int> ids = callback->GetUpdateIds();
    callback->Release();
    for (int id : ids) {
        UpdateInfo* info = FindUpdate(id);
        if (!info)
            continue;
        // A running download is stopped and its record goes at a later poll, when the file has
        // been let go; a record without a transfer can go at once.
        if (info->mState == Downloading)
            AbortDownload(id);
        else
            RemoveUpdate(id);
    }
}

void UpdateManager::CancelUpdate(int updateId)
{
    UpdateInfo* info = FindUpdate(updateId);
    if (!info)
        return;
    // An offer that was not taken up is simply dropped. In every other state only a transfer is
    // stopped, so for a record that has none this does no more than log.
    if (info->mState == Available || info->mState == AvailableAskedUser)
        RemoveUpdate(updateId);
    else
        AbortDownload(updateId);
}

// ---- States file ----

bool UpdateManager::LoadStates()
{
    // The file is read once per manager. Later calls return true without looking, whatever the
    // first one returned.
    if (mLoaded)
        return true;
    mLoaded = true;
    if ((mStatesInDataFolder ? mDataFolder : mSystemFolder).empty())
        return false;
    // Has to come before the clean-up, which deletes each download that no loaded record names.
    bool loaded = LoadStatesFile();
    // A killed run's partial download is named by no record: it would stay for good.
    DeleteOrphanDownloads();
    DeleteStaleRunCopies();
    return loaded;
}

bool UpdateManager::LoadStatesFile()
{
    UpdateStatesParser parser;
    if (!parser.ParseFile(ZestCommon::ToNarrow(GetStatesPath())))
        return false;
    // Ids are not carried over from the file: the records are numbered again from 0 in the order
    // of the entries.
    mNextId = 0;
    const bool folderSafe = DownloadFolderIsSafe();
    for (const UpdateStatesEntry& entry : parser.GetEntries()) {
        UpdateInfo info;
        info.mProdName = entry.ProdName;
        info.mVersion = entry.TargetVersion;
        info.mLanguage = entry.Language;
        UpdateState state = Available;
        // An entry whose state is not known is left out, since nothing could be done with it.
        if (!StringToState(entry.State, state))
            continue;
        // An installer that was started has run its course; its result is unknown.
        if (state == Installing)
            continue;
        info.mState = state;
        info.mSystemUpdate = entry.SystemUpdate;
        // Judged and kept in its canonical form ("x.exe." and "x.exe" name one file).
        info.mFilePath = CanonicalPath(entry.FilePath);
        VersionInfo& version = info.mVersionInfo;
        version.mCritical = entry.Critical;
        version.mAutoDownload = entry.AutoDownload;
        version.mInstallTag = entry.InstallTag;
        version.mVersion = entry.UpdateVersion;
        version.mSourceURI = entry.SourceURI;
        version.mSourceHash = entry.SourceHash;
        version.mFileSize = entry.FileSize;
        version.mFileHash = entry.FileHash;
        version.mDetails = entry.Details;
        // The file can be changed between runs, so the address is checked against its hash before
        // anything is downloaded from it.
        if (!info.VerifySourceHash()) {
            RecordDownloadFailure(L"verifyurihash");
            continue;
        }
        // A plain offer needs no file, and a path given with it is dropped. Every other state
        // depends on its file, so the entry is skipped unless the path is one this manager could
        // have made and no link is involved.
        if (state == Available)
            info.mFilePath.clear();
        else if (HasParentStep(entry.FilePath) || !IsOwnDownloadFile(info.mFilePath) || !folderSafe ||
                 ZestCommon::IsReparsePoint(info.mFilePath))
            continue;
        // Nothing would bound a download without a size.
        if (state == Downloading && version.mFileSize <= 0)
            continue;
        int id = AddUpdate(info);
        UpdateInfo* record = FindUpdate(id);
        if (state == Downloading) {
            // The link itself, were one put there since the check above, not what it points to;
            // nothing is emptied before it is known to be a file of its own (a hard link another
            // user made in the shared folder names someone else's file).
            HANDLE file = CreateFileW(record->mFilePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            BY_HANDLE_FILE_INFORMATION facts = {};
            // The link count must be 1 and the opened object must not be a reparse point. Both are
            // asked of the open handle, so what was checked is what will be written.
            if (file != INVALID_HANDLE_VALUE &&
                (!GetFileInformationByHandle(file, &facts) || facts.nNumberOfLinks != 1 ||
                 (facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
                CloseHandle(file);
                file = INVALID_HANDLE_VALUE;
            }
            if (file != INVALID_HANDLE_VALUE) {
                StartDownloader(id, record->mFilePath, file);
            } else {
                record->mState = AvailableAskedUser;
                // Cleared so that a refusal in StartDownload, which removes the record, does not
                // delete the doubtful file. If it is not refused, the download starts over under a
                // new name.
                record->mFilePath.clear();
                StartDownload(id);
            }
        } else if (state == DownloadCompleted && !record->VerifyFileHash()) {
            RecordDownloadFailure(L"verifyfilehash");
            RemoveUpdate(id);
            // The removed record had the newest id, so the number can be given out again and the
            // ids stay without gaps.
            mNextId = id;
        }
    }
    return true;
}

void UpdateManager::DeleteOrphanDownloads()
{
    if (mSystemFolder.empty() || !DownloadFolderIsSafe())
        return;
    // Compared in canonical, upper-case form, so that two spellings of one path count as the same
    // file and a download still in use is not deleted.
    std::set<std::wstring> named;
    for (const auto& entry : mRecords)
        if (!entry.second.mFilePath.empty())
            named.insert(ZestCommon::ToUpper(CanonicalPath(entry.second.mFilePath)));
    std::wstring folder = GetDownloadFolder();
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    // Collected first and deleted after the search has been closed, so that the listing does not
    // change while it is being read.
    std::vector<std::wstring> orphans;
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        std::wstring path = folder + data.cFileName;
        if (IsOwnDownloadFile(path) && !named.count(ZestCommon::ToUpper(CanonicalPath(path))))
            orphans.push_back(path);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    for (const std::wstring& path : orphans) {
        Log("INFO: Deleting a download no record names: " + ZestCommon::ToNarrow(path) + "\n");
        DeleteFileW(path.c_str());  // a link is deleted itself, never its target
    }
}

void UpdateManager::DeleteStaleRunCopies()
{
    std::wstring folder = GetRunFolder();
    if (folder.empty() || ZestCommon::IsReparsePoint(folder))
        return;
    // The closing star covers the number and whatever follows it, so a copy that got a further
    // suffix because its name was taken is found as well.
    std::wstring pattern = folder + ProdName() + kInstallerInfix + L"*.exe";
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        // A copy whose installer still runs cannot be deleted and stays.
        if (!(data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            DeleteFileW((folder + data.cFileName).c_str());
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

// A link in place of either folder would redirect whatever is written or deleted below it, so both
// are looked at.
bool UpdateManager::DownloadFolderIsSafe() const
{
    return !ZestCommon::IsReparsePoint(mSystemFolder) && !ZestCommon::IsReparsePoint(GetDownloadFolder());
}

// Asks for twice the size, for the download and the copy that runs, plus 16 MiB: a file of 100 MiB
// needs more than 216 MiB free. The size must be positive, which StartDownload has checked,
// because it is converted to an unsigned number.
bool UpdateManager::HasRoomFor(int64_t bytes) const
{
    ULARGE_INTEGER available = {};
    if (!GetDiskFreeSpaceExW(GetDownloadFolder().c_str(), &available, nullptr, nullptr))
        return true;  // unknown: the write itself will tell
    // The installer is copied once more before it runs.
    return available.QuadPart > 2 * (ULONGLONG)bytes + (16ull << 20);
}

void UpdateManager::SetRunFolder(const std::wstring& folder)
{
    mRunFolder = WithSeparator(folder);
}

std::wstring UpdateManager::GetRunFolder()
{
    // Unless a folder was set, it lies in the user's own local application data and is worked out
    // once. If Windows cannot name that place it stays empty, which DeleteStaleRunCopies takes as
    // nothing to do.
    if (mRunFolder.empty()) {
        wchar_t local[MAX_PATH] = {};
        if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, local)))
            mRunFolder = WithSeparator(local) + ProdName() + L"\\Installers\\";
    }
    return mRunFolder;
}

bool UpdateManager::SaveStates()
{
    // Never set up: there is no folder of ours to write into.
    if ((mStatesInDataFolder ? mDataFolder : mSystemFolder).empty())
        return false;
    // The namespace is needed because the member function of the same name hides the free one.
    return AutoUpdate::SaveStates(ZestCommon::ToNarrow(GetStatesPath()), mRecords);
}

// ---- Metric events ----

void UpdateManager::RecordUpdateEvent(const std::wstring& text, const Attributes& attributes,
                                      const std::wstring& action)
{
    if (!mHost)
        return;
    Attributes all = attributes;
    all[L"action"] = action;
    // Only the low 32 bits of the time are sent, printed as a signed number.
    all[L"abstime"] = ZestCommon::Format(L"%d", (int)(int32_t)(uint32_t)mHost->GetCurrentTime());
    OSVERSIONINFOEXA version = {};
    // GetVersionEx reads this size to tell which structure it was given and fails when it is not
    // set; the event then goes out without a system version.
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version)))
        all[L"osversion"] = ZestCommon::Format(L"%d.%d.%d", (int)version.dwMajorVersion, (int)version.dwMinorVersion,
                                               (int)version.dwBuildNumber);
    mHost->RecordMetricEvent(all, text);
}

// Carries just the reason, without the versions or the address, so it also serves for offers and
// entries that have no record.
void UpdateManager::RecordDownloadFailure(const std::wstring& reason)
{
    RecordUpdateEvent(L"failed", {{L"errormessage", reason}}, L"updatedownload");
}

void UpdateManager::RecordDownloadResult(UpdateDownloader* download, bool failed, int status)
{
    Attributes attributes;
    if (download) {
        ErrorInfoMap errors;
        download->GetErrorInfo(&errors);
        // The transfer's own error entries come first and the record's are laid over them, so for
        // a name found in both the record's value is sent.
        attributes = errors.entries;
        AddRecordAttributes(FindUpdate(download->GetUpdateId()), attributes);
    }
    if (failed)
        attributes[L"downloadstatus"] = ZestCommon::ToWide(WebDownloader::StatusText(status));
    Log(failed ? "ERROR: Update download FAILED.\n" : "INFO: Update download SUCCEEDED.\n");
    RecordUpdateEvent(failed ? L"failed" : L"succeeded", attributes, L"updatedownload");
}

void UpdateManager::RecordInstallResult(const UpdateInfo* info, bool failed)
{
    Attributes attributes;
    AddRecordAttributes(info, attributes);
    std::wstring message;
    // The error file is read only after a failure, and reading it deletes it, so one message
    // cannot end up in two events.
    if (failed && UpdateInstaller::TakeErrorMessage(&message))
        attributes[L"errormessage"] = message;
    Log(failed ? "ERROR: Update installation FAILED.\n" : "INFO: Update installation SUCCEEDED.\n");
    RecordUpdateEvent(failed ? L"failed" : L"succeeded", attributes, L"updateinstall");
}

}  // namespace AutoUpdate
