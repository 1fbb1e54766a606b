// The screen commands and the client callbacks, run on a started handler over the fake library.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/file_util.h"
#include "layoutclient/client_ui_handler.h"
#include "layoutclient/fake_layout_library.h"
#include "layoutclient/screen_frame_window.h"
#include "testsupport/local_server.h"
#include "testsupport/test_game.h"

using namespace fakelayout;

namespace {

// An ordered list and not a map, so a test can pass the same name twice or names that differ only
// in case.
typedef std::vector<std::pair<std::wstring, std::wstring>> Attributes;

// A started screen "Home" with the given further components.
class Screen {
public:
    // Puts "Home" in front of the given components and starts it. The tests pass true for what is
    // shown as a screen, and false for a slider or button that only serves as a listener.
    explicit Screen(std::vector<std::pair<std::wstring, bool>> components = {})
    {
        components.insert(components.begin(), {L"Home", true});
        // The components must be in the fake library's settings before ShowScreen, which starts
        // the handler that finds them.
        Fake().settings.components = components;
        app.ShowScreen("Home");
        ScreenFrameWindow* frame = app.GetScreenFrame();
        // ShowScreen creates a ClientUIHandler, so the cast holds. The pointer stays null when the
        // start failed, hence the ASSERT_NE at the head of the tests.
        handler = frame ? static_cast<ClientUIHandler*>(frame->GetHandler()) : nullptr;
    }
    // Close takes only the window away; the Tick after it finds the window gone and shuts the
    // handler down. This body runs before the members are destroyed, so the app and the fake
    // library are still there for both steps.
    ~Screen()
    {
        if (ScreenFrameWindow* frame = app.GetScreenFrame()) {
            frame->Close();
            frame->Tick();
        }
    }
    // Runs the command synchronously and returns the handler's own answer. The handler must not be
    // null; a null listener stands for a command that no component sent.
    bool Run(const std::wstring& name, const Attributes& attributes, Layout::IEventListener* listener = nullptr)
    {
        ZestCommon::InterfacePtr<FakeAction> action;
        action.Set(new FakeAction(name, attributes, listener));
        return handler->ExecuteAction(action.Get());
    }
    // The component is dereferenced unchecked, so the name must be "Home" or one of those given to
    // the constructor.
    bool Visible(const std::wstring& name) { return Fake().manager->Component(name)->widget->visible; }
    // Clears the flag by hand, so that a later showing of the same screen can be told from an
    // earlier one.
    void Hide(const std::wstring& name) { Fake().manager->Component(name)->widget->visible = false; }

    // Members are built in this order and destroyed in reverse: the library scope exists before
    // the app starts and outlasts it.
    FakeLibraryScope scope;
    ScreenTestApp app;
    ClientUIHandler* handler = nullptr;
};

}  // namespace

TEST(ScreenCommands, PlayAndCloseEndTheScreensWithTheirPlayFlag)
{
    // Both commands take the same path and differ only in the flag they leave behind. "pLAY" also
    // shows that case does not matter.
    for (bool play : {true, false}) {
        Screen screen;
        ASSERT_NE(screen.handler, nullptr);
        // Starts from the opposite value, so a command that leaves the flag alone fails the check.
        screen.app.SetPlayRequested(!play);
        EXPECT_TRUE(screen.Run(play ? L"pLAY" : L"close", {}));
        EXPECT_EQ(screen.app.IsPlayRequested(), play);
        EXPECT_EQ(screen.handler->IsPlayRequested(), play);
        // The window is gone as soon as the command returns, with no Tick between, while the frame
        // object itself lives on.
        EXPECT_EQ(screen.app.GetScreenFrame()->GetWindow(), nullptr);
    }
}

TEST(ScreenCommands, NamesMatchInAnyCaseAndNothingElse)
{
    Screen screen;
    ASSERT_NE(screen.handler, nullptr);
    for (const wchar_t* name : {L"PushBreadcrumb", L"PUSHBREADCRUMB", L"pushbreadcrumb", L"cancelallupdatechecks"}) {
        ZestCommon::BStrHolder b(name);
        EXPECT_TRUE(screen.handler->IsActionSupported(b)) << name;
    }
    // One name too long, one that is only a prefix, an empty one and an unknown one: a match needs
    // the whole name.
    for (const wchar_t* name : {L"PushBreadcrumbs", L"Push", L"", L"Show"}) {
        ZestCommon::BStrHolder b(name);
        EXPECT_FALSE(screen.handler->IsActionSupported(b)) << name;
        EXPECT_FALSE(screen.Run(name, {{L"screen", L"A"}}));
    }
    // An unknown command fails silently, unlike a known one with a missing attribute.
    EXPECT_TRUE(screen.app.boxes.empty());
    EXPECT_TRUE(screen.Run(L"pushBREADCRUMB", {{L"screen", L"A"}}));
    // The list holds just "A": showing "Home" pushed nothing by itself, and neither did the
    // refused names above.
    EXPECT_EQ(screen.handler->GetBreadcrumbs(), std::vector<std::wstring>{L"A"});
}

