/*
 * Keeps a saved list of content packages for one installation, fetches a signed listing from a
 * server, downloads the packages and a content database, and installs them under a folder. The
 * host drives it through Update, which finishes the current transfer and then starts the next. A
 * package goes through StartDownload, Update until all its files are in, Install and later Remove;
 * a check goes through CheckForContent, Update and TakeListing. All transfers share one slot,
 * cleared by EndTransfer. Files are digested after download and again while copied to a staging
 * folder, from which renames put them in place.
 */
#include "standin/ferrow/content_system.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>

#include "common/file_util.h"
#include "common/sha256.h"
#include "common/signature.h"
#include "common/signed_pair.h"
#include "common/string_util.h"
#include "common/system_util.h"

namespace Ferrow {
namespace {

using namespace DynamicContent;

// OnTransferFailed counts up before it compares, so a count starting at 0 allows two restarts:
// three tries in all.
constexpr int kMaxAttempts = 3;

// Walks its own copy of the ids, so later changes to the package list do not disturb it. It stands
// on the first id from the start, which is why the list must not be empty; MakeEnumerator sees to
// that.
class IdEnumerator : public IIdEnumerator, public ZestCommon::UnknownImpl {
public:
    explicit IdEnumerator(std::vector<LONG> ids) : mIds(std::move(ids)) {}

