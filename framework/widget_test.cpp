// Widget tree and widget manager scenarios with widgets that record what reaches them.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/font.h"
#include "framework/memory_image.h"
#include "framework/widget.h"
#include "framework/widget_manager.h"

using namespace Zest;

namespace {

// Arguments the format has no conversion for are ignored by snprintf, so the zero defaults let one
// helper serve formats with none to four integers. Text is cut at 127 characters.
std::string Fmt(const char* fmt, int a = 0, int b = 0, int c = 0, int d = 0)
{
    char buf[128];
    snprintf(buf, sizeof(buf), fmt, a, b, c, d);
    return buf;
}

// Widgets in a test share one log, so the expected lists check the order of events across widgets
// as well as within one. Coordinates are logged as received, which shows that they are local to
// the widget.
class RecWidget : public Widget {
public:
    RecWidget(const std::string& name, std::vector<std::string>* log) : mName(name), mLog(log) {}

    void Log(const std::string& s) { mLog->push_back(mName + " " + s); }

    void Update() override
    {
        Widget::Update();
        Log("update");
        // Runs last, so a callback that takes this widget out of the tree still leaves its update
        // on record.
        if (mOnUpdate)
            mOnUpdate();
    }
    void Draw(Graphics*) override
    {
        Log("draw");
        // A negative mOverlay means no overlay. The request is made again on each draw, and the
        // manager calls DrawOverlay later.
        if (mOverlay >= 0 && mManager != nullptr)
            mManager->DeferOverlay(this, mOverlay);
    }
    void DrawOverlay(Graphics*) override { Log(Fmt("overlay %d", mOverlay)); }
    bool WantsFocus() override { return mWantsFocus; }
    void OnGotFocus() override
    {
        Widget::OnGotFocus();
        Log("gotfocus");
    }
    void OnLostFocus() override
    {
        Widget::OnLostFocus();
        Log("lostfocus");
    }
    void OnKeyChar(wchar_t c) override { Log(Fmt("char %d", c)); }
    void OnKeyDown(int key) override
    {
        // Logged before the base handler runs, so a focus change it causes appears after the key
        // that caused it.
        Log(Fmt("keydown %d", key));
        Widget::OnKeyDown(key);
    }
    void OnKeyUp(int key) override { Log(Fmt("keyup %d", key)); }
    void OnMouseEnter() override { Log("enter"); }
    void OnMouseLeave() override { Log("leave"); }
    void OnMouseMove(int x, int y) override { Log(Fmt("move %d,%d", x, y)); }
    void OnMouseDown(int x, int y, int button, int count) override
    {
        Log(Fmt("down %d,%d b%d c%d", x, y, button, count));
    }
    void OnMouseUp(int x, int y, int button, int count) override { Log(Fmt("up %d,%d b%d c%d", x, y, button, count)); }
    void OnMouseDrag(int x, int y) override { Log(Fmt("drag %d,%d", x, y)); }
    void OnMouseWheel(int delta) override { Log(Fmt("wheel %d", delta)); }
    // With no function set, the whole widget counts as visible to the mouse.
    bool IsPointVisible(int x, int y) override { return mVisibleAt ? mVisibleAt(x, y) : true; }

    std::string mName;
    std::vector<std::string>* mLog;
    std::function<void()> mOnUpdate;
    std::function<bool(int, int)> mVisibleAt;
    int mOverlay = -1;
    bool mWantsFocus = false;
};

// Gives each test a manager with no application object behind it, a 640 by 480 screen image and
// ownership of the widgets it makes.
class WidgetTreeTest : public ::testing::Test {
protected:
    WidgetTreeTest() : mManager(nullptr)
    {
        mManager.Resize(640, 480);
        mScreen.Create(640, 480);
        mScreen.SetImageMode(false, false);
        mManager.mScreenImage = &mScreen;
    }
    // Detaches the widgets while they still exist. mWidgets is declared last and so destroyed
    // first, which would otherwise leave the manager holding pointers to freed widgets.
    ~WidgetTreeTest() override { mManager.RemoveAllWidgets(false, true); }

