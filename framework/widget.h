/*
 * Declares the tree node, the widget type built on it and the flag masks that steer the recursion.
 * A container holds its children, place and redraw mark; the derived type adds visibility, input
 * state, colors and overridable handlers. Fields are public because the manager and the containers
 * read and write one another's state directly, so the links between them must be changed through
 * AddWidget and RemoveWidget.
 */
#pragma once
// The widget tree: containers with ordered children, dirty marking, and the
// update and draw recursion. The root of every tree is the WidgetManager.
#include "framework/graphics.h"

#include <list>
#include <string>
#include <vector>

namespace Zest {

class Widget;
class WidgetManager;
class Image;
class Font;

// Single bits that are combined into masks; FlagsMod edits the masks and ModalFlags carries them.
enum WidgetFlags {
    WIDGETFLAGS_UPDATE = 1,
    WIDGETFLAGS_MARK_DIRTY = 2,
    WIDGETFLAGS_DRAW = 4,
    WIDGETFLAGS_CLIP = 8,
    WIDGETFLAGS_ALLOW_MOUSE = 16,
    WIDGETFLAGS_ALLOW_FOCUS = 32,
};

struct FlagsMod {
    int add = 0;
    int remove = 0;
    FlagsMod() = default;
    FlagsMod(int a, int r) : add(a), remove(r) {}
    // Removal is applied last and wins: flags 1 with add 6 and remove 2 give 7, then 5. Applying
    // the same change twice gives the same result as once.
    int Apply(int flags) const { return (flags | add) & ~remove; }
};

// Flags handed down the update and draw recursion; the walk turns isAbove on
// when it reaches the base-modal widget.
struct ModalFlags {
    int aboveFlags = 0;
    int belowFlags = 0;
    bool isAbove = true;
    // Picks the mask by the position of the walk, so the same call can give a different answer
    // once the base-modal widget has been reached.
    int Current() const { return isAbove ? aboveFlags : belowFlags; }
};

class WidgetContainer {
public:
    // A list keeps iterators valid when other elements are inserted or erased, which
    // mUpdatePosition depends on.
    typedef std::list<Widget*> WidgetList;

    // Ordered bottom to top: drawing goes forward, hit testing backward. The pointers do not own
    // the widgets.
    WidgetList mChildren;
    WidgetManager* mManager = nullptr;
    WidgetContainer* mParent = nullptr;
    // Tells the running update pass that mUpdatePosition already points at the next child.
    bool mChildRemovedDuringUpdate = false;
    WidgetList::iterator mUpdatePosition;
    // Value of the manager's mUpdateCounter at this container's last Update.
    int mLastUpdatedFrame = 0;
    int mUpdateCounter = 0;
    // On a child of the root it requests a repaint of that child; on the root it reports that a
    // new frame is needed.
    bool mNeedsRedraw = false;
    // Position relative to the parent, and size.
    int mX = 0, mY = 0, mWidth = 0, mHeight = 0;
    // Makes an invalidation spread to the siblings underneath too.
    bool mSeeThrough = false;
    bool mClipToBounds = true;
    // Applied to both masks for this container and its descendants, then undone.
    FlagsMod mFlagsAdjust;
    // Pending overlays with a lower priority are drawn before this container.
    int mOverlayPriority = 0;
    // Read by AddWidget to find the insertion point, so it has to be set before the widget is
    // added.
    int mStackOrder = 0;

    WidgetContainer();
    virtual ~WidgetContainer();

    virtual Rect GetRect();
    virtual bool Intersects(WidgetContainer* other);
    virtual void InvalidateChild(WidgetContainer* child);
    virtual void Invalidate();
    virtual void InvalidateChildFull(WidgetContainer* child);
    virtual void InvalidateFull();
    virtual void AttachToManager(WidgetManager* manager);
    virtual void DetachFromManager(WidgetManager* manager);
    virtual void Update();
    virtual void UpdateAll(ModalFlags& modalFlags);
    virtual void UpdateF(float fraction);
    virtual void UpdateAllF(ModalFlags& modalFlags, float fraction);
    virtual void Draw(Graphics* g);
    virtual void DrawAll(ModalFlags& modalFlags, Graphics* g);