    ZEST_INTERFACE_MAP_BEGIN(IdEnumerator)
    ZEST_INTERFACE_ENTRY(IID_IIdEnumerator, IIdEnumerator)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    LONG STDMETHODCALLTYPE GetCurrent() override { return mIds[mAt]; }
    BOOL STDMETHODCALLTYPE MoveNext() override
    {
        // At the end the position stays on the last id, so GetCurrent remains valid. With three
        // ids, MoveNext succeeds twice.
        if (mAt + 1 >= mIds.size())
            return FALSE;
        ++mAt;
        return TRUE;
    }

private:
    std::vector<LONG> mIds;
    size_t mAt = 0;
};

// An empty list gives null instead of an enumerator. Otherwise the caller receives one reference
// and has to release it.
IIdEnumerator* MakeEnumerator(std::vector<LONG> ids)
{
    if (ids.empty())
        return nullptr;
    IdEnumerator* e = new IdEnumerator(std::move(ids));
    e->AddRef();
    return e;
}

std::string Narrow(BSTR text) { return ZestCommon::ToNarrow(ZestCommon::BStrToWString(text)); }

// Percent-encodes everything but unreserved characters.
std::string QueryValue(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so bytes above 127 are valid for isalnum and index the hex table correctly. A
    // space, 0x20, becomes %20.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Copies (when `to` is given) while digesting; true when size and digest match.
bool CopyVerified(const std::string& from, const std::string& to, const FileEntry& expected)
{
    FILE* in = fopen(from.c_str(), "rb");
    if (!in)
        return false;
    // Without a target the file is only read and checked.
    FILE* out = to.empty() ? nullptr : fopen(to.c_str(), "wb");
    bool ok = to.empty() || out;
    SHA256Context context;
    SHA256Init(&context);
    int64_t total = 0;
    char buffer[65536];
    while (ok) {
        size_t n = fread(buffer, 1, sizeof buffer, in);
        if (n == 0)
            break;
        total += static_cast<int64_t>(n);
        // Checked before the write, so the copy cannot grow beyond the expected size.
        if (total > expected.size) {
            ok = false;
            break;
        }
        SHA256Update(buffer, n, &context);
        if (out && fwrite(buffer, 1, n, out) != n)
            ok = false;
    }
    if (ferror(in))
        ok = false;
    fclose(in);
    // Closing flushes the last buffered bytes, so a full disk may show up only here.
    if (out && fclose(out) != 0)
        ok = false;
    uint8_t digest[32];
    SHA256Final(digest, &context);
    // The digests are compared as text, so the expected one must use the same letter case as
    // SHA256DigestText.
    ok = ok && total == expected.size && ZestCommon::ToNarrow(SHA256DigestText(digest)) == expected.sha256;
    // No partial or mismatched copy stays behind; the source file is left alone.
    if (!ok && out)
        DeleteFileA(to.c_str());
    return ok;
}

// Decides whether a newly listed entry is still the download already known. The id is not
// compared, as TakeListing has matched it by then. File order and addresses count, so a mere
// change of address makes the entry a new one.
bool SameFiles(const PackageEntry& a, const PackageEntry& b)
{
    if (a.contentId != b.contentId || a.contentName != b.contentName || a.packageName != b.packageName ||
        a.version != b.version || a.files.size() != b.files.size())
        return false;
    for (size_t i = 0; i < a.files.size(); ++i)
        if (a.files[i].name != b.files[i].name || a.files[i].size != b.files[i].size ||
            a.files[i].sha256 != b.files[i].sha256 || a.files[i].url != b.files[i].url)
            return false;
    return true;
}

// Moves a folder out of the way in one step: a reader sees it whole or not at all. Where it
// cannot be moved (a reader holds a file in it) it is left whole; "" then.
std::string MoveAside(const std::string& folder, const std::string& trashRoot)
{
    // The trash has to be on the same volume as the folder, because a directory cannot be renamed
    // across volumes.
    ZestCommon::MakeDirectories(trashRoot);
    for (int i = 0; i < 1000; ++i) {
        std::string aside = trashRoot + "\\old" + std::to_string(GetTickCount()) + "_" + std::to_string(i);
        if (MoveFileExA(folder.c_str(), aside.c_str(), 0))
            return aside;
        // Only a name already taken is worth another number; other errors would come back at each
        // try.
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    return std::string();
}

bool IsDirectory(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    // A junction or symbolic link does not count as a folder here.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::string PackageFolder(const std::string& contentFolder, const PackageEntry& e)
{
    return contentFolder + "\\" + e.contentName + "\\" + e.packageName;
}

// Whether the folder still holds the very package the library installed there. A first-run copy
// or a reinstall puts back folders without a marker, or with an older one. The marker says only
// which package is there: its files are verified when used, as ever.
bool HoldsPackage(const std::string& contentFolder, const PackageEntry& e)
{
    const std::string folder = PackageFolder(contentFolder, e);
    std::string marker;
    // The whole marker must match the text made from the entry, so a marker written for another
    // package fails. A missing or unreadable marker fails as well.
    return IsDirectory(folder) && ZestCommon::ReadFileCapped(folder + "\\" + kPackageMarkerName, 4096, &marker) &&
           marker == FormatPackageMarker(e);
}

}  // namespace

// ---- Package ----

Package::Package(const PackageEntry& entry)
    : mEntry(entry),
      mVersionText(SysAllocString(ZestCommon::ToWide(entry.version).c_str())),
      mContentName(SysAllocString(ZestCommon::ToWide(entry.contentName).c_str())),
      mPackageName(SysAllocString(ZestCommon::ToWide(entry.packageName).c_str()))
{
    // A negative state means the entry carries none, and mState keeps its default.
    if (entry.state >= 0)
        mState = entry.state;
    // From here on mState alone holds the state; Save copies it back into the entry it writes.
    mEntry.state = -1;
}

Package::~Package()
{
    SysFreeString(mVersionText);
    SysFreeString(mContentName);
    SysFreeString(mPackageName);
}

// ---- System ----

ContentSystem::ContentSystem() : mInstallationKey(InstallationKey()) {}

ContentSystem::~ContentSystem()
{
    if (mTransfer)
        mTransfer->Abort();
}

BOOL ContentSystem::GetContentManager(IContentManager** out)
{
    if (!out)
        return FALSE;
    *out = static_cast<IContentManager*>(this);
    // The reference added here is the caller's to release.
    AddRef();
    return TRUE;
}

// Without a driver StartTransfer refuses, so checks do not start and queued downloads fail.
void ContentSystem::SetUpdateDriver(IContentUpdateDriver* driver) { mDriver = driver; }

DWORD ContentSystem::Now() { return static_cast<DWORD>(std::time(nullptr)); }

// Empty until a download folder is set, which Save relies on to tell that there is nowhere to
// write.
std::string ContentSystem::OwnFolder() const
{
    return mDownloadFolder.empty() ? std::string()
                                   : ZestCommon::ResolveRelativePath("content\\" + mInstallationKey, mDownloadFolder);
}

// The download folder is shared by every product of the maker: each installation (the host
// executable's path) keeps its own list and downloads.
std::string ContentSystem::InstallationKey()
{
    char path[MAX_PATH * 2] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path - 1);
    // Windows paths ignore case, so the same executable started under another spelling gets the
    // same key.
    std::string upper = ZestCommon::ToUpper(std::string(path, n));
    SHA256Context context;
    SHA256Init(&context);
    SHA256Update(upper.data(), upper.size(), &context);
    uint8_t digest[32];
    SHA256Final(digest, &context);
    // Sixteen hex digits, the first 8 bytes of the digest, keep the folder name short.
    return ZestCommon::ToNarrow(SHA256DigestText(digest)).substr(0, 16);
}

// Package 12 has its first file in p12_0.part. The name depends only on id and index, so the parts
// of a replaced package must be gone before its successor with the same id downloads.
std::string ContentSystem::PartPath(const Package* package, size_t file) const
{
    return OwnFolder() + "\\p" + std::to_string(package->mEntry.id) + "_" + std::to_string(file) + ".part";
}

// File 0 is the database and file 1 its signature.
std::string ContentSystem::DatabasePartPath(size_t file) const
{
    return OwnFolder() + "\\db" + std::to_string(file) + ".part";
}

// Returns a borrowed pointer, or null. The index is written only on a match and holds until
// mPackages next changes.
Package* ContentSystem::Find(LONG id, size_t* index)
{
    for (size_t i = 0; i < mPackages.size(); ++i) {
        if (mPackages[i]->mEntry.id == id) {
            if (index)
                *index = i;
            return mPackages[i].Get();
        }
    }
    return nullptr;
}

// Takes a package off the list without destroying it: GetPackage hands out pointers with no added
// reference, so mRetired keeps the object alive until the next Update.
void ContentSystem::Retire(size_t index)
{
    Package* p = mPackages[index].Get();
    // Ended first, because the part file must be closed before it can be deleted.
    if (p == mTransferPackage)
        EndTransfer();
    for (size_t f = 0; f < p->mEntry.files.size(); ++f)
        DeleteFileA(PartPath(p, f).c_str());
    mRetired.push_back(mPackages[index]);
    mPackages.erase(mPackages.begin() + static_cast<std::ptrdiff_t>(index));
}

void ContentSystem::SetCheckIntervals(LONG secondsAfterFailure, LONG secondsAfterSuccess)
{
    // At least one second; a negative value would turn into a huge one when cast to DWORD.
    mFailedInterval = std::max<LONG>(secondsAfterFailure, 1);
    mSuccessInterval = std::max<LONG>(secondsAfterSuccess, 1);
}

void ContentSystem::SetDownloadFolder(BSTR folder)
{
    try {
        std::string path = ZestCommon::StripTrailingSeparator(Narrow(folder));
        // Setting the same folder again must not reload the list, which would drop running
        // downloads back to new.
        if (path == mDownloadFolder)
            return;
        // The transfer writes below the old folder, so it ends before the path changes. The check
        // flag goes with it, since its listing would no longer arrive and IsBusy would stay true.
        EndTransfer();
        mChecking = false;
        mDownloadFolder = path;
        if (!path.empty()) {
            ZestCommon::MakeDirectories(OwnFolder());
            Load();
        }
    } catch (...) {
    }
}

// A package counts as busy from StartDownload on, even while it still waits for the transfer slot.
BOOL ContentSystem::IsBusy()
{
    if (mChecking || mJob != Job::None)
        return TRUE;
    for (const auto& p : mPackages)
        if (p->mState == PACKAGE_Downloading)
            return TRUE;
    return FALSE;
}

// ---- Persisted list ----

void ContentSystem::Load()
{
    // Emptied before reading, so a list that cannot be read leaves nothing over from the previous
    // folder.
    mPackages.clear();
    mPendingDatabase = DatabaseEntry();
    mInstalledDatabase.clear();
    std::string bytes;
    Listing saved;
    std::string error;
    // A list that does not read is started afresh; the next check rebuilds it.
    if (!ZestCommon::ReadFileCapped(OwnFolder() + "\\packages.xml", kMaxListingBytes * 4, &bytes) ||
        !ParseListingXml(bytes, &saved, &error))
        return;
    // Content folders get replaced (a reinstall, a first-run copy that brings the shipped
    // version back): an installed package that is no longer there as installed is forgotten,
    // and the next listing offers it again at once.
    bool missing = false;
    for (const PackageEntry& entry : saved.packages) {
        // Only packages marked as installed need a folder on disk. The check is skipped when no
        // install folder was saved.
        if ((entry.state == PACKAGE_Installed || entry.state == PACKAGE_ToRemove) && !saved.installFolder.empty() &&
            !HoldsPackage(saved.installFolder, entry)) {
            missing = true;
            continue;
        }
        Package* p = new Package(entry);
        ZestCommon::InterfacePtr<Package> holder;
        holder.Set(p);
        // A transfer does not survive the process: it starts again.
        if (p->mState == PACKAGE_Downloading)
            p->mState = PACKAGE_New;
        mPackages.push_back(holder);
    }
    mPendingDatabase = saved.database;
    mInstalledDatabase = saved.installedDatabase;
    mSavedInstallFolder = saved.installFolder;
    // A lost package sets the next check time to 0, long past. Clearing the database digest below
    // makes TakeListing see a difference and fetch the database again.
    mNextCheck = missing ? 0 : static_cast<DWORD>(saved.nextCheck);
    if (missing)
        mInstalledDatabase.clear();
}

void ContentSystem::Save()
{
    // Without a folder the path would begin at the root of the drive.
    if (mDownloadFolder.empty())
        return;
    Listing out;
    for (const auto& p : mPackages) {
        PackageEntry entry = p->mEntry;
        // The entry's own state was blanked in the Package constructor, so the live one is filled
        // in.
        entry.state = p->mState;
        out.packages.push_back(entry);
    }
    out.database = mPendingDatabase;
    out.installedDatabase = mInstalledDatabase;
    out.nextCheck = mNextCheck;
    // The install folder becomes known in this run only through Install; until then the saved one
    // is written back so it is not lost.
    out.installFolder = mInstallFolder.empty() ? mSavedInstallFolder : mInstallFolder;
    std::wstring text = FormatListingXml(out);
    ZestCommon::WriteFileReplacing(OwnFolder() + "\\packages.xml",
                                   [&](FILE* f) { return ZestCommon::WriteUTF8Text(f, text, true); });
}

// ---- Transfers ----

bool ContentSystem::StartTransfer(Job job, const std::string& url, const std::string& outputFile, int64_t maxBytes)
{
    // Frees the slot, which also resets mJob and mTransferPackage. Callers therefore set
    // mTransferPackage and mTransferFile after this method succeeds.
    EndTransfer();
    if (!mDriver)
        return false;
    IWebDownloader* downloader = nullptr;
    if (!mDriver->CreateWebDownloader(&downloader) || !downloader)
        return false;
    mTransfer.Attach(downloader);
    ZestCommon::InterfacePtr<IDownloadLimit> limit;
    // The limit interface is optional; for downloaders without it, UpdateTransfer watches the byte
    // count.
    if (SUCCEEDED(downloader->QueryInterface(IID_IDownloadLimit, reinterpret_cast<void**>(limit.Receive()))) && limit)
        limit->SetMaxBodySize(maxBytes);
    ZestCommon::BStrHolder output(outputFile);
    // With no output file the body is read from GetResultText, as the listing is.
    downloader->SetOutputFile(outputFile.empty() ? nullptr : output.Get());
    ZestCommon::BStrHolder address(url);
    downloader->Start(address);
    mJob = job;
    mTransferCap = maxBytes;
    // Address, path and cap are kept so OnTransferFailed can repeat the same request.
    mTransferUrl = url;
    mTransferPath = outputFile;
    return true;
}

// Can be called with no transfer running; it then only resets the job and the package.
void ContentSystem::EndTransfer()
{
    if (mTransfer) {
        if (mTransfer->GetStatus() == STATUS_Pending)
            mTransfer->Abort();
        // Closes the output file now; the downloader itself may live on in the host's pool.
        mTransfer->SetOutputFile(nullptr);
        mTransfer.Release();
    }
    mJob = Job::None;
    mTransferPackage = nullptr;
}

void ContentSystem::UpdateTransfer()
{
    if (!mTransfer)
        return;
    mTransfer->Update();
    Status status = mTransfer->GetStatus();
    if (status == STATUS_Pending || status == STATUS_NotStarted) {
        // Backstop where the downloader takes no limit: the body never grows past its cap for long.
        if (mTransfer->GetBytesReceived() > mTransferCap) {
            mTransfer->Abort();
            // Not retried: a body over its cap ends the job at once.
            OnTransferFailed(false);
        }
        return;
    }
    if (status == STATUS_Done)
        OnTransferDone();
    else
        OnTransferFailed(true);
}

// Either repeats the transfer or gives the job up. Giving up fails the package for a package file
// and ends the check for a listing or database.
void ContentSystem::OnTransferFailed(bool retry)
{
    // Copied first, because both StartTransfer and EndTransfer reset the job and package.
    Job job = mJob;
    Package* package = mTransferPackage;
    std::string url = mTransferUrl, path = mTransferPath;
    int64_t cap = mTransferCap;
    // Starting from 0, the first two failures give 1 and 2 and retry; the third gives 3 and stops.
    // A listing starts at 3, so its first failure is final.
    if (retry && ++mTransferAttempts < kMaxAttempts) {
        mTransfer.Release();
        if (StartTransfer(job, url, path, cap)) {
            // StartTransfer cleared the package. mTransferFile was not touched and still names the
            // right file.
            mTransferPackage = package;
            return;
        }
    }
    EndTransfer();
    if (job == Job::PackageFile && package)
        FailPackage(package);
    else
        mChecking = false;  // the check failed: the failure interval set at its start stands
    if (!path.empty())
        DeleteFileA(path.c_str());
}

void ContentSystem::OnTransferDone()
{
    Job job = mJob;
    if (job == Job::Listing) {
        std::wstring text = ZestCommon::BStrToWString(mTransfer->GetResultText());
        std::string body;
        body.reserve(text.size());
        // ParseSignedListing works on bytes, so the low byte of each character is taken; a
        // character above 255 would lose its upper part.
        for (wchar_t c : text)
            body += static_cast<char>(c & 0xff);
        // The text is copied by now, as this releases the downloader. The slot must also be free
        // before TakeListing, which may start the database transfer.
        EndTransfer();
        TakeListing(body);
        return;
    }
    if (job == Job::Database) {
        const FileEntry& expected = mTransferFile == 0 ? mPendingDatabase.database : mPendingDatabase.signature;
        size_t file = mTransferFile;
        EndTransfer();
        // With no target this only checks the part. On a mismatch the pending database is dropped,
        // and since mInstalledDatabase is unchanged, a later listing can offer it again.
        if (!CopyVerified(DatabasePartPath(file), std::string(), expected)) {
            mPendingDatabase = DatabaseEntry();
            mChecking = false;
            Save();
            return;
        }
        // The signature follows the database within the same check, so mChecking stays set.
        if (file == 0) {
            StartDatabaseFile(1);
            return;
        }
        // Cleared before the install attempt, because TryInstallDatabase returns at once while a
        // check is running.
        mChecking = false;
        Save();
        TryInstallDatabase();
        return;
    }
    Package* package = mTransferPackage;
    size_t file = mTransferFile;
    EndTransfer();
    if (!package)
        return;
    // A file that arrived whole but does not match fails the package without another try.
    if (!CopyVerified(PartPath(package, file), std::string(), package->mEntry.files[file])) {
        FailPackage(package);
        return;
    }
    package->mNextFile = file + 1;
    // With files left, the package stays in the downloading state and StartNextDownload fetches
    // the next one in the same Update.
    if (package->mNextFile >= package->mEntry.files.size()) {
        package->mState = PACKAGE_Downloaded;
        Save();
    }
}

void ContentSystem::StartDatabaseFile(size_t index)
{
    const FileEntry& entry = index == 0 ? mPendingDatabase.database : mPendingDatabase.signature;
    mTransferAttempts = 0;
    // The listed size doubles as the cap for the transfer.
    if (!StartTransfer(Job::Database, entry.url, DatabasePartPath(index), entry.size)) {
        mPendingDatabase = DatabaseEntry();
        mChecking = false;
        return;
    }
    mTransferFile = index;
}

// Failure sticks: StartDownload accepts only new packages, and TakeListing keeps a known entry
// whose files are unchanged. Remove drops it, after which a listing can offer it afresh.
void ContentSystem::FailPackage(Package* package)
{
    package->mState = PACKAGE_Failed;
    for (size_t f = 0; f < package->mEntry.files.size(); ++f)
        DeleteFileA(PartPath(package, f).c_str());
    Save();
}

void ContentSystem::StartNextDownload()
{
    // One transfer at a time, and a check, including its database files, goes before packages.
    if (mJob != Job::None || mChecking)
        return;
    for (const auto& holder : mPackages) {
        Package* p = holder.Get();
        if (p->mState != PACKAGE_Downloading)
            continue;
        // Resumes at the first file not yet verified; files before mNextFile are already in their
        // parts.
        const FileEntry& entry = p->mEntry.files[p->mNextFile];
        mTransferAttempts = 0;
        if (!StartTransfer(Job::PackageFile, entry.url, PartPath(p, p->mNextFile), entry.size)) {
            // This changes the package but not the list, so the loop may go on to the next one.
            FailPackage(p);
            continue;
        }
        mTransferPackage = p;
        mTransferFile = p->mNextFile;
        return;
    }
}

// ---- Checks ----

void ContentSystem::CheckForContent(BSTR url, BSTR product, BSTR databaseVersion, BSTR language)
{
    try {
        (void)product;
        if (IsBusy())
            return;
        // Failure is assumed at first and TakeListing replaces the time on success. With intervals
        // of 60 and 3600 seconds, a check at 1000 sets 1060, and a good listing at 1002 sets 4602.
        mNextCheck = Now() + static_cast<DWORD>(mFailedInterval);
        std::string base = Narrow(url);
        if (!base.empty() && base.back() != '/')
            base += '/';
        std::string address = base + "content.xml?version=" + QueryValue(Narrow(databaseVersion)) +
                              "&language=" + QueryValue(Narrow(language));
        mTransferAttempts = kMaxAttempts;  // a check is not repeated before its interval
        if (StartTransfer(Job::Listing, address, std::string(), static_cast<int64_t>(kMaxListingBytes)))
            mChecking = true;
        // Saved even when the transfer did not start, so the waiting time also holds after a
        // restart.
        Save();
    } catch (...) {
        EndTransfer();
        mChecking = false;
    }
}

void ContentSystem::TakeListing(const std::string& body)
{
    Listing listing;
    std::string error;
    // Nothing from the body is used until this succeeds. On failure the known packages stay as
    // they are and the failure interval stands.
    if (!ParseSignedListing(body, &listing, &error)) {
        mChecking = false;
        Save();
        return;
    }
    mNextCheck = Now() + static_cast<DWORD>(mSuccessInterval);
    // Built beside mPackages, so Find keeps working on the old list while the new one takes the
    // server's order.
    std::vector<ZestCommon::InterfacePtr<Package>> merged;
    std::set<LONG> listed;
    for (const PackageEntry& entry : listing.packages) {
        listed.insert(entry.id);
        size_t index = 0;
        Package* known = Find(entry.id, &index);
        // Unchanged packages keep their object and with it their progress. Installed ones are kept
        // even if the listing changed them, since the entry must describe what is on disk.
        if (known && (SameFiles(known->mEntry, entry) || known->mState == PACKAGE_Installed ||
                      known->mState == PACKAGE_ToRemove)) {
            merged.push_back(mPackages[index]);
            continue;
        }
        // The old offer goes first: its transfer is ended and its parts deleted, as the fresh
        // entry uses the same part names.
        if (known)
            Retire(index);
        PackageEntry fresh = entry;
        fresh.state = PACKAGE_New;
        ZestCommon::InterfacePtr<Package> holder;
        holder.Set(new Package(fresh));
        merged.push_back(holder);
    }
    // Installed packages stay known until removed; offers the server dropped are forgotten.
    for (size_t i = mPackages.size(); i-- > 0;) {
        if (listed.count(mPackages[i]->mEntry.id))
            continue;
        LONG state = mPackages[i]->mState;
        if (state == PACKAGE_Installed || state == PACKAGE_ToRemove)
            merged.push_back(mPackages[i]);
        else
            Retire(i);
    }
    mPackages = std::move(merged);
    // Compared by digest, so a database already installed is not fetched again.
    if (listing.database.present && listing.database.database.sha256 != mInstalledDatabase) {
        mPendingDatabase = listing.database;
        Save();
        // Returns with mChecking still set; the check ends when the database files are done or
        // have failed.
        StartDatabaseFile(0);
        return;
    }
    mChecking = false;
    Save();
}

// ---- Manager ----

void ContentSystem::Update()
{
    try {
        // Cleared at the start, so a package retired by the listing handled below lives on until
        // the following Update.
        mRetired.clear();
        // Goes before StartNextDownload, so a slot freed here is filled in the same call.
        UpdateTransfer();
        StartNextDownload();
    } catch (...) {
    }
}

// Only queues the package; the transfer itself starts in Update.
void ContentSystem::StartDownload(LONG packageId)
{
    Package* p = Find(packageId);
    if (!p || p->mState != PACKAGE_New)
        return;
    p->mState = PACKAGE_Downloading;
    p->mNextFile = 0;
}

// Gives each content id once, in list order: packages with content ids 7, 7, 3 yield 7, 3. Null
// when the list is empty.
IIdEnumerator* ContentSystem::EnumerateContents()
{
    try {
        std::vector<LONG> ids;
        for (const auto& p : mPackages)
            if (std::find(ids.begin(), ids.end(), p->mEntry.contentId) == ids.end())
                ids.push_back(p->mEntry.contentId);
        return MakeEnumerator(std::move(ids));
    } catch (...) {
        return nullptr;
    }
}

IIdEnumerator* ContentSystem::EnumeratePackages(LONG contentId)
{
    try {
        std::vector<LONG> ids;
        for (const auto& p : mPackages)
            if (p->mEntry.contentId == contentId)
                ids.push_back(p->mEntry.id);
        return MakeEnumerator(std::move(ids));
    } catch (...) {
        return nullptr;
    }
}

// Adds no reference. A package that leaves the list stays valid until the next Update.
IPackage* ContentSystem::GetPackage(LONG packageId) { return Find(packageId); }

void ContentSystem::Install(LONG packageId, BSTR folder)
{
    try {
        Package* p = Find(packageId);
        if (!p || p->mState != PACKAGE_Downloaded)
            return;
        std::string target = ZestCommon::StripTrailingSeparator(Narrow(folder));
        if (target.empty())
            return;
        // Remembered even if the install fails; TryInstallDatabase and RemoveInstalled work on
        // this folder.
        mInstallFolder = target;
        if (!InstallPackage(p, target)) {
            FailPackage(p);
            return;
        }
        p->mState = PACKAGE_Installed;
        // The parts are needed until the package is in place, so they go last.
        for (size_t f = 0; f < p->mEntry.files.size(); ++f)
            DeleteFileA(PartPath(p, f).c_str());
        Save();
        // This may have been the last package that a pending database was waiting for.
        TryInstallDatabase();
    } catch (...) {
    }
}

// Builds the whole package in a sibling folder, then swaps it in: for a folder named content, the
// work happens in content.staging. On failure the stage is removed and the folder that was there
// before stays or is moved back.
bool ContentSystem::InstallPackage(Package* package, const std::string& folder)
{
    const PackageEntry& e = package->mEntry;
    std::string staging = folder + ".staging";
    std::string stage = staging + "\\" + e.contentName + "\\" + e.packageName;
    // Leftovers of an interrupted install would otherwise be renamed into place with the new
    // files.
    ZestCommon::RemoveDirectoryTree(stage);
    ZestCommon::MakeDirectories(stage);
    for (size_t f = 0; f < e.files.size(); ++f) {
        std::string to = stage + "\\" + e.files[f].name;
        // A file name may contain subfolders, which must exist before the copy.
        ZestCommon::MakeDirectories(ZestCommon::GetDirectoryPart(to));
        // Digested again while copied: the download folder is shared.
        if (!CopyVerified(PartPath(package, f), to, e.files[f])) {
            ZestCommon::RemoveDirectoryTree(stage);
            return false;
        }
    }
    // Staged with the files, so the one rename brings it along.
    if (!ZestCommon::WriteWholeFile(stage + "\\" + kPackageMarkerName, FormatPackageMarker(e))) {
        ZestCommon::RemoveDirectoryTree(stage);
        return false;
    }
    std::string contentFolder = folder + "\\" + e.contentName;
    std::string target = PackageFolder(folder, e);
    ZestCommon::MakeDirectories(contentFolder);
    // The folder there stays whole until the new one has taken its place.
    std::string aside;
    if (ZestCommon::FileExists(target) && (aside = MoveAside(target, staging + "\\.trash")).empty()) {
        ZestCommon::RemoveDirectoryTree(stage);
        return false;
    }
    // One rename: a reader finds the whole package or none.
    if (!MoveFileExA(stage.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        // The old package was already moved away, so it is put back.
        if (!aside.empty())
            MoveFileExA(aside.c_str(), target.c_str(), 0);
        ZestCommon::RemoveDirectoryTree(stage);
        return false;
    }
    // Deleted only now, when it is no longer needed as a fallback.
    if (!aside.empty())
        ZestCommon::RemoveDirectoryTree(aside);
    return true;
}

// Called whenever something it waits for may have changed: the database has arrived or a package
// was installed. An early return leaves the pending entry and its parts as they are, so a later
// call can try again.
void ContentSystem::TryInstallDatabase()
{
    // While a check runs, the parts may still be incomplete.
    if (!mPendingDatabase.present || mInstallFolder.empty() || mChecking)
        return;
    std::string db = DatabasePartPath(0), sig = DatabasePartPath(1);
    std::vector<std::pair<std::string, std::string>> names;
    if (!ReadDatabasePackages(db, &names))
        return;
    // It goes in only once every package it names is in place.
    for (const auto& name : names)
        if (!IsDirectory(mInstallFolder + "\\" + name.first + "\\" + name.second))
            return;
    std::string staging = mInstallFolder + ".staging";
    ZestCommon::MakeDirectories(staging);
    std::string stagedDb = staging + "\\contentdb.xml", stagedSig = staging + "\\contentdb.xml.sig";
    // The signature is checked on the staged copies, the very files moved into place below, and
    // not on the parts in the shared download folder.
    if (!CopyVerified(db, stagedDb, mPendingDatabase.database) ||
        !CopyVerified(sig, stagedSig, mPendingDatabase.signature) ||
        !VerifySignedFileWithKey(stagedSig, stagedDb, GetBuiltInKeyModulus(BuiltInKey::DataFile),
                                 GetPublicKeyExponent())) {
        DeleteFileA(stagedDb.c_str());
        DeleteFileA(stagedSig.c_str());
        return;
    }
    std::string liveDb = mInstallFolder + "\\contentdb.xml", liveSig = liveDb + ".sig";
    // Two moves back to back: the pair is mismatched only between them, and the launcher puts the
    // kept pair back if the process dies there.
    if (!ZestCommon::KeepVerifiedPair(liveDb))
        return;
    if (!MoveFileExA(stagedDb.c_str(), liveDb.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ZestCommon::DropKeptPair(liveDb);  // the live pair is untouched
        return;
    }
    // Returning here leaves the kept pair in place, which also makes RemoveInstalled refuse to
    // delete packages.
    if (!MoveFileExA(stagedSig.c_str(), liveSig.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return;
    ZestCommon::DropKeptPair(liveDb);
    // Recorded only after both moves; TakeListing compares it to decide whether to fetch a
    // database.
    mInstalledDatabase = mPendingDatabase.database.sha256;
    mPendingDatabase = DatabaseEntry();
    DeleteFileA(db.c_str());
    DeleteFileA(sig.c_str());
    Save();
}

// True means the entry can be forgotten, whether its folder was deleted or was no longer its own.
// False means the package has to stay for now, and Remove marks it accordingly.
bool ContentSystem::RemoveInstalled(Package* package)
{
    if (mInstallFolder.empty())
        return false;
    const PackageEntry& e = package->mEntry;
    // A folder taken over since (a first-run copy, a changed package under the same name) is not
    // this package's to delete.
    if (!HoldsPackage(mInstallFolder, e))
        return true;
    // An installed package goes only when a newer version of the same content is installed as
    // well.
    bool successor = false;
    for (const auto& other : mPackages)
        if (other.Get() != package && other->mEntry.contentId == e.contentId &&
            other->mState == PACKAGE_Installed && ZestCommon::IsNewerVersion(other->mEntry.version, e.version))
            successor = true;
    if (!successor)
        return false;
    // Never pull a package from under the database that names it, nor while a database swap is
    // unfinished: the pair kept aside may be put back.
    const std::string database = mInstallFolder + "\\contentdb.xml";
    std::vector<std::pair<std::string, std::string>> names;
    // If the live database cannot be read, there is no telling what it names, so the package
    // stays.
    if (ZestCommon::FileExists(ZestCommon::KeptPairPath(database)) || !ReadDatabasePackages(database, &names))
        return false;
    for (const auto& name : names)
        if (ZestCommon::ToUpper(name.first) == ZestCommon::ToUpper(e.contentName) &&
            ZestCommon::ToUpper(name.second) == ZestCommon::ToUpper(e.packageName))
            return false;
    // Renamed away before deletion, so no reader meets a half-deleted package.
    std::string aside = MoveAside(PackageFolder(mInstallFolder, e), mInstallFolder + ".staging\\.trash");
    if (aside.empty())
        return false;  // tried again at the next tick
    ZestCommon::RemoveDirectoryTree(aside);
    return true;
}

void ContentSystem::Remove(LONG packageId)
{
    try {
        size_t index = 0;
        Package* p = Find(packageId, &index);
        if (!p)
            return;
        // Packages that were not installed skip this and are simply dropped with their parts.
        if (p->mState == PACKAGE_Installed || p->mState == PACKAGE_ToRemove) {
            if (!RemoveInstalled(p)) {
                // Only the first refusal changes the state and writes the list; repeated calls for
                // a waiting package do not save again.
                if (p->mState != PACKAGE_ToRemove) {
                    p->mState = PACKAGE_ToRemove;
                    Save();
                }
                return;
            }
        }
        Retire(index);
        Save();
    } catch (...) {
    }
}

}  // namespace Ferrow
