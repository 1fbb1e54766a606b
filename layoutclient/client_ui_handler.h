#pragma once
// The screen handler: the framework application inside the screen frame window, the layout
// library's client, and the launcher's screen controller. One handler lives per frame window.
#include <windows.h>
#undef CreateDialog

#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/com_support.h"
#include "layoutclient/automation_hooks.h"
#include "framework/zest_app.h"
#include "layoutclient/graphics_device.h"
#include "layoutclient/layout_fonts.h"
#include "layoutclient/phase_times.h"
#include "layoutclient/texture_cache.h"
#include "layoutclient/ui_handler.h"
#include "pallon/layout.h"
#include "wrapper/web_downloader.h"

class PallonWidget;
class SoundComponent;
class ScreenFrameWindow;

class ClientUIHandler : public Zest::ZestApp,
                        public Layout::Graphics::IImageLoader,
                        public Layout::Graphics::IFontLoader,
                        public Layout::IClient,
                        public IUIHandler,
                        public IAutomationHooksManager,
                        public IDebugConsole,
                        public ZestCommon::UnknownImpl {
public:
    typedef bool (ClientUIHandler::*Command)(Layout::IAction* action);

    ClientUIHandler();
    ~ClientUIHandler() override;

    ZEST_INTERFACE_MAP_BEGIN(ClientUIHandler)
    ZEST_INTERFACE_ENTRY(IID_IUIHandler, IUIHandler)
    ZEST_INTERFACE_ENTRY(IID_IAutomationHooksManager, IAutomationHooksManager)
    ZEST_INTERFACE_ENTRY(IID_IDebugConsole, IDebugConsole)
    ZEST_INTERFACE_ENTRY(Layout::Graphics::IID_IImageLoader, Layout::Graphics::IImageLoader)
    ZEST_INTERFACE_ENTRY(Layout::IID_IClient, Layout::IClient)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    // Zest::ZestApp
    bool OnInit() override;
    void OnShutdown() override;
    Zest::WidgetManager* CreateWidgetManager() override;
    void OnGotFocus() override;
    void OnLostFocus() override;

    // Layout::Graphics::IImageLoader
    Layout::Graphics::ITexture* STDMETHODCALLTYPE LoadTexture(BSTR fileName) override;
    // Layout::Graphics::IFontLoader
    Layout::Graphics::IFont* STDMETHODCALLTYPE LoadFont(BSTR folder, BSTR name) override;

    // Layout::IClient
    bool STDMETHODCALLTYPE ExecuteAction(Layout::IAction* action) override;
    bool STDMETHODCALLTYPE IsActionSupported(BSTR name) override;
    int STDMETHODCALLTYPE ShowWarning(const wchar_t* caption, const wchar_t* text) override;
    void STDMETHODCALLTYPE ShowFatalError(const wchar_t* caption, const wchar_t* text) override;
    void STDMETHODCALLTYPE Log(BSTR text) override;
    void STDMETHODCALLTYPE Beep() override;
    bool STDMETHODCALLTYPE Reserved10() override { return false; }
    unsigned STDMETHODCALLTYPE GetRandom() override;
    bool STDMETHODCALLTYPE SetCursor(int type) override;
    bool STDMETHODCALLTYPE SetClipboardText(BSTR text) override;
    bool STDMETHODCALLTYPE GetClipboardText(BSTR* text) override;
    void STDMETHODCALLTYPE ResolveXMLPath(BSTR name, BSTR* path) override;
    bool STDMETHODCALLTYPE ReservedLast() override { return true; }

    // IUIHandler
    bool STDMETHODCALLTYPE Initialize() override;
    bool STDMETHODCALLTYPE Shutdown() override;
    bool STDMETHODCALLTYPE ShowScreen(const char* screenName) override;
    void STDMETHODCALLTYPE SetFocus(bool focused) override;
    void STDMETHODCALLTYPE CloseFrameWindow() override;
    void STDMETHODCALLTYPE ReturnToGame() override;
    void STDMETHODCALLTYPE Update() override;
    DWORD STDMETHODCALLTYPE GetIdleMilliseconds() override;
    void STDMETHODCALLTYPE ShowUpdateAvailableDialog(int updateId, AutoUpdate::UpdateInfo* info) override;
    void STDMETHODCALLTYPE ShowUpdateDownloadingDialog(int updateId, AutoUpdate::UpdateInfo* info) override;
    void STDMETHODCALLTYPE ShowUpdateDownloadedDialog(int updateId, AutoUpdate::UpdateInfo* info) override;
    void STDMETHODCALLTYPE SetUpdateProgress(int updateId, float progress) override;
    void STDMETHODCALLTYPE ShowUpdateInstallResult(int updateId, bool succeeded) override;
    void STDMETHODCALLTYPE HideUpdateDialogs() override;
    void STDMETHODCALLTYPE OnGameProcessCreated(GameProcessMonitor* monitor) override;
    void STDMETHODCALLTYPE OnGameProcessReadyRecreate() override;

    // IAutomationHooksManager: only with the property EnableAutomationHooks set.
    bool STDMETHODCALLTYPE HandleWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                               LRESULT* result) override;

    // IDebugConsole (switched off)
    void STDMETHODCALLTYPE WriteLine(const wchar_t*) override {}
    void STDMETHODCALLTYPE Reserved4(int) override {}
    bool STDMETHODCALLTYPE Reserved5() override { return false; }

    // The launcher's screen handler of the current screen frame window, or null.
    static ClientUIHandler* Current();
    // The component of that name (a new reference), or null.
    Layout::ILayoutComponent* FindComponent(const std::string& name);
    void AddPlayingSound(SoundComponent* sound);
    void RemovePlayingSound(SoundComponent* sound);
    // Asks every listed sound whether it has finished (once per update).
    void PollPlayingSounds();
    bool CreateLayoutWindow(HWND frameWindow);
    static LRESULT CALLBACK LayoutWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // Set by IUIHandler::SetUpdateProgress, 0..1.
    float GetUpdateProgress() const { return mUpdateProgress; }
    bool IsPlayRequested() const { return mPlayRequested; }
    Layout::ILayoutSystem* GetLayoutSystem() const { return mLayoutSystem.Get(); }
    Layout::ILayoutComponentManager* GetComponentManager() const { return mComponentManager.Get(); }
    GraphicsDeviceImpl* GetGraphicsDevice() const { return mGraphicsDevice.Get(); }
    PallonWidget* GetLayoutWidget() const { return mLayoutWidget; }
    const std::vector<std::wstring>& GetBreadcrumbs() const { return mBreadcrumbs; }
    bool IsConnectCheckRunning() const { return static_cast<bool>(mConnectCheckDownloader); }
    const std::list<SoundComponent*>& GetPlayingSounds() const { return mPlayingSounds; }
    AutomationHooksManager& GetAutomationHooks() { return mAutomationHooks; }

    // Screen commands, each run with the action that names it.
    bool Play(Layout::IAction* action);
    bool Close(Layout::IAction* action);
    bool ConnectCheck(Layout::IAction* action);
    bool PushBreadcrumb(Layout::IAction* action);
    bool PopBreadcrumb(Layout::IAction* action);
    bool Execute(Layout::IAction* action);
    bool SetInstallTagSuffix(Layout::IAction* action);
    bool PrelaunchGame(Layout::IAction* action);
    bool UpdateConfirm(Layout::IAction* action);
    bool CheckRange(Layout::IAction* action);
    bool WebGet(Layout::IAction* action);
    bool RecordClientMetric(Layout::IAction* action);
    bool UpdateDialogClosed(Layout::IAction* action);
    bool CancelUpdateDownload(Layout::IAction* action);
    bool CancelAllUpdateChecks(Layout::IAction* action);
    bool DebugOut(Layout::IAction* action);
    void PollConnectCheck();

    // Reads the first attribute named exactly `name` as text; shows the attribute's error box
    // and answers false when it is missing or cannot be evaluated.
    static bool GetRequiredAttribute(Layout::IAction* action, const wchar_t* name, std::wstring* value);
    // Whether Execute may hand the target to the shell: web and mail addresses, existing
    // documents of the known kinds and folders, never programs or scripts. A path is judged,
    // and handed on in `opened`, as its canonical full form.
    static bool IsSafeShellTarget(const std::wstring& target, std::wstring* opened = nullptr);
    // The pieces of the last Initialize.
    const PhaseTimes& GetStartupTimes() const { return mStartupTimes; }

