/*
 * Holds the shared state through which input, updates and drawing reach a tree of widgets. Mouse
 * events are hit-tested to find a target, after which the hover, pressed and focus pointers decide
 * who receives the events that follow. UpdateFrame runs the widgets' updates, and DrawScreen
 * repaints what is dirty and then the overlays deferred along the way, in priority order. A modal
 * base changes the flags used by the widgets below it, while a stack keeps what has to be restored
 * afterwards. The widget pointers are raw, so a widget that is hidden or removed must also be
 * dropped from them.
 */
#pragma once
// Root of the widget tree and router of all input: mouse-over, mouse-down and focus widgets,
// modal widgets, deferred overlays and drawing of dirty widgets into the screen image.
#include <climits>
#include <set>
#include <vector>

#include "framework/widget.h"

namespace Zest {

class ZestAppBase;
class Image;

class WidgetManager : public WidgetContainer {
public:
    struct PendingOverlay {
        Widget* widget;
        int priority;
        bool done;
    };
    // Saved when a modal base is added, so that removing it can bring back the earlier base, focus
    // and flag adjustment.
    struct ModalState {
        Widget* widget;
        Widget* previousBase;
        Widget* previousFocus;
        FlagsMod previousAdjust;
    };

    Widget* mCtrlTabTarget = nullptr;
    Graphics* mActiveDrawContext = nullptr;
    ZestAppBase* mApp;
    Image* mScreenImage = nullptr;
    Widget* mTransientWidget = nullptr;
    std::vector<PendingOverlay> mPendingOverlays;
    // Starts at INT_MAX, so no priority can exceed it while nothing has been deferred.
    int mLowestPendingPriority = INT_MAX;
    bool mAppFocused = true;
    Widget* mKeyboardFocus = nullptr;
    Widget* mPressedWidget = nullptr;
    Widget* mHoverWidget = nullptr;
    Widget* mModalBase = nullptr;
    FlagsMod mBelowModalAdjust;
    // The first mask adds nothing and the second takes flags away: widgets below a default modal
    // base lose mouse and focus but go on updating and drawing.
    FlagsMod mDefaultBelowModalAdjust{0, WIDGETFLAGS_ALLOW_MOUSE | WIDGETFLAGS_ALLOW_FOCUS};
    std::vector<ModalState> mModalStack;
    bool mMouseInside = false;
    int mMouseX = 0;
    int mMouseY = 0;
    int mPressedButtons = 0;
    int mHeldButtons = 0;
    // Indexed by key code, so valid indexes run from 0 to 254.
    bool mKeyState[255] = {};
    int mBaseFlags = WIDGETFLAGS_UPDATE | WIDGETFLAGS_DRAW | WIDGETFLAGS_CLIP | WIDGETFLAGS_ALLOW_MOUSE |
                     WIDGETFLAGS_ALLOW_FOCUS;

    explicit WidgetManager(ZestAppBase* app);
    ~WidgetManager() override;

    virtual void SetBaseModal(Widget* widget, const FlagsMod& flagsMod);
    virtual void AddBaseModal(Widget* widget);
    virtual void AddBaseModal(Widget* widget, const FlagsMod& flagsMod);
    virtual void RemoveBaseModal(Widget* widget);
    virtual void Resize(int width, int height);
    virtual void ForgetWidget(Widget* widget);
    virtual Widget* FindWidgetAt(int x, int y, int* localX, int* localY);
    virtual std::set<Widget*> CollectWidgetsAt(int x, int y, bool mouseOnly);
    virtual Widget* GetWidgetAt(int x, int y, int* localX, int* localY);
    virtual void SetFocus(Widget* widget);
    virtual void OnAppGotFocus();
    virtual void OnAppLostFocus();
    virtual void GetCurrentFlags(ModalFlags& modalFlags);
    virtual void DrawWidgetsTo(Graphics* g);
    virtual void ReleaseMouseButtons();
    virtual void SendMouseUps(Widget* widget, int buttonMask);
    virtual void DeferOverlay(Widget* widget, int priority);
    virtual void FlushDeferredOverlays(int maxPriority);
    virtual bool DrawScreen();
    virtual bool UpdateFrame();
    virtual bool UpdateFrameF(float fraction);
    virtual void SetTransientWidget(Widget* widget);
    virtual void RemoveTransientWidget();
    virtual void UpdateMousePosition(int x, int y);
    virtual void RefreshMouseOver();
    virtual bool MouseUp(int x, int y, int clickCount);
    virtual bool MouseDown(int x, int y, int clickCount);
    virtual bool MouseMove(int x, int y);
    virtual bool MouseDrag(int x, int y);
    virtual bool MouseExit(int x, int y);
    virtual bool MouseWheel(int delta);
    virtual bool KeyChar(wchar_t c);
    virtual bool KeyDown(int key);
    virtual bool KeyUp(int key);
    virtual bool IsLeftButtonDown();
    virtual bool IsMiddleButtonDown();
    virtual bool IsRightButtonDown();

    // A widget leaving the tree: saved modal states stop referring to it.
    void DropModalReferences(Widget* widget);
    // True when a depth-first walk in drawing order meets `widget` before `base`.
    bool IsBelow(Widget* widget, Widget* base);

private:
    Widget* FindWidgetIn(WidgetContainer* container, int x, int y, int flags, int* localX, int* localY);
    // Both `below` and `out` are references, so what one container's walk finds carries over to
    // its caller.
    void CollectIn(WidgetContainer* container, int x, int y, int flags, bool mouseOnly, bool& below,
                   std::set<Widget*>& out);
    void LeaveHoverWidget();
    void EnterHoverWidget(Widget* widget);
};

}  // namespace Zest
