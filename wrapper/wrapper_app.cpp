/*
 * Brings the launcher up and takes it down again around one shared instance. Init checks and loads
 * the property files, leaves early when another instance runs, then sets up data folders, content
 * database, metrics, update drivers and the fake game window, returning a separate code for each
 * step that can fail. Later steps use what earlier ones set, above all the current directory, the
 * properties and the database, so their order matters. Shutdown undoes this and writes the event
 * log and the content metadata; the destructor calls it as well, so it must bear running twice.
 */
#include "wrapper/wrapper_app.h"

#include <cstdarg>
#include <cwctype>
#include <new>

#include "common/com_support.h"
#include "common/compiled_xml.h"
#include "common/file_util.h"
#include "common/signed_pair.h"
#include "common/string_util.h"
#include "common/system_util.h"
#include "framework/image_manager.h"
#include "layoutclient/shm_video.h"

namespace {

// Created during program start-up, before anything can ask for the instance.
ZestCommon::CriticalSection gInstanceLock;

alignas(WrapperApp) unsigned char gInstanceStorage[sizeof(WrapperApp)];
bool gInstanceConstructed = false;
// A launcher object made directly (tests, benchmarks) stands in for the instance while it lives,
// so that the parts which reach the launcher through GetInstance see that object.
WrapperApp* gStandIn = nullptr;

void DestroyInstance()
{
    reinterpret_cast<WrapperApp*>(gInstanceStorage)->~WrapperApp();
}

// Called for each icon group until one yields both sizes; FALSE then ends the enumeration. A group
// with only one size is given up and its icon destroyed, so the two icons always come from the
// same group.
BOOL CALLBACK TakeIconGroup(HMODULE module, LPCSTR, LPSTR name, LONG_PTR param)
{
    auto* icons = reinterpret_cast<HICON*>(param);
    HICON small = (HICON)LoadImageA(module, name, IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR);
    HICON large = (HICON)LoadImageA(module, name, IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR);
    if (small && large) {
        icons[0] = small;
        icons[1] = large;
        return FALSE;
    }
    if (small)
        DestroyIcon(small);
    if (large)
        DestroyIcon(large);
    return TRUE;
}

// For a pattern such as "folder\*.*" an existing empty folder counts as well, because its "."
// entry matches. In effect this asks whether the folder is there.
bool HasEntries(const std::string& pattern)
{
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    FindClose(find);
    return true;
}


}  // namespace

WrapperApp* WrapperApp::GetInstance()
{
    ZestCommon::CriticalSectionLock lock(gInstanceLock);
    if (gStandIn)
        return gStandIn;
    if (!gInstanceConstructed) {
        // Set before the construction, so that a GetInstance call made from within it returns the
        // storage instead of constructing a second time. The constructor takes gInstanceLock again
        // on this thread, so the lock has to be re-entrant.
        gInstanceConstructed = true;
        new (gInstanceStorage) WrapperApp();
        atexit(DestroyInstance);
    }
    return reinterpret_cast<WrapperApp*>(gInstanceStorage);
}

WrapperApp::WrapperApp() : mUpdateManager(&mUpdateHost), mUpdateDriver(&mUpdateManager)
{
    ZestCommon::CriticalSectionLock lock(gInstanceLock);
    if (this != reinterpret_cast<WrapperApp*>(gInstanceStorage))
        gStandIn = this;
}

WrapperApp::~WrapperApp()
{
    Shutdown();
    ZestCommon::CriticalSectionLock lock(gInstanceLock);
    if (gStandIn == this)
        gStandIn = nullptr;
}

int WrapperApp::MessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags)
{
    return ::MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
}

void WrapperApp::Log(const char*, ...) {}

std::wstring WrapperApp::GetCommandLine()
{
    return ::GetCommandLineW();
}

// Strips the program name and the blanks around the rest: "C:\My Games\g.exe" -x, with the path in
// quotes, leaves -x, and so does g.exe -x. A quote that is never closed, or a line with no blank
// after an unquoted name, leaves no arguments.
void WrapperApp::SetCommandLineArguments(const std::wstring& commandLine)
{
    std::wstring rest;
    if (!commandLine.empty() && commandLine[0] == L'"') {
        size_t close = commandLine.find(L'"', 1);
        if (close != std::wstring::npos)
            rest = commandLine.substr(close + 1);
    } else {
        size_t blank = commandLine.find(L' ');
        if (blank != std::wstring::npos)
            rest = commandLine.substr(blank);
    }
    size_t first = 0;
    while (first < rest.size() && iswspace(rest[first]))
        ++first;
    size_t last = rest.size();
    while (last > first && iswspace(rest[last - 1]))
        --last;
    mCommandLineArgs = rest.substr(first, last - first);
}

