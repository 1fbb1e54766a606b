#pragma once
// The launcher's side of the dynamic-content library: creates its system, lends it downloads and
// random numbers, schedules content checks and moves packages along on every main-loop tick.
#include <windows.h>

#include <cstdint>
#include <string>

#include "common/com_support.h"
#include "ferrow/dynamic_content.h"

struct IUIHandler;

class ContentUpdateDriver : public DynamicContent::IContentUpdateDriver, public ZestCommon::UnknownImpl {
public:
    ContentUpdateDriver();

    ZEST_INTERFACE_MAP_BEGIN(ContentUpdateDriver)
    ZEST_INTERFACE_ENTRY(DynamicContent::IID_IContentUpdateDriver, DynamicContent::IContentUpdateDriver)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    BOOL STDMETHODCALLTYPE CreateWebDownloader(DynamicContent::IWebDownloader** out) override;
    float STDMETHODCALLTYPE GetRandom() override;
    LONG STDMETHODCALLTYPE GetRandomInt(LONG n) override;
    void STDMETHODCALLTYPE Destroy() override {}

    // Reads NextContentCheck, creates the library's system and takes its manager.
    bool Initialize();
    void SetDownloadFolder(const std::string& folder);
    void SetCheckIntervals(int failedSeconds, int successSeconds);
    // The main-loop tick.
    void Update();
    // Only the newest offered version of each content stays.
    void CanonicalizeNewAvailableUpdates();
    // Lets go of the library before the driver itself is released.
    void ReleaseInterfaces();

    uint64_t GetNextContentCheck() const { return mNextContentCheck; }
    // What the launcher handed over (also forwarded to the library).
    const std::string& GetDownloadFolder() const { return mDownloadFolder; }
    int GetFailedInterval() const { return mFailedInterval; }
    int GetSuccessInterval() const { return mSuccessInterval; }
    DynamicContent::IContentManager* GetManager() const { return mManager.Get(); }

protected:
    ~ContentUpdateDriver() override;

    // Seams for tests; the defaults are the library's export, the current screen and the clock.
    virtual bool CreateSystem(DynamicContent::IDynamicContentSystem** out);
    // The current screen handler with a reference for the caller, or null.
    virtual IUIHandler* AcquireScreenHandler();
    // The screen's persisted generator (31 bits); false without a screen.
    virtual bool GetScreenRandom(IUIHandler* handler, unsigned* value);
    virtual uint64_t Now();

private:
    void ScheduleContentCheck();
    void DispatchPackages();

    ZestCommon::InterfacePtr<DynamicContent::IDynamicContentSystem> mSystem;
    ZestCommon::InterfacePtr<DynamicContent::IContentManager> mManager;
    uint64_t mNextContentCheck = 0;
    std::string mDownloadFolder;
    int mFailedInterval = 0;
    int mSuccessInterval = 0;
};
