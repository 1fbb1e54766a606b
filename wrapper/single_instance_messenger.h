#pragma once
// The hand-off between a second launcher start and the running one: a named mutex tells them
// apart, and the second hands its arguments over through registered messages and WM_COPYDATA.
// The first keeps them for the next game launch and brings its screen to the front, or passes
// them on to the running game.
#include <windows.h>

#include <string>

class SingleInstanceMessenger {
public:
    SingleInstanceMessenger() = default;
    ~SingleInstanceMessenger();
    SingleInstanceMessenger(const SingleInstanceMessenger&) = delete;
    SingleInstanceMessenger& operator=(const SingleInstanceMessenger&) = delete;

    HWND GetWindow() const { return mWindow; }
    void SetCommandLine(const std::wstring& line) { mCommandLine = line; }
    const std::wstring& GetPendingCommandLine() const { return mCommandLine; }

    // First instance: the hidden top-level window that broadcasts reach (null on failure).
    HWND CreateMessengerWindow();
    void DestroyMessengerWindow();
    // Second instance: hands the arguments to the running instance, waiting at most five
    // seconds for it to take them.
    void NotifyRunningInstance(const std::wstring& arguments);

    static LRESULT CALLBACK MessengerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK NotifyRecvWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // The registered messages of this product: between instances, and towards the game.
    static UINT InstanceMessage();
    static UINT GameMessage();

private:
    LRESULT OnInstanceMessage(HWND sender, LPARAM lParam);

    HWND mWindow = nullptr;
    std::wstring mCommandLine;
};

// The WM_COPYDATA record both directions use: dwData marks it, the text goes without its zero.
bool SendCommandLine(HWND to, HWND from, UINT marker, const std::wstring& text);
