#pragma once
// "GamePreloadVideoPlayer": a screen component that starts the game early, behind the screen, and
// shows the frames the game draws while it loads. Its widget listens to the game's monitor and
// fires "OnFirstValidFrame", "OnGameLoaded", "OnMonitorStarted" and "OnMonitorStopped".
#include <string>

#include "layoutclient/game_preload_video.h"
#include "layoutclient/layout_component.h"
#include "wrapper/game_process_monitor.h"

class GamePreloadVideoPlayerWidget;

class GamePreloadVideoPlayerComponent : public Layout::LayoutComponentData,
                                        public LayoutComponentPassThrough,
                                        public ExpressionExtenderPassThrough,
                                        public EventListenerPassThrough,
                                        public ZestCommon::UnknownImpl {
public:
    GamePreloadVideoPlayerComponent(const wchar_t* definition, int definitionNumber);
    ~GamePreloadVideoPlayerComponent() override;

    ZEST_INTERFACE_MAP_BEGIN(GamePreloadVideoPlayerComponent)
    ZEST_INTERFACE_ENTRY(Layout::IID_ILayoutComponent, Layout::ILayoutComponent)
    ZEST_INTERFACE_ENTRY(Layout::IID_IExpressionExtender, Layout::IExpressionExtender)
    ZEST_INTERFACE_ENTRY(Layout::IID_IEventListener, Layout::IEventListener)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    // Width and height must be given.
    bool STDMETHODCALLTYPE Validate() override;
    bool STDMETHODCALLTYPE CreateWidget() override;
    Layout::IComponentWidget* STDMETHODCALLTYPE GetWidget() override;

    GamePreloadVideoPlayerWidget* GetPlayerWidget() const { return mWidget.Get(); }

private:
    ZestCommon::InterfacePtr<GamePreloadVideoPlayerWidget> mWidget;
};

class GamePreloadVideoPlayerWidget : public ComponentWidgetPassThrough,
                                     public IProcessMonitorCallbackListener,
                                     public IAppFocusAwareWidget,
                                     public ZestCommon::UnknownImpl {
public:
    explicit GamePreloadVideoPlayerWidget(GamePreloadVideoPlayerComponent* component);
    ~GamePreloadVideoPlayerWidget() override;

    ZEST_INTERFACE_MAP_BEGIN(GamePreloadVideoPlayerWidget)
    ZEST_INTERFACE_ENTRY(Layout::IID_IComponentWidget, Layout::IComponentWidget)
    ZEST_INTERFACE_ENTRY(IID_IProcessMonitorCallbackListener, IProcessMonitorCallbackListener)
    ZEST_INTERFACE_ENTRY(IID_IAppFocusAwareWidget, IAppFocusAwareWidget)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    // Layout::IComponentWidget
    bool STDMETHODCALLTYPE Create() override;
    void STDMETHODCALLTYPE Initialize() override;
    void STDMETHODCALLTYPE Update() override;
    void STDMETHODCALLTYPE Draw(Layout::Graphics::ISpriteBatch* batch) override;
    void STDMETHODCALLTYPE GetInitialPosition(int* x, int* y, int* width, int* height) override;
    Layout::ILayoutComponent* STDMETHODCALLTYPE GetComponent() override;
    void STDMETHODCALLTYPE GetDebugInfo(BSTR* text, int option) override;
    void STDMETHODCALLTYPE GetTypeId(GUID* id) override;

    // IProcessMonitorCallbackListener
    HRESULT STDMETHODCALLTYPE SetRegistration(GameProcessMonitor* monitor) override;
    HRESULT STDMETHODCALLTYPE ClearRegistration(GameProcessMonitor* monitor) override;
    HRESULT STDMETHODCALLTYPE OnMonitorStarted(GameProcessMonitor* monitor) override;
    HRESULT STDMETHODCALLTYPE OnMonitorStopped(GameProcessMonitor* monitor) override;
    HRESULT STDMETHODCALLTYPE OnReadyRecreate() override;

    // IAppFocusAwareWidget: the game is muted while the player is elsewhere, unless Play has run.
    void STDMETHODCALLTYPE OnAppFocusChanged(bool gained) override;

    // The component goes first: the library may hold the widget a little longer.
    void ForgetComponent() { mComponent = nullptr; }
    GameProcessMonitor* GetRegistration() const { return mRegistration; }
    const GamePreloadVideoPlayer& GetPlayer() const { return mPlayer; }

private:
    void PreviewSize(int* width, int* height);
    // The screen command "PrelaunchGame" with the size, as an action of the layout.
    void PrelaunchGame(int width, int height);
    void Fire(const wchar_t* name);

    GamePreloadVideoPlayerComponent* mComponent;
    GamePreloadVideoPlayer mPlayer;
    // What the last redraw request was for.
    unsigned mDrawnLook = ~0u;
    bool mDrawnValid = false;
    DWORD mDrawnColour = 0;
    GameProcessMonitor* mRegistration = nullptr;
    bool mInitialized = false;
};
