#pragma once
// The game's preview video on a screen: the preview size, and the player that keeps the preview
// texture filled from the game's section and draws it.
#include <windows.h>

#include "common/com_support.h"
#include "layoutclient/shm_video.h"
#include "pallon/graphics.h"
#include "pallon/layout.h"

// W is the widget's width; H follows the screen's aspect with wide-screen support, else 4:3.
void GamePreloadVideoSize(int width, bool wideScreen, int screenWidth, int screenHeight, int* videoWidth,
                          int* videoHeight);

class GamePreloadVideoPlayer {
public:
    // What an update found, to be fired as the layout events of the same names.
    enum Event : unsigned { kNoEvent = 0, kFirstValidFrame = 1, kGameLoaded = 2 };

    GamePreloadVideoPlayer() = default;
    GamePreloadVideoPlayer(const GamePreloadVideoPlayer&) = delete;
    GamePreloadVideoPlayer& operator=(const GamePreloadVideoPlayer&) = delete;

    // The launcher's events (the player keeps duplicates).
    void SetEvents(HANDLE ready, HANDLE received, HANDLE gameLoadCompleted, HANDLE mute);
    // A black W x H texture of the device and the launcher's section for it, then Received reset
    // and Ready set. False leaves no texture (the widget then shows only its colour).
    bool Create(Layout::Graphics::IDevice* device, DWORD processId, int width, int height);
    void Destroy();
    // One screen update: the bits of the events found. `redraw` is set when the widget is to be
    // drawn again.
    unsigned Update(bool* redraw);
    // The widget's box (at x, y on the batch) filled with `colour` (opaque black for a transparent
    // one), the frames centred on it once one with colour has come.
    void Draw(Layout::Graphics::ISpriteBatch* batch, int x, int y, int width, int height, DWORD colour);
    // The game is no longer monitored: back to black, ready for another game.
    void OnMonitorStopped();
    // Set up again for a game started anew: a new size rebuilds texture and section (before the
    // game hears of the size), the same size goes back to black.
    void Recreate(Layout::Graphics::IDevice* device, DWORD processId, int width, int height);
    void SetMute(bool mute) { mReceiver.SetMute(mute); }

    Layout::Graphics::ITexture* GetTexture() const { return mTexture.Get(); }
    const ShmVideoReceiver& GetReceiver() const { return mReceiver; }
    bool HasValidFrame() const { return mReceiver.HasValidFrame(); }
    // Changes whenever what Draw shows may have changed outside Update (a new or blackened texture).
    unsigned LookGeneration() const { return mLookGeneration; }

private:
    void Blacken();

    unsigned mLookGeneration = 0;
    ZestCommon::InterfacePtr<Layout::Graphics::ITexture> mTexture;
    ShmVideoReceiver mReceiver;
};

class GameProcessMonitor;

// Registers every widget that listens for the game with a new monitor.
class ProcessMonitorCreatedVisitor : public Layout::ILayoutComponentVisitor, public ZestCommon::UnknownImpl {
public:
    explicit ProcessMonitorCreatedVisitor(GameProcessMonitor* monitor) : mMonitor(monitor) {}
    ZEST_INTERFACE_MAP_BEGIN(ProcessMonitorCreatedVisitor)
    ZEST_INTERFACE_ENTRY(Layout::IID_ILayoutComponentVisitor, Layout::ILayoutComponentVisitor)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
    void STDMETHODCALLTYPE Visit(Layout::ILayoutComponent* component) override;

private:
    GameProcessMonitor* mMonitor;
};

// Tells every widget that listens for the game to set itself up again.
class ProcessMonitorReadyRecreateVisitor : public Layout::ILayoutComponentVisitor, public ZestCommon::UnknownImpl {
public:
    ZEST_INTERFACE_MAP_BEGIN(ProcessMonitorReadyRecreateVisitor)
    ZEST_INTERFACE_ENTRY(Layout::IID_ILayoutComponentVisitor, Layout::ILayoutComponentVisitor)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()
    void STDMETHODCALLTYPE Visit(Layout::ILayoutComponent* component) override;
};

// The component's widget as the interface, a new reference; null when it has none of that kind.
template <class Interface>
ZestCommon::InterfacePtr<Interface> WidgetInterface(Layout::ILayoutComponent* component, REFIID iid)
{
    ZestCommon::InterfacePtr<Interface> result;
    Layout::IComponentWidget* widget = component ? component->GetWidget() : nullptr;
    if (widget && FAILED(widget->QueryInterface(iid, reinterpret_cast<void**>(result.Receive()))))
        result.Release();
    return result;
}
