// The demo's home screen end to end through the real screen handler and layout library: its Ref
// panel over the demo content, the bar a curve grows and the click sound of its buttons.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/file_util.h"
#include "framework/sound_manager.h"
#include "layoutclient/client_ui_handler.h"
#include "layoutclient/fake_layout_library.h"
#include "layoutclient/ref_component.h"
#include "layoutclient/screen_frame_window.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_paths.h"

namespace {

// The demo's drm folder as the working folder's, its content database loaded from there.
class DemoScreenApp : public fakelayout::ScreenTestApp {
public:
    DemoScreenApp() : mSaved(GetLayoutLibrary())
    {
        GetLayoutLibrary() = RealLayoutLibrary();
        copied = ZestCommon::CopyDirectory(TEST_SOURCE_DIR "\\tests\\demo\\drm", mDir / "drm");
        char current[MAX_PATH] = {};
        GetCurrentDirectoryA(MAX_PATH, current);
        mSavedFolder = current;
        SetCurrentDirectoryA(mDir.Path().c_str());
        SetInt(L"Width", 640);
        SetInt(L"Height", 480);
    }
    ~DemoScreenApp() override
    {
        mScreenFrame.reset();
        SetCurrentDirectoryA(mSavedFolder.c_str());
        GetLayoutLibrary() = mSaved;
    }
    bool LoadContentDatabase() override
    {
        mContentDatabase.reset(new ContentDatabase());
        return mContentDatabase->Load("drm\\content\\contentdb.xml");
    }
    bool copied = false;

private:
    LayoutLibrary mSaved;
    std::string mSavedFolder;
    testsupport::TempDir mDir;
};

void Pump(ClientUIHandler* handler)
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
    Sleep(15);
    handler->Update();
}

int Width(ClientUIHandler* handler, const char* name)
{
    ZestCommon::InterfacePtr<Layout::ILayoutComponent> component(handler->FindComponent(name));
    int width = -1;
    if (component && component->GetWidget())
        component->GetWidget()->GetRect(nullptr, nullptr, &width, nullptr);
    return width;
}

}  // namespace

TEST(DemoScreen, TheHomeScreenShowsItsPanelGrowsItsBarAndClicks)
{
    DemoScreenApp app;
    ASSERT_TRUE(app.copied);
    app.SetPlayRequested(false);
    app.ShowScreen("HomeScreen");
    ASSERT_TRUE(app.boxes.empty()) << ZestCommon::ToNarrow(app.boxes[0]);
    ScreenFrameWindow* frame = app.GetScreenFrame();
    ASSERT_NE(frame, nullptr);
    auto* handler = static_cast<ClientUIHandler*>(frame->GetHandler());
    ASSERT_NE(handler, nullptr);

    // The panel holds the demo content's listing, with the content's text.
    ZestCommon::InterfacePtr<Layout::ILayoutComponent> text(handler->FindComponent("LanternText"));
    ASSERT_TRUE(text);
    BSTR value = text->GetValueText();
    EXPECT_EQ(ZestCommon::BStrToWString(value), L"Lantern: light the way home.");
    SysFreeString(value);
    EXPECT_EQ(ZestCommon::BStrToWString(text->GetParent()->GetName()), L"Promo");
    EXPECT_GT(Width(handler, "Promo"), 0);
    EXPECT_EQ(app.GetContentDatabase()->GetMetadata().GetShowCount(L"Lantern.Main"), 1);

    // The bar follows its curve from nothing towards the divider's width.
    int first = Width(handler, "IntroBar");
    int last = first;
    for (int i = 0; i < 200 && last < 560; ++i) {
        Pump(handler);
        last = Width(handler, "IntroBar");
    }
    EXPECT_LT(first, last);
    EXPECT_EQ(last, 560);

    // Play clicks, then plays.
    PostMessageA(handler->mHWnd, WM_MOUSEMOVE, 0, MAKELPARAM(160, 392));
    PostMessageA(handler->mHWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(160, 392));
    PostMessageA(handler->mHWnd, WM_LBUTTONUP, 0, MAKELPARAM(160, 392));
    for (int i = 0; i < 100 && frame->GetWindow(); ++i)
        Pump(handler);
    EXPECT_EQ(frame->GetWindow(), nullptr);
    EXPECT_TRUE(app.IsPlayRequested());
    bool clickLoaded = false;
    for (const auto& slot : handler->mSoundManager->mSlots)
        clickLoaded = clickLoaded || slot.mName == "drm\\sounds\\click";
    EXPECT_TRUE(clickLoaded);
    EXPECT_TRUE(app.boxes.empty());
}
