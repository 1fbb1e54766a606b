// The layout start-up and the screen controller, with a fake layout library behind the table.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "layoutclient/client_ui_handler.h"
#include "layoutclient/fake_layout_library.h"
#include "layoutclient/pallon_widget.h"
#include "layoutclient/screen_frame_window.h"

using namespace fakelayout;

namespace {

// Answers null both when the app has no screen frame and when the frame's handler is already gone,
// because a static_cast keeps a null pointer null. The downcast itself is unchecked, so it holds
// only while the frame's handler really is a ClientUIHandler.
ClientUIHandler* HandlerOf(WrapperApp& app)
{
    ScreenFrameWindow* frame = app.GetScreenFrame();
    return frame ? static_cast<ClientUIHandler*>(frame->GetHandler()) : nullptr;
}

// Ends the screen as the main loop does: the window goes, one tick shuts the handler down.
void EndScreen(ScreenTestApp& app)
{
    ScreenFrameWindow* frame = app.GetScreenFrame();
    // Without a frame this returns quietly and no expectation fails, so a test that depends on a
    // proper ending has to assert the frame or the handler beforehand.
    if (!frame)
        return;
    frame->Close();
    // Closing takes away only the window; the handler lives on until this tick, whose false answer
    // tells the loop that the screen is over.
    EXPECT_FALSE(frame->Tick());
    EXPECT_EQ(frame->GetHandler(), nullptr);
}

}  // namespace

// Runs the whole start-up once for each accepted result of the library's create call. 3 and 4 must
// lead to the same calls and the same screen, while the failure table below shows 0 and 5 being
// refused.
TEST(ClientUIHandler, StartsTheLayoutInOrderAndShowsTheFirstScreen)
{
    for (int result : {3, 4}) {
        SCOPED_TRACE(result);
        // A new scope per round gives each round an empty call log, which the exact comparison
        // below relies on. It is declared before the app and so destroyed after it, which keeps
        // the fake library in place while the app is torn down.
        FakeLibraryScope scope;
        // The settings must be filled in before ShowScreen, since that call runs the start-up that
        // reads them.
        Fake().settings.createResult = result;
        Fake().settings.components = {{L"Home", true}};
        ScreenTestApp app;
        app.SetPlayRequested(true);
        // A priority other than the normal one, so that the check at the end can tell a restored
        // value from a plain reset to normal.
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
        app.ShowScreen("Home");
        EXPECT_TRUE(app.boxes.empty());
        EXPECT_TRUE(app.IsPlayRequested());
        ScreenFrameWindow* frame = app.GetScreenFrame();
        ASSERT_NE(frame, nullptr);
        ASSERT_NE(frame->GetWindow(), nullptr);
        EXPECT_TRUE(IsWindowVisible(frame->GetWindow()));
        const std::vector<std::string> expected = {
            "CreateLayoutSystem 101113", "SetImageLoader", "SetFontLoader", "SetDevice", "SetClient",
            "AddExpressionExtenderCallback", "AddValidityConditionExtender", "CreateComponentManager",
            "LoadFile drm\\strings.xml", "CreateManifestParser", "AddParserExtender",
            "Parse drm\\layout.xml", "RemoveInvalidContent", "CacheComponentNames", "BuildWidgetHierarchy",
            "SetUpActions", "HookUpAnchorTargets", "Instantiate",
        };
        // Compares the full list, so a missing, additional or swapped call fails. Loaders, device
        // and client are set before the component manager is created, and the strings are loaded
        // before the layout is parsed.
        EXPECT_EQ(Fake().calls, expected);
        EXPECT_TRUE(Fake().manager->Component(L"Home")->widget->visible);

        ClientUIHandler* handler = HandlerOf(app);
        ASSERT_NE(handler, nullptr);
        ASSERT_NE(handler->GetLayoutWidget(), nullptr);
        // The layout widget covers the child window, whose size is the frame's client area.
        RECT client = {};
        GetClientRect(frame->GetWindow(), &client);
        // A client rectangle starts at 0,0, so its right and bottom edges are the width and
        // height.
        EXPECT_EQ(handler->mWidth, client.right);
        EXPECT_EQ(handler->mHeight, client.bottom);
        EXPECT_EQ(handler->GetLayoutWidget()->mWidth, client.right);
        EXPECT_EQ(handler->GetLayoutWidget()->mHeight, client.bottom);
        // The refused call must also leave the running screen intact, because EndScreen still has
        // to close it in the normal way.
        EXPECT_FALSE(handler->Initialize()) << "a second start-up must fail: its window exists";

        EndScreen(app);
        // Counted after the handler has gone but while the app still exists, so a reference to the
        // system or manager left behind shows up as a count above zero.
        EXPECT_EQ(Fake().systemsAlive, 0);
        EXPECT_EQ(Fake().managersAlive, 0);
        // The main loop gets its thread back as it was.
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_BELOW_NORMAL);
    }
}

