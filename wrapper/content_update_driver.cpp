/*
 * Lends the dynamic-content library downloaders and random numbers, and drives its manager from
 * the main loop. Initialize has to succeed before a tick does anything: it reads the stored check
 * time, creates the system, registers the driver with it and takes the manager. Each Update then
 * schedules a check, lets the manager work, asks for superseded packages to be removed and
 * requests the next step for packages by state. The check time is mirrored in the registry, so it
 * outlasts the process. The library's references are dropped in the destructor or, earlier, in
 * ReleaseInterfaces.
 */
#include "wrapper/content_update_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <set>
#include <vector>

#include "common/string_util.h"
#include "common/system_util.h"
#include "layoutclient/screen_frame_window.h"
#include "layoutclient/ui_handler.h"
#include "pallon/layout.h"
#include "wrapper/content_database.h"
#include "wrapper/registry_values.h"
#include "wrapper/web_downloader.h"
#include "wrapper/wrapper_app.h"

using namespace DynamicContent;

namespace {

// A downloader that also takes the library's cap on a body.
class ContentWebDownloader : public WebDownloader, public IDownloadLimit {
public:
    ZEST_INTERFACE_MAP_BEGIN(ContentWebDownloader)
    ZEST_INTERFACE_ENTRY(IID_IWebDownloader, IWebDownloader)
    ZEST_INTERFACE_ENTRY(IID_IDownloadLimit, IDownloadLimit)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    void STDMETHODCALLTYPE SetMaxBodySize(LONGLONG bytes) override { WebDownloader::SetMaxBodySize(bytes); }
};

// Owns one enumerator and walks it from its first element.
template <class Visit>
void ForEachId(IIdEnumerator* enumerator, Visit visit)
{
    // The holder takes over the caller's reference, so the enumerator is released on return.
    ZestCommon::InterfacePtr<IIdEnumerator> holder(enumerator);
    if (!enumerator)
        return;
    // The enumerator already stands on its first element, so it is read before the first MoveNext;
    // a plain while loop would skip that element.
    do {
        visit(enumerator->GetCurrent());
    } while (enumerator->MoveNext());
}

std::wstring VersionOf(IPackage* package)
{
    // Package, version and text are all borrowed, so nothing is released or freed here.
    IPackageVersion* version = package ? package->GetVersion() : nullptr;
    return version ? ZestCommon::BStrToWString(version->GetText()) : std::wstring();
}

}  // namespace

ContentUpdateDriver::ContentUpdateDriver() = default;

ContentUpdateDriver::~ContentUpdateDriver()
{
    mManager.Release();
    // The system may outlive this reference; it must not call back into a dead driver.
    if (mSystem)
        mSystem->SetUpdateDriver(nullptr);
    mSystem.Release();
}

bool ContentUpdateDriver::CreateSystem(IDynamicContentSystem** out) { return CreateDynamicContentSystem(out); }

IUIHandler* ContentUpdateDriver::AcquireScreenHandler()
{
    ScreenFrameWindow* frame = WrapperApp::GetInstance()->GetScreenFrame();
    IUIHandler* handler = frame ? frame->GetHandler() : nullptr;
    // The frame keeps its own reference; this one belongs to the caller, who has to release it.
    if (handler)
        handler->AddRef();
    return handler;
}

bool ContentUpdateDriver::GetScreenRandom(IUIHandler* handler, unsigned* value)
{
    ZestCommon::InterfacePtr<Layout::IClient> client;
    if (!handler || FAILED(handler->QueryInterface(Layout::IID_IClient, reinterpret_cast<void**>(client.Receive()))) ||
        !client)
        return false;
    *value = client->GetRandom();
    return true;
}

uint64_t ContentUpdateDriver::Now() { return static_cast<uint64_t>(std::time(nullptr)); }

bool ContentUpdateDriver::Initialize()
{
    DWORD stored = 0;
    // Without a readable value the time stays 0, so a check is due as soon as the manager names no
    // later time.
    if (ReadRegistryDword(kRegNextContentCheck, &stored))
        mNextContentCheck = stored;
    IDynamicContentSystem* system = nullptr;
    if (!CreateSystem(&system) || !system)
        return false;
    // Attach adopts the reference that CreateSystem handed out, without adding another.
    mSystem.Attach(system);
    system->SetUpdateDriver(this);
    IContentManager* manager = nullptr;
    if (!system->GetContentManager(&manager) || !manager)
        return false;
    mManager.Attach(manager);
    return true;
}

void ContentUpdateDriver::ReleaseInterfaces()
{
    mManager.Release();
    if (mSystem)
        mSystem->SetUpdateDriver(nullptr);
    mSystem.Release();
}

void ContentUpdateDriver::SetDownloadFolder(const std::string& folder)
{
    mDownloadFolder = folder;
    // The folder is forwarded only if the manager is already there, and Initialize does not catch
    // up on it, so call this after Initialize. The same goes for SetCheckIntervals.
    if (mManager)
        mManager->SetDownloadFolder(ZestCommon::BStrHolder(folder));
}

void ContentUpdateDriver::SetCheckIntervals(int failedSeconds, int successSeconds)
{
    mFailedInterval = failedSeconds;
    mSuccessInterval = successSeconds;
    if (mManager)
        mManager->SetCheckIntervals(failedSeconds, successSeconds);
}