    // Builds a widget that the fixture owns but that is not yet in the tree, for tests that nest
    // it or hand it over another way. The returned pointer stays valid as mWidgets grows, because
    // only the unique_ptr moves.
    RecWidget* Make(const std::string& name, int x, int y, int w, int h, int stackOrder = 0)
    {
        mWidgets.emplace_back(new RecWidget(name, &mLog));
        RecWidget* widget = mWidgets.back().get();
        widget->Resize(x, y, w, h);
        widget->mStackOrder = stackOrder;
        return widget;
    }
    RecWidget* Add(const std::string& name, int x, int y, int w, int h, int stackOrder = 0)
    {
        // The stack order must be set before AddWidget, which uses it to choose the position among
        // the children.
        RecWidget* widget = Make(name, x, y, w, h, stackOrder);
        mManager.AddWidget(widget);
        return widget;
    }
    // Drawing is what clears the dirty marks left by adding or changing widgets. The log is then
    // emptied so that later checks see only new events.
    void ClearDirty()
    {
        mManager.DrawScreen();
        mLog.clear();
    }
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        // The swap leaves mLog empty, so each call returns just the events since the previous one.
        out.swap(mLog);
        return out;
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> out;
        // The cast holds because these tests add nothing but RecWidgets to the manager.
        for (Widget* w : mManager.mChildren)
            out.push_back(static_cast<RecWidget*>(w)->mName);
        return out;
    }

    // Declared first and so destroyed last: the widgets keep a raw pointer to it and may still log
    // while they are being removed.
    std::vector<std::string> mLog;
    WidgetManager mManager;
    MemoryImage mScreen;
    std::vector<std::unique_ptr<RecWidget>> mWidgets;
};

typedef std::vector<std::string> Events;

TEST_F(WidgetTreeTest, InsertionOrderFollowsStackOrderNewestOnTop)
{
    RecWidget* a = Add("a", 0, 0, 10, 10);
    Add("b", 0, 0, 10, 10);
    Add("c", 0, 0, 10, 10);
    Add("low", 0, 0, 10, 10, -1);
    Add("high", 0, 0, 10, 10, 5);
    // Joins after the others of order 0 but stays under "high": a, b, c, d share order 0, with -1
    // before them and 5 after.
    Add("d", 0, 0, 10, 10);
    mManager.AddWidget(a);  // already a child: nothing changes
    EXPECT_EQ(Names(), (Events{"low", "a", "b", "c", "d", "high"}));

    mManager.DrawScreen();
    EXPECT_EQ(Take(), (Events{"low draw", "a draw", "b draw", "c draw", "d draw", "high draw"}));
    // Nothing dirty: nothing drawn and no report of drawing.
    EXPECT_FALSE(mManager.DrawScreen());
    EXPECT_TRUE(Take().empty());
}

TEST_F(WidgetTreeTest, RemovalDuringUpdateContinuesWithNextSibling)
{
    RecWidget* a = Add("a", 0, 0, 10, 10);
    RecWidget* b = Add("b", 0, 0, 10, 10);
    Add("c", 0, 0, 10, 10);
    // b removes itself in the middle of the walk over its siblings, and c must still be updated in
    // that same frame. Removal only detaches b, so its pointers can be checked afterwards.
    b->mOnUpdate = [&] { mManager.RemoveWidget(b); };
    mManager.UpdateFrame();
    EXPECT_EQ(Take(), (Events{"a update", "b update", "c update"}));
    mManager.UpdateFrame();
    EXPECT_EQ(Take(), (Events{"a update", "c update"}));
    EXPECT_EQ(b->mParent, nullptr);
    EXPECT_EQ(b->mManager, nullptr);
    (void)a;
}