TEST(ScreenCommands, RequiredAttributesAreExactAndTheirErrorsShowABox)
{
    Screen screen;
    ASSERT_NE(screen.handler, nullptr);
    struct Case {
        Attributes attributes;
        const wchar_t* box;
    };
    // Attribute names, unlike command names, are matched with their case, so "Screen" counts as
    // missing. The "!bad" value makes the fake library fail to evaluate it, and the box then joins
    // the attribute, the place in the layout and the library's reason.
    const Case cases[] = {
        {{}, L"Missing required attribute 'screen'"},
        {{{L"Screen", L"A"}}, L"Missing required attribute 'screen'"},
        {{{L"screen", L"!bad"}},
         L"Invalid value specified for attribute 'screen'\nSpecified in drm\\layout.xml on line 12\n\n"
         L"Unknown function 'Nope'"},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so a size of 1 below means one box per failed command.
        screen.app.boxes.clear();
        screen.app.boxFlags.clear();
        EXPECT_FALSE(screen.Run(L"PushBreadcrumb", c.attributes));
        ASSERT_EQ(screen.app.boxes.size(), 1u);
        EXPECT_EQ(screen.app.boxes[0], c.box);
        EXPECT_EQ(screen.app.boxFlags[0], static_cast<UINT>(MB_ICONERROR));
    }
    // The first of two same-named attributes counts; others are ignored.
    EXPECT_TRUE(screen.Run(L"PushBreadcrumb", {{L"x", L"1"}, {L"screen", L"A"}, {L"screen", L"B"}}));
    // Only "A" is there, so the three failed commands above left nothing behind either.
    EXPECT_EQ(screen.handler->GetBreadcrumbs(), std::vector<std::wstring>{L"A"});
}

TEST(ScreenCommands, BreadcrumbsShowTheLastScreenFirst)
{
    Screen screen({{L"A", true}, {L"B", true}});
    ASSERT_NE(screen.handler, nullptr);
    // With nothing pushed there is no screen to go back to, and the answer is false.
    EXPECT_FALSE(screen.Run(L"PopBreadcrumb", {}));
    // A is pushed, then B, so the pops show B, then A, and the third finds the list empty.
    EXPECT_TRUE(screen.Run(L"PushBreadcrumb", {{L"screen", L"A"}}));
    EXPECT_TRUE(screen.Run(L"PushBreadcrumb", {{L"screen", L"B"}}));
    EXPECT_TRUE(screen.Run(L"PopBreadcrumb", {}));
    EXPECT_TRUE(screen.Visible(L"B"));
    // One pop goes back one step only: A stays hidden until the second.
    EXPECT_FALSE(screen.Visible(L"A"));
    EXPECT_TRUE(screen.Run(L"PopBreadcrumb", {}));
    EXPECT_TRUE(screen.Visible(L"A"));
    EXPECT_FALSE(screen.Run(L"PopBreadcrumb", {}));
    // A remembered screen that no longer exists answers false.
    EXPECT_TRUE(screen.Run(L"PushBreadcrumb", {{L"screen", L"Gone"}}));
    EXPECT_FALSE(screen.Run(L"PopBreadcrumb", {}));
    // An empty list and a vanished screen are plain false answers; neither shows the player a box.
    EXPECT_TRUE(screen.app.boxes.empty());
}

