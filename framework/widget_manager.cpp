/*
 * Runs the root of the widget tree: it turns window input into widget calls, tracks the hovered,
 * pressed and focused widgets, and drives update and redraw. Mouse input passes through a hit test
 * from the top down that honors the flag masks, while keys go to the focused widget. A base-modal
 * widget splits the tree in draw order; what comes before it runs with an adjusted mask, and a
 * stack remembers earlier modal states. Handlers may change the tree and re-enter this class, so
 * pointers are rechecked or cleared around calls. UpdateFrame reports whether DrawScreen has
 * something to repaint.
 */
#include "framework/widget_manager.h"

#include <algorithm>

#include "framework/dd_image.h"
#include "framework/zest_app.h"

namespace Zest {

namespace {

int ButtonBit(int clickCount)
{
    // Maps the encoded click to a mask bit: 1 left, 2 right, 4 middle. A double right click of -2
    // sets the same bit as a single -1, so the release matches the press.
    if (clickCount < 0)
        return 2;
    if (clickCount == 3)
        return 4;
    return 1;
}

}  // namespace

// The root is its own manager, so AddWidget passes this pointer on to the children and the tree
// walks can use mManager on the root as well.
WidgetManager::WidgetManager(ZestAppBase* app) : mApp(app) { mManager = this; }

WidgetManager::~WidgetManager() = default;

// Prepares a walk from the bottom up. With a base-modal widget the walk starts below it and
// isAbove is turned on when that widget is reached; without one, everything counts as above.
void WidgetManager::GetCurrentFlags(ModalFlags& modalFlags)
{
    modalFlags.aboveFlags = mBaseFlags;
    modalFlags.belowFlags = mBelowModalAdjust.Apply(mBaseFlags);
    modalFlags.isAbove = mModalBase == nullptr;
}

// Searches the children from top to bottom and descends before testing the child itself, so a
// nested widget wins over its parent and can be hit even outside the parent's bounds. x and y are
// relative to container.
Widget* WidgetManager::FindWidgetIn(WidgetContainer* container, int x, int y, int flags, int* localX, int* localY)
{
    bool below = false;
    for (auto it = container->mChildren.rbegin(); it != container->mChildren.rend(); ++it) {
        Widget* child = *it;
        int f = container->mFlagsAdjust.Apply(flags);
        f = child->mFlagsAdjust.Apply(f);
        if (below)
            f = mBelowModalAdjust.Apply(f);
        if ((f & WIDGETFLAGS_ALLOW_MOUSE) && child->mShown) {
            int cx = x - child->mX;
            int cy = y - child->mY;
            Widget* found = FindWidgetIn(child, cx, cy, f, localX, localY);
            if (found != nullptr)
                return found;
            // The inset rectangle is in the container's coordinates, the visibility test in the
            // child's own.
            if (child->mHitTestable && child->GetInsetRect().Contains(x, y) && child->IsPointVisible(cx, cy)) {
                if (localX != nullptr)
                    *localX = cx;
                if (localY != nullptr)
                    *localY = cy;
                return child;
            }
        }
        // Everything under the base-modal widget is shut off by its mask.
        if (child == mModalBase)
            below = true;
    }
    return nullptr;
}

// The local coordinates are relative to the widget found, or 0, 0 on a miss. Either pointer may be
// null.
Widget* WidgetManager::FindWidgetAt(int x, int y, int* localX, int* localY)
{
    int lx = 0, ly = 0;
    Widget* w = FindWidgetIn(this, x, y, mBaseFlags, &lx, &ly);
    if (localX != nullptr)
        *localX = lx;
    if (localY != nullptr)
        *localY = ly;
    return w;
}

Widget* WidgetManager::GetWidgetAt(int x, int y, int* localX, int* localY)
{
    Widget* w = FindWidgetAt(x, y, localX, localY);
    // The search has already stopped at the disabled widget, so it shields whatever is under it.
    if (w != nullptr && w->mDisabled)
        return nullptr;
    return w;
}

// Gathers hits at several depths instead of stopping at the first. Unlike FindWidgetIn, it enters
// a child only if the point hits that child. below is shared by reference, so meeting the
// base-modal widget deep in one branch affects the branches visited afterwards.
void WidgetManager::CollectIn(WidgetContainer* container, int x, int y, int flags, bool mouseOnly, bool& below,
                              std::set<Widget*>& out)
{
    for (auto it = container->mChildren.rbegin(); it != container->mChildren.rend(); ++it) {
        Widget* child = *it;
        int f = child->mFlagsAdjust.Apply(container->mFlagsAdjust.Apply(flags));
        if (below)
            f = mBelowModalAdjust.Apply(f);
        // Without mouseOnly, neither the mouse flag nor mHitTestable matters.
        if (child->mShown && child->GetInsetRect().Contains(x, y) &&
            child->IsPointVisible(x - child->mX, y - child->mY) &&
            (!mouseOnly || (f & WIDGETFLAGS_ALLOW_MOUSE))) {
            if (!mouseOnly || child->mHitTestable)
                out.insert(child);
            CollectIn(child, x - child->mX, y - child->mY, f, mouseOnly, below, out);
        }
        if (child == mModalBase)
            below = true;
    }
}

std::set<Widget*> WidgetManager::CollectWidgetsAt(int x, int y, bool mouseOnly)
{
    std::set<Widget*> out;
    bool below = false;
    CollectIn(this, x, y, mBaseFlags, mouseOnly, below, out);
    return out;
}

void WidgetManager::Resize(int width, int height)
{
    mWidth = width;
    mHeight = height;
}

// --- focus ---------------------------------------------------------------

void WidgetManager::SetFocus(Widget* widget)
{
    if (widget == mKeyboardFocus)
        return;
    Widget* old = mKeyboardFocus;
    if (old != nullptr)
        old->OnLostFocus();
    // A widget that belongs to another manager, or to none, clears the focus just as null does.
    if (widget != nullptr && widget->mManager == this) {
        mKeyboardFocus = widget;
        // While the application is in the background the widget is merely recorded; OnAppGotFocus
        // calls the handler later.
        if (mAppFocused)
            widget->OnGotFocus();
    } else {
        mKeyboardFocus = nullptr;
    }
}

void WidgetManager::OnAppGotFocus()
{
    if (mAppFocused)
        return;
    mAppFocused = true;
    if (mKeyboardFocus != nullptr)
        mKeyboardFocus->OnGotFocus();
}

void WidgetManager::OnAppLostFocus()
{
    if (!mAppFocused)
        return;
    mHeldButtons = 0;
    // Keys held while the window loses the focus would never see their key-up.
    for (int key = 0; key < 255; ++key) {
        // KeyUp runs before the focus handler, so the focused widget sees its releases while it
        // still counts as focused.
        if (mKeyState[key])
            KeyUp(key);
    }
    mAppFocused = false;
    // mKeyboardFocus is kept, so the same widget gets the focus back in OnAppGotFocus.
    if (mKeyboardFocus != nullptr)
        mKeyboardFocus->OnLostFocus();
}

// --- modal widgets -------------------------------------------------------

namespace {

// Visits parents before children and siblings from bottom to top, which is draw order, and stops
// at whichever of the two comes first. state becomes 1 for widget, 2 for base, and stays 0 if
// neither is found.
bool WalkBefore(WidgetContainer* container, Widget* widget, Widget* base, int& state)
{
    for (Widget* child : container->mChildren) {
        if (child == base) {
            state = 2;
            return true;
        }
        if (child == widget) {
            state = 1;
            return true;
        }
        if (WalkBefore(child, widget, base, state))
            return true;
    }
    return false;
}

}  // namespace

// A widget that contains base is met before it and so counts as below. With a null base nothing is
// below, so clearing the modal widget takes no hover, press or focus away.
bool WidgetManager::IsBelow(Widget* widget, Widget* base)
{
    if (widget == nullptr || base == nullptr || widget == base)
        return false;
    int state = 0;
    WalkBefore(this, widget, base, state);
    return state == 1;
}

void WidgetManager::SetBaseModal(Widget* widget, const FlagsMod& flagsMod)
{
    mModalBase = widget;
    mBelowModalAdjust = flagsMod;
    // Input state is withdrawn just from widgets that the new mask shuts off; hover or a press
    // inside or above the base-modal widget stays.
    if (flagsMod.remove & WIDGETFLAGS_ALLOW_MOUSE) {
        if (mHoverWidget != nullptr && IsBelow(mHoverWidget, widget))
            LeaveHoverWidget();
        if (mPressedWidget != nullptr && IsBelow(mPressedWidget, widget)) {
            Widget* pressed = mPressedWidget;
            int buttons = mPressedButtons;
            // Cleared before the releases are sent, so a handler that re-enters finds no press in
            // progress.
            mPressedWidget = nullptr;
            mPressedButtons = 0;
            SendMouseUps(pressed, buttons);
        }
    }
    if ((flagsMod.remove & WIDGETFLAGS_ALLOW_FOCUS) && mKeyboardFocus != nullptr &&
        IsBelow(mKeyboardFocus, widget)) {
        Widget* focus = mKeyboardFocus;
        mKeyboardFocus = nullptr;
        focus->OnLostFocus();
    }
}

void WidgetManager::AddBaseModal(Widget* widget) { AddBaseModal(widget, mDefaultBelowModalAdjust); }

void WidgetManager::AddBaseModal(Widget* widget, const FlagsMod& flagsMod)
{
    // Saved first, because SetBaseModal replaces the base and mask and may drop the focus.
    mModalStack.push_back(ModalState{widget, mModalBase, mKeyboardFocus, mBelowModalAdjust});
    SetBaseModal(widget, flagsMod);
}

void WidgetManager::RemoveBaseModal(Widget* widget)
{
    // Modal widgets come off in reverse order of being added; a request for one that is not on top
    // is ignored.
    if (mModalStack.empty() || mModalStack.back().widget != widget)
        return;
    while (!mModalStack.empty()) {
        ModalState state = mModalStack.back();
        mModalStack.pop_back();
        SetBaseModal(state.previousBase, state.previousAdjust);
        // A focus that was set in the meantime is kept; the remembered one fills an empty slot.
        if (mKeyboardFocus == nullptr && state.previousFocus != nullptr) {
            mKeyboardFocus = state.previousFocus;
            mKeyboardFocus->OnGotFocus();
        }
        // A state whose previous base-modal widget has gone takes the one beneath it along.
        if (state.previousBase != nullptr)
            break;
    }
}

// Called as a widget leaves the tree, so that RemoveBaseModal does not bring back a base or focus
// that is no longer there.
void WidgetManager::DropModalReferences(Widget* widget)
{
    for (ModalState& state : mModalStack) {
        if (state.previousBase == widget)
            state.previousBase = nullptr;
        if (state.previousFocus == widget)
            state.previousFocus = nullptr;
    }
}

// Withdraws hover, press, focus and the base-modal role from a widget that is being removed,
// hidden or disabled. It sends the matching leave, mouse-up and focus-loss calls so the widget can
// end what it had begun. The modal stack is left as it is.
void WidgetManager::ForgetWidget(Widget* widget)
{
    if (widget == nullptr)
        return;
    if (widget == mHoverWidget)
        LeaveHoverWidget();
    if (widget == mPressedWidget) {
        int buttons = mPressedButtons;
        mPressedWidget = nullptr;
        SendMouseUps(widget, buttons);
        mPressedButtons = 0;
    }
    if (widget == mKeyboardFocus) {
        mKeyboardFocus = nullptr;
        widget->OnLostFocus();
    }
    if (widget == mModalBase)
        mModalBase = nullptr;
}

// --- overlays and drawing ------------------------------------------------

void WidgetManager::DeferOverlay(Widget* widget, int priority)
{
    mPendingOverlays.push_back(PendingOverlay{widget, priority, false});
    if (priority < mLowestPendingPriority)
        mLowestPendingPriority = priority;
}

// Draws the lowest pending priority first, then works upward until the next one reaches
// maxPriority. Pending 1, 5 and 10 with a limit of 10 draw 1 and 5 and leave 10. The first round
// runs without checking the limit, so callers compare beforehand.
void WidgetManager::FlushDeferredOverlays(int maxPriority)
{
    for (;;) {
        int current = mLowestPendingPriority;
        // Index walk: an overlay may defer more overlays while it draws.
        for (size_t i = 0; i < mPendingOverlays.size(); ++i) {
            if (mPendingOverlays[i].done || mPendingOverlays[i].priority != current)
                continue;
            // Marked before drawing, so a nested flush does not draw the entry again. The widget
            // pointer is copied out because a push_back during DrawOverlay can move the vector's
            // storage.
            mPendingOverlays[i].done = true;
            Widget* widget = mPendingOverlays[i].widget;
            if (mActiveDrawContext != nullptr) {
                Graphics g(*mActiveDrawContext);
                // The queue has lost the nesting, so the widget's place is computed from the root.
                int ax, ay;
                widget->GetAbsolutePosition(ax, ay);
                g.Translate(ax, ay);
                widget->DrawOverlay(&g);
            }
        }
        // Recomputed from the entries left, since overlays may have been added while drawing.
        int lowest = INT_MAX;
        bool remaining = false;
        for (const PendingOverlay& p : mPendingOverlays) {
            if (!p.done) {
                remaining = true;
                lowest = std::min(lowest, p.priority);
            }
        }
        mLowestPendingPriority = lowest;
        if (!remaining) {
            mPendingOverlays.clear();
            return;
        }
        if (mLowestPendingPriority >= maxPriority)
            return;
    }
}

// Draws the shown children of the root to a given target regardless of their redraw marks, and
// leaves those marks unchanged.
void WidgetManager::DrawWidgetsTo(Graphics* g)
{
    mActiveDrawContext = g;
    ModalFlags flags;
    GetCurrentFlags(flags);
    for (Widget* child : mChildren) {
        if (!child->mShown)
            continue;
        if (child == mModalBase)
            flags.isAbove = true;
        Graphics childContext(*g);
        childContext.SetNearestStretch(true);
        childContext.Translate(child->mX, child->mY);
        child->DrawAll(flags, &childContext);
    }
    mActiveDrawContext = nullptr;
}

// Repaints the marked children of the root onto the screen image and returns whether one was
// drawn. Unmarked children keep their earlier pixels, which is why invalidation has to mark
// overlapping siblings.
bool WidgetManager::DrawScreen()
{
    ModalFlags flags;
    GetCurrentFlags(flags);
    int dirty = 0;
    for (Widget* child : mChildren) {
        if (child->mNeedsRedraw)
            ++dirty;
    }
    // Starts with an empty overlay queue; INT_MAX means that nothing is pending.
    mLowestPendingPriority = INT_MAX;
    mPendingOverlays.clear();

    Graphics context(mScreenImage);
    mActiveDrawContext = &context;
    DDImage* surface = dynamic_cast<DDImage*>(mScreenImage);
    // A screen image that is not a DDImage gives a null surface and is drawn without a lock. The
    // result is remembered so that unlocking happens only after a successful lock.
    bool locked = surface != nullptr && surface->LockSurface();

    bool drew = false;
    if (dirty > 0) {
        for (Widget* child : mChildren) {
            // Tested before the skip below: a base-modal widget that needs no repaint must still
            // switch the mask for the children above it.
            if (child == mModalBase)
                flags.isAbove = true;
            if (!child->mNeedsRedraw || !child->mShown)
                continue;
            Graphics childContext(context);
            childContext.SetNearestStretch(true);
            childContext.SetBilinear(false);
            childContext.Translate(child->mX, child->mY);
            child->DrawAll(flags, &childContext);
            drew = true;
            child->mNeedsRedraw = false;
        }
    }
    FlushDeferredOverlays(INT_MAX);
    if (locked)
        surface->UnlockSurface();
    mActiveDrawContext = nullptr;
    mNeedsRedraw = false;
    return drew;
}

bool WidgetManager::UpdateFrame()
{
    ModalFlags flags;
    GetCurrentFlags(flags);
    ++mUpdateCounter;
    // Stamps the root as already updated; otherwise UpdateAll would call its Update, which would
    // advance the same counter again.
    mLastUpdatedFrame = mUpdateCounter;
    UpdateAll(flags);
    return mNeedsRedraw;
}

bool WidgetManager::UpdateFrameF(float fraction)
{
    ModalFlags flags;
    GetCurrentFlags(flags);
    UpdateAllF(flags, fraction);
    return mNeedsRedraw;
}

// --- transient widget ----------------------------------------------------

void WidgetManager::SetTransientWidget(Widget* widget)
{
    mTransientWidget = widget;
    AddWidget(widget);
}

void WidgetManager::RemoveTransientWidget()
{
    if (mTransientWidget == nullptr)
        return;
    Widget* widget = mTransientWidget;
    // Cleared before removal, so handlers that run meanwhile find no transient widget. The widget
    // is unlinked but not deleted.
    mTransientWidget = nullptr;
    RemoveWidget(widget);
}

// --- mouse ---------------------------------------------------------------

void WidgetManager::LeaveHoverWidget()
{
    Widget* w = mHoverWidget;
    if (w == nullptr)
        return;
    // Cleared first, so a handler that triggers another hover check does not make the widget leave
    // twice.
    mHoverWidget = nullptr;
    w->mHovered = false;
    w->OnMouseLeave();
    if (w->mShowsHandCursor)
        w->ShowHandCursor(false);
}

void WidgetManager::EnterHoverWidget(Widget* w)
{
    mHoverWidget = w;
    w->mHovered = true;
    w->OnMouseEnter();
    if (w->mShowsHandCursor)
        w->ShowHandCursor(true);
}

void WidgetManager::ReleaseMouseButtons()
{
    if (mPressedWidget == nullptr || mPressedButtons == 0)
        return;
    Widget* w = mPressedWidget;
    int buttons = mPressedButtons;
    mPressedButtons = 0;
    mPressedWidget = nullptr;
    SendMouseUps(w, buttons);
}

// Sends one release per held button, using the single-click code for each: a mask of 5 yields
// calls with 1 and then 3.
void WidgetManager::SendMouseUps(Widget* widget, int buttonMask)
{
    static const int kBits[3] = {1, 2, 4};
    static const int kCounts[3] = {1, -1, 3};
    for (int i = 0; i < 3; ++i) {
        if (buttonMask & kBits[i]) {
            widget->mPressed = false;
            widget->OnMouseUp(mMouseX - widget->mX, mMouseY - widget->mY, kCounts[i]);
        }
    }
}

void WidgetManager::UpdateMousePosition(int x, int y)
{
    int oldX = mMouseX;
    int oldY = mMouseY;
    // Stored before the handlers run, so they and nested hover checks see the new position.
    mMouseX = x;
    mMouseY = y;
    int lx = 0, ly = 0;
    Widget* w = GetWidgetAt(x, y, &lx, &ly);
    if (w != mHoverWidget) {
        LeaveHoverWidget();
        if (w != nullptr) {
            EnterHoverWidget(w);
            w->OnMouseMove(lx, ly);
        }
    } else if (w != nullptr && (x != oldX || y != oldY)) {
        w->OnMouseMove(lx, ly);
    }
}

// Run after the tree changes under a resting pointer. While a widget is pressed, hover can be lost
// but does not pass to another widget.
void WidgetManager::RefreshMouseOver()
{
    if (mPressedWidget != nullptr) {
        if (mHoverWidget != nullptr && GetWidgetAt(mMouseX, mMouseY, nullptr, nullptr) != mPressedWidget)
            LeaveHoverWidget();
    } else if (mMouseInside) {
        UpdateMousePosition(mMouseX, mMouseY);
    }
}

bool WidgetManager::MouseMove(int x, int y)
{
    // With a button held the pointer is captured, and movement goes to the pressed widget wherever
    // the pointer is.
    if (mPressedButtons != 0)
        return MouseDrag(x, y);
    mMouseInside = true;
    UpdateMousePosition(x, y);
    return true;
}

bool WidgetManager::MouseDrag(int x, int y)
{
    mMouseInside = true;
    mMouseX = x;
    mMouseY = y;
    if (mHoverWidget != nullptr && mHoverWidget != mPressedWidget)
        LeaveHoverWidget();
    if (mPressedWidget == nullptr)
        return true;
    // The pointer may be outside the widget, so the local position comes from the absolute offset
    // and can be negative.
    int ax, ay;
    mPressedWidget->GetAbsolutePosition(ax, ay);
    mPressedWidget->OnMouseDrag(x - ax, y - ay);
    // The drag handler may have removed the widget from the tree.
    if (mPressedWidget == nullptr)
        return true;
    // Hover follows the pointer on and off the pressed widget, which lets a button show whether
    // releasing now would count.
    if (GetWidgetAt(x, y, nullptr, nullptr) != mPressedWidget) {
        LeaveHoverWidget();
    } else if (mHoverWidget == nullptr) {
        EnterHoverWidget(mPressedWidget);
    }
    return true;
}

bool WidgetManager::MouseExit(int, int)
{
    // Keeps RefreshMouseOver from restoring hover at the last known position while the pointer is
    // outside.
    mMouseInside = false;
    LeaveHoverWidget();
    return true;
}

bool WidgetManager::MouseDown(int x, int y, int clickCount)
{
    int bit = ButtonBit(clickCount);
    mHeldButtons |= bit;
    UpdateMousePosition(x, y);
    // A press outside the transient widget dismisses it, and the hit test comes afterwards, so the
    // same press reaches what was underneath. The widget is a direct child of the root, so x and y
    // suit ContainsPoint.
    if (mTransientWidget != nullptr && !mTransientWidget->ContainsPoint(x, y))
        RemoveTransientWidget();
    int lx = 0, ly = 0;
    Widget* w = GetWidgetAt(x, y, &lx, &ly);
    // A second button pressed while the first is held goes to the same widget, even if the pointer
    // has moved off it.
    if (mPressedWidget != nullptr && mPressedButtons != 0) {
        w = mPressedWidget;
        int ax, ay;
        w->GetAbsolutePosition(ax, ay);
        lx = x - ax;
        ly = y - ay;
    }
    mPressedButtons |= bit;
    mPressedWidget = w;
    if (w == nullptr)
        return true;
    if (w->WantsFocus())
        SetFocus(w);
    w->mPressed = true;
    w->OnMouseDown(lx, ly, clickCount);
    return true;
}

bool WidgetManager::MouseUp(int x, int y, int clickCount)
{
    int bit = ButtonBit(clickCount);
    mHeldButtons &= ~bit;
    if (mPressedWidget != nullptr && (mPressedButtons & bit)) {
        Widget* w = mPressedWidget;
        mPressedButtons &= ~bit;
        // The press lasts until its last button is up: with left and right held, mask 3, releasing
        // left leaves 2 and the widget stays captured.
        if (mPressedButtons == 0)
            mPressedWidget = nullptr;
        w->mPressed = false;
        w->OnMouseUp(x - w->mX, y - w->mY, clickCount);
    } else {
        mPressedButtons &= ~bit;
    }
    // Hover was frozen during the press, so it is brought up to date here.
    UpdateMousePosition(x, y);
    return true;
}

bool WidgetManager::MouseWheel(int delta)
{
    // The wheel goes to the focused widget, not to the one under the pointer.
    if (mKeyboardFocus != nullptr)
        mKeyboardFocus->OnMouseWheel(delta);
    return true;
}

// --- keys ----------------------------------------------------------------

bool WidgetManager::KeyChar(wchar_t c)
{
    Widget* target = (c == 9 && mKeyState[17]) ? mCtrlTabTarget : mKeyboardFocus;
    if (target != nullptr)
        target->OnKeyChar(c);
    return true;
}

bool WidgetManager::KeyDown(int key)
{
    // Codes outside 0 to 254 are not recorded but still reach the focused widget. The state is
    // stored first, so handlers can query combinations.
    if (key >= 0 && key < 255)
        mKeyState[key] = true;
    if (mKeyboardFocus != nullptr)
        mKeyboardFocus->OnKeyDown(key);
    return true;
}

bool WidgetManager::KeyUp(int key)
{
    if (key >= 0 && key < 255)
        mKeyState[key] = false;
    // While mKeyState[17] is on, KeyChar sends character 9 to mCtrlTabTarget, so the focused
    // widget is not told of this release either.
    if (key == 9 && mKeyState[17])
        return true;
    if (mKeyboardFocus != nullptr)
        mKeyboardFocus->OnKeyUp(key);
    return true;
}

// These read mHeldButtons, which follows the physical buttons, whereas mPressedButtons belongs to
// the captured widget and may be cleared earlier.
bool WidgetManager::IsLeftButtonDown() { return (mHeldButtons & 1) != 0; }
bool WidgetManager::IsMiddleButtonDown() { return (mHeldButtons & 4) != 0; }
bool WidgetManager::IsRightButtonDown() { return (mHeldButtons & 2) != 0; }

}  // namespace Zest