protected:
    // The extenders handed to the library at start-up (each a new reference, or null while the
    // launcher has none of that kind).
    virtual Layout::IExpressionExtenderCallback* CreateExpressionExtenderCallback();
    virtual Layout::IValidityConditionExtender* CreateValidityConditionExtender();
    virtual Layout::IManifestParserExtender* CreateParserExtender();
    // Shell hand-off of Execute, so tests can see what would be opened.
    virtual void OpenWithShell(const std::wstring& target);
    // Every box of the start-up and the commands, through the application object.
    int ShowBox(const std::wstring& text, UINT flags);
    // Visits every component when there is a manager; releases the visitor.
    void VisitAll(Layout::ILayoutComponentVisitor* visitor);

    ZestCommon::InterfacePtr<Layout::ILayoutSystem> mLayoutSystem;
    ZestCommon::InterfacePtr<Layout::ILayoutComponentManager> mComponentManager;
    ZestCommon::InterfacePtr<GraphicsDeviceImpl> mGraphicsDevice;
    PallonWidget* mLayoutWidget = nullptr;
    std::vector<std::wstring> mBreadcrumbs;
    ZestCommon::InterfacePtr<WebDownloader> mConnectCheckDownloader;
    std::wstring mConnectCheckSuccessScreen;
    std::wstring mConnectCheckFailedScreen;
    DWORD mConnectCheckDeadline = 0;
    bool mPlayRequested = false;
    float mUpdateProgress = 0.0f;
    FontCache mFontCache;
    TextureCache mTextureCache;
    std::list<SoundComponent*> mPlayingSounds;
    std::map<std::wstring, Command> mCommands;
    // The main loop's thread priority before the framework's start-up changed it; given back at
    // shut-down (THREAD_PRIORITY_ERROR_RETURN: nothing to give back).
    int mSavedThreadPriority = THREAD_PRIORITY_ERROR_RETURN;
    AutomationHooksManager mAutomationHooks;
    PhaseTimes mStartupTimes;
};
