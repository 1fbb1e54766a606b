/*
 * Runs the launcher's screen by passing window, framework, update and game events on to the layout
 * library's component tree. Initialize builds the window, framework, content database, layout
 * system, components and widget in that order, since each stage uses the earlier ones, and
 * Shutdown takes them down so that nothing outlives what it points at. In between, Update draws,
 * runs queued events and polls sounds and the connection check, while GetIdleMilliseconds says how
 * long the caller may wait. The handler itself is the library's client, image loader and font
 * loader. winsock2.h comes first because windows.h would otherwise bring in the older, clashing
 * winsock.h.
 */
#include <winsock2.h>

#include "layoutclient/client_ui_handler.h"

#include <algorithm>
#include <cmath>

#include "common/compiled_xml.h"
#include "common/signature.h"
#include "common/string_util.h"
#include "framework/image_manager.h"
#include "framework/ogg_decoder.h"
#include "framework/sound_manager.h"
#include "framework/widget_manager.h"
#include "layoutclient/expression_functions.h"
#include "layoutclient/game_preload_video.h"
#include "layoutclient/layout_component_extender.h"
#include "layoutclient/layout_library.h"
#include "layoutclient/pallon_widget.h"
#include "layoutclient/screen_frame_window.h"
#include "layoutclient/sound_component.h"
#include "layoutclient/validity_conditions.h"
#include "wrapper/content_database.h"
#include "wrapper/wrapper_app.h"

namespace {

const wchar_t kErrorCaption[] = L"ERROR";
const char kStringsFile[] = "drm\\strings.xml";
const char kLayoutFile[] = "drm\\layout.xml";

// Null while there is no application or it has no frame; callers must be ready for both.
ScreenFrameWindow* CurrentFrame()
{
    WrapperApp* app = WrapperApp::GetInstance();
    return app ? app->GetScreenFrame() : nullptr;
}

}  // namespace

// The console comes from QueryInterface and so carries a reference that the caller has to release.
// Null means that there is no frame or handler, or that the handler does not offer a console.
IDebugConsole* GetDebugConsole()
{
    ScreenFrameWindow* frame = CurrentFrame();
    IUIHandler* handler = frame ? frame->GetHandler() : nullptr;
    if (!handler)
        return nullptr;
    IDebugConsole* console = nullptr;
    if (FAILED(handler->QueryInterface(IID_IDebugConsole, reinterpret_cast<void**>(&console))))
        return nullptr;
    return console;
}

namespace {

bool AutomationHooksEnabled()
{
    // Called from the constructor's initialiser list, so the property is read once for each
    // handler; a later change does not reach a handler that already exists.
    WrapperApp* app = WrapperApp::GetInstance();
    return app && app->GetOptionalBoolProperty(L"EnableAutomationHooks");
}

}  // namespace

ClientUIHandler::ClientUIHandler() : mAutomationHooks(AutomationHooksEnabled(), this)
{
    struct Entry {
        const wchar_t* name;
        Command command;
    };
    // A command can be called by name only if it has a row here.
    static const Entry kCommands[] = {
        {L"Play", &ClientUIHandler::Play},
        {L"Close", &ClientUIHandler::Close},
        {L"ConnectCheck", &ClientUIHandler::ConnectCheck},
        {L"PushBreadcrumb", &ClientUIHandler::PushBreadcrumb},
        {L"PopBreadcrumb", &ClientUIHandler::PopBreadcrumb},
        {L"Execute", &ClientUIHandler::Execute},
        {L"SetInstallTagSuffix", &ClientUIHandler::SetInstallTagSuffix},
        {L"PrelaunchGame", &ClientUIHandler::PrelaunchGame},
        {L"UpdateConfirm", &ClientUIHandler::UpdateConfirm},
        {L"CheckRange", &ClientUIHandler::CheckRange},
        {L"WebGet", &ClientUIHandler::WebGet},
        {L"RecordClientMetric", &ClientUIHandler::RecordClientMetric},
        {L"UpdateDialogClosed", &ClientUIHandler::UpdateDialogClosed},
        {L"CancelUpdateDownload", &ClientUIHandler::CancelUpdateDownload},
        {L"CancelAllUpdateChecks", &ClientUIHandler::CancelAllUpdateChecks},
        {L"DebugOut", &ClientUIHandler::DebugOut},
    };
    // The keys are stored in upper case, so a lookup must convert its name in the same way:
    // "PushBreadcrumb" is found as "PUSHBREADCRUMB".
    for (const Entry& e : kCommands)
        mCommands[ZestCommon::ToUpper(std::wstring(e.name))] = e.command;
}