// Breaks one start-up step per row and checks three things: which box appears, that the fake
// library is not called after the failing step, and that window, handler and library objects are
// all given up.
TEST(ClientUIHandler, EveryStartUpFailureEndsTheScreenWithItsBox)
{
    struct Case {
        const char* name;
        std::function<void(Settings&)> setUp;
        const wchar_t* box;  // null: no box
        UINT flags;
        const char* lastCall;  // the fake's last call
    };
    // The last call pins where the start-up stopped. A failed container query is not logged
    // itself, so that row still ends with Parse. In the last row every step succeeds up to
    // Instantiate, and the failure is that "Home" is not among the components.
    const Case cases[] = {
        {"result 0", [](Settings& s) { s.createResult = 0; }, L"Unable to create layout system.", MB_ICONERROR,
         "CreateLayoutSystem 101113"},
        {"result 5", [](Settings& s) { s.createResult = 5; }, L"Unable to create layout system.", MB_ICONERROR,
         "CreateLayoutSystem 101113"},
        {"no manager", [](Settings& s) { s.noManager = true; }, L"Unable to create layout component manager.",
         MB_ICONERROR, "CreateComponentManager"},
        {"strings unreadable", [](Settings& s) { s.stringsLoadFails = true; },
         L"XML Parsing error: Failed to load strings.xml", MB_ICONWARNING, "LoadFile drm\\strings.xml"},
        {"no parser", [](Settings& s) { s.noParser = true; }, L"Failed to create associated layout manifest parser",
         MB_ICONWARNING, "CreateManifestParser"},
        {"parse error", [](Settings& s) { s.parseFails = true; }, L"File 'drm\\layout.xml' line 3: unknown tag",
         MB_ICONERROR, "Parse drm\\layout.xml"},
        {"no container", [](Settings& s) { s.noContainer = true; }, L"Failed to QI container from manager",
         MB_ICONERROR, "Parse drm\\layout.xml"},
        {"invalid content", [](Settings& s) { s.failingStep = "RemoveInvalidContent"; }, nullptr, 0,
         "RemoveInvalidContent"},
        {"names", [](Settings& s) { s.failingStep = "CacheComponentNames"; },
         L"Duplicate component name 'Home' in drm\\layout.xml line 9", MB_ICONERROR, "CacheComponentNames"},
        {"widgets", [](Settings& s) { s.failingStep = "BuildWidgetHierarchy"; }, nullptr, 0, "BuildWidgetHierarchy"},
        {"actions", [](Settings& s) { s.failingStep = "SetUpActions"; }, nullptr, 0, "SetUpActions"},
        {"anchors", [](Settings& s) { s.failingStep = "HookUpAnchorTargets"; }, nullptr, 0, "HookUpAnchorTargets"},
        {"no such screen", [](Settings& s) { s.components = {{L"Other", true}}; }, nullptr, 0, "Instantiate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLibraryScope scope;
        // Set before the row's own change, so a row may replace the list, as "no such screen" does
        // with "Other".
        Fake().settings.components = {{L"Home", true}};
        c.setUp(Fake().settings);
        ScreenTestApp app;
        // Requested up front so that the false answer further down proves the failed start-up
        // withdrew the request.
        app.SetPlayRequested(true);
        app.ShowScreen("Home");
        if (c.box) {
            // Must be an ASSERT, because indexing an empty list below would be undefined. It
            // leaves the whole test, so the remaining rows are not run either.
            ASSERT_EQ(app.boxes.size(), 1u);
            EXPECT_EQ(app.boxes[0], c.box);
            EXPECT_EQ(app.captions[0], L"ERROR");
            EXPECT_EQ(app.boxFlags[0], c.flags);
        } else {
            EXPECT_TRUE(app.boxes.empty());
        }
        ASSERT_FALSE(Fake().calls.empty());
        EXPECT_EQ(Fake().calls.back(), c.lastCall);
        // The game is not started and the window is already gone; one tick ends the handler.
        EXPECT_FALSE(app.IsPlayRequested());
        // The frame object outlives its window: the frame is still there with a null window, and
        // its handler goes only with the next tick.
        ScreenFrameWindow* frame = app.GetScreenFrame();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->GetWindow(), nullptr);
        EXPECT_FALSE(frame->Tick());
        EXPECT_EQ(frame->GetHandler(), nullptr);
        EXPECT_EQ(Fake().systemsAlive, 0);
        EXPECT_EQ(Fake().managersAlive, 0);
    }
}