TEST_F(WidgetTreeTest, UpdateReachesNestedWidgetsOncePerFrame)
{
    RecWidget* parent = Add("p", 0, 0, 100, 100);
    RecWidget* child = Make("c", 5, 5, 10, 10);
    // The parent is already in the tree, so the child receives the manager at once.
    parent->AddWidget(child);
    EXPECT_EQ(child->mManager, &mManager);
    mManager.UpdateFrame();
    EXPECT_EQ(Take(), (Events{"p update", "c update"}));
    // Updating the subtree again in the same frame runs no second Update.
    ModalFlags flags;
    mManager.GetCurrentFlags(flags);
    // No new frame has begun, as the counter of 1 below confirms, so neither the parent nor its
    // child may update again.
    parent->UpdateAll(flags);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(mManager.mUpdateCounter, 1);
}

// The target spans 20 to 70 on both axes and lies wholly inside the cover, which spans 10 to 210.
// "top" starts at 60 and overlaps its corner, while "aside" touches nothing.
TEST_F(WidgetTreeTest, DirtyPropagationStopsAtOpaqueCover)
{
    RecWidget* back = Add("back", 0, 0, 640, 480);
    RecWidget* cover = Add("cover", 10, 10, 200, 200);
    RecWidget* target = Add("target", 20, 20, 50, 50);
    RecWidget* top = Add("top", 60, 60, 50, 50);
    RecWidget* aside = Add("aside", 400, 400, 10, 10);
    ClearDirty();

    // A plain invalidate repaints the widget and what overlaps it from above.
    target->Invalidate();
    EXPECT_TRUE(target->mNeedsRedraw);
    EXPECT_TRUE(top->mNeedsRedraw);
    EXPECT_FALSE(cover->mNeedsRedraw);
    EXPECT_FALSE(back->mNeedsRedraw);
    ClearDirty();

    // Hiding it repaints below too, down to the opaque widget that covers it all.
    target->SetVisible(false);
    EXPECT_TRUE(cover->mNeedsRedraw);
    EXPECT_FALSE(back->mNeedsRedraw);
    EXPECT_TRUE(top->mNeedsRedraw);
    EXPECT_FALSE(aside->mNeedsRedraw);
    mManager.DrawScreen();
    EXPECT_EQ(Take(), (Events{"cover draw", "top draw"}));

    // A cover with clear pixels lets the widget below show through.
    cover->mHasClearPixels = true;
    target->SetVisible(true);
    // Showing the target marks widgets too, so those marks are cleared first and the checks below
    // measure the hiding alone.
    ClearDirty();
    target->SetVisible(false);
    EXPECT_TRUE(back->mNeedsRedraw);
    EXPECT_TRUE(cover->mNeedsRedraw);
}

TEST_F(WidgetTreeTest, SeeThroughWidgetRepaintsBelowOnPlainInvalidate)
{
    RecWidget* back = Add("back", 0, 0, 640, 480);
    RecWidget* glass = Add("glass", 10, 10, 50, 50);
    glass->mSeeThrough = true;
    ClearDirty();
    // Without mSeeThrough this would leave "back" alone, as the plain invalidate in the previous
    // test does. What lies behind a see-through widget must be painted again before it.
    glass->Invalidate();
    EXPECT_TRUE(back->mNeedsRedraw);
    EXPECT_TRUE(glass->mNeedsRedraw);
}