ClientUIHandler::~ClientUIHandler()
{
    mConnectCheckDownloader.Release();
    mTextureCache.Clear();
    mFontCache.Clear();
    // The library may still hold objects of ours; end it before the framework goes.
    if (mLayoutWidget || mComponentManager || mLayoutSystem)
        Shutdown();
    // Windows destroys a child window together with its parent, so mHWnd may be stale by now;
    // IsWindow keeps it from being destroyed twice.
    if (mHWnd && IsWindow(mHWnd))
        DestroyWindow(mHWnd);
}

bool ClientUIHandler::OnInit()
{
    if (mSoundManager)
        mSoundManager->SetDecoder(new Zest::OggDecoder());
    if (mImageManager)
        mImageManager->SetPNGDecoder(new ImageLib::PNGDecoder());
    WSADATA data;
    // 0x0101 asks for Winsock 1.1. Sockets cannot be used in the process before this call.
    WSAStartup(0x0101, &data);
    return true;
}

void ClientUIHandler::OnShutdown() {}

Zest::WidgetManager* ClientUIHandler::CreateWidgetManager()
{
    return new Zest::WidgetManager(this);
}

ClientUIHandler* ClientUIHandler::Current()
{
    ScreenFrameWindow* frame = CurrentFrame();
    IUIHandler* handler = frame ? frame->GetHandler() : nullptr;
    // Only the launcher's own handler is the layout library's client.
    Layout::IClient* client = nullptr;
    // The query doubles as a type test: a handler of another kind does not offer this interface
    // and gives null, so the downcast below is reached only for a client.
    if (!handler || FAILED(handler->QueryInterface(Layout::IID_IClient, reinterpret_cast<void**>(&client))) || !client)
        return nullptr;
    client->Release();  // the frame's reference keeps it alive
    // static_cast also moves the pointer from the interface's part of the object back to the whole
    // object, which a reinterpret_cast would not do.
    return static_cast<ClientUIHandler*>(client);
}

Layout::IManifestParserExtender* ClientUIHandler::CreateParserExtender()
{
    // Returned with one reference for the caller, which Initialize hands to an InterfacePtr. The
    // two other Create methods for extenders follow the same rule, and there Initialize calls
    // Release itself.
    auto* extender = new ClientLayoutParserExtender();
    extender->AddRef();
    return extender;
}

void ClientUIHandler::VisitAll(Layout::ILayoutComponentVisitor* visitor)
{
    // Callers pass a visitor fresh from new and keep no pointer to it. This reference holds it
    // during the visit, and the Release at the end gives it up even when there is no component
    // manager to visit.
    visitor->AddRef();
    if (mComponentManager) {
        ZestCommon::InterfacePtr<Layout::ILayoutComponentContainer> container;
        if (SUCCEEDED(mComponentManager->QueryInterface(Layout::IID_ILayoutComponentContainer,
                                                        reinterpret_cast<void**>(container.Receive()))) &&
            container)
            container->Visit(visitor);
    }
    visitor->Release();
}

void ClientUIHandler::OnGotFocus()
{
    if (mComponentManager)
        VisitAll(new AppFocusChangedVisitor(true));
}

void ClientUIHandler::OnLostFocus()
{
    if (mComponentManager)
        VisitAll(new AppFocusChangedVisitor(false));
}

Layout::Graphics::ITexture* STDMETHODCALLTYPE ClientUIHandler::LoadTexture(BSTR fileName)
{
    // There is a device only between its creation in Initialize and the end of Shutdown; outside
    // that time no texture can be made. LoadFont keeps the same rule.
    if (!mGraphicsDevice)
        return nullptr;
    return mTextureCache.Load(this, mGraphicsDevice.Get(), ZestCommon::BStrToWString(fileName));
}