// Needs mLargeIcon, so LoadIcons has to run first.
bool WrapperApp::RegisterFakeGameWindowClass()
{
    return ::RegisterFakeGameWindowClass(GetModuleHandleA(nullptr), mLargeIcon);
}

std::string WrapperApp::GetExecutablePath()
{
    // Zeroed and one byte longer than the size passed on, so the path is terminated even when it
    // was cut.
    char path[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

std::string WrapperApp::GetCommonAppDataFolder()
{
    return ZestCommon::GetCommonAppDataFolder();
}

void WrapperApp::EndProcess(int exitCode)
{
    ExitProcess(static_cast<UINT>(exitCode));
}

// Both icons stay null when no group in the executable has both sizes.
void WrapperApp::LoadIcons()
{
    HICON icons[2] = {};
    EnumResourceNamesA(GetModuleHandleA(nullptr), (LPCSTR)RT_GROUP_ICON, TakeIconGroup, (LONG_PTR)icons);
    mSmallIcon = icons[0];
    mLargeIcon = icons[1];
}

void WrapperApp::SetupDataFolders()
{
    std::string common = GetCommonAppDataFolder();
    if (common.empty())
        return;
    std::string base = common + "\\Tarvel Games\\";
    // Before Vista no application data folder is set here; StartDrivers uses the program's folder
    // when it finds none.
    if (ZestCommon::IsVistaOrLater())
        ZestCommon::SetAppDataDir(base + ZestCommon::ToNarrow(mProdName));
    ZestCommon::SetSharedDataDir(base + ".system");
}

// Copies the content delivered with the program to the content folder, once. An existing content
// folder, even an empty one, counts as done. The source path is relative and depends on the
// current directory that Init sets.
void WrapperApp::CopyContentOnFirstRun()
{
    if (!ZestCommon::IsVistaOrLater())
        return;
    std::string contentDir = ZestCommon::GetContentDir();
    if (HasEntries(contentDir + "\\*.*") || !HasEntries("drm\\content\\*.*"))
        return;
    // The copy goes to a side folder that is renamed once complete, so that a copy cut short
    // leaves no content folder and is made again at the next start.
    std::string staging = contentDir + ".copying";
    // Clears what an interrupted copy may have left, so that old and new files do not mix.
    ZestCommon::RemoveDirectoryTree(staging);
    ZestCommon::MakeDirectories(staging);
    ZestCommon::GrantEveryoneAccess(staging);
    if (ZestCommon::CopyDirectory("drm\\content", staging) &&
        MoveFileExA(staging.c_str(), contentDir.c_str(), MOVEFILE_WRITE_THROUGH))
        return;
    // Not fatal here: Init goes on, and loading the database decides whether the content is
    // usable.
    Log("ERROR: Unable to copy the content into '%s'\n", contentDir.c_str());
    ZestCommon::RemoveDirectoryTree(staging);
}

// The window has no size and is not shown. Its class must already be registered.
void WrapperApp::CreateMainWindow()
{
    mFakeGameWindowHandle = CreateWindowExA(0, "FakeGameWindow", "", WS_POPUP | WS_SYSMENU, 0, 0, 0, 0,
                                            nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

int WrapperApp::Init()
{
    SetCommandLineArguments(GetCommandLine());

    mExePath = GetExecutablePath();

    LoadIcons();

    size_t separator = mExePath.find_last_of("\\/");
    mExeFolder = (separator == std::string::npos ? std::string() : mExePath.substr(0, separator)) + "\\";
    // The relative paths used from here on, such as "properties\partner.xml" and "drm\content",
    // are resolved against this folder.
    SetCurrentDirectoryA(mExeFolder.c_str());

    mMainPropertiesFile = ZestCommon::ResolveXMLPath("drm.xml");
    // Both files are verified before either is loaded, so no property is taken from a file that
    // fails its check. For the same reason these messages are fixed texts, not properties.
    if (!VerifyPartnerPropertiesFile()) {
        MessageBox(nullptr, L"'properties\\partner.xml' illegally modified. Please reinstall", L"ERROR", MB_ICONSTOP);
        return kInitPartnerSignature;
    }
    if (!VerifyMainPropertiesFile()) {
        MessageBox(nullptr, L"'drm.xml' illegally modified. Please reinstall", L"ERROR", MB_ICONSTOP);
        return kInitMainSignature;
    }
    if (!LoadPropertiesFile(mMainPropertiesFile))
        return kInitMainProperties;
    if (!LoadPropertiesFile("properties\\partner.xml"))
        return kInitPartnerProperties;
    SetDefaultProperties();
    ReadCoreProperties();

    // Settled before any folder, database or driver is touched: a second instance only notifies
    // the first and leaves.
    mInstanceMessenger.reset(CreateInstanceMessenger());
    if (IsAnotherInstanceRunning()) {
        NotifyRunningInstance();
        return kInitSecondInstance;
    }
    if (!CheckParentalControls(mExePath)) {
        MessageBox(nullptr, GetStringProperty(L"PARENTAL_CONTROL_FAIL"), GetStringProperty(L"PARENTAL_CONTROL_FAIL_TITLE"),
                   MB_ICONSTOP);
        return kInitParentalControl;
    }

    // The first screen's framework loads the JPEG 2000 codec; mapped meanwhile off this thread,
    // that load is only a count.
    ImageLib::PreloadJPEG2000Codec(mExeFolder);
    // These steps build on each other: the folders must be known before the content is copied, and
    // the copy must be there before the database is loaded from it.
    SetupDataFolders();
    CreateMessengerWindow();
    CopyContentOnFirstRun();

    if (!LoadContentDatabase())
        return kInitContentDatabase;
    SetupClientMetrics();
    if (!StartDrivers())
        return kInitDrivers;

    mFakeGameWindow.reset(new FakeGameWindow());
    if (!RegisterFakeGameWindowClass())
        return kInitWindowClass;
    CreateMainWindow();

    // Set only after every step has succeeded; after an early return it stays false.
    mInitialized = true;
    return kInitOk;
}

bool WrapperApp::LoadContentDatabase()
{
    // Saves the metadata of a database already open, so that a reload reads back the current
    // values and not older ones from disk.
    UnloadContentDatabase();
    mContentDatabase.reset(new ContentDatabase());
    std::string contentDir = ZestCommon::GetContentDir();
    const std::string database = ZestCommon::ResolveRelativePath("contentdb.xml", contentDir);
    // The content library may have died between the two moves of a database swap.
    ZestCommon::RestoreKeptPair(database);
    const bool loaded = mContentDatabase->Load(ZestCommon::ResolveXMLPath(database));
    if (!loaded)
        MessageBox(nullptr, mContentDatabase->GetError(), L"ERROR", MB_ICONEXCLAMATION);
    // Even a failed database carries the installation's metadata: a screen that goes on with it
    // must see the real variant and instance id, and the show statistics must survive it. With
    // no metadata yet there is nothing to keep, and a fresh one would go to disk with no version.
    const std::string metadata = ZestCommon::ResolveRelativePath("..\\content_meta.xml", contentDir);
    if (loaded || ZestCommon::FileExists(metadata))
        mContentDatabase->GetMetadata().Load(metadata);
    return loaded;
}

// Writes the metadata whenever a database object exists, also when its loading had failed. Does
// nothing on a second call.
void WrapperApp::UnloadContentDatabase()
{
    if (!mContentDatabase)
        return;
    mContentDatabase->GetMetadata().Save(
        ZestCommon::ResolveRelativePath("..\\content_meta.xml", ZestCommon::GetContentDir()));
    mContentDatabase.reset();
}

// Copies values over instead of referring to the database, which may be missing; the fields taken
// from it are then left alone.
void WrapperApp::SetupClientMetrics()
{
    if (mContentDatabase) {
        ContentMetadata& metadata = mContentDatabase->GetMetadata();
        mClientMetrics.mContentVersion = mContentDatabase->GetVersion();
        mClientMetrics.mVariant = metadata.Variant;
        mClientMetrics.mInstanceId = metadata.GetInstanceID();
        mClientMetrics.mFirstRunTime = metadata.FirstRunDate;
    }
    mClientMetrics.mLanguage = GetStringProperty(L"ProdLanguage");
    mClientMetrics.mGameName = GetOptionalStringProperty(L"MetricsGameName", GetStringProperty(L"DisplayName"));
    mClientMetrics.mGameVersion = GetStringProperty(L"ProdVersion");
    mClientMetrics.mSizeThreshold = GetIntProperty(L"MetricsPostSizeThreshold");
    // The property is scaled by 60: a value of 10 gives a threshold of 600.
    mClientMetrics.mTimeThreshold = GetIntProperty(L"MetricsPostTimeThreshold") * 60;
    mClientMetrics.mPostUrl = GetStringProperty(L"MetricsURL");
    mClientMetrics.mInstallTag = mInstallTag;
    mClientMetrics.mEventLogPath = ZestCommon::ResolveRelativePath("clientEvents.bin", ZestCommon::GetAppDataDir());
    // Comes after all the fields above, so that Initialize and Post see them filled in.
    mClientMetrics.Initialize();
    mClientMetrics.Post();
}

bool WrapperApp::StartDrivers()
{
    std::string dataFolder = ZestCommon::GetAppDataDir();
    if (dataFolder.empty())
        dataFolder = mExeFolder;
    ContentUpdateDriver* driver = new ContentUpdateDriver();
    driver->AddRef();
    // Stored before Initialize, so that Shutdown releases the driver even when this step fails.
    mContentUpdateDriver = driver;
    if (!driver->Initialize())
        return false;
    std::string systemFolder = ZestCommon::GetSharedDataDir();
    mUpdateManager.SetSystemFolder(systemFolder);
    mUpdateManager.SetDataFolder(dataFolder);
    mUpdateManager.SetStatesInDataFolder(true);
    // The folders and the choice of location above must be set before the states are loaded.
    mUpdateManager.LoadStates();
    driver->SetDownloadFolder(ZestCommon::ResolveRelativePath(".downloading", systemFolder));
    int success = GetIntProperty(L"UpdateSuccessTimeOffset");
    int failed = GetIntProperty(L"UpdateFailedTimeOffset");
    // Offsets below 300 are raised to 300, so a missing or tiny property cannot cause constant
    // checks: 60 becomes 300, 900 stays.
    mUpdateManager.SetTimeOffsets(success < 300 ? 300 : success, failed < 300 ? 300 : failed);
    int contentFailed = GetIntProperty(L"ContentUpdateFailedTimeOffset");
    int contentSuccess = GetIntProperty(L"ContentUpdateSuccessTimeOffset");
    // Takes the failure interval first, the reverse of SetTimeOffsets above; swapped arguments
    // would still compile.
    driver->SetCheckIntervals(contentFailed < 300 ? 300 : contentFailed, contentSuccess < 300 ? 300 : contentSuccess);
    mUpdateDriver.LoadNextUpdateCheck();
    return true;
}

// Opens the events at the first call and hands out the same handles later. They stay owned by the
// launcher, so callers must not close them. An output pointer may be null, and a handle is null if
// its event could not be opened.
void WrapperApp::OpenShmVideoEvents(HANDLE* ready, HANDLE* received, HANDLE* gameLoadCompleted, HANDLE* mute)
{
    if (!mShmVideoEvents[kShmVideoReady]) {
        static const ShmVideoEvent kCreationOrder[] = {kShmVideoReceived, kShmVideoReady, kShmVideoCompleted,
                                                       kShmVideoGameLoadCompleted, kShmVideoMute};
        const DWORD processId = GetCurrentProcessId();
        for (ShmVideoEvent event : kCreationOrder) {
            // When the ready event failed to open, the next call comes through here again and
            // fills only the empty slots, so no open handle is lost.
            if (!mShmVideoEvents[event])
                mShmVideoEvents[event] = OpenOrCreateShmVideoEvent(event, processId);
        }
    }
    if (ready)
        *ready = mShmVideoEvents[kShmVideoReady];
    if (received)
        *received = mShmVideoEvents[kShmVideoReceived];
    if (gameLoadCompleted)
        *gameLoadCompleted = mShmVideoEvents[kShmVideoGameLoadCompleted];
    if (mute)
        *mute = mShmVideoEvents[kShmVideoMute];
}

void WrapperApp::CloseShmVideoEvents()
{
    // The game learns that the preview is over before the handles go.
    if (HANDLE completed = mShmVideoEvents[kShmVideoCompleted]) {
        SetEvent(completed);
        CloseHandle(completed);
        mShmVideoEvents[kShmVideoCompleted] = nullptr;
    }
    // The completed event was closed and cleared above, so it is not closed twice. Empty slots let
    // a later OpenShmVideoEvents open them anew.
    for (HANDLE& event : mShmVideoEvents) {
        if (event) {
            CloseHandle(event);
            event = nullptr;
        }
    }
}

// Clears each handle and pointer as it goes, so that the later call from the destructor skips what
// is already gone.
void WrapperApp::Shutdown()
{
    if (mFakeGameWindowHandle) {
        DestroyWindow(mFakeGameWindowHandle);
        mFakeGameWindowHandle = nullptr;
    }
    mInstanceMessenger.reset();
    if (mFakeGameWindow) {
        mFakeGameWindow->Destroy();
        mFakeGameWindow->RestoreGameWindows();
        mFakeGameWindow.reset();
    }
    mScreenFrame.reset();
    if (mContentUpdateDriver) {
        mContentUpdateDriver->ReleaseInterfaces();
        mContentUpdateDriver->Release();
        mContentUpdateDriver = nullptr;
    }
    if (mInstanceMutex) {
        CloseHandle(mInstanceMutex);
        mInstanceMutex = nullptr;
    }
    CloseShmVideoEvents();
    // Its last results (an installer that ended, a download that failed) are metric events:
    // they are recorded before the event log is written.
    mUpdateManager.Shutdown();
    mClientMetrics.SaveEventLog();
    // Comes last of the saving steps and writes the content metadata, so changes made to it during
    // the steps above are still kept.
    UnloadContentDatabase();
    mInitialized = false;
    mGameLaunched = false;
}