TEST_F(WidgetTreeTest, PressDragReleaseStaysWithPressedWidget)
{
    RecWidget* w = Add("w", 10, 10, 50, 50);
    mManager.MouseMove(20, 20);
    mManager.MouseDown(20, 20, 1);
    // Screen point 20,20 becomes 10,10 because the widget's corner is at 10,10. A positive count
    // is the left button, logged as b0.
    EXPECT_EQ(Take(), (Events{"w enter", "w move 10,10", "w down 10,10 b0 c1"}));
    EXPECT_TRUE(w->mPressed);

    mManager.MouseMove(100, 100);  // outside: drag goes on, the hover ends
    // The drag point 90,90 is beyond the 50-pixel widget, yet it is still delivered because the
    // press holds the target. Hover is tracked separately and ends.
    EXPECT_EQ(Take(), (Events{"w drag 90,90", "w leave"}));
    EXPECT_EQ(mManager.mHoverWidget, nullptr);
    mManager.MouseMove(30, 30);  // back over it
    // Coming back brings a drag and an enter but no plain move, since the button is still held.
    EXPECT_EQ(Take(), (Events{"w drag 20,20", "w enter"}));
    EXPECT_EQ(mManager.mHoverWidget, w);

    mManager.MouseUp(30, 30, 1);
    EXPECT_EQ(Take(), (Events{"w up 20,20 b0 c1"}));
    EXPECT_FALSE(w->mPressed);
    EXPECT_EQ(mManager.mPressedWidget, nullptr);
    EXPECT_FALSE(mManager.IsLeftButtonDown());
}

TEST_F(WidgetTreeTest, TwoButtonsOnOneWidget)
{
    RecWidget* w = Add("w", 0, 0, 50, 50);
    mManager.MouseDown(5, 5, 1);
    // The sign selects the button and the size gives the clicks, so -2 is a right double click.
    mManager.MouseDown(6, 6, -2);
    EXPECT_TRUE(mManager.IsLeftButtonDown());
    EXPECT_TRUE(mManager.IsRightButtonDown());
    Take();
    mManager.MouseUp(6, 6, 1);
    // The right button is still down, so releasing the left one must not end the press. The widget
    // is let go when the last button comes up.
    EXPECT_EQ(mManager.mPressedWidget, w);
    mManager.MouseUp(6, 6, -1);
    EXPECT_EQ(mManager.mPressedWidget, nullptr);
    EXPECT_EQ(Take(), (Events{"w up 6,6 b0 c1", "w up 6,6 b1 c1"}));
}

TEST_F(WidgetTreeTest, ClickWithNoWidgetOnlyRecordsTheButton)
{
    Add("w", 0, 0, 10, 10);
    // A count of 3 stands for the middle button, not a triple click. The point is outside the 10
    // by 10 widget, so the press changes button state and reaches no one.
    mManager.MouseDown(300, 300, 3);
    EXPECT_TRUE(mManager.IsMiddleButtonDown());
    EXPECT_EQ(mManager.mPressedWidget, nullptr);
    mManager.MouseUp(300, 300, 3);
    EXPECT_FALSE(mManager.IsMiddleButtonDown());
    EXPECT_TRUE(Take().empty());
}

TEST_F(WidgetTreeTest, HitTestingFallsThroughInvisiblePartsAndSkipsDisabled)
{
    RecWidget* below = Add("below", 0, 0, 100, 100);
    RecWidget* above = Add("above", 0, 0, 100, 100);
    // The left half of the upper widget lets the mouse through: x of 10 reaches "below", x of 60
    // stays with "above".
    above->mVisibleAt = [](int x, int) { return x >= 50; };
    int lx = 0, ly = 0;
    EXPECT_EQ(mManager.GetWidgetAt(10, 10, &lx, &ly), below);
    EXPECT_EQ(mManager.GetWidgetAt(60, 10, &lx, &ly), above);

    above->mHitInsets[0] = 20;  // x below 20 is no longer inside it
    // Emptying the function makes the widget visible everywhere again, so the inset alone now
    // keeps x of 10 outside it.
    above->mVisibleAt = nullptr;
    EXPECT_EQ(mManager.GetWidgetAt(10, 10, nullptr, nullptr), below);

    mManager.MouseMove(60, 10);
    EXPECT_EQ(mManager.mHoverWidget, above);
    // A disabled widget still blocks what lies under it: FindWidgetAt returns it, whereas
    // GetWidgetAt gives null rather than "below". Hover follows at once in both directions, with
    // no new mouse move.
    above->SetDisabled(true);
    EXPECT_EQ(mManager.mHoverWidget, nullptr);
    EXPECT_EQ(mManager.FindWidgetAt(60, 10, nullptr, nullptr), above);
    EXPECT_EQ(mManager.GetWidgetAt(60, 10, nullptr, nullptr), nullptr);
    above->SetDisabled(false);
    EXPECT_EQ(mManager.mHoverWidget, above);

    // A nested widget is found with coordinates local to it.
    RecWidget* inner = Make("inner", 70, 20, 10, 10);
    above->AddWidget(inner);
    // The inner widget sits at 70,20 within a parent at 0,0, so 75,25 becomes 5,5.
    EXPECT_EQ(mManager.GetWidgetAt(75, 25, &lx, &ly), inner);
    EXPECT_EQ(lx, 5);
    EXPECT_EQ(ly, 5);
}