    void AddWidget(Widget* widget);
    void RemoveWidget(Widget* widget);
    bool HasWidget(Widget* widget) const;
    void RemoveAllWidgets(bool deleteWidgets, bool recursive);
    void InvalidateAllRecursive();
    void GetAbsolutePosition(int& x, int& y) const;

private:
    // First half of RemoveWidget; it needs the parent link to be still in place.
    void TakeOutOfManager(Widget* widget);
};

class Widget : public WidgetContainer {
public:
    bool mShown = true;
    // When off, the widget itself is not hit, but FindWidgetIn still searches its children.
    bool mHitTestable = true;
    // A disabled widget still blocks those under it: GetWidgetAt returns null, not the next widget
    // down.
    bool mDisabled = false;
    bool mFocused = false;
    bool mPressed = false;
    bool mHovered = false;
    // Keeps InvalidateChildFull from treating the widget as a full cover. Unlike mSeeThrough, it
    // does not widen the widget's own invalidation.
    bool mHasClearPixels = false;
    std::vector<Color> mColorTable;
    int mHitInsets[4] = {0, 0, 0, 0};  // left, top, right, bottom
    bool mShowsHandCursor = false;
    Widget* mPrevTabStop = nullptr;
    Widget* mNextTabStop = nullptr;

    Widget();
    ~Widget() override;

    virtual void OnReserved15() {}
    virtual void SetVisible(bool visible);
    virtual void SetColors(int colors[][4], int count);
    virtual void SetColors(int colors[][3], int count);
    virtual void SetColor(int index, const Color& color);
    virtual Color GetColor(int index, const Color& defaultColor);
    virtual Color GetColor(int index);
    virtual void SetDisabled(bool disabled);
    virtual void ShowHandCursor(bool show);
    virtual void Resize(const Rect& rect);
    virtual void Resize(int x, int y, int width, int height);
    virtual void Move(int x, int y);
    virtual bool WantsFocus();
    virtual bool OnReserved28() { return false; }
    virtual void DrawOverlay(Graphics* g);
    virtual void OnGotFocus();
    virtual void OnLostFocus();
    virtual void OnKeyChar(wchar_t c);
    virtual void OnKeyDown(int key);
    virtual void OnKeyUp(int key);
    virtual void OnMouseEnter();
    virtual void OnMouseLeave();
    virtual void OnMouseMove(int x, int y);
    virtual void OnMouseDown(int x, int y, int button, int clickCount);
    // clickCount carries the button as well: positive for left, negative for right, 3 for middle.
    virtual void OnMouseDown(int x, int y, int clickCount);
    virtual void OnMouseUp(int x, int y, int button, int clickCount);
    virtual void OnMouseUp(int x, int y, int clickCount);
    virtual void OnMouseUp(int x, int y);
    virtual void OnMouseDrag(int x, int y);
    virtual void OnMouseWheel(int delta);
    // Takes a point relative to the widget. Returning false lets the mouse through to whatever
    // lies beneath, which permits shapes that are not rectangles.
    virtual bool IsPointVisible(int x, int y);
    virtual void OnReserved46() {}
    virtual void OnReserved47() {}
    virtual Rect DrawCenteredTextShadowed(Graphics* g, int y, const std::wstring& text, const Color& color,
                                          const Color& shadowColor, int shadowOffsetX, int shadowOffsetY);
    virtual Rect DrawCenteredText(Graphics* g, int y, const std::wstring& text);
    virtual int DrawColorCodedText(Graphics* g, const std::wstring& text, int x, int y, int width = -1,
                                   int justification = -1, bool draw = true, int offset = 0, int length = -1,
                                   int oldColor = -1);
    virtual int DrawWrappedText(Graphics* g, const Rect& rect, const std::wstring& text, int lineSpacing = -1,
                                int justification = -1);
    virtual int MeasureWrappedTextHeight(Font* font, int width, const std::wstring& text, int lineSpacing = -1);
    virtual int CountDigits(int n);
    virtual void DrawNumberFromDigitStrip(Graphics* g, int number, int x, int y, Image* stripImage, int spacing);
    virtual bool ContainsPoint(int x, int y);
    virtual Rect GetInsetRect();
};

}  // namespace Zest