TEST(ScreenCommands, CheckRangeFiresOneOfTwoEventsOnTheListener)
{
    Screen screen({{L"Slider", false}});
    ASSERT_NE(screen.handler, nullptr);
    FakeComponent* listener = Fake().manager->Component(L"Slider");
    struct Case {
        const wchar_t *value, *min, *max;
        bool result;
        const char* fired;  // null: none
    };
    // Both bounds belong to the range, so 5 and 10 are inside 5..10. The value 10.5 is outside,
    // which shows that fractions are not cut off. With min 10 and max 5 nothing fits, so 7 is
    // outside. Text that is no number, in the value or in a bound, fails the command and fires no
    // event.
    const Case cases[] = {
        {L"5", L"5", L"10", true, "22 inside"},  {L"10", L"5", L"10", true, "22 inside"},
        {L"10.5", L"5", L"10", true, "22 outside"}, {L"7", L"10", L"5", true, "22 outside"},
        {L"abc", L"5", L"10", false, nullptr},   {L"7", L"x", L"10", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ZestCommon::ToNarrow(c.value));
        // Holds this case's events only, so the comparison below also proves that not more than
        // one was fired.
        listener->fired.clear();
        Attributes attributes = {{L"inrange_event", L"inside"},
                                 {L"else_event", L"outside"},
                                 {L"min", c.min},
                                 {L"max", c.max},
                                 {L"value", c.value}};
        // True means that an event was delivered, not that the value was in range: the "outside"
        // cases answer true as well.
        EXPECT_EQ(screen.Run(L"CheckRange", attributes, listener), c.result);
        if (c.fired)
            EXPECT_EQ(listener->fired, std::vector<std::string>{c.fired});
        else
            EXPECT_TRUE(listener->fired.empty());
    }
    // The listener's answer is the command's; no listener is a silent false.
    listener->fireResult = false;
    // A valid call, as 0 lies in 0..1, so the two false answers below come from the listener's
    // refusal and from the lack of a listener.
    Attributes attributes = {{L"inrange_event", L"i"}, {L"else_event", L"e"}, {L"min", L"0"}, {L"max", L"1"},
                             {L"value", L"0"}};
    EXPECT_FALSE(screen.Run(L"CheckRange", attributes, listener));
    EXPECT_FALSE(screen.Run(L"CheckRange", attributes));
    EXPECT_TRUE(screen.app.boxes.empty());
}

TEST(ScreenCommands, PrelaunchUpdateConfirmAndInstallTagSuffix)
{
    Screen screen;
    ASSERT_NE(screen.handler, nullptr);
    const wchar_t* const kWidth = L"Invalid value specified for attribute 'width'";
    const wchar_t* const kHeight = L"Invalid value specified for attribute 'height'";
    // Width and height may be 1 to 4096, and the width is judged first: "wide" by "tall" and -5 by
    // 100000 both name the width alone. For the width, 0 and 4097 fall just outside the range,
    // while 4096 by 1 and 1 by 4096 are launched, so the two are not weighed against each other.
    const struct {
        const wchar_t* width;
        const wchar_t* height;
        const wchar_t* box;  // null: launched
    } sizes[] = {
        {L"wide", L"tall", kWidth}, {L"640", L"tall", kHeight}, {L"-5", L"100000", kWidth},
        {L"640", L"100000", kHeight}, {L"0", L"480", kWidth},   {L"4097", L"1", kWidth},
        {L"640", L"0", kHeight},     {L"4096", L"1", nullptr}, {L"1", L"4096", nullptr},
    };
    for (const auto& c : sizes) {
        SCOPED_TRACE(ZestCommon::ToNarrow(std::wstring(c.width) + L" x " + c.height));
        screen.app.boxes.clear();
        screen.app.launches.clear();
        // The command succeeds just when no box is expected, and the next two checks tie that
        // answer to one box or one launch, never both.
        EXPECT_EQ(screen.Run(L"PrelaunchGame", {{L"width", c.width}, {L"height", c.height}}), c.box == nullptr);
        EXPECT_EQ(screen.app.boxes, c.box ? std::vector<std::wstring>{c.box} : std::vector<std::wstring>{});
        EXPECT_EQ(screen.app.launches.size(), c.box ? 0u : 1u);
    }
    screen.app.launches.clear();
    EXPECT_TRUE(screen.Run(L"PrelaunchGame", {{L"width", L"640"}, {L"height", L"480"}}));
    // Width and height arrive in this order and as whole numbers.
    EXPECT_EQ(screen.app.launches, std::vector<std::string>{"1 640 480"});

    EXPECT_TRUE(screen.Run(L"SetInstallTagSuffix", {{L"suffix", L"_promo"}}));
    EXPECT_EQ(screen.app.GetInstallTagSuffix(), L"_promo");
    EXPECT_TRUE(screen.Run(L"DebugOut", {{L"message", L"hello"}}));
}