TEST_F(WidgetTreeTest, TransientWidgetGoesOnClickOutside)
{
    RecWidget* under = Add("under", 0, 0, 640, 480);
    RecWidget* popup = Make("popup", 100, 100, 50, 50);
    // The popup was made but never added, so this call also puts it into the tree.
    mManager.SetTransientWidget(popup);
    mManager.MouseDown(120, 120, 1);
    mManager.MouseUp(120, 120, 1);
    EXPECT_TRUE(mManager.HasWidget(popup));
    Take();
    // One press does two things: it dismisses the popup and then goes on to the widget underneath.
    mManager.MouseDown(10, 10, 1);
    EXPECT_FALSE(mManager.HasWidget(popup));
    EXPECT_EQ(mManager.mPressedWidget, under);
}

TEST_F(WidgetTreeTest, ModalBaseShutsOffWidgetsBelowAndRestoresFocus)
{
    RecWidget* field = Add("field", 0, 0, 640, 480);
    field->mWantsFocus = true;
    mManager.MouseMove(5, 5);
    mManager.MouseDown(5, 5, 1);
    Take();
    RecWidget* modal = Add("modal", 100, 100, 100, 100);
    // Adding the widget to the tree leaves the focus alone; it is AddBaseModal that makes it
    // modal.
    EXPECT_EQ(mManager.mKeyboardFocus, field);
    mManager.AddBaseModal(modal);
    // The press, the hover and the focus below the modal widget are dropped.
    EXPECT_EQ(Take(), (Events{"field leave", "field up 5,5 b0 c1", "field lostfocus"}));
    EXPECT_EQ(mManager.mPressedWidget, nullptr);
    // The press was already ended by the modal change, so this late release finds no pressed
    // widget.
    mManager.MouseUp(5, 5, 1);

    EXPECT_EQ(mManager.GetWidgetAt(5, 5, nullptr, nullptr), nullptr);
    EXPECT_EQ(mManager.GetWidgetAt(150, 150, nullptr, nullptr), modal);
    Take();
    mManager.UpdateFrame();
    // The default adjustment removes mouse and focus flags only, so the field below goes on
    // updating.
    EXPECT_EQ(Take(), (Events{"field update", "modal update"}));

    mManager.RemoveBaseModal(modal);
    EXPECT_EQ(mManager.mModalBase, nullptr);
    EXPECT_EQ(mManager.mKeyboardFocus, field);
    EXPECT_TRUE(field->mFocused);
    EXPECT_EQ(mManager.GetWidgetAt(5, 5, nullptr, nullptr), field);
}

