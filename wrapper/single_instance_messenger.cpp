/*
 * Hands the arguments of a second launcher start to the first, and from there to the game. The
 * second broadcasts InstanceMessage with its receive window; the first replies with its messenger
 * window, is sent the text by WM_COPYDATA, and then gets InstanceMessage again without a sender,
 * which makes it act. Acting means raising its screen, telling a known game window, or
 * broadcasting GameMessage. Both window procedures find their object through the pointer RecordOf
 * stores. The message ids come from the product name at their first use, so the name must be set
 * before that.
 */
#include "wrapper/single_instance_messenger.h"

#include <cstring>

#include "common/string_util.h"
#include "wrapper/game_process_monitor.h"
#include "wrapper/wrapper_app.h"

namespace {

const char kMessengerClass[] = "MessengerWindow";
const wchar_t kMessengerClassW[] = L"MessengerWindow";
const char kReceiveClass[] = "NotifyDRMRecvWindow";
const DWORD kAnswerWaitMs = 5000;
// The sends are synchronous; a hung peer must not hang this instance with it.
const UINT kSendWaitMs = 5000;
// Handed-over arguments end up on the game's command line, which holds 32767 units in all.
const size_t kMaxHandedOverUnits = 8191;

std::string ProductName()
{
    return ZestCommon::ToNarrow(WrapperApp::GetInstance()->GetProdName());
}

// The record a window was made for, kept from its creation on.
SingleInstanceMessenger* RecordOf(HWND window, UINT message, LPARAM lParam)
{
    // WM_NCCREATE brings the pointer given to CreateWindowEx. Messages that arrive before it find
    // null, which is why the window procedures test self first.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    return reinterpret_cast<SingleInstanceMessenger*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

bool RegisterWindowClass(const char* name, WNDPROC procedure)
{
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = name;
    // A class stays registered after its window is gone, so finding it there again counts as
    // success.
    return RegisterClassA(&windowClass) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

UINT SingleInstanceMessenger::InstanceMessage()
{
    // Windows gives the same id to every process that registers the same string, so two launchers
    // of one product agree on it. For a product "Demo" the string is "NotifyDRMDemo". Being
    // static, the id does not follow a later change of the name.
    static const UINT id = RegisterWindowMessageA(("NotifyDRM" + ProductName()).c_str());
    return id;
}

UINT SingleInstanceMessenger::GameMessage()
{
    static const UINT id = RegisterWindowMessageA(("Notify" + ProductName()).c_str());
    return id;
}

bool SendCommandLine(HWND to, HWND from, UINT marker, const std::wstring& text)
{
    COPYDATASTRUCT record{};
    record.dwData = marker;
    // The size is in bytes: "-x" is 2 characters and 4 bytes.
    record.cbData = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    record.lpData = const_cast<wchar_t*>(text.data());
    DWORD_PTR result = 0;
    // True means that the window handled the message in time, not that it accepted the text. The
    // text needs to live only as long as this call.
    return SendMessageTimeoutA(to, WM_COPYDATA, reinterpret_cast<WPARAM>(from), reinterpret_cast<LPARAM>(&record),
                               SMTO_NORMAL | SMTO_ABORTIFHUNG, kSendWaitMs, &result) != 0;
}

// The window holds a pointer to this object, so it must not outlive it.
SingleInstanceMessenger::~SingleInstanceMessenger()
{
    DestroyMessengerWindow();
}

HWND SingleInstanceMessenger::CreateMessengerWindow()
{
    if (mWindow)
        return mWindow;
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = MessengerWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kMessengerClassW;
    if (!RegisterClassW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return nullptr;
    // Top-level, so that broadcasts reach it; never shown.
    mWindow = CreateWindowExW(0, kMessengerClassW, L"", 0, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr),
                              this);
    return mWindow;
}

void SingleInstanceMessenger::DestroyMessengerWindow()
{
    // The window may already have been destroyed by other means. Clearing the handle lets
    // CreateMessengerWindow make a new one.
    if (mWindow && IsWindow(mWindow))
        DestroyWindow(mWindow);
    mWindow = nullptr;
}

void SingleInstanceMessenger::NotifyRunningInstance(const std::wstring& arguments)
{
    // Kept in the object because NotifyRecvWindowProc sends it later, when the answer arrives.
    mCommandLine = arguments;
    const UINT message = InstanceMessage();
    HWND receiver = nullptr;
    if (!arguments.empty() && RegisterWindowClass(kReceiveClass, NotifyRecvWindowProc))
        receiver = CreateWindowExA(0, kReceiveClass, "", 0, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleA(nullptr),
                                   this);
    if (!receiver) {
        // The running instance still comes to the front; it receives no arguments.
        PostMessageA(HWND_BROADCAST, message, 0, 0);
        return;
    }
    // The receive window is top-level and gets this broadcast too. The length is never 0 here, and
    // that tells the broadcast from an answer, whose lParam is 0; without the difference the
    // window would answer itself.
    PostMessageA(HWND_BROADCAST, message, reinterpret_cast<WPARAM>(receiver), static_cast<LPARAM>(arguments.size()));
    const DWORD start = GetTickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 it
    // is 512 ms.
    while (GetTickCount() - start < kAnswerWaitMs) {
        MSG msg;
        // Polls instead of blocking in GetMessage, so that the time limit is still checked when no
        // message comes.
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            Sleep(10);
            continue;
        }
        // Posted by NotifyRecvWindowProc once the arguments are handed over; it ends the wait
        // early.
        if (msg.message == WM_QUIT)
            break;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // Reached after a hand-over and after a timeout alike, so a late answer finds no window.
    DestroyWindow(receiver);
}

LRESULT CALLBACK SingleInstanceMessenger::NotifyRecvWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    SingleInstanceMessenger* self = RecordOf(window, message, lParam);
    HWND messenger = reinterpret_cast<HWND>(wParam);
    // Only the running instance's answer: its messenger window, and no length.
    if (self && message == InstanceMessage() && lParam == 0 && messenger && IsWindow(messenger)) {
        // The text goes first. The message after it has no sender and makes the running instance
        // act, by which time it must already hold the arguments.
        SendCommandLine(messenger, window, InstanceMessage(), self->mCommandLine);
        DWORD_PTR result = 0;
        SendMessageTimeoutA(messenger, InstanceMessage(), 0, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG, kSendWaitMs, &result);
        PostQuitMessage(0);
        return 0;
    }
    return IsWindowUnicode(window) ? DefWindowProcW(window, message, wParam, lParam)
                                   : DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK SingleInstanceMessenger::MessengerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    SingleInstanceMessenger* self = RecordOf(window, message, lParam);
    if (self && message == WM_COPYDATA) {
        const auto* record = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        // A null pointer is accepted only with a size of 0. The one extra unit leaves room for a
        // terminator: 8191 characters and a zero make 8192.
        if (record && record->dwData == InstanceMessage() && (record->lpData || record->cbData == 0) &&
            record->cbData / sizeof(wchar_t) <= kMaxHandedOverUnits + 1) {
            // The division rounds down, so 5 bytes give 2 characters and the copy takes 4 bytes,
            // never more than the sender supplied.
            std::wstring text(record->cbData / sizeof(wchar_t), L'\0');
            if (!text.empty())
                std::memcpy(&text[0], record->lpData, text.size() * sizeof(wchar_t));
            // A terminator is no part of the text; any other NUL would cut the game's command
            // line (and the launcher's own additions with it), so such a record is refused.
            if (!text.empty() && text.back() == L'\0')
                text.pop_back();
            // Checks the length again, because 8192 characters without a terminator pass the first
            // test. Only one zero was removed, so a text ending in two is refused.
            if (text.size() <= kMaxHandedOverUnits && text.find(L'\0') == std::wstring::npos) {
                // Stored twice: here for a game that is already running, and in the application
                // object as its received arguments.
                self->mCommandLine = text;
                WrapperApp::GetInstance()->SetReceivedCommandLineArgs(text);
            }
        }
        // Acknowledged whatever it carried.
        return 1;
    }
    if (self && message == InstanceMessage())
        return self->OnInstanceMessage(reinterpret_cast<HWND>(wParam), lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT SingleInstanceMessenger::OnInstanceMessage(HWND sender, LPARAM lParam)
{
    WrapperApp* app = WrapperApp::GetInstance();
    // The fake game window's game comes first; the search for a process window is made only when
    // there is none and a game monitor exists.
    HWND game = app->GetFakeGameWindow() ? app->GetFakeGameWindow()->GetGameWindow() : nullptr;
    if (!game && app->GetGameMonitor())
        game = FindGameProcessWindow(true);
    if (sender && IsWindow(sender)) {
        // A second instance (or a game while another game window is known) gets our window.
        if (lParam != -1 || game) {
            // The lParam of 0 marks this as the answer NotifyRecvWindowProc waits for. Nothing
            // else happens until that side has sent its text and the message without a sender.
            PostMessageA(sender, InstanceMessage(), reinterpret_cast<WPARAM>(mWindow), 0);
            return 0;
        }
        // A game asking for the arguments it was told of.
        game = sender;
    }
    const UINT toGame = GameMessage();
    // A launcher screen takes precedence over a game window, and the pending arguments are kept.
    if (ScreenFrameWindow* frame = app->GetScreenFrame()) {
        frame->BringToFront();
    } else if (game && IsWindow(game)) {
        if (!mCommandLine.empty()) {
            // Sent before GameMessage is posted, so the game already has the text when the message
            // reaches it. Clearing it means a later request does not deliver it again.
            SendCommandLine(game, mWindow, toGame, mCommandLine);
            mCommandLine.clear();
        }
        PostMessageA(game, toGame, 0, 0);
    } else if (!mCommandLine.empty()) {
        // The game may ask for the arguments with its window and -1.
        PostMessageA(HWND_BROADCAST, toGame, 1, static_cast<LPARAM>(InstanceMessage()));
    } else {
        // A wParam of 0 says that no arguments are waiting, where the branch above sends 1 and the
        // id to ask with.
        PostMessageA(HWND_BROADCAST, toGame, 0, 0);
    }
    return 0;
}

bool WrapperApp::CreateMessengerWindow()
{
    return mInstanceMessenger && mInstanceMessenger->CreateMessengerWindow();
}

bool WrapperApp::IsAnotherInstanceRunning()
{
    // Without this the first instance, asked a second time, would find its own mutex and take
    // itself for another.
    if (mInstanceMutex)
        return false;
    const std::string name = ZestCommon::ToNarrow(mProdName) + "_DRMMutex";
    mInstanceMutex = CreateMutexA(nullptr, TRUE, name.c_str());
    // Read at once, before another call can overwrite it. CreateMutex returns a valid handle for
    // an existing mutex as well, so only this code tells the two cases apart.
    const DWORD error = GetLastError();
    if (!mInstanceMutex) {
        // Another kind of object holds the name: nothing tells of a running launcher.
        Log("ERROR: Unable to create the mutex '%s' (%lu)\n", name.c_str(), error);
        return false;
    }
    return error == ERROR_ALREADY_EXISTS;
}

void WrapperApp::NotifyRunningInstance()
{
    if (mInstanceMessenger)
        mInstanceMessenger->NotifyRunningInstance(mCommandLineArgs);
}

// The caller owns the returned object.
SingleInstanceMessenger* WrapperApp::CreateInstanceMessenger()
{
    return new SingleInstanceMessenger();
}
