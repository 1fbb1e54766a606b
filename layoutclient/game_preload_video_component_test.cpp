// The preview component on a real screen of the real layout library, with the real test game
// behind it: the game's pattern on the window's pixels at the widget, the events, mute on focus
// changes, the registration with the game's monitor, and a missing size refused.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "layoutclient/client_ui_handler.h"
#include "layoutclient/fake_layout_library.h"
#include "layoutclient/game_preload_video_component.h"
#include "layoutclient/layout_library.h"
#include "layoutclient/shm_video.h"
#include "layoutclient/screen_frame_window.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_game.h"
#include "testsupport/test_paths.h"
#include "wrapper/game_test_app.h"

namespace {

// A launcher object for a real screen whose game really starts.
class PreviewScreenApp : public fakelayout::ScreenTestApp {
public:
    PreviewScreenApp() { startsGames = true; }
};

// The real library and a layout of the test's in a working folder of its own.
class ScreenFolder {
public:
    explicit ScreenFolder(const std::string& layout) : mSaved(GetLayoutLibrary())
    {
        GetLayoutLibrary() = RealLayoutLibrary();
        CreateDirectoryA((mDir / "drm").c_str(), nullptr);
        for (const char* name : {"strings.xml", "strings.xml.sig"}) {
            std::string from = std::string(TEST_FIXTURES_DIR "\\screens\\real\\drm\\") + name;
            ready = CopyFileA(from.c_str(), (mDir / (std::string("drm\\") + name)).c_str(), FALSE) && ready;
        }
        ready = testsupport::WriteFileBytes(mDir / "drm\\layout.xml", layout) && ready;
        char current[MAX_PATH] = {};
        GetCurrentDirectoryA(MAX_PATH, current);
        mSavedFolder = current;
        SetCurrentDirectoryA(mDir.Path().c_str());
    }
    ~ScreenFolder()
    {
        SetCurrentDirectoryA(mSavedFolder.c_str());
        GetLayoutLibrary() = mSaved;
    }
    bool ready = true;

private:
    LayoutLibrary mSaved;
    std::string mSavedFolder;
    testsupport::TempDir mDir;
};

const char kLayout[] =
    "<Layout>\n"
    "  <Screen name=\"HomeScreen\" background=\"FF102030\">\n"
    "    <GamePreloadVideoPlayer name=\"Preview\" x=\"20\" y=\"20\" width=\"160\" height=\"140\" color=\"FF000080\">\n"
    "      <OnEvent name=\"OnFirstValidFrame\"><SetValue target=\"Shown\" value=\"shown\"/></OnEvent>\n"
    "      <OnEvent name=\"OnGameLoaded\"><SetValue target=\"Loaded\" value=\"loaded\"/></OnEvent>\n"
    "      <OnEvent name=\"OnMonitorStopped\"><SetValue target=\"Stopped\" value=\"stopped\"/></OnEvent>\n"
    "    </GamePreloadVideoPlayer>\n"
    "    <Text name=\"Shown\" text=\"-\" x=\"200\" y=\"20\" width=\"100\" height=\"20\"/>\n"
    "    <Text name=\"Loaded\" text=\"-\" x=\"200\" y=\"40\" width=\"100\" height=\"20\"/>\n"
    "    <Text name=\"Stopped\" text=\"-\" x=\"200\" y=\"60\" width=\"100\" height=\"20\"/>\n"
    "    <Button name=\"PlayButton\" text=\"Play\" x=\"200\" y=\"180\" width=\"100\" height=\"40\">\n"
    "      <OnClick><Play/></OnClick>\n"
    "    </Button>\n"
    "  </Screen>\n"
    "</Layout>\n";

std::string ValueOf(ClientUIHandler* handler, const char* name)
{
    ZestCommon::InterfacePtr<Layout::ILayoutComponent> component(handler->FindComponent(name));
    if (!component)
        return std::string();
    BSTR value = component->GetValueText();
    std::string text = ZestCommon::ToNarrow(ZestCommon::BStrToWString(value));
    SysFreeString(value);
    return text;
}

void Pump(ClientUIHandler* handler)
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
    Sleep(5);
    handler->Update();
}

}  // namespace

