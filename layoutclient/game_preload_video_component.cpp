/*
 * Starts the game early behind the layout screen and shows its frames in a widget. The component
 * checks its definition and creates the widget; the widget owns the player, which works from
 * events opened through the application object. Initialize lays the widget out, creates the player
 * and then launches the game with the same size, an order that OnReadyRecreate repeats after the
 * first setup. From then on Update polls the player, asks for redraws and fires named events at
 * the component, while Draw paints. Monitor and focus callbacks act on the same player between
 * updates.
 */
#include "layoutclient/game_preload_video_component.h"

#include "common/string_util.h"
#include "common/xml_parser.h"
#include "layoutclient/automation_hooks.h"
#include "layoutclient/client_ui_handler.h"
#include "layoutclient/layout_component_extender.h"
#include "layoutclient/layout_library.h"
#include "layoutclient/xml_element_stream.h"
#include "wrapper/wrapper_app.h"

bool ClientLayoutParserExtender::CreateGamePreloadVideoPlayerComponent(Layout::IXMLElement* element,
                                                                       IUnknown** component, BSTR* error,
                                                                       const wchar_t* definition,
                                                                       int definitionNumber)
{
    return Make<GamePreloadVideoPlayerComponent>(L"Error parsing 'GamePreloadVideoPlayer' component", element,
                                                 component, error, definition, definitionNumber);
}

GamePreloadVideoPlayerComponent::GamePreloadVideoPlayerComponent(const wchar_t* definition, int definitionNumber)
{
    SetDefinition(this, definition, definitionNumber);
    MakeComponentBase(this, this, mComponentBase);
    MakeListenerBase(this, mListenerBase);
    MakeExtenderBase(this, mExtenderBase);
}

GamePreloadVideoPlayerComponent::~GamePreloadVideoPlayerComponent()
{
    // The widget keeps a plain pointer to this component, so it is cleared before the reference is
    // released. A widget that outlives the component then finds null, which its methods test for.
    if (mWidget)
        mWidget->ForgetComponent();
    mWidget.Release();
    mComponentBase.Release();
    mListenerBase.Release();
    mExtenderBase.Release();
}

bool GamePreloadVideoPlayerComponent::Validate()
{
    Layout::PositionAttributes position{};
    // These starting values are the same as in GetInitialPosition, so checking and placing read
    // the attributes from the same state. Change them together.
    position.vAnchor = 9;
    position.extra[0] = 1;
    if (!GetPositionAttributes(&position))
        return false;
    const DWORD both = Layout::POSITION_Width | Layout::POSITION_Height;
    // Both bits must be present. A definition with only a width leaves one bit of the mask, which
    // is not equal to the whole mask and is refused; a test for nonzero would let it pass.
    if ((position.flags & both) != both)
        return SetComponentError(this, L"Missing required attribute 'width' or 'height'");
    return true;
}

bool GamePreloadVideoPlayerComponent::CreateWidget()
{
    GamePreloadVideoPlayerWidget* made = nullptr;
    // A failed allocation or a throwing constructor becomes a plain false here, so no exception
    // leaves through the interface method.
    try {
        made = new GamePreloadVideoPlayerWidget(this);
    } catch (...) {
        return false;
    }
    return AdoptComponentWidget(GetParent(), made, mWidget);
}

Layout::IComponentWidget* GamePreloadVideoPlayerComponent::GetWidget()
{
    return mWidget.Get();
}

GamePreloadVideoPlayerWidget::GamePreloadVideoPlayerWidget(GamePreloadVideoPlayerComponent* component)
    : mComponent(component)
{
    MakeWidgetBase(this);
    // Every change of its look goes through RequestRedraw (Update): an unchanged preview is not redrawn.
    if (mWidgetBase)
        mWidgetBase->SetOption(Layout::WIDGET_OPTION_RedrawsOnRequest, true);
    // The player gets its events here, before Initialize creates it and launches the game. Without
    // an application object all four handles stay null and are passed on that way.
    HANDLE ready = nullptr, received = nullptr, loaded = nullptr, mute = nullptr;
    if (WrapperApp* app = WrapperApp::GetInstance())
        app->OpenShmVideoEvents(&ready, &received, &loaded, &mute);
    mPlayer.SetEvents(ready, received, loaded, mute);
}

GamePreloadVideoPlayerWidget::~GamePreloadVideoPlayerWidget()
{
    mWidgetBase.Release();
    // The monitor's removal calls ClearRegistration on this object: the pointer is cleared first,
    // so nothing there reaches back into a widget half taken apart.
    if (GameProcessMonitor* monitor = mRegistration) {
        mRegistration = nullptr;
        monitor->RemoveListener(this);
    }
    // The player is destroyed only after the widget has left the monitor, because OnMonitorStopped
    // and OnReadyRecreate still use it.
    mPlayer.Destroy();
}

bool GamePreloadVideoPlayerWidget::Create()
{
    return ComponentWidgetPassThrough::Create() == true;
}

Layout::ILayoutComponent* GamePreloadVideoPlayerWidget::GetComponent()
{
    return mComponent;
}

