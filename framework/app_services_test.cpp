// Shared images with counted handles, and the dialog bookkeeping of the application.
#include <windows.h>

#include <gtest/gtest.h>

#include "framework/dd_image.h"
#include "framework/widget_manager.h"
#include "framework/zest_app.h"

using namespace Zest;

namespace {

class ServicesApp : public ZestApp {
public:
    // The widget manager is created and sized here because the dialog test dereferences
    // mWidgetManager directly.
    ServicesApp()
    {
        mWidgetManager = CreateWidgetManager();
        mWidgetManager->Resize(mWidth, mHeight);
    }
    // These overrides only record the callbacks, so a test can compare counts and the last id
    // passed.
    void OnModalOpened() override { ++mOpened; }
    void OnModalClosed() override { ++mClosedModals; }
    void OnButtonPress(int id) override { mLastPress = id; }
    void OnButtonRelease(int id) override { mLastRelease = id; }

    int mOpened = 0;
    int mClosedModals = 0;
    int mLastPress = 0;
    int mLastRelease = 0;
};

TEST(SharedImages, SharedByCaseFoldedNameAndKeptUntilTheFlush)
{
    ServicesApp app;
    bool created = false;
    SharedImageHandle a = app.GetSharedImage("!Blank", "v", &created);
    EXPECT_TRUE(created);
    ASSERT_NE(a.GetImage(), nullptr);  // a '!' name is a blank image, never read from disk
    SharedImageHandle b = app.GetSharedImage("!BLANK", "V", &created);
    EXPECT_FALSE(created);
    EXPECT_EQ(b.GetImage(), a.GetImage());
    // Both handles point at one entry, so its count is 2 although the names were spelled in
    // different case.
    EXPECT_EQ(a.mEntry->mRefCount, 2);

    // The second argument is part of the key: the same name with "second" gives a separate entry
    // and image.
    SharedImageHandle other = app.GetSharedImage("!blank", "second", &created);
    EXPECT_TRUE(created);
    EXPECT_NE(other.GetImage(), a.GetImage());
    EXPECT_EQ(app.mSharedImages.size(), 2u);

    // A file that cannot be read gives an entry without an image.
    SharedImageHandle missing = app.GetSharedImage("no such file", "", &created);
    EXPECT_TRUE(created);
    EXPECT_EQ(missing.GetImage(), nullptr);

    // The raw pointer is kept to compare with later, since Release takes the handle off its entry.
    DDImage* image = a.GetImage();
    a.Release();
    b.Release();
    EXPECT_TRUE(app.mSharedImagesReleased);
    // Asked for again before the flush: the same image comes back.
    SharedImageHandle again = app.GetSharedImage("!blank", "v", &created);
    EXPECT_FALSE(created);
    EXPECT_EQ(again.GetImage(), image);
    // This handle has to let go before the flush; a count above zero would keep the entry, as it
    // does for "second".
    again.Release();
    app.FlushUnusedSharedImages();
    EXPECT_FALSE(app.mSharedImagesReleased);
    // There were three entries before the flush, and just the one with no handles left has gone.
    EXPECT_EQ(app.mSharedImages.size(), 2u);  // "second" and the missing file are still held
    SharedImageHandle fresh = app.GetSharedImage("!blank", "v", &created);
    EXPECT_TRUE(created);
}

TEST(SharedImages, HandlesCopyAssignAndOwnUnsharedImages)
{
    ServicesApp app;
    bool created = false;
    SharedImageHandle shared = app.GetSharedImage("!x", "", &created);
    {
        SharedImageHandle copy(shared);
        EXPECT_EQ(shared.mEntry->mRefCount, 2);
        // The count must come out unchanged even though source and target of the assignment are
        // the same handle.
        copy = copy;  // self-assignment keeps the reference
        EXPECT_EQ(shared.mEntry->mRefCount, 2);
    }
    // The inner scope has ended, so the destructor of copy has given back its reference and 2
    // drops to 1.
    EXPECT_EQ(shared.mEntry->mRefCount, 1);

    SharedImageHandle holder;
    holder.SetImage(new MemoryImage(&app));
    holder.mOwnsUnsharedImage = true;
    SharedImageHandle target;
    target.Assign(holder);
    // An image the source owns is not passed on by Assign: the target ends up empty and the source
    // keeps its image.
    EXPECT_EQ(target.GetMemoryImage(), nullptr);
    EXPECT_NE(holder.GetMemoryImage(), nullptr);
    EXPECT_EQ(holder.GetImage(), nullptr);  // not a screen image
    holder.Assign(shared);
    EXPECT_EQ(holder.GetImage(), shared.GetImage());
    // The handle gave up its own image for the shared entry, so shared and holder are the two
    // references.
    EXPECT_EQ(shared.mEntry->mRefCount, 2);
}

TEST(Dialogs, ModalDialogIsPlacedTrackedAndDeletedAfterTheFrame)
{
    // Static because member functions of a local struct cannot use the automatic variables of the
    // enclosing function.
    static int deleted = 0;
    struct TestDialog : Dialog {
        TestDialog(int id, bool modal) : Dialog(id, modal) {}
        ~TestDialog() override { ++deleted; }
        int GetPreferredHeight(int width) override { return width / 4; }
    };
    // Reset so that a repeated run in the same process starts from zero.
    deleted = 0;
    ServicesApp app;
    EXPECT_EQ(app.ShowDialog(7, true, L"h", L"l", L"f", 0), nullptr);  // no dialog class here

    TestDialog* dialog = new TestDialog(7, true);
    app.AddDialog(dialog);
    // The height comes from the override: 320 / 4 = 80.
    EXPECT_EQ(dialog->GetRect(), Rect(160, 96, 320, 80));
    EXPECT_EQ(app.FindDialog(7), dialog);
    EXPECT_EQ(app.GetDialogCount(), 1);
    EXPECT_EQ(app.mWidgetManager->mModalBase, dialog);
    EXPECT_EQ(app.mOpened, 1);

    app.OnDialogButtonPress(7, 1000);
    // Button 1000 is reported as 2000 plus the dialog id, and button 1001 below as 3000 plus the
    // id. Button 5 matches neither, so the last press stays 2007.
    EXPECT_EQ(app.mLastPress, 2007);
    app.OnDialogButtonRelease(7, 1001);
    EXPECT_EQ(app.mLastRelease, 3007);
    app.OnDialogButtonPress(7, 5);
    EXPECT_EQ(app.mLastPress, 2007);

    EXPECT_TRUE(app.RemoveDialog(7));
    // Reading the dialog after its removal works because deletion waits for FlushDeferredDeletes;
    // the count of deleted dialogs is still 0 below.
    EXPECT_EQ(dialog->mResult, 0);
    EXPECT_FALSE(app.RemoveDialog(7));
    EXPECT_EQ(app.mClosedModals, 1);
    EXPECT_EQ(app.mWidgetManager->mModalBase, nullptr);
    EXPECT_FALSE(app.mWidgetManager->HasWidget(dialog));
    EXPECT_EQ(deleted, 0);
    app.FlushDeferredDeletes();
    EXPECT_EQ(deleted, 1);
}

}  // namespace

namespace {

TEST(Clipboard, TextRoundTripsAndEmptyClipboardGivesNothing)
{
    // STATIC is a class built into Windows, so nothing needs registering, and without WS_VISIBLE
    // the window is not shown.
    HWND window = CreateWindowA("STATIC", "clip", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ServicesApp app;
    app.mHWnd = window;
    app.CopyToClipboard(L"caf\u00e9 \u20ac");
    EXPECT_EQ(app.GetClipboardText(), L"caf\u00e9 \u20ac");
    ASSERT_TRUE(OpenClipboard(window));
    // Windows converts between CF_UNICODETEXT and CF_TEXT on request, so the narrow format counts
    // as available when either was stored.
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    EmptyClipboard();
    CloseClipboard();
    EXPECT_EQ(app.GetClipboardText(), L"");
    // Left closed: another window can open it.
    EXPECT_TRUE(OpenClipboard(nullptr));
    // The clipboard is shared by the whole desktop, and while it is open other windows cannot open
    // it.
    CloseClipboard();
    DestroyWindow(window);
}

}  // namespace