Layout::IExpressionExtenderCallback* ClientUIHandler::CreateExpressionExtenderCallback()
{
    auto* callback = new WrapperExpressionExtenderCallback();
    callback->AddRef();
    return callback;
}

Layout::IValidityConditionExtender* ClientUIHandler::CreateValidityConditionExtender()
{
    auto* extender = new ClientValidityConditionExtender();
    extender->AddRef();
    return extender;
}

Layout::Graphics::IFont* STDMETHODCALLTYPE ClientUIHandler::LoadFont(BSTR folder, BSTR name)
{
    if (!mGraphicsDevice)
        return nullptr;
    return mFontCache.Load(this, this, mGraphicsDevice.Get(), ZestCommon::BStrToWString(folder),
                           ZestCommon::BStrToWString(name));
}

// A message box runs its own message loop, so LayoutWindowProc can be entered while Initialize is
// still waiting here. The caption is the same for warnings and errors; only the icon in flags
// differs.
int ClientUIHandler::ShowBox(const std::wstring& text, UINT flags)
{
    return WrapperApp::GetInstance()->MessageBox(nullptr, text, kErrorCaption, flags);
}

bool ClientUIHandler::CreateLayoutWindow(HWND frameWindow)
{
    // One handler has one window for its lifetime; a second call fails and leaves the first window
    // as it is.
    if (mHWnd)
        return false;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSW wc = {};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &ClientUIHandler::LayoutWindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = L"ZestWindow";
    // If the class is already registered in this process, this call fails and the window is
    // created from the earlier registration.
    RegisterClassW(&wc);
    RECT client = {};
    GetClientRect(frameWindow, &client);
    // The child covers the whole client area of the frame. mHWnd is still null while this call
    // runs, so LayoutWindowProc gives the creation messages to the default procedure and not to
    // the framework.
    mHWnd = CreateWindowExW(0, L"ZestWindow", L"", WS_CHILD | WS_VISIBLE, 0, 0, client.right - client.left,
                            client.bottom - client.top, frameWindow, nullptr, instance, nullptr);
    return mHWnd != nullptr;
}

