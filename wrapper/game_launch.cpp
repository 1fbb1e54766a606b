// Starting the game, taking up a game left running by an earlier run, and the game command
// line.
#include <cstdio>

#include "common/string_util.h"
#include "common/system_util.h"
#include "wrapper/registry_values.h"
#include "wrapper/wrapper_app.h"

namespace {

// The game gets an 8-bit command line: a character that has no 8-bit form becomes '?', rather
// than its low byte, which would pass on a different character (a quote, say).
std::string NarrowArguments(const std::wstring& text)
{
    std::string result;
    result.reserve(text.size());
    for (wchar_t c : text) {
        unsigned int unit = static_cast<unsigned int>(c) & 0xFFFF;
        result.push_back(unit > 0xFF ? '?' : static_cast<char>(unit));
    }
    return result;
}

void AppendPart(std::string* arguments, const std::string& part)
{
    if (!arguments->empty())
        *arguments += " ";
    *arguments += part;
}

// The full path of the process's executable, "" when it cannot be read. Looked up at run time:
// systems before Vista do not have it (and then no leftover game is ended).
std::string ProcessImagePath(HANDLE process)
{
    typedef BOOL(WINAPI * QueryImageName)(HANDLE, DWORD, LPSTR, PDWORD);
    auto query = reinterpret_cast<QueryImageName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "QueryFullProcessImageNameA")));
    char path[MAX_PATH * 2] = {};
    DWORD size = sizeof(path);
    if (!query || !query(process, 0, path, &size))
        return std::string();
    return std::string(path, size);
}

std::string FullPath(const std::string& path)
{
    char full[MAX_PATH * 2] = {};
    DWORD length = GetFullPathNameA(path.c_str(), sizeof(full), full, nullptr);
    if (length == 0 || length >= sizeof(full))
        return path;
    return full;
}

}  // namespace

void WrapperApp::LaunchGame(bool preview, int width, int height)
{
    std::wstring gameFile = GetStringProperty(L"GameDataFile");
    std::string exePath = GetGameFolder() + ZestCommon::ToNarrow(gameFile);
    // The launcher's own arguments go to the first launch only.
    std::string arguments = NarrowArguments(mCommandLineArgs);
    mCommandLineArgs.clear();
    if (ZestCommon::IsVistaOrLater() && IsVistaCompliant())
        AppendPart(&arguments, "-changedir=\"" + mExeFolder + "\"");
    if (preview && width > 0 && height > 0) {
        char part[64];
        snprintf(part, sizeof(part), "-shmvideo=\"%u,%u,%u\"", (unsigned)GetCurrentProcessId(), (unsigned)width,
                 (unsigned)height);
        AppendPart(&arguments, part);
        mGamePrelaunched = true;
    } else {
        mGamePrelaunched = false;
    }
    if (gameFile.empty()) {
        // A configuration without a game: the monitor stays not running, so the after-game
        // step follows at once instead of waiting for nothing.
        MessageBox(nullptr, L"No game executable is configured (property 'GameDataFile').", L"ERROR", MB_ICONSTOP);
        mGamePrelaunched = false;
        if (!mGameMonitor) {
            mGameLaunched = true;
            mGameMonitor.reset(new GameProcessMonitor());
        }
        return;
    }
    StartGameProcess(exePath, arguments);
}

bool WrapperApp::StartGameProcess(const std::string& exePath, const std::string& arguments)
{
    if (mGameMonitor)
        return false;
    mGameLaunched = true;
    mGameMonitor.reset(new GameProcessMonitor());
    // The preview widgets register as listeners before monitoring starts.
    if (mGamePrelaunched && mScreenFrame)
        mScreenFrame->OnGameProcessCreated(mGameMonitor.get());
    // A start still waiting out MonitorDelay behind the screen has started the game.
    if (mGameMonitor->Launch(exePath, arguments, mExeFolder) || mGameMonitor->IsStartPending())
        return true;
    // Without a box the run would just end, the player never told why.
    MessageBox(nullptr, L"Unable to start the game '" + ZestCommon::ToWide(exePath) + L"'.", L"ERROR", MB_ICONSTOP);
    return false;
}

bool WrapperApp::AttachToGameProcess(const std::string& exePath, DWORD processId, HANDLE process)
{
    if (mGameMonitor)
        return false;
    mGameLaunched = true;
    mGameMonitor.reset(new GameProcessMonitor(exePath, process, processId));
    mGameMonitor->Start();
    return mGameMonitor->IsRunning();
}

void WrapperApp::DelayMainThread(DWORD ms)
{
    Sleep(ms);
}

bool WrapperApp::ReadLastGame(std::string* exeName, DWORD* processId, HWND* window)
{
    // Exactly a handle's width: a shorter value would give half a handle.
    HWND handle = nullptr;
    DWORD size = sizeof(handle);
    DWORD type = REG_NONE;
    if (!ReadRegistryValue(&handle, &size, kRegLastGameHWND, &type) || size != sizeof(handle))
        return false;
    std::string name;
    if (!ReadRegistryString(kRegLastGameExecuted, &name))
        return false;
    DWORD id = 0;
    if (!ReadRegistryDword(kRegLastGamePID, &id))
        return false;
    *window = handle;
    *exeName = name;
    *processId = id;
    return true;
}

bool WrapperApp::ReattachLastGame()
{
    std::string name;
    DWORD processId = 0;
    HWND window = nullptr;
    if (mGameMonitor || !ReadLastGame(&name, &processId, &window) || name.empty() || !processId)
        return false;
    HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, processId);
    if (!process)
        return false;
    // The id may have been given to another program since.
    if (ZestCommon::ToLower(ZestCommon::GetProcessExeName(processId)) != ZestCommon::ToLower(name) ||
        WaitForSingleObject(process, 0) != WAIT_TIMEOUT) {
        CloseHandle(process);
        return false;
    }
    std::string exePath = GetGameFolder() + name;
    if (window && IsWindow(window) && WindowProcessId(window) == processId) {
        EnableWindow(window, TRUE);
        ShowWindow(window, SW_SHOW);
        SetForegroundWindow(window);
        BringWindowToTop(window);
        Log("INFO: Re-attached to the game (process %lu)\n", (unsigned long)processId);
        return AttachToGameProcess(exePath, processId, process);
    }
    // The game has lost its window (hung, or left behind). Only our own game is ended: a
    // program of the same name elsewhere is none of the launcher's business.
    if (ZestCommon::ToLower(ProcessImagePath(process)) == ZestCommon::ToLower(FullPath(exePath))) {
        Log("INFO: Ending the game left without its window (process %lu)\n", (unsigned long)processId);
        TerminateProcess(process, 0);
    }
    CloseHandle(process);
    return false;
}