void GamePreloadVideoPlayerWidget::GetTypeId(GUID* id)
{
    if (id)
        *id = WIDGET_GamePreloadVideo;
}

void GamePreloadVideoPlayerWidget::GetDebugInfo(BSTR* text, int option)
{
    if (!text)
        return;
    try {
        std::wstring info = L"<GAMEPRELOAD:";
        if (mComponent)
            info += ZestCommon::BStrToWString(mComponent->GetName());
        // This stays null when the library does not offer the function; SysFreeString accepts
        // null.
        BSTR common = nullptr;
        if (GetCommonDebugInfoFn debugInfo = GetLayoutLibrary().GetCommonDebugInfo)
            debugInfo(this, &common, option);
        info += ZestCommon::BStrToWString(common) + L"\n>";
        SysFreeString(common);
        // The result is assigned last, so an exception while the text is being built leaves the
        // caller's pointer as it was.
        ZestCommon::SetBStr(text, info);
    } catch (...) {
    }
}

void GamePreloadVideoPlayerWidget::GetInitialPosition(int* x, int* y, int* width, int* height)
{
    int px = 0, py = 0, w = 0, h = 0;
    Layout::PositionAttributes position{};
    position.vAnchor = 9;
    position.extra[0] = 1;
    if (mComponent && mComponent->GetPositionAttributes(&position)) {
        int parentWidth = 0, parentHeight = 0;
        Layout::ILayoutComponent* parent = mComponent->GetParent();
        // Percentages refer to the parent's widget, or to the manager's size if the parent has
        // none. With neither, the base is 0 and a percentage yields 0.
        if (Layout::IComponentWidget* parentWidget = parent ? parent->GetWidget() : nullptr)
            parentWidget->GetRect(nullptr, nullptr, &parentWidth, &parentHeight);
        else if (Layout::ILayoutComponentManager* manager = mComponent->GetManager())
            manager->GetSize(&parentWidth, &parentHeight);
        // Integer division cuts the fraction off: 50 percent of a parent 333 wide is 16650 / 100 =
        // 166.
        if (position.flags & Layout::POSITION_Width)
            w = (position.flags & Layout::POSITION_WidthPercent) ? parentWidth * position.width / 100 : position.width;
        if (position.flags & Layout::POSITION_Height)
            h = (position.flags & Layout::POSITION_HeightPercent) ? parentHeight * position.height / 100
                                                                   : position.height;
        // The helper needs the finished size to work out the position. Without it the position
        // stays 0, 0.
        if (GetPositionInitialValuesHelperFn place = GetLayoutLibrary().GetPositionInitialValuesHelper)
            place(mComponent, w, h, &px, &py);
    }
    if (x)
        *x = px;
    if (y)
        *y = py;
    if (width)
        *width = w;
    if (height)
        *height = h;
}

// Only the widget's width goes into the calculation, not its height. A box of 160 x 140 on a 4:3
// game gives a preview of 160 x 120.
void GamePreloadVideoPlayerWidget::PreviewSize(int* width, int* height)
{
    int rectWidth = 0;
    GetRect(nullptr, nullptr, &rectWidth, nullptr);
    WrapperApp* app = WrapperApp::GetInstance();
    bool wide = app && app->GetBoolProperty(L"GameSupportsWideScreen");
    GamePreloadVideoSize(rectWidth, wide, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), width,
                         height);
}

void GamePreloadVideoPlayerWidget::Initialize()
{
    // The layout must be settled first, since PreviewSize reads the widget's rectangle.
    Relayout();
    int width = 0, height = 0;
    PreviewSize(&width, &height);
    ClientUIHandler* handler = ClientUIHandler::Current();
    // The player is set up before the game is launched, so the game finds the preview ready at the
    // size it is told.
    mPlayer.Create(handler ? handler->GetGraphicsDevice() : nullptr, GetCurrentProcessId(), width, height);
    // Until this is set, OnReadyRecreate does nothing: there is no player to recreate yet.
    mInitialized = true;
    PrelaunchGame(width, height);
}

void GamePreloadVideoPlayerWidget::PrelaunchGame(int width, int height)
{
    Layout::ILayoutComponentManager* manager = mComponent ? mComponent->GetManager() : nullptr;
    Layout::ILayoutSystem* system = manager ? manager->GetLayoutSystem() : nullptr;
    Layout::IClient* client = system ? system->GetClient() : nullptr;
    CreateActionFromXMLElementFn createAction = GetLayoutLibrary().CreateActionFromXMLElement;
    // Without a client there is nothing to run the action or to log to, so the launch is silently
    // left out.
    if (!client || !createAction)
        return;
    std::wstring text = L"<PrelaunchGame target=\"_client\" width=\"" + std::to_wstring(width) + L"\" height=\"" +
                        std::to_wstring(height) + L"\"/>";
    auto* parser = new ZestCommon::XMLParser();
    parser->SetStringSource(text);
    ZestCommon::InterfacePtr<XMLParserElementStreamImpl> stream;
    stream.Set(new XMLParserElementStreamImpl(parser));
    ZestCommon::InterfacePtr<Layout::IXMLElement> element;
    ZestCommon::InterfacePtr<Layout::IAction> action;
    BSTR error = nullptr;
    // The steps stop at the first failure, as each needs the one before. Success with a null
    // element or action also counts as failure, and error stays null if createAction was not
    // reached.
    bool made = stream->Next(element.Receive()) && element && createAction(element.Get(), 0, 0, action.Receive(), &error) &&
                action;
    if (!made) {
        ZestCommon::BStrHolder first(L"Failed to create PrelaunchGame action:");
        client->Log(first);
        ZestCommon::BStrHolder reason(ZestCommon::BStrToWString(error));
        client->Log(reason);
        SysFreeString(error);
        return;
    }
    SysFreeString(error);
    client->ExecuteAction(action.Get());
}

