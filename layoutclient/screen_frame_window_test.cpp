// The screen frame as a real window under the virtual display, with a fake layout library.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "layoutclient/client_ui_handler.h"
#include "layoutclient/fake_layout_library.h"
#include "layoutclient/layout_fonts.h"
#include "layoutclient/screen_frame_window.h"
#include "testsupport/test_game.h"
#include "wrapper/registry_values.h"

using namespace fakelayout;

namespace {

// The zeroed buffer turns a failed call into an empty string, and a class name longer than 63
// characters comes back cut.
std::string ClassOf(HWND window)
{
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

// Works like ClassOf, with room for 255 characters. The window belongs to this process, so the
// text is fetched by a message to its own window procedure.
std::string CaptionOf(HWND window)
{
    char text[256] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

}  // namespace

// Runs a frame's whole life once per row: ShowScreen, the checks on the live window, then Close
// and the false Tick that ends it.
TEST(ScreenFrameWindow, IsATopLevelFrameOfTheConfiguredSizeCaptionAndIcons)
{
    struct Case {
        bool homeScreen;
        const wchar_t* purchasedCaption;
        int width, height;
        const char* caption;
    };
    const Case cases[] = {
        {true, L"", 320, 240, "Screen Test"},
        {false, L"Bought Game", 200, 150, "Bought Game"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        // Locals are destroyed in reverse order, so the app goes while the fake library is still
        // in place. Each row starts with a new pair.
        FakeLibraryScope scope;
        Fake().settings.components = {{L"Home", true}};
        ScreenTestApp app;
        // Both settings must be in place before ShowScreen, because the window is created inside
        // that call.
        app.SetBool(L"HasHomeScreen", c.homeScreen);
        app.SetString(L"PurchasedWindowCaption", c.purchasedCaption);
        app.ShowScreen("Home");
        ScreenFrameWindow* frame = app.GetScreenFrame();
        ASSERT_NE(frame, nullptr);
        HWND window = frame->GetWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(ClassOf(window), "DRMFrameWindow");
        EXPECT_EQ(CaptionOf(window), c.caption);
        EXPECT_EQ(GetParent(window), nullptr);
        LONG style = GetWindowLongA(window, GWL_STYLE);
        // Comparing the masked style with the mask itself demands all of its bits and tolerates
        // others. The next check then rules out a sizing border and a maximize box.
        EXPECT_EQ(style & 0x82CA0000, static_cast<LONG>(0x82CA0000));
        EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0);
        // WS_EX_WINDOWEDGE is masked out because Windows adds it to captioned windows by itself;
        // any other extended bit fails the check.
        EXPECT_EQ(GetWindowLongA(window, GWL_EXSTYLE) & ~WS_EX_WINDOWEDGE, 0);
        RECT client = {};
        // A client rectangle starts at 0,0, so right and bottom are the width and height inside
        // the caption and borders.
        GetClientRect(window, &client);
        EXPECT_EQ(client.right, c.width);
        EXPECT_EQ(client.bottom, c.height);
        EXPECT_EQ(reinterpret_cast<HICON>(SendMessageA(window, WM_GETICON, ICON_BIG, 0)), app.GetLargeIcon());
        EXPECT_EQ(reinterpret_cast<HICON>(SendMessageA(window, WM_GETICON, ICON_SMALL, 0)), app.GetSmallIcon());
        WNDCLASSA wc = {};
        // WM_GETICON asked for the window's own icons; this reads the registered class. With no
        // class brush, default processing does not erase the background, and with no class cursor
        // the system sets none by itself.
        ASSERT_TRUE(GetClassInfoA(GetModuleHandleA(nullptr), "DRMFrameWindow", &wc));
        EXPECT_EQ(wc.hIcon, app.GetLargeIcon());
        EXPECT_EQ(wc.hCursor, nullptr);
        EXPECT_EQ(wc.hbrBackground, nullptr);
        // Centred on the desktop once shown.
        RECT desktop = {}, outer = {};
        GetWindowRect(GetDesktopWindow(), &desktop);
        GetWindowRect(window, &outer);
        int w = outer.right - outer.left, h = outer.bottom - outer.top;
        // The two halves are rounded down separately: a 327 pixel window on a 1024 pixel desktop
        // belongs at 512 - 163 = 349, whereas halving the difference would give 348.
        EXPECT_EQ(outer.left, desktop.left + (desktop.right - desktop.left) / 2 - w / 2);
        EXPECT_EQ(outer.top, desktop.top + (desktop.bottom - desktop.top) / 2 - h / 2);
        EXPECT_TRUE(IsWindowVisible(window));
        frame->Close();
        EXPECT_FALSE(frame->Tick());
    }
}

// Pins down what survives a change of screen: the window, the handler and its single layout system
// stay, while the name follows the latest request.
TEST(ScreenFrameWindow, ASecondScreenReusesTheWindowAndHandlerAndKeepsTheName)
{
    FakeLibraryScope scope;
    Fake().settings.components = {{L"Home", true}, {L"Options", true}};
    ScreenTestApp app;
    app.ShowScreen("Home");
    ScreenFrameWindow* frame = app.GetScreenFrame();
    ASSERT_NE(frame, nullptr);
    HWND window = frame->GetWindow();
    IUIHandler* handler = frame->GetHandler();
    ASSERT_TRUE(frame->ShowScreen("Options"));
    EXPECT_EQ(frame->GetWindow(), window);
    EXPECT_EQ(frame->GetHandler(), handler);
    EXPECT_EQ(frame->GetScreenName(), "Options");
    EXPECT_TRUE(Fake().manager->Component(L"Options")->widget->visible);
    // An unknown screen is reported as false, yet its name is kept and the window stays open, so
    // the name alone does not prove that a screen is showing.
    EXPECT_FALSE(frame->ShowScreen("Missing"));
    EXPECT_EQ(frame->GetScreenName(), "Missing");
    EXPECT_EQ(frame->GetWindow(), window);
    // One creation call after three shows means that neither the second screen nor the failed one
    // built a new layout system.
    EXPECT_EQ(std::count(Fake().calls.begin(), Fake().calls.end(), "CreateLayoutSystem 101113"), 1);
    EXPECT_TRUE(frame->BringToFront());
    EXPECT_TRUE(frame->Tick());
    frame->Close();
    EXPECT_FALSE(frame->Tick());
}

TEST(ScreenFrameWindow, AFontChangeLetsGoOfTheSharedSystemFonts)
{
    FakeLibraryScope scope;
    Fake().settings.components = {{L"Home", true}};
    ScreenTestApp app;
    app.ShowScreen("Home");
    ScreenFrameWindow* frame = app.GetScreenFrame();
    ASSERT_NE(frame, nullptr);
    FontImpl* font = FontCache::CreateSystemFont(nullptr, nullptr, L"Liberation Sans:12");
    ASSERT_NE(font, nullptr);
    // At least one rather than exactly one, because showing the screen may have put system fonts
    // into the cache as well.
    EXPECT_GE(FontCache::SharedSystemFontCount(), 1u);
    SendMessageA(frame->GetWindow(), WM_FONTCHANGE, 0, 0);
    EXPECT_EQ(FontCache::SharedSystemFontCount(), 0u);
    // The cache has dropped its entry, but the test's own reference keeps the font usable until
    // the Release below.
    EXPECT_GT(font->GetHeight(), 0);
    font->Release();
    frame->Close();
    EXPECT_FALSE(frame->Tick());
}

// Every way of closing ends with exactly one false Tick that releases the handler; the
// title-bar close clears the play request first.
TEST(ScreenFrameWindow, ClosingByAnyPathEndsWithOneFalseTick)
{
    enum Path { kSysClose, kWmClose, kCloseCall, kPlayCommand };
    for (Path path : {kSysClose, kWmClose, kCloseCall, kPlayCommand}) {
        SCOPED_TRACE(path);
        FakeLibraryScope scope;
        Fake().settings.components = {{L"Home", true}};
        ScreenTestApp app;
        RecordingUpdateDriver driver(&app.GetUpdateManager());
        app.driver = &driver;
        app.ShowScreen("Home");
        ScreenFrameWindow* frame = app.GetScreenFrame();
        ASSERT_NE(frame, nullptr);
        HWND window = frame->GetWindow();
        EXPECT_TRUE(frame->Tick());
        // The flag starts opposite to what a change would make it: true for the three plain
        // closes, so that clearing shows, and false for the play command, so that only the action
        // can have set it.
        app.SetPlayRequested(path != kPlayCommand);
        switch (path) {
        case kSysClose:
            // SendMessageA returns after the window procedure has run, so the results can be
            // checked at once without pumping messages.
            SendMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
            EXPECT_FALSE(app.IsPlayRequested());
            break;
        case kWmClose:
            EXPECT_EQ(SendMessageA(window, WM_CLOSE, 0, 0), 0);
            EXPECT_TRUE(app.IsPlayRequested());
            break;
        case kCloseCall:
            frame->Close();
            EXPECT_TRUE(app.IsPlayRequested());
            break;
        case kPlayCommand: {
            // GetHandler returns the interface; the cast relies on the frame having made a
            // ClientUIHandler, and ExecuteAction is called on that type.
            auto* handler = static_cast<ClientUIHandler*>(frame->GetHandler());
            ZestCommon::InterfacePtr<FakeAction> play;
            play.Set(new FakeAction(L"Play", {}));
            EXPECT_TRUE(handler->ExecuteAction(play.Get()));
            EXPECT_TRUE(app.IsPlayRequested());
            break;
        }
        }
        EXPECT_FALSE(IsWindow(window));
        EXPECT_EQ(frame->GetWindow(), nullptr);
        // In the play case the window goes while ExecuteAction is still running on the handler, so
        // freeing the handler together with the window would pull it from under its own call.
        EXPECT_NE(frame->GetHandler(), nullptr) << "the handler waits for the next tick";
        int ticks = frame->GetTickCount();
        EXPECT_FALSE(frame->Tick());
        // The Tick that reports the end is counted like the others.
        EXPECT_EQ(frame->GetTickCount(), ticks + 1);
        EXPECT_EQ(frame->GetHandler(), nullptr);
        EXPECT_EQ(Fake().managersAlive, 0);
        // The driver hears of the close once, however often the gone window is ticked.
        EXPECT_FALSE(frame->Tick());
        EXPECT_EQ(driver.calls, std::vector<std::string>{"dialog closed"});
        // The driver is declared after the app and so destroyed before it; clearing the pointer
        // keeps the app from holding a dangling one.
        app.driver = nullptr;
    }
}

// The library holds the handler until it is shut down: a handler replaced after a failed start,
// and one still showing when the frame goes, are shut down and freed with their systems.
TEST(ScreenFrameWindow, AReplacedOrLastHandlerIsShutDownWithItsSystem)
{
    FakeLibraryScope scope;
    Fake().settings.components = {{L"Home", true}};
    // Makes the first start fail at this step, so the frame object exists with no window and the
    // second ShowScreen has a failed handler to replace.
    Fake().settings.failingStep = "SetUpActions";
    ScreenTestApp app;
    app.ShowScreen("Home");
    ScreenFrameWindow* frame = app.GetScreenFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetWindow(), nullptr);
    Fake().settings.failingStep.clear();
    ASSERT_TRUE(frame->ShowScreen("Home"));
    // Exactly one system and one manager alive shows that those of the failed start were freed,
    // not merely left behind.
    EXPECT_EQ(Fake().systemsAlive, 1);
    EXPECT_EQ(Fake().managersAlive, 1);
    // As when a system update ends the run while a dialog shows.
    app.Shutdown();
    EXPECT_EQ(app.GetScreenFrame(), nullptr);
    EXPECT_EQ(Fake().systemsAlive, 0);
    EXPECT_EQ(Fake().managersAlive, 0);
}

// A running game is put away while the frame exists: its windows hidden and disabled, its
// handle recorded, the taskbar placeholder made; none of it without a game.
TEST(ScreenFrameWindow, CreationPutsARunningGameAway)
{
    {
        // First half, without a game: the placeholder record exists but no process is attached, so
        // nothing may be recorded or created. The block destroys its app and fake library before
        // the second half builds new ones.
        FakeLibraryScope scope;
        Fake().settings.components = {{L"Home", true}};
        ScreenTestApp app;
        app.MakeFakeGameWindowRecord();
        app.ShowScreen("Home");
        ASSERT_NE(app.GetScreenFrame()->GetWindow(), nullptr);
        HWND recorded = nullptr;
        // The size is passed in as the room available and comes back as the stored length, which
        // is checked against 4 in the second half.
        DWORD size = sizeof recorded, type = 0;
        EXPECT_FALSE(ReadRegistryValue(&recorded, &size, kRegLastGameHWND, &type));
        EXPECT_EQ(app.GetFakeGameWindow()->GetFakeWindow(), nullptr);
        app.GetScreenFrame()->Close();
        app.GetScreenFrame()->Tick();
    }
    // Two windows show that hiding covers the whole game while only one handle is recorded.
    // Declared first, the game object outlives the app attached to it.
    testsupport::TestGame game({"window=Main", "window=Second"});
    ASSERT_TRUE(game.Start());
    FakeLibraryScope scope;
    Fake().settings.components = {{L"Home", true}};
    ScreenTestApp app;
    HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, game.ProcessId());
    app.MakeFakeGameWindowRecord();
    ASSERT_TRUE(app.RegisterFakeGameWindowClass());
    // Registering the placeholder class and attaching to the process must precede ShowScreen,
    // since the game is put away while the frame is being created.
    ASSERT_TRUE(app.AttachToGameProcess(testsupport::TestGame::ExePath(), game.ProcessId(), process));
    const std::vector<HWND> windows = game.Windows();
    ASSERT_EQ(windows.size(), 2u);
    app.ShowScreen("Home");
    ASSERT_NE(app.GetScreenFrame()->GetWindow(), nullptr);
    HWND recorded = nullptr;
    DWORD size = sizeof recorded, type = 0;
    ASSERT_TRUE(ReadRegistryValue(&recorded, &size, kRegLastGameHWND, &type));
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(size, 4u);
    // The game's first window in the system's order, the one on top.
    EXPECT_TRUE(recorded == windows[0] || recorded == windows[1]);
    EXPECT_FALSE(IsWindowEnabled(recorded));
    EXPECT_FALSE(IsWindowVisible(windows[0]));
    EXPECT_FALSE(IsWindowVisible(windows[1]));
    HWND placeholder = app.GetFakeGameWindow()->GetFakeWindow();
    EXPECT_NE(placeholder, nullptr);
    // Destroying the frame takes the placeholder with it.
    app.GetScreenFrame()->Close();
    EXPECT_FALSE(IsWindow(placeholder));
    EXPECT_FALSE(app.GetScreenFrame()->Tick());
    // The hiding and disabling are undone here, after the frame is gone, so the game's recorded
    // window accepts input again.
    app.GetFakeGameWindow()->RestoreGameWindows();
    EnableWindow(recorded, TRUE);
}
