// A tiny real layout through the real layout library: shown, drawn and clicked in a real window.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "layoutclient/client_ui_handler.h"
#include "layoutclient/fake_layout_library.h"
#include "layoutclient/screen_frame_window.h"
#include "testsupport/test_paths.h"
#include "wrapper/content_database.h"
#include "wrapper/content_test_files.h"

using fakelayout::ScreenTestApp;

namespace {

// The real library behind the table, the fixture's screen files in a working folder of its own.
class RealScreenFolder {
public:
    RealScreenFolder() : mSaved(GetLayoutLibrary())
    {
        GetLayoutLibrary() = RealLayoutLibrary();
        CreateDirectoryA((mDir / "drm").c_str(), nullptr);
        // The copy stands left of the && so that it runs for each name, even after an earlier one
        // failed. One failure leaves the flag false for good.
        for (const char* name : {"layout.xml", "strings.xml", "strings.xml.sig"}) {
            std::string from = std::string(TEST_FIXTURES_DIR "\\screens\\real\\drm\\") + name;
            copied = CopyFileA(from.c_str(), (mDir / (std::string("drm\\") + name)).c_str(), FALSE) && copied;
        }
        char current[MAX_PATH] = {};
        GetCurrentDirectoryA(MAX_PATH, current);
        mSavedFolder = current;
        SetCurrentDirectoryA(mDir.Path().c_str());
    }
    // The body runs before the members are destroyed, so the process has left the temporary folder
    // by the time mDir goes. Windows does not remove a directory that is some process's current
    // one.
    ~RealScreenFolder()
    {
        SetCurrentDirectoryA(mSavedFolder.c_str());
        GetLayoutLibrary() = mSaved;
    }
    bool copied = true;

private:
    LayoutLibrary mSaved;
    std::string mSavedFolder;
    testsupport::TempDir mDir;
};

// Each round empties the message queue, waits 15 ms and updates the handler once, so a count of 10
// gives the screen at least about 150 ms. A null handler makes the call do nothing.
void PumpFrames(ClientUIHandler* handler, int count)
{
    for (int i = 0; i < count && handler; ++i) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        Sleep(15);
        handler->Update();
    }
}

}  // namespace

TEST(RealScreen, ShowsDrawsAndRunsTheCommandsOfARealLayout)
{
    // Declared before the app, so it is destroyed after it: the app still shuts down with the real
    // library table and folder in place.
    RealScreenFolder folder;
    ASSERT_TRUE(folder.copied);
    ScreenTestApp app;
    app.SetPlayRequested(false);
    app.ShowScreen("HomeScreen");
    // The streamed text is evaluated only when the assertion fails, so boxes[0] is not touched
    // while the list is empty.
    ASSERT_TRUE(app.boxes.empty()) << ZestCommon::ToNarrow(app.boxes[0]);
    ScreenFrameWindow* frame = app.GetScreenFrame();
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->GetWindow(), nullptr);
    auto* handler = static_cast<ClientUIHandler*>(frame->GetHandler());
    ASSERT_NE(handler, nullptr);
    // A refused name must leave the open screen alone: the breadcrumbs checked below still hold
    // HomeScreen only.
    EXPECT_FALSE(handler->ShowScreen("NoSuchScreen"));

    // The screen's OnShow ran the launcher's command.
    PumpFrames(handler, 10);
    EXPECT_EQ(handler->GetBreadcrumbs(), std::vector<std::wstring>{L"HomeScreen"});
    // The background reached the window.
    HDC dc = GetDC(handler->mHWnd);
    COLORREF pixel = GetPixel(dc, 200, 150);
    ReleaseDC(handler->mHWnd, dc);
    EXPECT_EQ(pixel, RGB(0x10, 0x20, 0x30));

    // A click on the button plays: the screens end with the play request set.
    PostMessageA(handler->mHWnd, WM_MOUSEMOVE, 0, MAKELPARAM(50, 30));
    // The mouse messages are posted, not sent, so they wait in the queue until PumpFrames
    // dispatches them in order: move, press, release.
    PostMessageA(handler->mHWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 30));
    PostMessageA(handler->mHWnd, WM_LBUTTONUP, 0, MAKELPARAM(50, 30));
    // Waits for at most 100 rounds, about 1.5 seconds of sleeping, and stops as soon as the window
    // is gone.
    for (int i = 0; i < 100 && frame->GetWindow(); ++i)
        PumpFrames(handler, 1);
    EXPECT_EQ(frame->GetWindow(), nullptr);
    EXPECT_TRUE(app.IsPlayRequested());
    EXPECT_FALSE(frame->Tick());
    EXPECT_EQ(frame->GetHandler(), nullptr);
    EXPECT_TRUE(app.boxes.empty());
}

namespace {

// Loads a signed database whose one package has a listing under a condition.
class ContentScreenApp : public ScreenTestApp {
public:
    ContentScreenApp()
    {
        contenttest::WriteSigned(mDir / "contentdb.xml",
                                 "<ContentDatabase version=\"1\"><Content contentID=\"Promo\">"
                                 "<Package packageID=\"Main\"/></Content></ContentDatabase>");
        contenttest::WriteSigned(mDir / "Promo\\Main\\control.xml",
                                 "<ContentControlManifest><ContentListing>"
                                 "<LayoutManifestPath>promo.xml</LayoutManifestPath>"
                                 "<ValidIf><PropertyIs name=\"HasHomeScreen\" value=\"true\" type=\"BOOL\"/></ValidIf>"
                                 "</ContentListing></ContentControlManifest>");
    }
    bool LoadContentDatabase() override
    {
        mContentDatabase.reset(new ContentDatabase());
        return mContentDatabase->Load(mDir / "contentdb.xml");
    }
    std::string Path(const std::string& name) const { return mDir / name; }

private:
    testsupport::TempDir mDir;
};

}  // namespace

// Follows one database through the life of a screen: tied to the handler while the screen is open,
// untied once it has closed.
TEST(RealScreen, TheContentDatabaseKnowsTheScreenOnlyWhileItIsOpen)
{
    RealScreenFolder folder;
    ASSERT_TRUE(folder.copied);
    ContentScreenApp app;
    app.ShowScreen("HomeScreen");
    ASSERT_TRUE(app.boxes.empty()) << ZestCommon::ToNarrow(app.boxes[0]);
    ScreenFrameWindow* frame = app.GetScreenFrame();
    ASSERT_NE(frame, nullptr);
    auto* handler = static_cast<ClientUIHandler*>(frame->GetHandler());
    ContentDatabase* database = app.GetContentDatabase();
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(database->GetScreenHandler(), handler);

    // The listing's condition is read by the screen's own layout system.
    std::wstring layout;
    // The reference is in lower case while the files say Promo and Main, so the lookup has to
    // ignore case. The listing's relative promo.xml is expected inside the package's own folder.
    ASSERT_TRUE(database->GetLayoutManifestPath(layout, L"promo.main")) << ZestCommon::ToNarrow(database->GetError());
    EXPECT_EQ(ZestCommon::ToNarrow(layout), app.Path("Promo\\Main\\promo.xml"));

    // This extra reference keeps the handler pointer usable after the frame closes, and lets the
    // last Release prove that it was the only one left.
    handler->AddRef();
    frame->Close();
    EXPECT_FALSE(frame->Tick());
    EXPECT_EQ(app.GetContentDatabase(), database) << "the database outlives the screen";
    EXPECT_EQ(database->GetScreenHandler(), nullptr);
    // Nothing the database kept holds the closed screen's handler.
    EXPECT_EQ(handler->Release(), 0u);
}
