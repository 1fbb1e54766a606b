#pragma once
// Entry point and interfaces of the dynamic-content library (Ferrow.dll).
// Rules for this header: see ../README.md. Slot orders are fixed; append only.
#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

#include "ferrow/web_downloader.h"

namespace DynamicContent {

// Package states.
enum PackageState : LONG {
    PACKAGE_New = 0,          // offered by the last listing, not downloaded
    PACKAGE_Downloading = 1,  // queued or transferring
    PACKAGE_Downloaded = 2,   // every file received and verified; ready to install
    PACKAGE_Installed = 3,
    PACKAGE_ToRemove = 4,     // installed, removal asked for; its files stay until a newer one is installed
    PACKAGE_Failed = 5,       // download, verification or install failed; Remove forgets it
};

// {EF385A38-4757-4E44-A8FD-9D876B3DC078}
static const IID IID_IContentUpdateDriver = {
    0xef385a38, 0x4757, 0x4e44, {0xa8, 0xfd, 0x9d, 0x87, 0x6b, 0x3d, 0xc0, 0x78}};
// {5C0E2B71-3A4D-4F0B-9D6E-8C21A7F4B390}
static const IID IID_IDynamicContentSystem = {
    0x5c0e2b71, 0x3a4d, 0x4f0b, {0x9d, 0x6e, 0x8c, 0x21, 0xa7, 0xf4, 0xb3, 0x90}};
// {5C0E2B72-3A4D-4F0B-9D6E-8C21A7F4B390}
static const IID IID_IContentManager = {
    0x5c0e2b72, 0x3a4d, 0x4f0b, {0x9d, 0x6e, 0x8c, 0x21, 0xa7, 0xf4, 0xb3, 0x90}};
// {5C0E2B73-3A4D-4F0B-9D6E-8C21A7F4B390}
static const IID IID_IIdEnumerator = {
    0x5c0e2b73, 0x3a4d, 0x4f0b, {0x9d, 0x6e, 0x8c, 0x21, 0xa7, 0xf4, 0xb3, 0x90}};
// {5C0E2B74-3A4D-4F0B-9D6E-8C21A7F4B390}
static const IID IID_IPackage = {0x5c0e2b74, 0x3a4d, 0x4f0b, {0x9d, 0x6e, 0x8c, 0x21, 0xa7, 0xf4, 0xb3, 0x90}};
// {5C0E2B75-3A4D-4F0B-9D6E-8C21A7F4B390}
static const IID IID_IPackageVersion = {
    0x5c0e2b75, 0x3a4d, 0x4f0b, {0x9d, 0x6e, 0x8c, 0x21, 0xa7, 0xf4, 0xb3, 0x90}};
// {5C0E2B76-3A4D-4F0B-9D6E-8C21A7F4B390}
static const IID IID_IDownloadLimit = {
    0x5c0e2b76, 0x3a4d, 0x4f0b, {0x9d, 0x6e, 0x8c, 0x21, 0xa7, 0xf4, 0xb3, 0x90}};

// The host's side: downloads and random numbers. Called on the thread that calls the manager.
struct IContentUpdateDriver : public IUnknown {
    // A new downloader with one reference for the caller. False for a null out pointer.
    virtual BOOL STDMETHODCALLTYPE CreateWebDownloader(IWebDownloader** out) = 0;
    // In [0, 1).
    virtual float STDMETHODCALLTYPE GetRandom() = 0;
    // In [0, n].
    virtual LONG STDMETHODCALLTYPE GetRandomInt(LONG n) = 0;
    // The slot of the destroying call. Never call it: Release at count 0 destroys the object.
    virtual void STDMETHODCALLTYPE Destroy() = 0;
};

// Optional on a downloader (QueryInterface): a hard cap on the body of its next request.
struct IDownloadLimit : public IUnknown {
    // Takes effect at the next Start; a larger body ends the request as a failure.
    virtual void STDMETHODCALLTYPE SetMaxBodySize(LONGLONG bytes) = 0;
};

// A list of identifiers. Handed out only when it holds at least one; it starts on the first.
struct IIdEnumerator : public IUnknown {
    virtual LONG STDMETHODCALLTYPE GetCurrent() = 0;
    // False (and no move) at the last element.
    virtual BOOL STDMETHODCALLTYPE MoveNext() = 0;
};

struct IPackageVersion : public IUnknown {
    // Dotted version ("1.10"); the version object keeps the BSTR.
    virtual BSTR STDMETHODCALLTYPE GetText() = 0;
};

struct IPackage : public IUnknown {
    virtual LONG STDMETHODCALLTYPE GetState() = 0;
    // Borrowed: valid as long as the package.
    virtual IPackageVersion* STDMETHODCALLTYPE GetVersion() = 0;
    virtual LONG STDMETHODCALLTYPE GetId() = 0;
    virtual LONG STDMETHODCALLTYPE GetContentId() = 0;
    // The content's and the package's names as the content database spells them; kept by the package.
    virtual BSTR STDMETHODCALLTYPE GetContentName() = 0;
    virtual BSTR STDMETHODCALLTYPE GetPackageName() = 0;
};

// Every argument BSTR stays the caller's.
struct IContentManager : public IUnknown {
    // Moves checks and downloads along; call it every tick.
    virtual void STDMETHODCALLTYPE Update() = 0;
    // Starts fetching the listing from url; ignored while busy. The next check time moves forward
    // at once (by the failure interval), and by the success interval once the listing is taken.
    virtual void STDMETHODCALLTYPE CheckForContent(BSTR url, BSTR product, BSTR databaseVersion, BSTR language) = 0;
    // A new (or failed-and-retried) package is queued for download.
    virtual void STDMETHODCALLTYPE StartDownload(LONG packageId) = 0;
    // A downloaded package goes into folder\<content>\<package>; folder is the content folder.
    virtual void STDMETHODCALLTYPE Install(LONG packageId, BSTR folder) = 0;
    // Null when the content has no package; released by the caller.
    virtual IIdEnumerator* STDMETHODCALLTYPE EnumeratePackages(LONG contentId) = 0;
    // Null when no content is known; released by the caller.
    virtual IIdEnumerator* STDMETHODCALLTYPE EnumerateContents() = 0;
    // Borrowed (not released by the caller): valid until the next Update. Null when unknown.
    virtual IPackage* STDMETHODCALLTYPE GetPackage(LONG packageId) = 0;
    // Not installed: dropped. Installed: its files go once a newer package of its content is
    // installed; until then it waits in state PACKAGE_ToRemove.
    virtual void STDMETHODCALLTYPE Remove(LONG packageId) = 0;
    // A check or a download is running.
    virtual BOOL STDMETHODCALLTYPE IsBusy() = 0;
    // Seconds since 1970.
    virtual DWORD STDMETHODCALLTYPE GetNextCheckTime() = 0;
    virtual void STDMETHODCALLTYPE SetCheckIntervals(LONG secondsAfterFailure, LONG secondsAfterSuccess) = 0;
    // Where downloads and the library's own package list live; the list is read from there.
    virtual void STDMETHODCALLTYPE SetDownloadFolder(BSTR folder) = 0;
};

struct IDynamicContentSystem : public IUnknown {
    // The manager with a reference for the caller.
    virtual BOOL STDMETHODCALLTYPE GetContentManager(IContentManager** out) = 0;
    // Not held by a reference: the driver outlives the system (it releases the system first).
    // Null detaches it.
    virtual void STDMETHODCALLTYPE SetUpdateDriver(IContentUpdateDriver* driver) = 0;
};

}  // namespace DynamicContent

// A new system with one reference for the caller; false (and null) on failure.
extern "C" bool __cdecl CreateDynamicContentSystem(DynamicContent::IDynamicContentSystem** out);