LRESULT CALLBACK ClientUIHandler::LayoutWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    ScreenFrameWindow* frame = CurrentFrame();
    // Without a frame even WM_NCCREATE is answered with 0, which makes the creation of the window
    // fail.
    if (!frame)
        return 0;
    // F2 and F3 go straight to the default procedure, so neither the framework nor the components
    // see them.
    if (message == WM_KEYDOWN && (wParam == VK_F2 || wParam == VK_F3))
        return DefWindowProcA(window, message, wParam, lParam);
    // Swallowed because the default procedure would answer F10 by activating the window menu and
    // taking the keyboard away from the layout.
    if (message == WM_SYSKEYDOWN && wParam == VK_F10)
        return 0;
    auto* handler = static_cast<ClientUIHandler*>(frame->GetHandler());
    // The handler may be another's child window of an earlier frame: only its own window counts.
    if (handler && handler->mHWnd == window) {
        LRESULT result = 0;
        // True means that the framework has dealt with the message and set the result. The
        // components' events are then run at once, before returning, so they do not wait for the
        // next Update.
        if (handler->FilterWindowMessage(wParam, &result, message, lParam)) {
            // A box during the start-up runs this procedure before the manager exists.
            if (handler->mComponentManager)
                handler->mComponentManager->ProcessEvents();
            return result;
        }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// A failed step returns at once and undoes nothing. What was built stays in the members until
// Shutdown, which the destructor calls if a widget, component manager or layout system is still
// there.
bool STDMETHODCALLTYPE ClientUIHandler::Initialize()
{
    mStartupTimes.Start();
    ScreenFrameWindow* frame = CurrentFrame();
    HWND frameWindow = frame ? frame->GetWindow() : nullptr;
    if (!CreateLayoutWindow(frameWindow))
        return false;
    ::SetFocus(mHWnd);
    RECT rect = {};
    // The child window has no border, so its outer size is also the size of its client area and
    // serves as the layout size.
    GetWindowRect(mHWnd, &rect);
    mWidth = rect.right - rect.left;
    mHeight = rect.bottom - rect.top;

    WrapperApp* app = WrapperApp::GetInstance();
    // Has to be taken before Init, because the framework changes the priority and Shutdown needs
    // the earlier value to restore.
    mSavedThreadPriority = GetThreadPriority(GetCurrentThread());
    mStartupTimes.Mark("layout window");
    if (!Init(mHWnd, app->GetExeFolder()))
        return false;
    mStartupTimes.Mark("framework");
    app->LoadContentDatabase();
    if (!app->GetContentDatabase())
        return false;
    mStartupTimes.Mark("content database");

    mComponentManager.Release();
    mLayoutSystem.Release();
    int created = GetLayoutLibrary().CreateLayoutSystem(mLayoutSystem.Receive(), Layout::LAYOUT_SYSTEM_VERSION);
    // Both the return value and the pointer must be good; anything other than 3 or 4 counts as
    // failure even if a system was handed out.
    if ((created != 3 && created != 4) || !mLayoutSystem) {
        mLayoutSystem.Release();
        ShowBox(L"Unable to create layout system.", MB_ICONERROR);
        return false;
    }
    // Shutdown undoes this with ReleaseScreen, but only while this handler is still the registered
    // one.
    app->GetContentDatabase()->SetScreenHandler(this);

    mGraphicsDevice.Release();
    mGraphicsDevice.Set(new GraphicsDeviceImpl(this));

    // The loaders, the device and the client are set before the component manager exists, so they
    // are in place when the layout is parsed and components are made. Each cast picks the one
    // interface of this object that the call wants.
    mLayoutSystem->SetImageLoader(static_cast<Layout::Graphics::IImageLoader*>(this));
    mLayoutSystem->SetFontLoader(static_cast<Layout::Graphics::IFontLoader*>(this));
    mLayoutSystem->SetDevice(mGraphicsDevice.Get());
    mLayoutSystem->SetClient(static_cast<Layout::IClient*>(this));
    if (Layout::IExpressionExtenderCallback* callback = CreateExpressionExtenderCallback()) {
        mLayoutSystem->AddExpressionExtenderCallback(0, callback);
        // Gives up the reference that came with the callback; from here on it is the layout
        // system's to keep. The same goes for the extender below.
        callback->Release();
    }
    if (Layout::IValidityConditionExtender* extender = CreateValidityConditionExtender()) {
        mLayoutSystem->AddValidityConditionExtender(0, extender);
        extender->Release();
    }

    if (!mLayoutSystem->CreateComponentManager(mComponentManager.Receive()) || !mComponentManager) {
        mComponentManager.Release();
        ShowBox(L"Unable to create layout component manager.", MB_ICONERROR);
        return false;
    }

    mStartupTimes.Mark("layout system");
    if (Layout::IPropertyContainer* strings = mComponentManager->GetProperties()) {
        WriteLine(L"Loading drm\\strings.xml...");
        std::string resolved = ZestCommon::ResolveXMLPath(std::string(kStringsFile));
        // The signature lies beside the file under the same name with ".sig" added. It is checked
        // before the strings are loaded, and a failure ends the start-up. A component manager
        // without properties skips the strings altogether.
        if (!VerifySignedFile(resolved + ".sig", resolved)) {
            ShowBox(L"'drm\\strings.xml' has been illegally modified. Please reinstall", MB_ICONERROR);
            return false;
        }
        mStartupTimes.Mark("strings signature");
        ZestCommon::BStrHolder path(ZestCommon::ToWide(resolved));
        if (!strings->LoadFile(path)) {
            ShowBox(L"XML Parsing error: Failed to load strings.xml", MB_ICONWARNING);
            return false;
        }
    }

    mStartupTimes.Mark("strings load");
    ZestCommon::InterfacePtr<Layout::IManifestParser> parser;
    if (!mComponentManager->CreateManifestParser(parser.Receive()) || !parser) {
        ShowBox(L"Failed to create associated layout manifest parser", MB_ICONWARNING);
        return false;
    }
    ZestCommon::InterfacePtr<Layout::IManifestParserExtender> parserExtender(CreateParserExtender());
    if (parserExtender)
        parser->AddParserExtender(0, parserExtender.Get());

    WriteLine(L"Loading drm\\layout.xml...");
    ZestCommon::BStrHolder layoutPath(ZestCommon::ToWide(ZestCommon::ResolveXMLPath(std::string(kLayoutFile))));
    if (!parser->Parse(layoutPath)) {
        // The message is taken from the parser, so it has to be read before the parser is released
        // below.
        ShowBox(ZestCommon::BStrToWString(parser->GetErrorText()), MB_ICONERROR);
        return false;
    }
    parser.Release();
    parserExtender.Release();
    mStartupTimes.Mark("layout parse");

    WriteLine(L"Removing invalid content...");
    ZestCommon::InterfacePtr<Layout::ILayoutComponentContainer> container;
    if (FAILED(mComponentManager->QueryInterface(Layout::IID_ILayoutComponentContainer,
                                                 reinterpret_cast<void**>(container.Receive()))) ||
        !container) {
        ShowBox(L"Failed to QI container from manager", MB_ICONERROR);
        return false;
    }
    // Comes before the next steps, so that the name cache, the widgets, the actions and the
    // anchors deal only with the content that is left.
    if (!container->RemoveInvalidContent())
        return false;
    WriteLine(L"Caching component names...");
    BSTR error = nullptr;
    bool cached = container->CacheComponentNames(&error);
    // The text is copied before the BSTR is freed. SysFreeString accepts null, so the same two
    // lines serve when no error text was set.
    std::wstring errorText = ZestCommon::BStrToWString(error);
    SysFreeString(error);
    if (!cached) {
        ShowBox(errorText, MB_ICONERROR);
        return false;
    }
    mStartupTimes.Mark("invalid content, names");
    WriteLine(L"Building widget hierarchy...");
    if (!container->BuildWidgetHierarchy())
        return false;
    mStartupTimes.Mark("widget hierarchy");
    wchar_t line[64];
    // Takes the newest entry, so the "widget hierarchy" mark must stay directly before it; 1500 ms
    // is written as 1.500000 seconds.
    swprintf(line, 64, L"\tTime: %f seconds", mStartupTimes.Get().back().ms / 1000.0);
    WriteLine(line);
    WriteLine(L"Setting up actions...");
    if (!container->SetUpActions())
        return false;
    WriteLine(L"Hooking up anchor targets...");
    if (!container->HookUpAnchorTargets())
        return false;

    mStartupTimes.Mark("actions, anchors");
    WriteLine(L"Instantiating initially visible components...");
    mComponentManager->InstantiateInitiallyVisibleComponents();
    mStartupTimes.Mark("instantiate visible");
    WriteLine(L"Initialization complete.");
    container.Release();

    // The widget gets plain pointers to the component manager and the device, so Shutdown has to
    // delete it before it releases either of them.
    mLayoutWidget = new PallonWidget(this, mComponentManager.Get(), mGraphicsDevice.Get());
    mLayoutWidget->Resize(0, 0, mWidth, mHeight);
    mLayoutWidget->SetVisible(true);
    mWidgetManager->AddWidget(mLayoutWidget);
    mWidgetManager->SetFocus(mLayoutWidget);
    // The automation hooks get the component tree only now that it is complete; on a failed start
    // they never receive it.
    mAutomationHooks.SetLayoutRoot(mComponentManager.Get());
    mStartupTimes.Mark("layout widget");
    return true;
}

// Also has to cope with an Initialize that stopped halfway, so the widget manager, the database
// and the saved priority are tested before use, and releasing what was never made does nothing.
bool STDMETHODCALLTYPE ClientUIHandler::Shutdown()
{
    Zest::ZestAppBase::Shutdown();
    // The framework leaves the thread at normal priority; the main loop runs below it.
    if (mSavedThreadPriority != THREAD_PRIORITY_ERROR_RETURN) {
        SetThreadPriority(GetCurrentThread(), mSavedThreadPriority);
        // Marks the priority as restored, so a second Shutdown does not set it again.
        mSavedThreadPriority = THREAD_PRIORITY_ERROR_RETURN;
    }
    mAutomationHooks.SetLayoutRoot(nullptr);
    // The widget leaves the manager before it is deleted below, so the manager is not left with a
    // dangling pointer.
    if (mWidgetManager)
        mWidgetManager->RemoveAllWidgets(false, true);
    delete mLayoutWidget;
    mLayoutWidget = nullptr;
    // The list holds plain pointers to components, so it is emptied before the component manager
    // that leads to them is released.
    mPlayingSounds.clear();
    // The database outlives the screen; its listings' conditions hold this screen's layout system.
    if (ContentDatabase* database = WrapperApp::GetInstance()->GetContentDatabase())
        if (database->GetScreenHandler() == this)
            database->ReleaseScreen();
    // The component manager was made by the layout system and is released before it.
    mComponentManager.Release();
    mLayoutSystem.Release();
    // Textures and fonts point at the device without counting it: they go first.
    mTextureCache.Clear();
    mFontCache.Clear();
    mGraphicsDevice.Release();
    return true;
}

// Null stands for a missing component manager or container as well as for a name that was not
// found. Callers hold the result in an InterfacePtr.
Layout::ILayoutComponent* ClientUIHandler::FindComponent(const std::string& name)
{
    if (!mComponentManager)
        return nullptr;
    ZestCommon::InterfacePtr<Layout::ILayoutComponentContainer> container;
    if (FAILED(mComponentManager->QueryInterface(Layout::IID_ILayoutComponentContainer,
                                                 reinterpret_cast<void**>(container.Receive()))) ||
        !container)
        return nullptr;
    ZestCommon::BStrHolder bname(ZestCommon::ToWide(name));
    return container->FindComponent(bname);
}

// A null name is looked up as an empty one. An unknown name is logged and gives false, but a
// component without a widget still counts as shown and gives true.
bool STDMETHODCALLTYPE ClientUIHandler::ShowScreen(const char* screenName)
{
    WakeFrames();
    std::string name = screenName ? screenName : "";
    ZestCommon::InterfacePtr<Layout::ILayoutComponent> component(FindComponent(name));
    if (!component) {
        WriteLine(ZestCommon::ToWide("^FF0000^[ERROR] ShowScreen(" + name + ") called but returning false!").c_str());
        return false;
    }
    if (Layout::IComponentWidget* widget = component->GetWidget()) {
        widget->SetVisible(true);
        ResetUpdateClock();
    }
    return true;
}

void STDMETHODCALLTYPE ClientUIHandler::SetFocus(bool focused)
{
    // Asking for focus to be off does nothing, and focus the window already has is not set again.
    // The leading :: is needed because this method hides the Windows function of the same name.
    if (focused && mHWnd && GetFocus() != mHWnd)
        ::SetFocus(mHWnd);
}

void STDMETHODCALLTYPE ClientUIHandler::CloseFrameWindow()
{
    WrapperApp* app = WrapperApp::GetInstance();
    ::SetFocus(app->GetFakeGameWindowHandle());
    // Setting the focus sends messages before it returns, so the frame is looked up only after
    // that and may be gone by then.
    if (ScreenFrameWindow* frame = app->GetScreenFrame())
        frame->DestroyFrameWindow();
}

void STDMETHODCALLTYPE ClientUIHandler::ReturnToGame()
{
    // Set before the frame is closed, so that code run by the closing already sees the request.
    WrapperApp::GetInstance()->SetPlayRequested(true);
    CloseFrameWindow();
}

// The frame comes first, then queued events, then the polls. An event queued by one of the polls
// is left for the next Update, which is why GetIdleMilliseconds looks at the queue too.
void STDMETHODCALLTYPE ClientUIHandler::Update()
{
    PumpFrame();
    if (mComponentManager && !mComponentManager->IsEventQueueEmpty()) {
        // Events from outside a frame may change the screens.
        WakeFrames();
        mComponentManager->ProcessEvents();
    }
    PollPlayingSounds();
    PollConnectCheck();
}

// The checks go from most to least pressing, except that a running connection check gives 1 even
// when events are queued.
DWORD STDMETHODCALLTYPE ClientUIHandler::GetIdleMilliseconds()
{
    // A running connection check is polled on every pass; queued events run on the next one.
    if (mConnectCheckDownloader)
        return 1;
    if (mComponentManager && !mComponentManager->IsEventQueueEmpty())
        return 0;
    // A playing sound is asked every frame step whether it has finished.
    DWORD due = MillisecondsUntilDue();
    // While a sound plays, the wait is capped at 10 ms: a frame due in 16 ms gives 10, one due in
    // 4 ms gives 4. Without a sound the due time stands.
    return mPlayingSounds.empty() ? due : std::min<DWORD>(due, 10);
}

// The arguments of the update callbacks are not used here; the dialog is chosen by its component
// name alone, so the names in these methods must match those in the layout. If one is missing,
// ShowScreen logs it and the callback still returns normally.
void STDMETHODCALLTYPE ClientUIHandler::ShowUpdateAvailableDialog(int, AutoUpdate::UpdateInfo*)
{
    ShowScreen("UpdateAvailableDialog");
}

void STDMETHODCALLTYPE ClientUIHandler::ShowUpdateDownloadingDialog(int, AutoUpdate::UpdateInfo*)
{
    ShowScreen("UpdateDownloadingDialog");
}

void STDMETHODCALLTYPE ClientUIHandler::ShowUpdateDownloadedDialog(int, AutoUpdate::UpdateInfo*)
{
    ShowScreen("UpdateDownloadedDialog");
}

void STDMETHODCALLTYPE ClientUIHandler::SetUpdateProgress(int, float progress)
{
    WakeFrames();
    // Written as a negated test so that NaN, for which every comparison is false, ends up as 0
    // along with zero and negative values. So -0.5 gives 0, 0.4 stays 0.4 and 1.2 gives 1.
    if (!(progress > 0.0f))
        mUpdateProgress = 0.0f;
    else if (progress > 1.0f)
        mUpdateProgress = 1.0f;
    else
        mUpdateProgress = progress;
}

void STDMETHODCALLTYPE ClientUIHandler::ShowUpdateInstallResult(int, bool succeeded)
{
    ShowScreen(succeeded ? "UpdateInstallationSuccess" : "UpdateInstallationFailed");
}

void STDMETHODCALLTYPE ClientUIHandler::HideUpdateDialogs()
{
    WakeFrames();
    // One group component is hidden instead of each dialog by name. A layout without the group is
    // accepted silently, unlike an unknown name in ShowScreen.
    ZestCommon::InterfacePtr<Layout::ILayoutComponent> group(FindComponent("AutoUpdateDialogsGroup"));
    if (group) {
        if (Layout::IComponentWidget* widget = group->GetWidget())
            widget->SetVisible(false);
    }
}

void STDMETHODCALLTYPE ClientUIHandler::OnGameProcessCreated(GameProcessMonitor* monitor)
{
    VisitAll(new ProcessMonitorCreatedVisitor(monitor));
}

void STDMETHODCALLTYPE ClientUIHandler::OnGameProcessReadyRecreate()
{
    VisitAll(new ProcessMonitorReadyRecreateVisitor());
}

bool STDMETHODCALLTYPE ClientUIHandler::HandleWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam,
                                                            LRESULT* result)
{
    // The hooks alone decide whether the message was handled and what the result is. They are
    // switched on or off once, in the constructor, by the EnableAutomationHooks property.
    return mAutomationHooks.Dispatch(message, wParam, lParam, result);
}

void ClientUIHandler::AddPlayingSound(SoundComponent* sound)
{
    // The pointer is not counted, so a sound must be taken off the list before it is destroyed.
    // Adding it twice makes two entries.
    mPlayingSounds.push_back(sound);
}

void ClientUIHandler::RemovePlayingSound(SoundComponent* sound)
{
    // list::remove drops every equal entry and does nothing when there is none, so it may be
    // called for a sound that has already left.
    mPlayingSounds.remove(sound);
}

void ClientUIHandler::PollPlayingSounds()
{
    // A finished sound fires its OnStop and leaves the list (a copy: firing may change it).
    std::list<SoundComponent*> playing = mPlayingSounds;
    for (SoundComponent* sound : playing) {
        // Firing OnStop may already have taken the sound off the list; removing it once more
        // changes nothing.
        if (sound->StopIfFinished())
            RemovePlayingSound(sound);
    }
}