void GamePreloadVideoPlayerWidget::Fire(const wchar_t* name)
{
    if (!mComponent)
        return;
    ZestCommon::BStrHolder event(name);
    // Events are raised on the component, which carries the layout's OnEvent handlers. After
    // ForgetComponent they are dropped.
    static_cast<Layout::IEventListener*>(mComponent)->FireEvent(Layout::EVENT_Named, event);
}

void GamePreloadVideoPlayerWidget::Update()
{
    ComponentWidgetPassThrough::Update();
    bool redraw = false;
    unsigned events = mPlayer.Update(&redraw);
    if (redraw)
        RequestRedraw();
    if (events & GamePreloadVideoPlayer::kFirstValidFrame)
        Fire(L"OnFirstValidFrame");
    if ((events & GamePreloadVideoPlayer::kFirstValidFrame) || (redraw && mPlayer.HasValidFrame()))
        RequestRedraw();
    // Changes made between updates (a stopped monitor, a game started anew) and the colour.
    DWORD colour = 0;
    if (!mComponent || !mComponent->GetColor(&colour))
        colour = 0;
    const unsigned look = mPlayer.LookGeneration();
    const bool valid = mPlayer.HasValidFrame();
    // The stored values belong to the last request made here. mDrawnLook starts at the largest
    // unsigned value, so the first update normally counts as a change.
    if (look != mDrawnLook || valid != mDrawnValid || colour != mDrawnColour) {
        mDrawnLook = look;
        mDrawnValid = valid;
        mDrawnColour = colour;
        RequestRedraw();
    }
    // This comes last, so if both events arrive in one update, OnFirstValidFrame runs before
    // OnGameLoaded.
    if (events & GamePreloadVideoPlayer::kGameLoaded)
        Fire(L"OnGameLoaded");
}

void GamePreloadVideoPlayerWidget::Draw(Layout::Graphics::ISpriteBatch* batch)
{
    int x = 0, y = 0, width = 0, height = 0;
    GetRect(&x, &y, &width, &height);
    DWORD colour = 0;
    // The colour is found by the same rule as in Update, so the value compared there is the one
    // painted here.
    if (!mComponent || !mComponent->GetColor(&colour))
        colour = 0;
    mPlayer.Draw(batch, x, y, width, height, colour);
}

HRESULT GamePreloadVideoPlayerWidget::SetRegistration(GameProcessMonitor* monitor)
{
    mRegistration = monitor;
    return S_OK;
}

HRESULT GamePreloadVideoPlayerWidget::ClearRegistration(GameProcessMonitor* monitor)
{
    // Only the current monitor may clear the pointer. A late call from an earlier monitor must not
    // wipe out the registration with its successor.
    if (mRegistration == monitor)
        mRegistration = nullptr;
    return S_OK;
}

HRESULT GamePreloadVideoPlayerWidget::OnMonitorStarted(GameProcessMonitor*)
{
    Fire(L"OnMonitorStarted");
    return S_OK;
}

HRESULT GamePreloadVideoPlayerWidget::OnMonitorStopped(GameProcessMonitor*)
{
    // The player learns of the stop before the event runs, so handlers meet the new state; the
    // next Update requests the redraw.
    mPlayer.OnMonitorStopped();
    Fire(L"OnMonitorStopped");
    return S_OK;
}

HRESULT GamePreloadVideoPlayerWidget::OnReadyRecreate()
{
    if (!mInitialized)
        return S_OK;
    int width = 0, height = 0;
    PreviewSize(&width, &height);
    ClientUIHandler* handler = ClientUIHandler::Current();
    // Texture and section take the new size before the game is told of it.
    mPlayer.Recreate(handler ? handler->GetGraphicsDevice() : nullptr, GetCurrentProcessId(), width, height);
    PrelaunchGame(width, height);
    return S_OK;
}

void GamePreloadVideoPlayerWidget::OnAppFocusChanged(bool gained)
{
    if (gained) {
        // A hidden widget leaves the sound alone in both directions. Gaining the focus does not
        // ask about Play, while losing it mutes only if Play has not been requested.
        if (IsVisible())
            mPlayer.SetMute(false);
        return;
    }
    ClientUIHandler* handler = ClientUIHandler::Current();
    if (handler && handler->IsPlayRequested())
        return;
    if (IsVisible())
        mPlayer.SetMute(true);
}