// The update answers reach the update driver with their values, once per command.
TEST(ScreenCommands, UpdateAnswersReachTheDriver)
{
    Screen screen;
    ASSERT_NE(screen.handler, nullptr);
    // Stands in for the app's own driver and records the calls in order, so that nothing is really
    // downloaded or answered.
    RecordingUpdateDriver driver(&screen.app.GetUpdateManager());
    screen.app.driver = &driver;
    // A value that is neither yes nor no shows a box and must not reach the driver as a "no".
    EXPECT_FALSE(screen.Run(L"UpdateConfirm", {{L"confirm", L"maybe"}}));
    EXPECT_EQ(screen.app.boxes, std::vector<std::wstring>{L"Invalid value specified for attribute 'confirm'"});
    EXPECT_TRUE(driver.calls.empty());
    // Four spellings of yes and then four of no, in mixed case. They come out below as four times
    // "response 1" and four times "response 0".
    for (const wchar_t* value : {L"yes", L"TRUE", L"1", L"On", L"Off", L"no", L"0", L"false"})
        EXPECT_TRUE(screen.Run(L"UpdateConfirm", {{L"confirm", value}})) << ZestCommon::ToNarrow(value);
    EXPECT_TRUE(screen.Run(L"UpdateDialogClosed", {}));
    EXPECT_TRUE(screen.Run(L"CancelUpdateDownload", {}));
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"response 1", "response 1", "response 1", "response 1",
                                                      "response 0", "response 0", "response 0", "response 0",
                                                      "dialog closed", "cancel download"}));

    // Cancelling the checks drops what is only offered and keeps what is downloaded.
    AutoUpdate::UpdateManager& manager = screen.app.GetUpdateManager();
    // Two updates of the same product that differ only in their state, which is what decides
    // whether CancelAllUpdateChecks drops them.
    AutoUpdate::UpdateInfo offered, downloaded;
    offered.mProdName = downloaded.mProdName = L"TestGame";
    offered.mState = AutoUpdate::AvailableAskedUser;
    downloaded.mState = AutoUpdate::DownloadCompleted;
    // The ids are kept because the product name would not tell the two apart after the cancel.
    int offeredId = manager.AddUpdate(offered);
    int downloadedId = manager.AddUpdate(downloaded);
    EXPECT_TRUE(screen.Run(L"CancelAllUpdateChecks", {}));
    EXPECT_EQ(manager.FindUpdate(offeredId), nullptr);
    EXPECT_NE(manager.FindUpdate(downloadedId), nullptr);
    // The driver was declared after the screen and so is destroyed before it. The screen's
    // destructor ticks the closed frame, which calls the update driver, so this one has to be
    // taken out first.
    screen.app.driver = nullptr;
}

TEST(ScreenCommands, PrelaunchRefusesWhileAGameIsMonitored)
{
    // Started before the screen and therefore destroyed after it, so the game runs for as long as
    // the app monitors it.
    testsupport::TestGame game;
    ASSERT_TRUE(game.Start());
    Screen screen;
    ASSERT_NE(screen.handler, nullptr);
    HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, game.ProcessId());
    ASSERT_TRUE(screen.app.AttachToGameProcess(testsupport::TestGame::ExePath(), game.ProcessId(), process));
    // The size 640 by 480 is valid, so only the monitored game can cause the false. That refusal
    // is silent, unlike the box for a bad size.
    EXPECT_FALSE(screen.Run(L"PrelaunchGame", {{L"width", L"640"}, {L"height", L"480"}}));
    EXPECT_TRUE(screen.app.launches.empty());
    EXPECT_TRUE(screen.app.boxes.empty());
}

TEST(ScreenCommands, ExecuteOpensAddressesAndDocumentsButNoPrograms)
{
    // The files are really written, because a document must exist to be allowed: "missing.txt" has
    // a known extension and is still refused.
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "readme.txt", "hello"));
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "setup.exe", "MZ"));
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "run.BAT", "echo"));
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "script.js", "x"));
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "link.lnk", "x"));
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "noextension", "x"));
    for (const char* name : {"snap.msc", "app.appref-ms", "panel.settingcontent-ms", "part.wsc", "notes.unknown"})
        ASSERT_TRUE(testsupport::WriteFileBytes(dir / name, "x"));
    const struct {
        std::string target;
        bool allowed;
    } cases[] = {
        {"http://example.com/page", true},
        {"HTTPS://example.com/", true},
        {"mailto:someone@example.com", true},
        {dir / "readme.txt", true},
        {dir.Path(), true},
        {dir / "setup.exe", false},
        {dir / "run.BAT", false},
        {dir / "script.js", false},
        {dir / "link.lnk", false},
        {dir / "noextension", false},
        // The name as the file system takes it decides: trailing dots and blanks are dropped.
        {dir / "setup.exe.", false},
        {dir / "setup.exe ", false},
        {dir / "setup.exe. .", false},
        {dir / "readme.txt.", true},
        {dir / "readme.txt:hidden.exe", false},
        {"\\\\?\\" + (dir / "setup.exe"), false},
        // Only known document types.
        {dir / "snap.msc", false},
        {dir / "app.appref-ms", false},
        {dir / "panel.settingcontent-ms", false},
        {dir / "part.wsc", false},
        {dir / "notes.unknown", false},
        {dir / "missing.txt", false},
        {"calc", false},
        {"file:///c:/windows/notepad.exe", false},
        {"javascript:alert(1)", false},
    };
    // The check is a static function, so the whole table runs without a screen or an app.
    for (const auto& c : cases)
        EXPECT_EQ(ClientUIHandler::IsSafeShellTarget(ZestCommon::ToWide(c.target)), c.allowed) << c.target;

    // A refused target is not an error of the layout's.
    Screen screen;
    ASSERT_NE(screen.handler, nullptr);
    EXPECT_TRUE(screen.Run(L"Execute", {{L"command", ZestCommon::ToWide(dir / "setup.exe")}}));
    // A missing attribute is the layout's error, and here the command does answer false.
    EXPECT_FALSE(screen.Run(L"Execute", {}));
}

