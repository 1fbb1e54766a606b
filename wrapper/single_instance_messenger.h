#pragma once
// The hand-off between a second launcher start and the running one. For now there is no
// messenger window and no message is exchanged.
#include <windows.h>

#include <string>

class SingleInstanceMessenger {
public:
    HWND GetWindow() const { return mWindow; }
    void SetCommandLine(const std::wstring& line) { mCommandLine = line; }
    const std::wstring& GetPendingCommandLine() const { return mCommandLine; }

private:
    HWND mWindow = nullptr;
    std::wstring mCommandLine;
};