TEST_F(WidgetTreeTest, ModalBaseWithUpdateMaskStopsUpdatesBelow)
{
    Add("field", 0, 0, 640, 480);
    RecWidget* modal = Add("modal", 100, 100, 100, 100);
    // The adjustment applies to widgets below the base and not to the base itself, which still
    // updates and draws.
    mManager.AddBaseModal(modal, FlagsMod(0, WIDGETFLAGS_UPDATE | WIDGETFLAGS_DRAW));
    mManager.UpdateFrame();
    EXPECT_EQ(Take(), (Events{"modal update"}));
    // Marks everything dirty, so the missing "field draw" is due to the removed draw flag and not
    // to the field being up to date.
    mManager.InvalidateAllRecursive();
    mManager.DrawScreen();
    EXPECT_EQ(Take(), (Events{"modal draw"}));
}

TEST_F(WidgetTreeTest, RemovingModalWidgetFromTreeForgetsIt)
{
    RecWidget* modal = Add("modal", 100, 100, 100, 100);
    mManager.AddBaseModal(modal);
    mManager.RemoveWidget(modal);
    EXPECT_EQ(mManager.mModalBase, nullptr);
    // Removing the base after its widget has left the tree must still work and leave no saved
    // state behind.
    mManager.RemoveBaseModal(modal);
    EXPECT_TRUE(mManager.mModalStack.empty());
}

TEST_F(WidgetTreeTest, OverlaysDrawByPriorityTiesInOrderDeferred)
{
    RecWidget* a = Add("a", 0, 0, 10, 10);
    RecWidget* b = Add("b", 0, 0, 10, 10);
    RecWidget* c = Add("c", 0, 0, 10, 10);
    a->mOverlay = 5;
    b->mOverlay = 1;
    c->mOverlay = 5;
    mManager.DrawScreen();
    // Overlays wait until the plain draws are done. Priority 1 goes first, then the two of
    // priority 5 in the order they were deferred.
    EXPECT_EQ(Take(), (Events{"a draw", "b draw", "c draw", "b overlay 1", "a overlay 5", "c overlay 5"}));

    // A widget of overlay priority 3 first draws the pending overlays below 3.
    RecWidget* d = Add("d", 0, 0, 10, 10);
    // Just before d draws, the pending overlay of priority 1 is flushed, while those of priority 5
    // wait until after d. d defers no overlay of its own.
    d->mOverlayPriority = 3;
    mManager.InvalidateAllRecursive();
    mManager.DrawScreen();
    EXPECT_EQ(Take(), (Events{"a draw", "b draw", "c draw", "b overlay 1", "d draw", "a overlay 5", "c overlay 5"}));
}

TEST_F(WidgetTreeTest, KeysGoToFocusWithCtrlTabAndShiftTab)
{
    RecWidget* a = Add("a", 0, 0, 10, 10);
    RecWidget* b = Add("b", 20, 0, 10, 10);
    // Only the backward link is set, so the later move to b shows that Shift was taken into
    // account.
    a->mPrevTabStop = b;
    mManager.SetFocus(a);
    EXPECT_EQ(Take(), (Events{"a gotfocus"}));

    // 17 is Ctrl and 9 is Tab. The focused widget sees both go down, but of the releases only that
    // of Ctrl reaches it.
    mManager.KeyDown(17);
    mManager.KeyDown(9);
    mManager.KeyChar(9);
    mManager.KeyUp(9);
    mManager.KeyUp(17);
    // Ctrl+Tab: no character and no key-up for the Tab.
    EXPECT_EQ(Take(), (Events{"a keydown 17", "a keydown 9", "a keyup 17"}));

    mManager.KeyChar(L'x');
    mManager.MouseWheel(-2);
    EXPECT_EQ(Take(), (Events{"a char 120", "a wheel -2"}));

    // 16 is Shift. It is still held when Tab arrives, so focus goes to mPrevTabStop, which is b.
    mManager.KeyDown(16);
    mManager.KeyDown(9);
    EXPECT_EQ(mManager.mKeyboardFocus, b);
    EXPECT_EQ(Take(), (Events{"a keydown 16", "a keydown 9", "a lostfocus", "b gotfocus"}));
}

