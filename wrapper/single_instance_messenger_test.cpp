/*
 * Tests the hand-over with real windows and messages inside a single process, where a recorder
 * window plays the second instance or the game. Sent messages take effect at once, while posted
 * ones and broadcasts wait in the thread's queue until Pump dispatches them. The recorder puts
 * what it gets into gReceived, and Of picks out one message id from it. Since the ids are fixed at
 * their first use, all tests in one run share them, whatever product name they set.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wrapper/game_test_app.h"
#include "wrapper/single_instance_messenger.h"

namespace {

class MessengerApp : public GameTestApp {
public:
    explicit MessengerApp(const std::string& product)
    {
        mProdName = ZestCommon::ToWide(product);
        mInstanceMessenger.reset(CreateInstanceMessenger());
    }
};

// The process id keeps the names apart from those of another test run at the same time; the suffix
// keeps apart the mutexes of products within this one.
std::string OwnProduct(const char* suffix)
{
    return "MessengerTest" + std::to_string(GetCurrentProcessId()) + suffix;
}

// A top-level window of this test that notes what reaches it, broadcasts included.
struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    ULONG_PTR copyMarker;
    std::wstring copyText;
};
std::vector<Received> gReceived;

LRESULT CALLBACK RecorderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COPYDATA) {
        const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        // The text is copied and the lParam dropped, because the sender's record is valid only
        // while the message is being handled.
        gReceived.push_back({message, wParam, 0, record->dwData,
                             std::wstring(static_cast<const wchar_t*>(record->lpData), record->cbData / 2)});
        return 1;
    }
    // Registered messages have ids from 0xC000 up. Those of other programs may be recorded too, so
    // the tests count through Of and not by the size of the list.
    if (message >= 0xC000) {
        gReceived.push_back({message, wParam, lParam, 0, std::wstring()});
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND MakeRecorder()
{
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = RecorderProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "MessengerTestRecorder";
    RegisterClassA(&windowClass);
    // No parent and not message-only, as a broadcast would not reach it otherwise.
    return CreateWindowExA(0, "MessengerTestRecorder", "", 0, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleA(nullptr),
                           nullptr);
}

// Dispatches what is queued for this thread until nothing has come for a while.
void Pump(DWORD quietMs = 300)
{
    DWORD last = GetTickCount();
    while (GetTickCount() - last < quietMs) {
        MSG msg;
        if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageA(&msg);
            // Each message restarts the quiet period, so the loop ends only after quietMs without
            // one.
            last = GetTickCount();
        } else {
            Sleep(5);
        }
    }
}

std::vector<Received> Of(UINT message)
{
    std::vector<Received> out;
    for (const Received& r : gReceived)
        if (r.message == message || (message == WM_COPYDATA && r.message == WM_COPYDATA))
            out.push_back(r);
    return out;
}

// The count travels as a pointer in the LPARAM. The class name must match the one the messenger
// registers for its receive window.
BOOL CALLBACK CountReceiveWindows(HWND window, LPARAM count)
{
    char name[32] = {};
    GetClassNameA(window, name, sizeof name);
    if (std::string(name) == "NotifyDRMRecvWindow")
        ++*reinterpret_cast<int*>(count);
    // TRUE keeps the enumeration going.
    return TRUE;
}

}  // namespace

TEST(SingleInstance, MutexIsPerProductAndHeldOnce)
{
    MessengerApp first(OwnProduct("A"));
    EXPECT_FALSE(first.IsAnotherInstanceRunning());
    // Asked again, the holder is still the only instance.
    EXPECT_FALSE(first.IsAnotherInstanceRunning());
    // CreateMutex reports an existing name within one process too, so a second object can play the
    // second launcher.
    MessengerApp second(OwnProduct("A"));
    EXPECT_TRUE(second.IsAnotherInstanceRunning());
    MessengerApp other(OwnProduct("B"));
    EXPECT_FALSE(other.IsAnotherInstanceRunning());
}

TEST(SingleInstance, CopyDataIsKeptOnlyWithTheInstanceMarker)
{
    MessengerApp app(OwnProduct(""));
    // Known starting arguments, so that a refused record can be seen to change nothing.
    app.SetArguments(L"-original");
    ASSERT_TRUE(app.CreateMessengerWindow());
    HWND messenger = app.GetInstanceMessenger()->GetWindow();
    ASSERT_NE(messenger, nullptr);
    wchar_t name[32] = {};
    GetClassNameW(messenger, name, 32);
    EXPECT_STREQ(name, L"MessengerWindow");
    EXPECT_FALSE(IsWindowVisible(messenger));
    EXPECT_EQ(GetParent(messenger), nullptr);

    // Holds quotes, a blank and a character outside ASCII, to show that the text arrives
    // unconverted.
    const std::wstring text = L"-join \"a b\" \x00E9";
    // The marker is off by one. The reply is still 1, so the refusal shows only in the unchanged
    // arguments.
    COPYDATASTRUCT record{SingleInstanceMessenger::InstanceMessage() + 1, static_cast<DWORD>(text.size() * 2),
                          const_cast<wchar_t*>(text.data())};
    EXPECT_EQ(SendMessageA(messenger, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record)), 1);
    EXPECT_EQ(app.GetInstanceMessenger()->GetPendingCommandLine(), L"");
    EXPECT_EQ(app.GetCommandLineArgs(), L"-original");

    record.dwData = SingleInstanceMessenger::InstanceMessage();
    EXPECT_EQ(SendMessageA(messenger, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record)), 1);
    EXPECT_EQ(app.GetInstanceMessenger()->GetPendingCommandLine(), text);
    EXPECT_EQ(app.GetCommandLineArgs(), text);

    // An odd byte count: the whole characters only.
    record.cbData = 5;
    // 5 bytes divided by 2 gives 2 characters, the "-j" of "-join".
    EXPECT_EQ(SendMessageA(messenger, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record)), 1);
    EXPECT_EQ(app.GetCommandLineArgs(), L"-j");

    // A terminator is dropped; a NUL inside, or more than the game's command line could take,
    // refuses the record (acknowledged all the same) and the arguments stay as they were.
    const struct {
        std::wstring text;
        const wchar_t* kept;
    } records[] = {
        {std::wstring(L"-ended\0", 7), L"-ended"},
        {std::wstring(L"-cut\0-changedir", 16), L"-ended"},
        {std::wstring(40000, L'a'), L"-ended"},
        {std::wstring(8191, L'b'), nullptr},
    };
    for (const auto& r : records) {
        COPYDATASTRUCT copy{SingleInstanceMessenger::InstanceMessage(), static_cast<DWORD>(r.text.size() * 2),
                            const_cast<wchar_t*>(r.text.data())};
        EXPECT_EQ(SendMessageA(messenger, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)), 1);
        EXPECT_EQ(app.GetCommandLineArgs(), r.kept ? std::wstring(r.kept) : r.text) << r.text.size();
    }
}

// With no screen and no game window known: a second instance is answered with the messenger
// window; otherwise the game is told by broadcast, and a game that asks with -1 is handed the
// arguments once.
TEST(SingleInstance, WithoutAGameWindowTheArgumentsWaitForTheGameToAsk)
{
    MessengerApp app(OwnProduct(""));
    ASSERT_TRUE(app.CreateMessengerWindow());
    SingleInstanceMessenger* messenger = app.GetInstanceMessenger();
    HWND recorder = MakeRecorder();
    ASSERT_NE(recorder, nullptr);
    const UINT m = SingleInstanceMessenger::InstanceMessage();
    const UINT n = SingleInstanceMessenger::GameMessage();
    ASSERT_NE(m, n);

    // Any lParam other than -1 marks the sender as a second instance, even with no game known. The
    // reply is posted, so it shows up only after Pump.
    SendMessageA(messenger->GetWindow(), m, reinterpret_cast<WPARAM>(recorder), 12);
    Pump();
    ASSERT_EQ(Of(m).size(), 1u);
    EXPECT_EQ(Of(m)[0].wParam, reinterpret_cast<WPARAM>(messenger->GetWindow()));
    EXPECT_EQ(Of(m)[0].lParam, 0);
    EXPECT_TRUE(Of(n).empty());

    // Puts the arguments in place directly, without a WM_COPYDATA record.
    messenger->SetCommandLine(L"-args");
    SendMessageA(messenger->GetWindow(), m, 0, 0);
    Pump();
    ASSERT_EQ(Of(n).size(), 1u);
    // 1 says that arguments are waiting, and the lParam is the message id with which to ask for
    // them.
    EXPECT_EQ(Of(n)[0].wParam, 1u);
    EXPECT_EQ(Of(n)[0].lParam, static_cast<LPARAM>(m));

    gReceived.clear();
    // Now the recorder acts as the game: with -1 and no other game window known, it is taken for
    // the game itself.
    SendMessageA(messenger->GetWindow(), m, reinterpret_cast<WPARAM>(recorder), -1);
    Pump();
    ASSERT_EQ(Of(WM_COPYDATA).size(), 1u);
    // Towards the game the record carries GameMessage as its marker, not the InstanceMessage used
    // between launchers.
    EXPECT_EQ(Of(WM_COPYDATA)[0].copyMarker, n);
    EXPECT_EQ(Of(WM_COPYDATA)[0].copyText, L"-args");
    EXPECT_EQ(Of(WM_COPYDATA)[0].wParam, reinterpret_cast<WPARAM>(messenger->GetWindow()));
    ASSERT_EQ(Of(n).size(), 1u);
    // The message that follows the text has a wParam of 0, as nothing is left to fetch.
    EXPECT_EQ(Of(n)[0].wParam, 0u);
    EXPECT_EQ(messenger->GetPendingCommandLine(), L"");

    // Nothing pending: the broadcast says so.
    gReceived.clear();
    SendMessageA(messenger->GetWindow(), m, 0, 0);
    Pump();
    ASSERT_EQ(Of(n).size(), 1u);
    EXPECT_EQ(Of(n)[0].wParam, 0u);
    EXPECT_EQ(Of(n)[0].lParam, 0);
    DestroyWindow(recorder);
}

// A second instance that nobody answers gives up after its five seconds.
TEST(SingleInstance, UnansweredNotifyEndsAfterItsWait)
{
    MessengerApp app(OwnProduct("Alone"));
    DWORD start = GetTickCount();
    // The notifier's own broadcast comes back to its receive window with the length 2 of "-x".
    // Were that taken for an answer, the wait would end at once and the lower limit below would
    // fail.
    app.GetInstanceMessenger()->NotifyRunningInstance(L"-x");
    DWORD took = GetTickCount() - start;
    // Slightly under the 5000 ms wait, since the tick count moves in steps of several
    // milliseconds; the upper limit leaves room for a slow machine.
    EXPECT_GE(took, 4900u);
    EXPECT_LT(took, 15000u);
    // Its receive window has gone with the wait.
    int left = 0;
    // Looking at this thread's windows is enough, because a window belongs to the thread that
    // created it.
    EnumThreadWindows(GetCurrentThreadId(), CountReceiveWindows, reinterpret_cast<LPARAM>(&left));
    EXPECT_EQ(left, 0);
}