TEST(ScreenCommands, RecordClientMetricKeepsEveryAttributeButTimeAndValue)
{
    Screen screen;
    ASSERT_NE(screen.handler, nullptr);
    // Disabled metrics: the command still succeeds and records nothing.
    ClientMetrics& metrics = screen.app.GetClientMetrics();
    // Without Initialize the metrics are off; the command must not make a layout fail because of
    // that.
    ASSERT_FALSE(metrics.IsEnabled());
    EXPECT_TRUE(screen.Run(L"RecordClientMetric", {{L"action", L"click"}, {L"value", L"v"}}));
    EXPECT_TRUE(metrics.GetEvents().empty());

    testsupport::TempDir dir;
    // The settings are filled in before Initialize, which is what turns the metrics on. The log
    // goes into the temporary folder and the posts go to the local server.
    metrics.mContentVersion = L"1";
    metrics.mEventLogPath = dir / "clientEvents.bin";
    metrics.mGameName = L"Screen Test";
    metrics.mGameVersion = L"1.0";
    metrics.mLanguage = L"en";
    metrics.mInstanceId = L"00112233445566778899AABBCCDDEEFF";
    metrics.mPostUrl = ZestCommon::ToWide(testsupport::LocalServerUrl() + "/echo");
    metrics.mFirstRunTime = 1700000000;
    ASSERT_TRUE(metrics.Initialize()) << ZestCommon::ToNarrow(metrics.GetErrorText());

    // One attribute that cannot be evaluated fails the whole command. Nothing is recorded,
    // although "action" and "value" before it were good.
    EXPECT_FALSE(screen.Run(L"RecordClientMetric", {{L"action", L"click"}, {L"value", L"v"}, {L"b", L"!bad"}}));
    EXPECT_TRUE(metrics.GetEvents().empty());
    // The layout's "time" and "value" are left out, and of the two attributes named "b" the first
    // counts.
    EXPECT_TRUE(screen.Run(L"RecordClientMetric",
                           {{L"action", L"click"}, {L"time", L"5"}, {L"value", L"text"}, {L"b", L"1"}, {L"b", L"2"}}));
    ASSERT_EQ(metrics.GetEvents().size(), 1u);
    const auto& recorded = metrics.GetEvents()[0];
    EXPECT_EQ(recorded.attributes.at(L"action"), L"click");
    EXPECT_EQ(recorded.attributes.at(L"b"), L"1");
    EXPECT_EQ(recorded.attributes.count(L"value"), 0u);
    // The event does have a time, as at() would throw without one, but not the 5 that the layout
    // passed.
    EXPECT_NE(recorded.attributes.at(L"time"), L"5");
    // An ordinary action is only stored; the "registration" action below starts a post at once.
    EXPECT_FALSE(metrics.IsPosting());
    EXPECT_TRUE(screen.Run(L"RecordClientMetric", {{L"action", L"registration"}, {L"value", L""}}));
    // The local server may have answered by now, so a finished post counts as well as one still
    // under way.
    EXPECT_TRUE(metrics.IsPosting() || metrics.GetPostedCount() > 0);
}