TEST_F(WidgetTreeTest, FocusLossReleasesHeldKeysInKeyOrder)
{
    RecWidget* a = Add("a", 0, 0, 10, 10);
    mManager.SetFocus(a);
    mManager.KeyDown('A');
    mManager.KeyDown(16);
    mManager.MouseDown(300, 300, 1);
    Take();
    mManager.OnAppLostFocus();
    // Held keys are released in ascending key code, 16 before 65, although 'A' was pressed first.
    // The releases come before the focus loss so that the widget is not left with keys stuck down.
    EXPECT_EQ(Take(), (Events{"a keyup 16", "a keyup 65", "a lostfocus"}));
    EXPECT_FALSE(mManager.IsLeftButtonDown());
    EXPECT_FALSE(mManager.mKeyState['A']);
    // While the application is unfocused, a new focus widget waits for the focus to return.
    RecWidget* b = Add("b", 0, 0, 10, 10);
    mManager.SetFocus(b);
    // The focus pointer moves to b now, but b is told only when the application regains focus.
    EXPECT_EQ(Take(), (Events{"a lostfocus"}));
    mManager.OnAppGotFocus();
    EXPECT_EQ(Take(), (Events{"b gotfocus"}));
}

TEST_F(WidgetTreeTest, HidingForgetsHoverPressAndFocus)
{
    RecWidget* w = Add("w", 0, 0, 50, 50);
    // Lets the mouse press below give the widget keyboard focus, so that hiding has all three
    // roles to undo.
    w->mWantsFocus = true;
    mManager.MouseMove(5, 5);
    mManager.MouseDown(5, 5, 1);
    Take();
    w->SetVisible(false);
    EXPECT_EQ(mManager.mHoverWidget, nullptr);
    EXPECT_EQ(mManager.mPressedWidget, nullptr);
    EXPECT_EQ(mManager.mKeyboardFocus, nullptr);
    // Hiding sends the matching end of each state: a leave, a release at the last mouse position,
    // then the focus loss.
    EXPECT_EQ(Take(), (Events{"w leave", "w up 5,5 b0 c1", "w lostfocus"}));
}

TEST_F(WidgetTreeTest, MouseCountDecodingAndSmallHelpers)
{
    RecWidget* w = Add("w", 10, 20, 30, 40);
    // The base version has three arguments and is hidden by RecWidget's four-argument override,
    // hence the qualified call. It splits the signed count and calls the override, so -2 arrives
    // as button 1, count 2.
    w->Widget::OnMouseDown(1, 2, -2);
    w->Widget::OnMouseDown(1, 2, 3);
    w->Widget::OnMouseUp(1, 2, 2);
    EXPECT_EQ(Take(), (Events{"w down 1,2 b1 c2", "w down 1,2 b2 c1", "w up 1,2 b0 c2"}));

    EXPECT_EQ(w->CountDigits(0), 1);
    EXPECT_EQ(w->CountDigits(9), 1);
    EXPECT_EQ(w->CountDigits(10), 2);
    EXPECT_TRUE(w->ContainsPoint(10, 20));
    // The right edge is exclusive: a widget at 10 with width 30 covers x from 10 to 39.
    EXPECT_FALSE(w->ContainsPoint(40, 20));

    w->SetColor(1, Color(1, 2, 3, 4));
    // Index 5 is past the end of the table, so opaque black is returned unless the caller gives a
    // fallback.
    EXPECT_EQ(w->GetColor(5), Color(0, 0, 0, 255));
    w->SetColor(5, Color(9, 9, 9));
    EXPECT_EQ(w->mColorTable.size(), 6u);
    // Setting index 5 grew the table to six entries, and the gaps were filled with opaque black.
    EXPECT_EQ(w->mColorTable[3], Color(0, 0, 0, 255));
    EXPECT_EQ(w->GetColor(7, Color(7, 7, 7)), Color(7, 7, 7));
    int rgb[2][3] = {{1, 2, 3}, {4, 5, 6}};
    // Replaces the table instead of overwriting its start, so it shrinks from six entries to two.
    // Alpha becomes 255.
    w->SetColors(rgb, 2);
    EXPECT_EQ(w->mColorTable.size(), 2u);
    EXPECT_EQ(w->GetColor(1), Color(4, 5, 6, 255));
}

}  // namespace

