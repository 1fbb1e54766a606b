/*
 * Decides what happens to the update records the manager holds: when to look for new ones, which
 * to drop, and what to show or start. Update is the tick; it lets the manager move the records on,
 * filters them, and then acts on them by state while a UI is there. PresentUpdate shows a dialog
 * and makes its record the current one, and the screens' answers in OnUserResponse apply to that
 * record. FilterUpdates passes a dialog on through mReshowId, where -1 means none. Records can go
 * between steps, so they are looked up again by id.
 */
#include "autoupdate/update_driver.h"

#include "common/string_util.h"
#include "common/system_util.h"
#include "layoutclient/ui_handler.h"
#include "wrapper/registry_values.h"

namespace AutoUpdate {

namespace {

// The UI handler for the length of one operation.
class UIRef {
public:
    // GetUI hands over a reference, which the destructor gives back. A missing host or UI makes
    // the object false, and a true one implies that Host() is not null.
    explicit UIRef(UpdateHost* host) : mUI(host ? host->GetUI() : nullptr) {}
    ~UIRef()
    {
        if (mUI)
            mUI->Release();
    }
    UIRef(const UIRef&) = delete;
    UIRef& operator=(const UIRef&) = delete;
    IUIHandler* operator->() const { return mUI; }
    explicit operator bool() const { return mUI != nullptr; }

private:
    IUIHandler* mUI;
};

}  // namespace

UpdateDriver::UpdateDriver(UpdateManager* manager) : mManager(manager) {}

std::wstring UpdateDriver::GetInstallTag()
{
    return Host() ? Host()->GetInstallTag() : std::wstring();
}

std::set<std::wstring> UpdateDriver::GetProductNames()
{
    return mManager->GetProductNames();
}

std::vector<int> UpdateDriver::GetUpdateIdsForProduct(const std::wstring& product)
{
    return mManager->GetUpdateIdsForProduct(product);
}

UpdateInfo* UpdateDriver::FindUpdate(int updateId)
{
    return mManager->FindUpdate(updateId);
}

bool UpdateDriver::RemoveUpdate(int updateId)
{
    return mManager->RemoveUpdate(updateId);
}

void UpdateDriver::ForgetCurrent()
{
    mHasCurrent = false;
    mCurrentId = -1;
}

void UpdateDriver::SetCurrent(int updateId)
{
    mHasCurrent = true;
    mCurrentId = updateId;
}

bool UpdateDriver::LaunchedNormally()
{
    return Host() && Host()->IsGameLaunched() && !Host()->IsGamePrelaunched();
}

bool UpdateDriver::TagMatches(const UpdateInfo& info)
{
    return info.mVersionInfo.mInstallTag == GetInstallTag();
}

std::wstring UpdateDriver::InstalledVersion(const UpdateInfo& info)
{
    if (!Host())
        return info.mVersion;
    return Host()->GetStringProperty(info.mProdName == kSystemProduct ? L"SystemVersion" : L"ProdVersion");
}

void UpdateDriver::LoadNextUpdateCheck()
{
    UpdateHost* host = Host();
    if (!host)
        return;
    if (host->GetBoolProperty(L"UpdateModeIsSynchronous")) {
        mNextCheckTime = host->GetCurrentTime();
        return;
    }
    DWORD value = 0;
    // The DWORD is widened unsigned, so 0xFEDCBA98 loads as 4275878552 and not as a negative time.
    // With no stored value the time stays 0 at start-up and a check is due at once.
    if (host->ReadRegistryDword(kRegNextUpdateCheck, &value))
        mNextCheckTime = (int64_t)value;
}

void UpdateDriver::ScheduleUpdateCheck()
{
    UpdateHost* host = Host();
    if (!host || mManager->IsCheckingForUpdates())
        return;
    // The manager's time is taken over only when it is later, so the registry is written once for
    // a new time and not on each tick.
    if (mManager->GetNextCheckTime() > mNextCheckTime) {
        mNextCheckTime = mManager->GetNextCheckTime();
        host->Log(ZestCommon::Format("INFO: Saving next update check to registry: %d\n", (int)mNextCheckTime));
        host->WriteRegistryDword(kRegNextUpdateCheck, (DWORD)(uint32_t)mNextCheckTime);
    }
    if (host->GetCurrentTime() <= mNextCheckTime)
        return;
    host->Log("INFO: Checking for updates.\n");
    // Without a prefix the due time stays as it is, so the next tick tries again.
    std::wstring prefix = host->GetStringProperty(L"UpdateSitePrefix");
    if (ZestCommon::ToNarrow(prefix).empty())
        return;
    std::wstring systemVersion = host->GetStringProperty(L"SystemVersion");
    std::wstring systemLanguage = host->GetStringProperty(L"SystemLanguage");
    mManager->StartSystemUpdateCheck(SystemManifestUrl(prefix, systemVersion, systemLanguage), systemVersion,
                                     systemLanguage);
    std::wstring product = host->GetProdName();
    std::wstring version = host->GetStringProperty(L"ProdVersion");
    std::wstring language = host->GetStringProperty(L"ProdLanguage");
    mManager->StartGameUpdateCheck(GameManifestUrl(prefix, product, version, language), product, version, language);
}

void UpdateDriver::FilterUpdates()
{
    // Ids are gathered here and removed at the end, which keeps the record pointers below valid
    // while records are compared.
    std::set<int> drop;
    auto dropId = [&](int id) {
        // A started installer runs its course whatever arrives meanwhile.
        UpdateInfo* info = FindUpdate(id);
        if (info && info->mState != Installing)
            drop.insert(id);
    };
    // A dialog may already have been passed on in this pass. Take an offer of 1.1 on screen and
    // new offers of 1.2 and 1.3: 1.2 drops 1.1 and becomes mReshowId, then 1.3 drops 1.2 and takes
    // the dialog over in turn.
    auto isCurrent = [&](int id) { return mHasCurrent && (id == mCurrentId || id == mReshowId); };
    auto log = [&](const std::string& line) {
        if (Host())
            Host()->Log(line);
    };

    for (const std::wstring& product : GetProductNames()) {
        std::vector<int> ids = GetUpdateIdsForProduct(product);
        bool system = product == kSystemProduct;

        // Rollback protection: nothing not newer than what is installed goes further.
        for (int id : ids) {
            // States are compared by their order in UpdateState. With 1.0 installed, an offer of
            // 1.0 is dropped and one of 1.1 stays.
            UpdateInfo* info = FindUpdate(id);
            if (info && info->mState < Installing &&
                !ZestCommon::IsNewerVersion(info->mVersionInfo.mVersion, InstalledVersion(*info))) {
                log("INFO: Filtering out update not newer than the installed version\n");
                dropId(id);
            }
        }

        for (int e : ids) {
            UpdateInfo* first = FindUpdate(e);
            // Only a fresh offer starts a comparison; records further along come in as the other
            // side.
            if (drop.count(e) || !first || first->mState != Available)
                continue;
            if (!system && !TagMatches(*first)) {
                log("INFO: Filtering out update, for this game, but a different build.\n");
                dropId(e);
                continue;
            }
            int best = e;
            for (int o : ids) {
                if (o == e || drop.count(o))
                    continue;
                UpdateInfo* other = FindUpdate(o);
                UpdateInfo* kept = FindUpdate(best);
                if (!other || !kept || o == best)
                    continue;
                const std::wstring& otherVersion = other->mVersionInfo.mVersion;
                const std::wstring& bestVersion = kept->mVersionInfo.mVersion;
                log("INFO: Filtering out update:\n");
                log(ZestCommon::Format("INFO: Test Version: (%s)\n", other->ToString().c_str()));
                log(ZestCommon::Format("INFO: Curr Version: (%s)\n", kept->ToString().c_str()));
                // A record already downloading or further along wins a tie, so its work is not
                // thrown away for the same version: a download of 1.2 beats an offer of 1.2 but
                // loses to 1.3. An Installing record that loses stays all the same, because dropId
                // passes it over.
                if (other->mState >= Downloading) {
                    if (otherVersion == bestVersion || ZestCommon::IsNewerVersion(otherVersion, bestVersion)) {
                        dropId(best);
                        best = o;
                    } else {
                        dropId(o);
                    }
                } else if (!system && !TagMatches(*other)) {
                    dropId(o);
                } else if (ZestCommon::IsNewerVersion(otherVersion, bestVersion)) {
                    log("INFO: Filtering out update because of versions\n");
                    dropId(best);
                    if (isCurrent(best))
                        mReshowId = o;
                    best = o;
                } else if (otherVersion == bestVersion && isCurrent(o)) {
                    // Equal versions otherwise keep the earlier record; this case keeps the one on
                    // screen, so its dialog is not replaced by a twin.
                    dropId(best);
                    best = o;
                } else {
                    dropId(o);
                    if (isCurrent(o))
                        mReshowId = best;
                }
            }
        }
    }
    // A dialog must not stay up for a record that is gone: presenting it again hides it.
    if (mHasCurrent && drop.count(mCurrentId) && mReshowId == -1)
        mReshowId = mCurrentId;
    for (int id : drop)
        RemoveUpdate(id);
}

void UpdateDriver::PresentUpdate(int updateId)
{
    mReshowId = -1;
    UIRef ui(Host());
    if (!ui)
        return;
    UpdateInfo* info = FindUpdate(updateId);
    // This is also how a dropped record loses its dialog: FilterUpdates asks for its id, and the
    // look-up fails.
    if (!info) {
        ui->HideUpdateDialogs();
        ForgetCurrent();
        return;
    }
    switch (info->mState) {
    case Available:
        // The record stays Available, so it can be offered on a later tick once the game has
        // ended.
        if (LaunchedNormally())
            return;
        SetCurrent(updateId);
        // Moves the state on to AvailableAskedUser, which Update does not present, so the question
        // is put once.
        mManager->MarkAskedUser(updateId);
        ui->ShowUpdateAvailableDialog(updateId, info);
        break;
    case Downloading:
        // Shown for automatic downloads alone, and once per record: the flag stays set after the
        // dialog is closed.
        if (!info->mVersionInfo.mAutoDownload || info->mUIAlreadyShown)
            return;
        SetCurrent(updateId);
        info->mUIAlreadyShown = true;
        ui->ShowUpdateDownloadingDialog(updateId, info);
        break;
    case DownloadCompleted:
        if (Host()->IsGameMonitored() && !Host()->IsGamePrelaunched())
            return;
        SetCurrent(updateId);
        mManager->MarkAskedUser(updateId);
        ui->ShowUpdateDownloadedDialog(updateId, info);
        break;
    default:
        break;
    }
}

void UpdateDriver::Update()
{
    ScheduleUpdateCheck();
    mManager->PollCheckers();
    mManager->PollDownloaders();
    mManager->PollInstallers();
    // Filtering follows the polls so that a record that has just arrived is judged before it can
    // be shown.
    FilterUpdates();
    if (mReshowId != -1)
        PresentUpdate(mReshowId);
    UIRef ui(Host());
    if (!ui)
        return;
    if (mManager->GetRecords().empty() && mGameClosedForInstall) {
        if (Host()->IsGamePrelaunched())
            ui->OnGameProcessReadyRecreate();
        mGameClosedForInstall = false;
    }
    for (const std::wstring& product : GetProductNames()) {
        bool system = product == kSystemProduct;
        // The ids are a copy, and records may be removed while it is walked, for instance by
        // CancelOtherDownloads; hence the null test.
        for (int id : GetUpdateIdsForProduct(product)) {
            UpdateInfo* info = FindUpdate(id);
            if (!info)
                continue;
            switch (info->mState) {
            case Available:
                if (info->mVersionInfo.mAutoDownload) {
                    // Ends the whole tick, not just the work on this record.
                    if (LaunchedNormally())
                        return;
                    // Nobody was asked, but this is the state OnUserResponse starts a download
                    // from as well.
                    info->mState = AvailableAskedUser;
                    StartDownload(id);
                } else if (!mHasCurrent && (system || TagMatches(*info))) {
                    PresentUpdate(id);
                }
                break;
            case Downloading:
                if (!mHasCurrent && (system || TagMatches(*info)))
                    PresentUpdate(id);
                break;
            case DownloadCompleted:
                // The current record passes too, so the dialog of a running download gives way to
                // the question whether to install.
                if (!mHasCurrent || id == mCurrentId)
                    PresentUpdate(id);
                break;
            case Installing:
                ui->SetUpdateProgress(id, mManager->GetInstallProgress(id));
                break;
            case InstallCompleted:
            case InstallFailed:
                // Shown before the removal, which takes info with it. With the record gone the
                // result cannot show twice.
                ui->ShowUpdateInstallResult(id, info->mState == InstallCompleted);
                RemoveUpdate(id);
                break;
            default:
                break;
            }
        }
    }
}

void UpdateDriver::OnUserResponse(bool confirm)
{
    UIRef ui(Host());
    if (!ui || !mHasCurrent)
        return;
    UpdateInfo* info = FindUpdate(mCurrentId);
    if (!info)
        return;
    // Kept because ForgetCurrent sets mCurrentId to -1 before RemoveUpdate needs the id.
    int id = mCurrentId;
    if (info->mState == AvailableAskedUser) {
        if (confirm) {
            StartDownload(id);
        } else {
            ForgetCurrent();
            ui->HideUpdateDialogs();
            RemoveUpdate(id);
        }
    } else if (info->mState == DownloadCompletedAskedUser) {
        // Unlike a declined offer, the record stays, in DownloadCompletedAskedUser, and Update
        // does not present that state.
        if (!confirm) {
            ForgetCurrent();
            ui->HideUpdateDialogs();
            return;
        }
        if (Host()->IsGameMonitored()) {
            // Closed before the installer starts; the flag lets Update tell the UI once no record
            // is left.
            Host()->CloseMonitoredGame();
            mGameClosedForInstall = true;
        }
        // A refused install has dropped its record: no dialog stays up for it.
        if (!mManager->StartInstall(id) || !FindUpdate(id)) {
            ForgetCurrent();
            ui->HideUpdateDialogs();
        }
    }
}

void UpdateDriver::StartDownload(int updateId)
{
    CancelOtherDownloads(updateId);
    mManager->StartDownload(updateId);
}

void UpdateDriver::CancelOtherDownloads(int updateId)
{
    UpdateInfo* info = FindUpdate(updateId);
    if (!info)
        return;
    std::wstring product = info->mProdName;
    for (int other : GetUpdateIdsForProduct(product)) {
        UpdateInfo* record = FindUpdate(other);
        if (other != updateId && record && record->mState == Downloading) {
            mManager->AbortDownload(other);
            RemoveUpdate(other);
        }
    }
}

void UpdateDriver::OnUpdateDialogClosed()
{
    std::string screen;
    if (Host() && Host()->GetScreenName(&screen) && screen != "HomeScreen")
        Host()->CloseScreenFrame();
    ForgetCurrent();
}

void UpdateDriver::CancelCurrentDownload()
{
    if (!mHasCurrent)
        return;
    UpdateInfo* info = FindUpdate(mCurrentId);
    // This aborts the transfer and leaves the record for the manager's polling to deal with.
    if (info && info->mState == Downloading)
        mManager->AbortDownload(mCurrentId);
}

std::wstring UpdateDriver::GetCurrentUpdateDetails()
{
    UpdateInfo* info = mHasCurrent ? FindUpdate(mCurrentId) : nullptr;
    return info ? info->mVersionInfo.mDetails : std::wstring();
}

float UpdateDriver::GetCurrentDownloadProgress()
{
    return mHasCurrent ? mManager->GetDownloadProgress(mCurrentId) : 0.0f;
}

bool UpdateDriver::GetCurrentUpdateState(UpdateState* state)
{
    // The current id can outlive its record, so the look-up may fail; state is then left
    // unwritten.
    UpdateInfo* info = mHasCurrent ? FindUpdate(mCurrentId) : nullptr;
    if (!info)
        return false;
    if (state)
        *state = info->mState;
    return true;
}

}  // namespace AutoUpdate