// The connection check is judged no sooner than 2 s after it started, on the real local server.
TEST(ScreenCommands, ConnectCheckShowsItsScreenAfterTwoSeconds)
{
    const std::string server = testsupport::LocalServerUrl();
    ASSERT_FALSE(server.empty());
    struct Case {
        std::string url;
        bool onComponent;
        const wchar_t* expected;
    };
    // The unknown route is answered by a running server and still counts as offline: reaching a
    // server is not enough, the request has to succeed.
    const Case cases[] = {
        {server + "/health", false, L"Online"},
        {server + "/health", true, L"Online"},
        {server + "/no-such-route", false, L"Offline"},
        // Nothing listens on port 1.
        {"http://127.0.0.1:1/", false, L"Offline"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Screen screen({{L"Online", true}, {L"Offline", true}, {L"Button", false}});
        ASSERT_NE(screen.handler, nullptr);
        FakeComponent* button = Fake().manager->Component(L"Button");
        // The address on the sending component wins over the general one. The general one points
        // at the dead port here, so "Online" can only come from the button's.
        if (c.onComponent) {
            button->strings[L"URL_ConnectCheck"] = ZestCommon::ToWide(c.url);
            Fake().settings.strings[L"URL_ConnectCheck"] = L"http://127.0.0.1:1/";
        } else {
            Fake().settings.strings[L"URL_ConnectCheck"] = ZestCommon::ToWide(c.url);
        }
        // Taken before the command runs, so the time measured is never shorter than the handler's
        // own, and the 2000 ms check cannot fail by a rounding at the start.
        DWORD start = GetTickCount();
        ASSERT_TRUE(screen.Run(L"ConnectCheck", {{L"failed_show", L"Offline"}, {L"success_show", L"Online"}}, button));
        EXPECT_TRUE(screen.handler->IsConnectCheckRunning());
        DWORD shownAfter = 0;
        // Gives up after 20 s. The unsigned difference stays right even when the tick count wraps.
        while (GetTickCount() - start < 20000) {
            // Nothing else drives the app in a test: the pool has to move the download on before
            // the handler can judge its result.
            screen.app.GetDownloaderPool().Update();
            screen.handler->Update();
            if (screen.Visible(L"Online") || screen.Visible(L"Offline")) {
                shownAfter = GetTickCount() - start;
                break;
            }
            Sleep(10);
        }
        // If no screen ever appeared, shownAfter is still 0 and this fails too.
        EXPECT_GE(shownAfter, 2000u);
        EXPECT_TRUE(screen.Visible(c.expected));
        EXPECT_FALSE(screen.handler->IsConnectCheckRunning());
        EXPECT_TRUE(screen.app.boxes.empty());
    }
}

// On the launcher's clock: a check that never answers fails 122 s after it started, and a check
// started while another runs replaces it, screens and time alike.
TEST(ScreenCommands, ConnectCheckTimesOutAndIsReplacedByTheNextOne)
{
    const std::string server = testsupport::LocalServerUrl();
    Screen screen({{L"Online", true}, {L"Offline", true}, {L"SlowOnline", true}, {L"SlowOffline", true}});
    ASSERT_NE(screen.handler, nullptr);
    screen.app.manualClock = true;
    // The clock reaches 0 after 65536 ms, so both the 122 s limit and its check lie beyond the
    // wrap. A comparison of plain times, not of differences, would go wrong here.
    const DWORD start = 0xFFFF0000u;  // across the clock's wrap
    screen.app.now = start;
    Fake().settings.strings[L"URL_ConnectCheck"] = ZestCommon::ToWide(server + "/http/stall/1000/60");
    // Sets the clock to an offset from the start and does one round of the app's work, with the
    // pool before the handler.
    auto tick = [&](DWORD at) {
        screen.app.now = start + at;
        screen.app.GetDownloaderPool().Update();
        screen.handler->Update();
    };
    // Names the visible screens in a fixed order, each with a blank after it, so one comparison
    // covers both which are shown and which are not.
    auto shown = [&] {
        std::string names;
        for (const wchar_t* name : {L"Online", L"Offline", L"SlowOnline", L"SlowOffline"})
            if (screen.Visible(name))
                names += ZestCommon::ToNarrow(name) + " ";
        return names;
    };
    ASSERT_TRUE(screen.Run(L"ConnectCheck", {{L"failed_show", L"SlowOffline"}, {L"success_show", L"SlowOnline"}}));
    // At exactly 122000 ms the check still runs; it ends only once more than that has passed, at
    // 122001.
    tick(122000);
    EXPECT_TRUE(screen.handler->IsConnectCheckRunning());
    EXPECT_EQ(shown(), "");
    tick(122001);
    EXPECT_FALSE(screen.handler->IsConnectCheckRunning());
    EXPECT_EQ(shown(), "SlowOffline ");

    // The first part left this screen visible. Unless it is hidden, the second part could not show
    // that the replaced check stays quiet.
    screen.Hide(L"SlowOffline");
    screen.app.now = start;
    ASSERT_TRUE(screen.Run(L"ConnectCheck", {{L"failed_show", L"SlowOffline"}, {L"success_show", L"SlowOnline"}}));
    // The second check starts 1000 ms after the first, while that one is still waiting on the
    // stalled address. The new address must be set before the command runs.
    screen.app.now = start + 1000;
    Fake().settings.strings[L"URL_ConnectCheck"] = ZestCommon::ToWide(server + "/health");
    ASSERT_TRUE(screen.Run(L"ConnectCheck", {{L"failed_show", L"Offline"}, {L"success_show", L"Online"}}));
    // The answer comes at once; the screen waits for 2 s from the second start.
    const DWORD wait = GetTickCount();
    // Downloads run in real time while the launcher's clock stands at 2999, so this wait uses the
    // real one. Two stalled requests were started before; once no more than two downloads are
    // left, the quick one has been dealt with.
    while (screen.app.GetDownloaderPool().Count() > 2 && GetTickCount() - wait < 20000) {
        tick(2999);
        Sleep(10);
    }
    // Started at 1000, the check is due after 3000. The answer is already in at 2999 and at 3000
    // and still shows nothing; 3001 is the first moment past the 2 s.
    tick(2999);
    tick(3000);
    EXPECT_EQ(shown(), "");
    tick(3001);
    EXPECT_EQ(shown(), "Online ");
    EXPECT_FALSE(screen.handler->IsConnectCheckRunning());
    // This is when the replaced check, started at 0, would have timed out. "SlowOffline" stays
    // hidden, so its screens and its time are both gone.
    tick(122001);
    EXPECT_EQ(shown(), "Online ");
}

TEST(ScreenCommands, ConnectCheckWithoutAnAddressShowsWhy)
{
    {
        Screen screen;
        ASSERT_NE(screen.handler, nullptr);
        // Neither the component nor the layout's strings give an address, so no check is started
        // and the box names the missing string.
        EXPECT_FALSE(screen.Run(L"ConnectCheck", {{L"failed_show", L"A"}, {L"success_show", L"B"}}));
        EXPECT_EQ(screen.app.boxes, std::vector<std::wstring>{L"'URL_ConnectCheck' was not specified in strings.xml!"});
        EXPECT_FALSE(screen.handler->IsConnectCheckRunning());
    }
    // Built by hand, because noProperties has to be set after the scope exists and before
    // ShowScreen, and the Screen helper leaves no room between the two. The block above has ended,
    // so its library scope is gone by now.
    FakeLibraryScope scope;
    Fake().settings.noProperties = true;
    Fake().settings.components = {{L"Home", true}};
    ScreenTestApp app;
    app.ShowScreen("Home");
    auto* handler = static_cast<ClientUIHandler*>(app.GetScreenFrame()->GetHandler());
    ASSERT_NE(handler, nullptr);
    ZestCommon::InterfacePtr<FakeAction> action;
    action.Set(new FakeAction(L"ConnectCheck", {{L"failed_show", L"A"}, {L"success_show", L"B"}}));
    EXPECT_FALSE(handler->ExecuteAction(action.Get()));
    EXPECT_EQ(app.boxes, std::vector<std::wstring>{L"Failed to get properties from ILayoutComponentManager"});
    // The same ending as in Screen's destructor: close the window, then tick once so that the
    // handler is shut down.
    app.GetScreenFrame()->Close();
    app.GetScreenFrame()->Tick();
}

TEST(ClientCallbacks, CursorTypesMapToTheFrameworkKinds)
{
    Screen screen;
    ASSERT_NE(screen.handler, nullptr);
    ClientUIHandler* h = screen.handler;
    // Types 0 and 1 keep their number, while 2 and 3 change places.
    const struct {
        int type, kind;
    } kinds[] = {{0, 0}, {1, 1}, {2, 3}, {3, 2}};
    for (const auto& k : kinds) {
        // The wait cursor is an override that resets the kind to 0. Setting it in each round
        // proves that every one of the four types takes the override away again.
        ASSERT_TRUE(h->SetCursor(Layout::CURSOR_Wait));
        EXPECT_NE(h->mOverrideCursor, nullptr);
        EXPECT_EQ(h->mCursorKind, 0);
        EXPECT_TRUE(h->SetCursor(k.type));
        EXPECT_EQ(h->mCursorKind, k.kind) << k.type;
        EXPECT_EQ(h->mOverrideCursor, nullptr) << k.type;
    }
    // Unknown types are refused and change nothing: the kind is still 2, left by type 3 in the
    // last round.
    EXPECT_FALSE(h->SetCursor(5));
    EXPECT_FALSE(h->SetCursor(-1));
    EXPECT_EQ(h->mCursorKind, 2);
}

TEST(ClientCallbacks, ClipboardRandomAndFixedAnswers)
{
    Screen screen;
    ASSERT_NE(screen.handler, nullptr);
    ClientUIHandler* h = screen.handler;
    // Starts from an empty clipboard, for which the answer is true with an empty string and not a
    // null one.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    BSTR text = nullptr;
    EXPECT_TRUE(h->GetClipboardText(&text));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(ZestCommon::BStrToWString(text), L"");
    // The letter outside ASCII shows that the text makes the round trip unharmed.
    ZestCommon::BStrHolder copied(L"Copied \x00e9 text");
    EXPECT_TRUE(h->SetClipboardText(copied));
    EXPECT_TRUE(h->GetClipboardText(&text));
    EXPECT_EQ(ZestCommon::BStrToWString(text), L"Copied \x00e9 text");
    SysFreeString(text);

    // The numbers stay below 2 to the power of 31, so they remain positive when read as a signed
    // 32-bit value.
    for (int i = 0; i < 20; ++i)
        EXPECT_LT(h->GetRandom(), 0x80000000u);
    EXPECT_FALSE(h->Reserved10());
    EXPECT_TRUE(h->ReservedLast());
    ZestCommon::BStrHolder name(L"drm\\missing.xml");
    BSTR path = nullptr;
    // A name that leads to no file comes back unchanged, in a string that the caller frees.
    h->ResolveXMLPath(name, &path);
    EXPECT_EQ(ZestCommon::BStrToWString(path), L"drm\\missing.xml");
    SysFreeString(path);
}

// The library's warning and fatal boxes go through the launcher's one box operation; the fatal
// path still keeps what the player would lose and ends with -1.
TEST(ScreenCommands, LibraryBoxesGoThroughTheLauncher)
{
    Screen screen;
    ASSERT_NE(screen.handler, nullptr);
    screen.app.boxes.clear();
    screen.app.boxFlags.clear();
    screen.app.captions.clear();
    EXPECT_EQ(screen.handler->ShowWarning(L"Layout error", L"File 'x' line 1: bad"), IDOK);
    testsupport::TempDir dir;
    AutoUpdate::UpdateManager& manager = screen.app.GetUpdateManager();
    // Sends the update states to the temporary folder, where the last check looks for them.
    manager.SetDataFolder(dir.Path());
    manager.SetStatesInDataFolder(true);
    AutoUpdate::UpdateInfo offered;
    offered.mProdName = L"TestGame";
    manager.AddUpdate(offered);
    // The app records the exit code and does not end the process, so the test can go on and look
    // at what was left behind.
    screen.handler->ShowFatalError(L"Fatal", L"The layout cannot go on");
    EXPECT_EQ(screen.app.boxes, (std::vector<std::wstring>{L"File 'x' line 1: bad", L"The layout cannot go on"}));
    EXPECT_EQ(screen.app.captions, (std::vector<std::wstring>{L"Layout error", L"Fatal"}));
    EXPECT_EQ(screen.app.boxFlags, (std::vector<UINT>{MB_ICONWARNING, MB_ICONERROR}));
    EXPECT_EQ(screen.app.exitCodes, std::vector<int>{-1});
    // The offered update was written out on the fatal path, without any call to save it here.
    EXPECT_TRUE(ZestCommon::FileExists(dir / "updates.xml"));
}

// WebGet fires a request at the address and leaves it to the launcher's pool.
TEST(ScreenCommands, WebGetRequestsTheAddress)
{
    Screen screen;
    ASSERT_NE(screen.handler, nullptr);
    const std::string server = testsupport::LocalServerUrl();
    // Process id and tick count make the token new for each run, so requests from an earlier run
    // cannot be counted for this one.
    const std::string token = "webget-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
    WebDownloaderPool& pool = screen.app.GetDownloaderPool();
    const size_t before = pool.Count();
    ASSERT_TRUE(screen.Run(L"WebGet", {{L"URL", ZestCommon::ToWide(server + "/update-files/" + token + "/0/10")}}));
    EXPECT_EQ(pool.Count(), before + 1);
    const DWORD start = GetTickCount();
    // Updating the pool also removes finished downloads, so a count back at its old value means
    // that the request is over.
    while (pool.Count() > before && GetTickCount() - start < 20000) {
        pool.Update();
        Sleep(10);
    }
    EXPECT_EQ(pool.Count(), before);
    ZestCommon::InterfacePtr<WebDownloader> check;
    // This download is not in the pool, so the loop below has to update it itself.
    check.Set(new WebDownloader());
    check->Start(ZestCommon::BStrHolder(server + "/update-ranges/" + token));
    // Measured from the same start as the loop above: the two waits share one limit of 20 s.
    while (check->GetStatus() == DynamicContent::STATUS_Pending && GetTickCount() - start < 20000) {
        Sleep(10);
        check->Update();
    }
    ASSERT_EQ(check->GetStatus(), DynamicContent::STATUS_Done);
    EXPECT_EQ(ZestCommon::BStrToWString(check->GetResultText()), L"-") << "one plain request";

    EXPECT_FALSE(screen.Run(L"WebGet", {}));
    EXPECT_EQ(screen.app.boxes, std::vector<std::wstring>{L"Missing required attribute 'URL'"});
    // The command without an address fails before anything is added to the pool.
    EXPECT_EQ(pool.Count(), before);
}