namespace {

// Gives each character a width of 10 pixels, so that text positions can be worked out by hand.
// Draw calls are kept as text, position and red value, so test colours must differ in red to be
// told apart.
class FixedFont : public Font {
public:
    FixedFont()
    {
        mAscent = 8;
        mHeight = 12;
    }
    int StringWidth(const std::wstring& text) override { return 10 * static_cast<int>(text.size()); }
    int CharWidth(wchar_t) override { return 10; }
    int CharWidthKern(wchar_t, wchar_t) override { return 10; }
    void DrawString(Graphics* g, int x, int y, const std::wstring& text, const Color& color, const Rect&) override
    {
        char buf[64];
        snprintf(buf, sizeof(buf), "%ls@%d,%d#%d", text.c_str(), x, y, color.mRed);
        mCalls.push_back(buf);
        (void)g;
    }
    // The copy also carries the calls recorded so far.
    Font* Duplicate() override { return new FixedFont(*this); }
    std::vector<std::string> mCalls;
};

// Stands as a drawing target without pixels: it notes where each blit lands and which part of the
// source it takes. The size is set directly because clipping and cell sizes depend on it.
class BlitRecorder : public Image {
public:
    BlitRecorder()
    {
        mWidth = 200;
        mHeight = 100;
    }
    void Blit(Image*, int x, int y, const Rect& src, const Color&, int) override
    {
        char buf[64];
        snprintf(buf, sizeof(buf), "%d,%d src %d,%d,%d,%d", x, y, src.mX, src.mY, src.mWidth, src.mHeight);
        mBlits.push_back(buf);
    }
    std::vector<std::string> mBlits;
};

TEST(WidgetText, CenteredShadowedTextAndDigitStrip)
{
    Widget w;
    w.Resize(0, 0, 100, 50);
    FixedFont font;
    BlitRecorder target;
    Graphics g(&target);
    g.SetFont(&font);

    // "abc" is 30 wide, so it starts at (100 - 30) / 2 = 35. The y of 20 is the baseline, and the
    // rectangle's top is 20 minus the ascent of 8.
    EXPECT_EQ(w.DrawCenteredText(&g, 20, L"abc"), Rect(35, 12, 30, 12));
    // The text starts at 40 and its shadow at 38,23, drawn first so that it lies underneath. The
    // result encloses both: x from 38 to 60 and y from 12 to 27.
    EXPECT_EQ(w.DrawCenteredTextShadowed(&g, 20, L"ab", Color(200, 0, 0), Color(1, 0, 0), -2, 3),
              Rect(38, 12, 22, 15));
    EXPECT_EQ(font.mCalls, (std::vector<std::string>{"abc@35,20#0", "ab@38,23#1", "ab@40,20#200"}));
    EXPECT_EQ(w.MeasureWrappedTextHeight(&font, 1000, L"one line", -1), 12);

    // A strip of ten 5-pixel digits: each digit is the strip clipped to its own cell.
    BlitRecorder strip;
    strip.mWidth = 50;
    strip.mHeight = 7;
    // The digits 4, 0 and 7 select source x of 20, 0 and 35. Each step to the right is the digit
    // width of 5 plus the spacing of 1, giving 10, 16 and 22.
    w.DrawNumberFromDigitStrip(&g, 407, 10, 4, &strip, 1);
    EXPECT_EQ(target.mBlits, (std::vector<std::string>{"10,4 src 20,0,5,7", "16,4 src 0,0,5,7", "22,4 src 35,0,5,7"}));
}

}  // namespace