TEST(ClientUIHandler, AModifiedStringsFileStopsTheStartUpBeforeAnythingIsRead)
{
    FakeLibraryScope scope;
    Fake().settings.components = {{L"Home", true}};
    ASSERT_TRUE(testsupport::WriteFileBytes(scope.Dir() / "drm\\strings.xml", "<Strings/>"));
    // The signature file holds 16 characters that do not match the strings file. Both files have
    // to be in place before ShowScreen, which runs the check.
    ASSERT_TRUE(testsupport::WriteFileBytes(scope.Dir() / "drm\\strings.xml.sig", "0123456789ABCDEF"));
    ScreenTestApp app;
    app.ShowScreen("Home");
    ASSERT_EQ(app.boxes.size(), 1u);
    EXPECT_EQ(app.boxes[0], L"'drm\\strings.xml' has been illegally modified. Please reinstall");
    EXPECT_EQ(app.boxFlags[0], static_cast<UINT>(MB_ICONERROR));
    // The absence of this call shows that the signature is checked before the library gets to read
    // the file.
    EXPECT_FALSE(Fake().Called("LoadFile drm\\strings.xml"));
    EXPECT_FALSE(Fake().Called("CreateManifestParser"));
    EXPECT_EQ(app.GetScreenFrame()->GetWindow(), nullptr);
}

TEST(ClientUIHandler, AManagerWithoutStringTableAndAMissingContentDatabase)
{
    {
        FakeLibraryScope scope;
        Fake().settings.components = {{L"Home", true}};
        // A manager without properties is no error: loading the strings is skipped and parsing
        // goes on. A table that exists but fails to load does stop the start-up with a box.
        Fake().settings.noProperties = true;
        ScreenTestApp app;
        app.ShowScreen("Home");
        EXPECT_TRUE(app.boxes.empty());
        EXPECT_NE(app.GetScreenFrame()->GetWindow(), nullptr);
        EXPECT_FALSE(Fake().Called("LoadFile drm\\strings.xml"));
        EXPECT_TRUE(Fake().Called("Parse drm\\layout.xml"));
        EndScreen(app);
    }
    {
        FakeLibraryScope scope;
        Fake().settings.components = {{L"Home", true}};
        ScreenTestApp app;
        // Here the start-up ends silently before the first library call. The window is already
        // gone, so this block needs no EndScreen.
        app.noDatabase = true;
        app.ShowScreen("Home");
        EXPECT_TRUE(app.boxes.empty());
        EXPECT_TRUE(Fake().calls.empty()) << "no layout system without a content database";
        EXPECT_EQ(app.GetScreenFrame()->GetWindow(), nullptr);
    }
}

TEST(ClientUIHandler, ScreensUpdateDialogsAndProgress)
{
    FakeLibraryScope scope;
    Fake().settings.components = {{L"Home", true},
                                  {L"Bare", false},
                                  {L"AutoUpdateDialogsGroup", true},
                                  {L"UpdateAvailableDialog", true},
                                  {L"UpdateInstallationFailed", true}};
    ScreenTestApp app;
    app.ShowScreen("Home");
    ClientUIHandler* handler = HandlerOf(app);
    ASSERT_NE(handler, nullptr);
    FakeManager* manager = Fake().manager;

    // The answer depends on whether the name is known: "Nowhere" is not in the list and fails,
    // while "Bare" succeeds even though its flag is false.
    EXPECT_FALSE(handler->ShowScreen("Nowhere"));
    EXPECT_TRUE(handler->ShowScreen("Bare"));
    // Showing a screen never hides another.
    EXPECT_TRUE(manager->Component(L"Home")->widget->visible);

    // The update info is null on purpose; the dialog has to appear without it.
    handler->ShowUpdateAvailableDialog(1, nullptr);
    EXPECT_TRUE(manager->Component(L"UpdateAvailableDialog")->widget->visible);
    handler->ShowUpdateInstallResult(1, false);
    EXPECT_TRUE(manager->Component(L"UpdateInstallationFailed")->widget->visible);
    // Made visible by hand first, otherwise the check after hiding could pass without anything
    // having been hidden.
    manager->Component(L"AutoUpdateDialogsGroup")->widget->visible = true;
    handler->HideUpdateDialogs();
    EXPECT_FALSE(manager->Component(L"AutoUpdateDialogsGroup")->widget->visible);

    // Progress is held within 0..1, so -0.5 becomes 0 and 1.5 becomes 1. NaN needs its own care
    // because every ordering comparison with it is false. It follows 0.25 here, so a call that
    // merely ignored it would leave 0.25 behind and fail.
    const struct {
        float in, out;
    } progress[] = {{-0.5f, 0.0f}, {1.5f, 1.0f}, {0.25f, 0.25f}, {NAN, 0.0f}, {1.0f, 1.0f}};
    for (const auto& p : progress) {
        handler->SetUpdateProgress(1, p.in);
        EXPECT_EQ(handler->GetUpdateProgress(), p.out) << p.in;
    }
    EndScreen(app);
}