TEST(GamePreloadVideoScreen, TheGamesFramesAppearAtTheWidgetAndItsEventsRun)
{
    ScreenFolder folder(kLayout);
    ASSERT_TRUE(folder.ready);
    PreviewScreenApp app;
    app.SetPlayRequested(false);
    testsupport::TestGame game({"blackframes=2", "loadafter=6", "previewfps=100", "oncompleted=exit"});
    app.ShowScreen("HomeScreen");
    ASSERT_TRUE(app.boxes.empty()) << ZestCommon::ToNarrow(app.boxes[0]);
    ScreenFrameWindow* frame = app.GetScreenFrame();
    ASSERT_NE(frame, nullptr);
    auto* handler = static_cast<ClientUIHandler*>(frame->GetHandler());
    ASSERT_NE(handler, nullptr);

    // Pre-launched with the widget's size (160 wide, 4:3) and registered with its monitor.
    ASSERT_TRUE(app.IsGamePrelaunched());
    GameProcessMonitor* monitor = app.GetGameMonitor();
    ASSERT_NE(monitor, nullptr);
    ASSERT_EQ(monitor->GetListeners().size(), 1u);
    std::string line;
    ASSERT_TRUE(game.WaitForLine("shmvideo=", 20000, &line));
    EXPECT_EQ(line, "shmvideo=" + std::to_string(GetCurrentProcessId()) + ",160,120");

    for (DWORD start = GetTickCount();
         (ValueOf(handler, "Loaded") != "loaded" || !game.WaitForLine("frame=8", 0)) && GetTickCount() - start < 20000;)
        Pump(handler);
    EXPECT_EQ(ValueOf(handler, "Shown"), "shown");
    EXPECT_EQ(ValueOf(handler, "Loaded"), "loaded");
    for (int i = 0; i < 10; ++i)
        Pump(handler);

    // The 160 x 120 picture sits in the middle of the 160 x 140 box: 10 rows of the component's
    // colour above it. The pattern's green is the row, its blue 0x40.
    HDC dc = GetDC(handler->mHWnd);
    const COLORREF above = GetPixel(dc, 20 + 50, 20 + 5);
    const COLORREF inside = GetPixel(dc, 20 + 50, 20 + 10 + 30);
    const COLORREF outside = GetPixel(dc, 10, 10);
    ReleaseDC(handler->mHWnd, dc);
    // The fill goes through the blender, which may take a step off a channel.
    EXPECT_EQ(GetRValue(above), 0);
    EXPECT_EQ(GetGValue(above), 0);
    EXPECT_NEAR(GetBValue(above), 0x80, 1);
    EXPECT_EQ(GetGValue(inside), 30);
    EXPECT_EQ(GetBValue(inside), 0x40);
    EXPECT_EQ(outside, RGB(0x10, 0x20, 0x30));

    // The game is muted while the launcher has not the focus.
    handler->OnLostFocus();
    EXPECT_TRUE(game.WaitForLine("mute=1", 10000));
    handler->OnGotFocus();
    EXPECT_TRUE(game.WaitForLine("mute=0", 10000));

    // An installer ran (the update driver ends the game first): monitoring stops, the widget goes
    // black and, told to set itself up again, starts the game anew with its size.
    monitor->CloseGame();
    monitor->OnProcessEnded();
    app.DropMonitor();
    for (int i = 0; i < 5; ++i)
        Pump(handler);
    EXPECT_EQ(ValueOf(handler, "Stopped"), "stopped");
    EXPECT_TRUE(game.WaitForLine("exit=", 10000));
    handler->OnGameProcessReadyRecreate();
    monitor = app.GetGameMonitor();
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->GetListeners().size(), 1u);
    for (DWORD start = GetTickCount(); game.CountLines("shmvideo=") < 2 && GetTickCount() - start < 20000;)
        Sleep(20);
    EXPECT_EQ(game.CountLines("shmvideo="), 2);

    // After Play the player has chosen the game: losing the focus no longer mutes it (the event
    // itself is watched: under load the window may lose the focus for real at any time).
    HANDLE mute = OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE,
                             ShmVideoEventName(kShmVideoMute, GetCurrentProcessId()).c_str());
    ASSERT_NE(mute, nullptr);
    PostMessageA(handler->mHWnd, WM_MOUSEMOVE, 0, MAKELPARAM(250, 200));
    PostMessageA(handler->mHWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(250, 200));
    PostMessageA(handler->mHWnd, WM_LBUTTONUP, 0, MAKELPARAM(250, 200));
    for (int i = 0; i < 200 && frame->GetWindow(); ++i)
        Pump(handler);
    ASSERT_EQ(frame->GetWindow(), nullptr);
    ResetEvent(mute);
    handler->OnLostFocus();
    EXPECT_EQ(WaitForSingleObject(mute, 0), (DWORD)WAIT_TIMEOUT);
    CloseHandle(mute);

    // The screen goes: its widget leaves the monitor; the end of the preview ends the game.
    EXPECT_FALSE(frame->Tick());
    EXPECT_TRUE(monitor->GetListeners().empty());
    app.CloseShmVideoEvents();
    EXPECT_TRUE(game.WaitForLine("completed", 10000));
    for (DWORD start = GetTickCount(); game.CountLines("exit=") < 2 && GetTickCount() - start < 10000;)
        Sleep(20);
    EXPECT_EQ(game.CountLines("exit="), 2);
}

TEST(GamePreloadVideoScreen, ASizeIsRequired)
{
    ScreenFolder folder("<Layout>\n  <Screen name=\"HomeScreen\">\n"
                        "    <GamePreloadVideoPlayer name=\"Preview\" x=\"20\" y=\"20\" width=\"160\"/>\n"
                        "  </Screen>\n</Layout>\n");
    ASSERT_TRUE(folder.ready);
    PreviewScreenApp app;
    app.SetPlayRequested(false);
    app.ShowScreen("HomeScreen");
    ASSERT_FALSE(app.boxes.empty());
    EXPECT_NE(ZestCommon::ToNarrow(app.boxes[0]).find("Missing required attribute 'width' or 'height'"),
              std::string::npos)
        << ZestCommon::ToNarrow(app.boxes[0]);
    EXPECT_EQ(app.GetGameMonitor(), nullptr);
}
