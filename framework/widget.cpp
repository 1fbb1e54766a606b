/*
 * Implements the tree node that marks, updates and draws itself and its children, and on top of it
 * the node type with colors, input hooks and text helpers. A change climbs through mParent to the
 * root, where siblings are compared for overlap; updating and drawing go down, carrying a
 * ModalFlags whose masks a container adjusts for its own subtree. Adding and removing keep
 * mParent, mManager and the manager's hover, press and focus pointers in step. Child positions are
 * relative to the parent. A child may be removed during an update pass because the pass keeps its
 * place in mUpdatePosition.
 */
#include "framework/widget.h"

#include <algorithm>
#include <cstdlib>

#include "framework/font.h"
#include "framework/image.h"
#include "framework/widget_manager.h"
#include "framework/zest_app.h"

namespace Zest {

// end() is a valid value to compare with, so RemoveWidget can test its iterator against
// mUpdatePosition before a pass has run. mChildren is declared earlier in the class and is
// therefore constructed first.
WidgetContainer::WidgetContainer() : mUpdatePosition(mChildren.end()) {}

// Children are raw pointers and are not deleted here; RemoveAllWidgets with deleteWidgets set does
// that.
WidgetContainer::~WidgetContainer() = default;

Rect WidgetContainer::GetRect() { return Rect(mX, mY, mWidth, mHeight); }

bool WidgetContainer::Intersects(WidgetContainer* other)
{
    Rect a = GetRect();
    Rect b = other->GetRect();
    // Strict comparisons, so rectangles that merely touch do not overlap: with a at x 0, width 10,
    // and b at x 10, the test 10 < 10 fails.
    return a.mX < b.mX + b.mWidth && b.mX < a.mX + a.mWidth && a.mY < b.mY + b.mHeight && b.mY < a.mY + a.mHeight;
}

namespace {

// Marks the shown siblings after `pos` (drawn above the child) that overlap the child.
template <typename List, typename Iterator, typename Owner>
void InvalidateSiblingsAbove(Owner* owner, const List& children, Iterator pos, WidgetContainer* child)
{
    for (++pos; pos != children.end(); ++pos) {
        Widget* sibling = *pos;
        if (sibling->mShown && sibling->Intersects(child))
            owner->InvalidateChild(sibling);
    }
}

}  // namespace

void WidgetContainer::InvalidateChild(WidgetContainer* child)
{
    // An already marked child is left alone; this return also ends the mutual calls between this
    // method and InvalidateChildFull.
    if (child->mNeedsRedraw)
        return;
    Invalidate();
    child->mNeedsRedraw = true;
    // Redraw is decided per child of the root, and such a child repaints its whole subtree, so
    // overlap between siblings is examined at the root alone.
    if (mParent != nullptr)
        return;
    // The siblings beneath show through such a child and have to be repainted along with it.
    if (child->mSeeThrough) {
        InvalidateChildFull(child);
        return;
    }
    auto it = std::find(mChildren.begin(), mChildren.end(), child);
    if (it != mChildren.end())
        InvalidateSiblingsAbove(this, mChildren, it, child);
}

void WidgetContainer::Invalidate()
{
    if (mParent != nullptr)
        mParent->InvalidateChild(this);
    else
        mNeedsRedraw = true;
}

// Marks what lies under the child as well as what lies above it, for a child that moves, hides or
// can be seen through. The request first climbs to the root through InvalidateFull; there the
// siblings are walked down from the child, then up from it.
void WidgetContainer::InvalidateChildFull(WidgetContainer* child)
{
    InvalidateFull();
    child->mNeedsRedraw = true;
    if (mParent != nullptr)
        return;
    auto pos = std::find(mChildren.begin(), mChildren.end(), child);
    if (pos == mChildren.end())
        return;

    // Below the child: stop at the first opaque sibling that covers all of it.
    Rect area = Rect::Intersection(child->GetRect(), Rect(0, 0, mWidth, mHeight));
    // The iterator steps back before it is read, so the child itself is skipped and the walk ends
    // after the bottom sibling.
    for (auto it = pos; it != mChildren.begin();) {
        --it;
        Widget* sibling = *it;
        if (!sibling->mShown)
            continue;
        // Two opposite corners prove that one rectangle covers another. The -1 turns the exclusive
        // edge into the last pixel: an area at 10 with width 20 ends at pixel 29. The area was
        // clipped to the root, so a child hanging over the edge can still count as covered.
        if (!sibling->mHasClearPixels && !sibling->mSeeThrough && sibling->ContainsPoint(area.mX, area.mY) &&
            sibling->ContainsPoint(area.mX + area.mWidth - 1, area.mY + area.mHeight - 1)) {
            // Nothing further down can show through this sibling, so repainting it is enough and
            // the walk stops.
            InvalidateChild(sibling);
            break;
        }
        if (sibling->Intersects(child))
            InvalidateChild(sibling);
    }
    InvalidateSiblingsAbove(this, mChildren, pos, child);
}

void WidgetContainer::InvalidateFull()
{
    if (mParent != nullptr)
        mParent->InvalidateChildFull(this);
    else
        mNeedsRedraw = true;
}

// Hands the manager to the descendants; the caller has already set mManager on this container
// itself.
void WidgetContainer::AttachToManager(WidgetManager* manager)
{
    for (Widget* child : mChildren) {
        child->mManager = manager;
        child->AttachToManager(manager);
        Invalidate();
    }
}

void WidgetContainer::DetachFromManager(WidgetManager* manager)
{
    for (Widget* child : mChildren) {
        manager->ForgetWidget(child);
        child->DetachFromManager(manager);
        child->mManager = nullptr;
    }
    if (manager->mTransientWidget == this)
        manager->mTransientWidget = nullptr;
}

void WidgetContainer::Update() { ++mUpdateCounter; }

namespace {

// Applies a container's adjustment to both flag sets for the length of one scope.
class ScopedFlagsMod {
public:
    ScopedFlagsMod(ModalFlags& flags, const FlagsMod& mod) : mFlags(flags), mAbove(flags.aboveFlags),
                                                              mBelow(flags.belowFlags)
    {
        flags.aboveFlags = mod.Apply(flags.aboveFlags);
        flags.belowFlags = mod.Apply(flags.belowFlags);
    }
    // Puts back the two masks but not isAbove: once the walk has reached the base-modal widget,
    // the widgets visited later must keep using the above mask.
    ~ScopedFlagsMod()
    {
        mFlags.aboveFlags = mAbove;
        mFlags.belowFlags = mBelow;
    }

private:
    ModalFlags& mFlags;
    int mAbove;
    int mBelow;
};

}  // namespace

void WidgetContainer::UpdateAll(ModalFlags& modalFlags)
{
    ScopedFlagsMod scoped(modalFlags, mFlagsAdjust);
    int flags = modalFlags.Current();
    if (flags & WIDGETFLAGS_MARK_DIRTY)
        Invalidate();
    // The frame stamp limits a container to one Update per frame, even if a handler moves it to a
    // place the walk has yet to reach. UpdateFrame stamps the manager beforehand, so the manager's
    // own Update does not advance the counter a second time.
    if (mManager != nullptr && (flags & WIDGETFLAGS_UPDATE) && mManager->mUpdateCounter != mLastUpdatedFrame) {
        mLastUpdatedFrame = mManager->mUpdateCounter;
        Update();
    }
    // A child removed during its update (or a sibling's) has already advanced mUpdatePosition.
    mUpdatePosition = mChildren.begin();
    while (mUpdatePosition != mChildren.end()) {
        mChildRemovedDuringUpdate = false;
        Widget* child = *mUpdatePosition;
        // Tested before descending, so the base-modal widget itself already runs with the above
        // mask.
        if (mManager != nullptr && child == mManager->mModalBase)
            modalFlags.isAbove = true;
        child->UpdateAll(modalFlags);
        if (!mChildRemovedDuringUpdate)
            ++mUpdatePosition;
    }
    // If a child's update ran this pass inside another pass over the same container,
    // mUpdatePosition is now end(). The flag left on keeps the outer loop from advancing beyond
    // it.
    mChildRemovedDuringUpdate = true;
}

void WidgetContainer::UpdateF(float) {}

// Walks like UpdateAll but without the frame stamp, so UpdateF can run several times between two
// frames.
void WidgetContainer::UpdateAllF(ModalFlags& modalFlags, float fraction)
{
    ScopedFlagsMod scoped(modalFlags, mFlagsAdjust);
    if (modalFlags.Current() & WIDGETFLAGS_UPDATE)
        UpdateF(fraction);
    mUpdatePosition = mChildren.begin();
    while (mUpdatePosition != mChildren.end()) {
        mChildRemovedDuringUpdate = false;
        Widget* child = *mUpdatePosition;
        if (mManager != nullptr && child == mManager->mModalBase)
            modalFlags.isAbove = true;
        child->UpdateAllF(modalFlags, fraction);
        if (!mChildRemovedDuringUpdate)
            ++mUpdatePosition;
    }
    mChildRemovedDuringUpdate = true;
}

void WidgetContainer::Draw(Graphics*) {}

void WidgetContainer::DrawAll(ModalFlags& modalFlags, Graphics* g)
{
    // Deferred overlays of lower priority belong under this container and are drawn before it. A
    // pending 5 against an mOverlayPriority of 10 triggers the flush; a pending 10 waits.
    if (mManager != nullptr && mManager->mLowestPendingPriority < mOverlayPriority)
        mManager->FlushDeferredOverlays(mOverlayPriority);
    ScopedFlagsMod scoped(modalFlags, mFlagsAdjust);
    int flags = modalFlags.Current();
    // The child contexts are copied from g further down and so inherit this clip.
    if (mClipToBounds && (flags & WIDGETFLAGS_CLIP))
        g->IntersectClipRect(0, 0, mWidth, mHeight);
    if (mChildren.empty()) {
        if (flags & WIDGETFLAGS_DRAW)
            Draw(g);
        return;
    }
    if (flags & WIDGETFLAGS_DRAW) {
        // State changed by Draw is undone here so that it does not leak into the child contexts. A
        // container without children copies no context afterwards and skips the save.
        g->SaveState();
        Draw(g);
        g->RestoreState();
    }
    for (Widget* child : mChildren) {
        if (!child->mShown)
            continue;
        if (mManager != nullptr && child == mManager->mModalBase)
            modalFlags.isAbove = true;
        Graphics childContext(*g);
        childContext.Translate(child->mX, child->mY);
        child->DrawAll(modalFlags, &childContext);
        child->mNeedsRedraw = false;
    }
}

bool WidgetContainer::HasWidget(Widget* widget) const
{
    return std::find(mChildren.begin(), mChildren.end(), widget) != mChildren.end();
}

// Null and a widget that is already a child are ignored, so adding twice is harmless to the order.
void WidgetContainer::AddWidget(Widget* widget)
{
    if (widget == nullptr || HasWidget(widget))
        return;
    // Newest on top among equal stack orders.
    auto it = mChildren.end();
    // Walks down from the top past higher orders. With orders 0, 0, 5 and a new 0, it passes the
    // 5, stops at the nearest 0 and inserts between them.
    while (it != mChildren.begin()) {
        auto prev = std::prev(it);
        if ((*prev)->mStackOrder <= widget->mStackOrder)
            break;
        it = prev;
    }
    mChildren.insert(it, widget);
    widget->mManager = mManager;
    widget->mParent = this;
    // Both links are set by now, as InvalidateFull and the hover refresh need them. In a container
    // that has no manager yet, the subtree gets one later through AttachToManager.
    if (mManager != nullptr) {
        widget->AttachToManager(mManager);
        widget->InvalidateFull();
        mManager->RefreshMouseOver();
    }
    Invalidate();
}

// Releases a subtree from the manager, descendants first. A widget without a manager has nothing
// to release.
void WidgetContainer::TakeOutOfManager(Widget* widget)
{
    WidgetManager* manager = widget->mManager;
    if (manager == nullptr)
        return;
    for (Widget* child : widget->mChildren)
        widget->TakeOutOfManager(child);
    // Forgetting can call leave, mouse-up and focus handlers, which may reach the manager through
    // the widget, so mManager is cleared last. InvalidateFull in turn climbs through mParent,
    // which RemoveWidget clears after this method returns.
    manager->ForgetWidget(widget);
    manager->DropModalReferences(widget);
    widget->DetachFromManager(manager);
    widget->InvalidateFull();
    widget->mManager = nullptr;
}

void WidgetContainer::RemoveWidget(Widget* widget)
{
    auto it = std::find(mChildren.begin(), mChildren.end(), widget);
    if (it == mChildren.end())
        return;
    TakeOutOfManager(widget);
    widget->mParent = nullptr;
    // erase returns the next child, so a running pass resumes there, and the flag tells it not to
    // advance again. Erasing a different child leaves the list iterator of the pass valid.
    if (it == mUpdatePosition) {
        mUpdatePosition = mChildren.erase(it);
        mChildRemovedDuringUpdate = true;
    } else {
        mChildren.erase(it);
    }
}

// deleteWidgets alone deletes the direct children; together with recursive it deletes the whole
// subtree. A child is unlinked before its own children are, and deleted last.
void WidgetContainer::RemoveAllWidgets(bool deleteWidgets, bool recursive)
{
    while (!mChildren.empty()) {
        Widget* child = mChildren.front();
        RemoveWidget(child);
        if (recursive)
            child->RemoveAllWidgets(deleteWidgets, recursive);
        if (deleteWidgets)
            delete child;
    }
}

void WidgetContainer::InvalidateAllRecursive()
{
    Invalidate();
    for (Widget* child : mChildren) {
        // With the flag set first, the child's own Invalidate returns early in InvalidateChild and
        // skips the overlap walk.
        child->mNeedsRedraw = true;
        child->InvalidateAllRecursive();
    }
}

// Sums the offsets up to and including the root, giving root coordinates for a position stored
// relative to the parent.
void WidgetContainer::GetAbsolutePosition(int& x, int& y) const
{
    x = 0;
    y = 0;
    for (const WidgetContainer* c = this; c != nullptr; c = c->mParent) {
        x += c->mX;
        y += c->mY;
    }
}

// ---------------------------------------------------------------------------

Widget::Widget() = default;

Widget::~Widget() = default;

void Widget::SetVisible(bool visible)
{
    if (mShown == visible)
        return;
    mShown = visible;
    // Hiding exposes what was underneath, so it needs the wider invalidation.
    if (visible)
        Invalidate();
    else
        InvalidateFull();
    if (mManager != nullptr) {
        mManager->RefreshMouseOver();
        if (!visible)
            mManager->ForgetWidget(this);
    }
}

void Widget::SetColors(int colors[][4], int count)
{
    mColorTable.clear();
    for (int i = 0; i < count; ++i)
        mColorTable.push_back(Color(colors[i][0], colors[i][1], colors[i][2], colors[i][3]));
    Invalidate();
}

void Widget::SetColors(int colors[][3], int count)
{
    mColorTable.clear();
    for (int i = 0; i < count; ++i)
        mColorTable.push_back(Color(colors[i][0], colors[i][1], colors[i][2], 255));
    Invalidate();
}

void Widget::SetColor(int index, const Color& color)
{
    if (index < 0)
        return;
    // Gaps are filled with opaque black: setting index 3 in an empty table creates 0 to 2 as well,
    // and GetColor then returns black for those, not the caller's default.
    if (static_cast<size_t>(index) >= mColorTable.size())
        mColorTable.resize(index + 1, Color(0, 0, 0, 255));
    mColorTable[index] = color;
    Invalidate();
}

Color Widget::GetColor(int index, const Color& defaultColor)
{
    if (index < 0 || static_cast<size_t>(index) >= mColorTable.size())
        return defaultColor;
    return mColorTable[index];
}

Color Widget::GetColor(int index) { return GetColor(index, Color(0, 0, 0, 255)); }

// Disabling takes hover, press and focus away from the widget. Enabling looks up the pointer
// position again so that hover can start without a mouse movement.
void Widget::SetDisabled(bool disabled)
{
    if (mDisabled == disabled)
        return;
    mDisabled = disabled;
    if (disabled && mManager != nullptr)
        mManager->ForgetWidget(this);
    Invalidate();
    if (!disabled && mManager != nullptr && ContainsPoint(mManager->mMouseX, mManager->mMouseY))
        mManager->UpdateMousePosition(mManager->mMouseX, mManager->mMouseY);
}

void Widget::ShowHandCursor(bool show)
{
    if (mManager != nullptr && mManager->mApp != nullptr)
        mManager->mApp->SetCursorKind(show ? 1 : 0);
}

void Widget::Resize(const Rect& rect) { Resize(rect.mX, rect.mY, rect.mWidth, rect.mHeight); }

void Widget::Resize(int x, int y, int width, int height)
{
    if (mX == x && mY == y && mWidth == width && mHeight == height)
        return;
    // Has to run while the old rectangle is still in place, because the overlap tests read it to
    // find what the widget uncovers.
    InvalidateFull();
    mX = x;
    mY = y;
    mWidth = width;
    mHeight = height;
    Invalidate();
    if (mManager != nullptr)
        mManager->RefreshMouseOver();
}

void Widget::Move(int x, int y) { Resize(x, y, mWidth, mHeight); }

bool Widget::WantsFocus() { return false; }

void Widget::DrawOverlay(Graphics*) {}

void Widget::OnGotFocus() { mFocused = true; }

void Widget::OnLostFocus() { mFocused = false; }

void Widget::OnKeyChar(wchar_t) {}

void Widget::OnKeyDown(int key)
{
    if (key != 9 || mManager == nullptr)
        return;
    // The manager records a key as held before it passes the key on, so mKeyState is current here.
    Widget* target = mManager->mKeyState[16] ? mPrevTabStop : mNextTabStop;
    if (target != nullptr)
        mManager->SetFocus(target);
}

void Widget::OnKeyUp(int) {}
void Widget::OnMouseEnter() {}
void Widget::OnMouseLeave() {}
void Widget::OnMouseMove(int, int) {}
void Widget::OnMouseDown(int, int, int, int) {}

namespace {

// Click counts: 1/2 left, -1/-2 right, 3 middle. Buttons: 0 left, 1 right, 2 middle.
void DecodeClick(int clickCount, int& button, int& count)
{
    // 3 is tested first because it stands for the middle button, not for three clicks. -2 becomes
    // button 1 with count 2.
    if (clickCount == 3) {
        button = 2;
        count = 1;
    } else if (clickCount < 0) {
        button = 1;
        count = -clickCount;
    } else {
        button = 0;
        count = clickCount;
    }
}

}  // namespace

// The manager calls this form; it decodes the click and forwards to the form with a separate
// button, which subclasses can override.
void Widget::OnMouseDown(int x, int y, int clickCount)
{
    int button, count;
    DecodeClick(clickCount, button, count);
    OnMouseDown(x, y, button, count);
}

void Widget::OnMouseUp(int, int, int, int) {}

// Calls both other forms, the plain one first, so a subclass may override whichever carries what
// it needs.
void Widget::OnMouseUp(int x, int y, int clickCount)
{
    OnMouseUp(x, y);
    int button, count;
    DecodeClick(clickCount, button, count);
    OnMouseUp(x, y, button, count);
}

void Widget::OnMouseUp(int, int) {}
void Widget::OnMouseDrag(int, int) {}
void Widget::OnMouseWheel(int) {}

bool Widget::IsPointVisible(int, int) { return true; }

Rect Widget::DrawCenteredTextShadowed(Graphics* g, int y, const std::wstring& text, const Color& color,
                                      const Color& shadowColor, int shadowOffsetX, int shadowOffsetY)
{
    Font* font = g->GetFont();
    if (font == nullptr)
        return Rect();
    int w = font->StringWidth(text);
    int x = (mWidth - w) / 2;
    g->SetColor(shadowColor);
    g->DrawString(text, x + shadowOffsetX, y + shadowOffsetY);
    g->SetColor(color);
    g->DrawString(text, x, y);
    // y is the text baseline, so the top is y minus the ascent. The rectangle covers text and
    // shadow: with x 50, w 100 and a shadow offset of -2, it starts at 48 and is 102 wide.
    return Rect(x + std::min(shadowOffsetX, 0), y + std::min(shadowOffsetY, 0) - font->GetAscent(),
                w + std::abs(shadowOffsetX), font->GetHeight() + std::abs(shadowOffsetY));
}

Rect Widget::DrawCenteredText(Graphics* g, int y, const std::wstring& text)
{
    Font* font = g->GetFont();
    if (font == nullptr)
        return Rect();
    int w = font->StringWidth(text);
    int x = (mWidth - w) / 2;
    g->DrawString(text, x, y);
    return Rect(x, y - font->GetAscent(), w, font->GetHeight());
}

int Widget::DrawColorCodedText(Graphics* g, const std::wstring& text, int x, int y, int width, int justification,
                               bool draw, int offset, int length, int oldColor)
{
    // The setting belongs to the caller's context, so it is switched on for this call and then put
    // back.
    bool saved = g->GetWriteColoredString();
    g->SetWriteColoredString(true);
    int result = g->WriteString(text, x, y, width, justification, draw, offset, length, oldColor);
    g->SetWriteColoredString(saved);
    return result;
}

int Widget::DrawWrappedText(Graphics* g, const Rect& rect, const std::wstring& text, int lineSpacing,
                            int justification)
{
    bool saved = g->GetWriteColoredString();
    g->SetWriteColoredString(true);
    int height = g->WriteWordWrapped(text, rect, lineSpacing, justification);
    g->SetWriteColoredString(saved);
    return height;
}

int Widget::MeasureWrappedTextHeight(Font* font, int width, const std::wstring& text, int lineSpacing)
{
    // A temporary context that serves to carry the font into the measurement; nothing is drawn.
    Graphics g;
    g.SetFont(font);
    return Graphics::GetWordWrappedHeight(&g, width, text, lineSpacing);
}

void Widget::DrawNumberFromDigitStrip(Graphics* g, int number, int x, int y, Image* stripImage, int spacing)
{
    // The strip has ten equal cells for the digits 0 to 9 and none for a minus sign, so negative
    // numbers draw nothing.
    if (stripImage == nullptr || number < 0)
        return;
    int cw = stripImage->GetWidth() / 10;
    std::wstring digits = std::to_wstring(number);
    int offset = 0;
    for (wchar_t c : digits) {
        int digit = c - L'0';
        // Clips intersect and would shrink to nothing across digits, so a fresh clone is used per
        // digit. The whole strip is shifted until the wanted cell lies in the clip: for digit 7
        // and 12-pixel cells it moves 84 pixels left.
        Graphics* clip = g->Clone();
        clip->IntersectClipRect(x + offset, y, cw, stripImage->GetHeight());
        clip->DrawImage(stripImage, x + offset - cw * digit, y);
        delete clip;
        offset += cw + spacing;
    }
}

// 507 goes to 50, then 5, giving 3. Zero and negative numbers count as one digit.
int Widget::CountDigits(int n)
{
    int digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

// Takes a point in the parent's coordinates. The right and bottom edges are exclusive: mX 10 with
// width 5 covers 10 to 14.
bool Widget::ContainsPoint(int x, int y) { return x >= mX && x < mX + mWidth && y >= mY && y < mY + mHeight; }

// Shrinks the bounds for hit testing: a widget at 10, 20 sized 100 by 50 with insets of 5 gives
// 15, 25, 90, 40. ContainsPoint ignores the insets.
Rect Widget::GetInsetRect()
{
    return Rect(mX + mHitInsets[0], mY + mHitInsets[1], mWidth - mHitInsets[0] - mHitInsets[2],
                mHeight - mHitInsets[1] - mHitInsets[3]);
}

}  // namespace Zest