TEST(ClientUIHandler, AnswersItsInterfacesThroughOneCount)
{
    FakeLibraryScope scope;
    Fake().settings.components = {{L"Home", true}};
    ScreenTestApp app;
    app.ShowScreen("Home");
    ClientUIHandler* handler = HandlerOf(app);
    ASSERT_NE(handler, nullptr);
    // These are IUnknown and the interfaces listed in the handler's interface map. Each successful
    // query adds a reference, which the loop gives back at once.
    const IID* ids[] = {&IID_IUnknown, &IID_IUIHandler, &IID_IAutomationHooksManager, &IID_IDebugConsole,
                        &Layout::Graphics::IID_IImageLoader, &Layout::IID_IClient};
    for (const IID* id : ids) {
        IUnknown* out = nullptr;
        EXPECT_EQ(handler->QueryInterface(*id, reinterpret_cast<void**>(&out)), S_OK);
        ASSERT_NE(out, nullptr);
        out->Release();
    }
    IUnknown* out = nullptr;
    // The class implements the font loader, but its interface map has no entry for it, so the
    // query is refused and the out pointer stays null.
    EXPECT_EQ(handler->QueryInterface(Layout::Graphics::IID_IFontLoader, reinterpret_cast<void**>(&out)),
              E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    IDebugConsole* console = GetDebugConsole();
    ASSERT_NE(console, nullptr);
    console->WriteLine(L"discarded");
    // GetDebugConsole hands out a reference that the caller must release. Once the screen has
    // ended it answers null.
    console->Release();
    LRESULT result = 0;
    // Automation hooks work only with their property set, which this test never does, so the
    // message is left unhandled.
    EXPECT_FALSE(handler->HandleWindowMessage(app.GetScreenFrame()->GetWindow(), WM_NULL, 0, 0, &result));
    EndScreen(app);
    EXPECT_EQ(GetDebugConsole(), nullptr);
}

// Keys arrive through the real child window: F2 and F3 never reach the layout, F10 as a system
// key is swallowed, other keys reach the layout widget on the next frame.
TEST(ClientUIHandler, TheChildWindowKeepsF2F3AndF10FromTheLayout)
{
    FakeLibraryScope scope;
    Fake().settings.components = {{L"Home", true}};
    ScreenTestApp app;
    app.ShowScreen("Home");
    ClientUIHandler* handler = HandlerOf(app);
    ASSERT_NE(handler, nullptr);
    HWND child = handler->mHWnd;
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetParent(child), app.GetScreenFrame()->GetWindow());

    // SendMessage runs the window procedure before it returns, so 0 is that procedure's own
    // answer.
    EXPECT_EQ(SendMessageA(child, WM_SYSKEYDOWN, VK_F10, 0), 0);
    SendMessageA(child, WM_KEYDOWN, VK_F2, 0);
    SendMessageA(child, WM_KEYDOWN, VK_F3, 0);
    // F1 sits right beside the two withheld keys and must still pass, which shows that just those
    // keys are filtered and not the function keys as a group.
    SendMessageA(child, WM_KEYDOWN, VK_F1, 0);
    SendMessageA(child, WM_KEYDOWN, VK_ESCAPE, 0);
    // Keys reach the widget during an update and not inside SendMessage, so several updates run
    // with real time passing between them.
    for (int i = 0; i < 5; ++i) {
        Sleep(15);
        handler->Update();
    }
    std::vector<std::string> keys;
    for (const std::string& line : Fake().manager->input)
        if (line.compare(0, 7, "KeyDown") == 0)
            keys.push_back(line);
    // 112 is VK_F1 and 27 is VK_ESCAPE, in the order sent. F2 (113), F3 (114) and F10 (121) must
    // not appear.
    EXPECT_EQ(keys, (std::vector<std::string>{"KeyDown 112", "KeyDown 27"}));
    EndScreen(app);
}
