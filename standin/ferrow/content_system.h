/*
 * Declares two reference-counted COM objects: one that is both the content system and its manager,
 * and one per package that is both the package and its version. The manager keeps its packages in
 * one list, and callers name a package by number when they download, install, fetch or remove it.
 * It has a single set of transfer fields, so a listing, a database file and a package file cannot
 * be in transfer at the same time. A second list keeps packages alive after they have left the
 * first. The interface maps decide which interface pointers QueryInterface can give out.
 */
#pragma once
// The library's system object, which is also its content manager.
#include <string>
#include <vector>

#include "common/com_support.h"
#include "ferrow/dynamic_content.h"
#include "standin/ferrow/listing.h"

namespace Ferrow {

// Package and version share one object, so the state, the names and the version text all come from
// the same entry and cannot drift apart. A change to the reference counting therefore affects
// holders of either interface.
class Package : public DynamicContent::IPackage, public DynamicContent::IPackageVersion, public ZestCommon::UnknownImpl {
public:
    explicit Package(const PackageEntry& entry);
    ~Package() override;

    ZEST_INTERFACE_MAP_BEGIN(Package)
    ZEST_INTERFACE_ENTRY(DynamicContent::IID_IPackage, DynamicContent::IPackage)
    ZEST_INTERFACE_ENTRY(DynamicContent::IID_IPackageVersion, DynamicContent::IPackageVersion)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    LONG STDMETHODCALLTYPE GetState() override { return mState; }
    // The version is this same object, returned without adding a reference.
    DynamicContent::IPackageVersion* STDMETHODCALLTYPE GetVersion() override { return this; }
    LONG STDMETHODCALLTYPE GetId() override { return mEntry.id; }
    LONG STDMETHODCALLTYPE GetContentId() override { return mEntry.contentId; }
    // This getter and the two below return the member string itself, not a fresh copy. A caller
    // that freed it would leave the package holding a dead BSTR.
    BSTR STDMETHODCALLTYPE GetContentName() override { return mContentName; }
    BSTR STDMETHODCALLTYPE GetPackageName() override { return mPackageName; }
    BSTR STDMETHODCALLTYPE GetText() override { return mVersionText; }

    PackageEntry mEntry;
    // Kept apart from mEntry.state, which is -1 when the parsed list carried no state.
    LONG mState = DynamicContent::PACKAGE_New;
    size_t mNextFile = 0;  // while downloading
    int mAttempts = 0;

private:
    BSTR mVersionText;
    BSTR mContentName;
    BSTR mPackageName;
};

// Two interfaces on one object with one reference count: the object lives until the holders of
// both have let go.
class ContentSystem : public DynamicContent::IDynamicContentSystem,
                      public DynamicContent::IContentManager,
                      public ZestCommon::UnknownImpl {
public:
    ContentSystem();
    ~ContentSystem() override;

    ZEST_INTERFACE_MAP_BEGIN(ContentSystem)
    ZEST_INTERFACE_ENTRY(DynamicContent::IID_IDynamicContentSystem, DynamicContent::IDynamicContentSystem)
    ZEST_INTERFACE_ENTRY(DynamicContent::IID_IContentManager, DynamicContent::IContentManager)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    // System.
    BOOL STDMETHODCALLTYPE GetContentManager(DynamicContent::IContentManager** out) override;
    void STDMETHODCALLTYPE SetUpdateDriver(DynamicContent::IContentUpdateDriver* driver) override;

    // Manager.
    void STDMETHODCALLTYPE Update() override;
    void STDMETHODCALLTYPE CheckForContent(BSTR url, BSTR product, BSTR databaseVersion, BSTR language) override;
    void STDMETHODCALLTYPE StartDownload(LONG packageId) override;
    void STDMETHODCALLTYPE Install(LONG packageId, BSTR folder) override;
    DynamicContent::IIdEnumerator* STDMETHODCALLTYPE EnumeratePackages(LONG contentId) override;
    DynamicContent::IIdEnumerator* STDMETHODCALLTYPE EnumerateContents() override;
    DynamicContent::IPackage* STDMETHODCALLTYPE GetPackage(LONG packageId) override;
    void STDMETHODCALLTYPE Remove(LONG packageId) override;
    BOOL STDMETHODCALLTYPE IsBusy() override;
    DWORD STDMETHODCALLTYPE GetNextCheckTime() override { return mNextCheck; }
    void STDMETHODCALLTYPE SetCheckIntervals(LONG secondsAfterFailure, LONG secondsAfterSuccess) override;
    void STDMETHODCALLTYPE SetDownloadFolder(BSTR folder) override;

private:
    // None is the idle value mJob starts with; the other three tell what the one running transfer
    // is fetching.
    enum class Job { None, Listing, Database, PackageFile };

    void UpdateTransfer();
    void StartNextDownload();
    bool StartTransfer(Job job, const std::string& url, const std::string& outputFile, int64_t maxBytes);
    void EndTransfer();
    void OnTransferDone();
    void OnTransferFailed(bool retry);
    void TakeListing(const std::string& body);
    void StartDatabaseFile(size_t index);
    void FailPackage(Package* package);
    bool InstallPackage(Package* package, const std::string& folder);
    void TryInstallDatabase();
    bool RemoveInstalled(Package* package);
    void Retire(size_t index);
    void Load();
    void Save();
    // The index pointer is optional and defaults to null, for callers that need only the package
    // and not its place in the list.
    Package* Find(LONG id, size_t* index = nullptr);

    std::string OwnFolder() const;
    std::string PartPath(const Package* package, size_t file) const;
    std::string DatabasePartPath(size_t file) const;
    static DWORD Now();
    static std::string InstallationKey();

    DynamicContent::IContentUpdateDriver* mDriver = nullptr;
    std::vector<ZestCommon::InterfacePtr<Package>> mPackages;
    std::vector<ZestCommon::InterfacePtr<Package>> mRetired;  // released at the next Update
    // Starts with its present flag false, so a new system has no database waiting.
    DatabaseEntry mPendingDatabase;                           // received, not yet installed
    std::string mInstalledDatabase;                           // digest of the last one installed
    std::string mDownloadFolder;
    std::string mInstallationKey;
    std::string mInstallFolder;       // learnt from Install
    std::string mSavedInstallFolder;  // from the list: consulted, never written to
    // The list reader caps a stored nextCheck at 0xffffffff, the largest value a DWORD can hold.
    DWORD mNextCheck = 0;
    // Both intervals are in seconds, as SetCheckIntervals takes them: five minutes after a failure
    // and one hour after a success unless the caller changes them.
    LONG mFailedInterval = 300;
    LONG mSuccessInterval = 3600;
    bool mChecking = false;

    Job mJob = Job::None;
    ZestCommon::InterfacePtr<DynamicContent::IWebDownloader> mTransfer;
    int64_t mTransferCap = 0;
    // A plain pointer with no reference of its own, so it must be cleared before the package's
    // last reference goes.
    Package* mTransferPackage = nullptr;  // held by mPackages while the job runs
    size_t mTransferFile = 0;
    int mTransferAttempts = 0;
    std::string mTransferUrl;
    std::string mTransferPath;
};

}  // namespace Ferrow