BOOL ContentUpdateDriver::CreateWebDownloader(IWebDownloader** out)
{
    if (!out)
        return FALSE;
    *out = nullptr;
    try {
        ContentWebDownloader* downloader = new ContentWebDownloader();
        // This reference is the caller's; the pool holds its own.
        downloader->AddRef();
        WrapperApp::GetInstance()->GetDownloaderPool().Add(downloader);
        *out = downloader;
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

float ContentUpdateDriver::GetRandom()
{
    double value;
    IUIHandler* handler = AcquireScreenHandler();
    unsigned bits = 0;
    // The mask keeps 31 bits, and dividing by 2^31 gives a value from 0 up to, but not including,
    // 1.
    if (handler && GetScreenRandom(handler, &bits))
        value = static_cast<double>(bits & 0x7fffffffu) / 2147483648.0;
    else
        value = static_cast<double>(std::rand()) / (static_cast<double>(RAND_MAX) + 1.0);
    if (handler)
        handler->Release();
    // The float nearest a value just below 1 can be 1 itself.
    float result = static_cast<float>(value);
    return result < 1.0f ? result : std::nextafter(1.0f, 0.0f);
}

LONG ContentUpdateDriver::GetRandomInt(LONG n)
{
    if (n <= 0)
        return 0;
    // Both 0 and n can come up: with n = 9 a random 0.5 gives 0.5 * 10 = 5, and the largest value
    // below 1 gives 9.
    double scaled = static_cast<double>(GetRandom()) * (static_cast<double>(n) + 1.0);
    return static_cast<LONG>(std::min(std::floor(scaled), static_cast<double>(n)));
}

void ContentUpdateDriver::ScheduleContentCheck()
{
    ZestCommon::InterfacePtr<IUIHandler> handler(AcquireScreenHandler());
    // No check may start while one runs: the manager's time is taken over once it is idle.
    if (!handler || mManager->IsBusy())
        return;
    DWORD next = mManager->GetNextCheckTime();
    // The time only moves forward, and the registry is written only when it does: with 5000
    // stored, 9000 is taken over and 100 is ignored.
    if (mNextContentCheck < next) {
        mNextContentCheck = next;
        WriteRegistryDword(kRegNextContentCheck, next);
    }
    // The check waits until the clock is strictly past the time; at exactly 5000 a check set for
    // 5000 does not run yet.
    if (Now() <= mNextContentCheck)
        return;
    WrapperApp* app = WrapperApp::GetInstance();
    std::string url = ZestCommon::ToNarrow(app->GetOptionalStringProperty(L"ContentUpdateSitePrefix", L""));
    if (url.empty())
        return;
    // A prefix with or without the final slash gives the same address, the product name being
    // appended after exactly one.
    if (url.back() != '/')
        url += '/';
    std::wstring product = app->GetOptionalStringProperty(L"ProdName", L"");
    url += ZestCommon::ToNarrow(product);
    ContentDatabase* database = app->GetContentDatabase();
    mManager->CheckForContent(ZestCommon::BStrHolder(url), ZestCommon::BStrHolder(product),
                              ZestCommon::BStrHolder(database ? database->GetVersion() : std::wstring()),
                              ZestCommon::BStrHolder(app->GetOptionalStringProperty(L"SystemLanguage", L"")));
}

void ContentUpdateDriver::Update()
{
    if (!mManager)
        return;
    ScheduleContentCheck();
    mManager->Update();
    // This comes before the dispatch, so that removal of a superseded package is requested before
    // the dispatch reads the states.
    CanonicalizeNewAvailableUpdates();
    DispatchPackages();
}

void ContentUpdateDriver::DispatchPackages()
{
    ZestCommon::InterfacePtr<IUIHandler> handler(AcquireScreenHandler());
    if (!handler)
        return;
    ZestCommon::BStrHolder folder(ZestCommon::GetContentDir());
    ForEachId(mManager->EnumerateContents(), [&](LONG content) {
        ForEachId(mManager->EnumeratePackages(content), [&](LONG id) {
            IPackage* package = mManager->GetPackage(id);
            if (!package)
                return;
            switch (package->GetState()) {
            case PACKAGE_New:
                mManager->StartDownload(id);
                break;
            case PACKAGE_Downloaded:
                mManager->Install(id, folder);
                break;
            case PACKAGE_ToRemove:
            case PACKAGE_Failed:
                mManager->Remove(id);
                break;
            default:
                break;
            }
        });
    });
}

void ContentUpdateDriver::CanonicalizeNewAvailableUpdates()
{
    if (!mManager)
        return;
    // Ids are only collected during the walk and removed after it, so no list changes while it is
    // being compared.
    std::set<LONG> marked;
    ForEachId(mManager->EnumerateContents(), [&](LONG content) {
        std::vector<LONG> ids;
        ForEachId(mManager->EnumeratePackages(content), [&](LONG id) { ids.push_back(id); });
        for (LONG p : ids) {
            IPackage* first = mManager->GetPackage(p);
            // Only a package in the New state starts a comparison, so a content with nothing new
            // is left as it is. Skipping marked ones matters for equal versions: the second would
            // otherwise mark the first in turn, and both would go.
            if (marked.count(p) || !first || first->GetState() != PACKAGE_New)
                continue;
            LONG current = p;
            std::wstring currentVersion = VersionOf(first);
            for (LONG q : ids) {
                if (q == p)
                    continue;
                std::wstring version = VersionOf(mManager->GetPackage(q));
                // The loser of each comparison is marked and the winner carried on, whatever the
                // state of q. With 1.0, 2.0 and 1.5 the first falls to 2.0, then 1.5 falls too,
                // leaving 2.0. On a tie the one already held stays.
                if (ZestCommon::IsNewerVersion(version, currentVersion)) {
                    marked.insert(current);
                    current = q;
                    currentVersion = version;
                } else {
                    marked.insert(q);
                }
            }
        }
    });
    for (LONG id : marked)
        mManager->Remove(id);
}
