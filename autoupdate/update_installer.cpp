/*
 * Verifies an installer file, starts it and follows it to its end. VerifyAndLock checks the file
 * where it lies, StageAndVerify checks a copy in a private folder; both leave an open handle in
 * mLock that blocks changes until Launch has started the process. For a game update, Launch keeps
 * the process handle, the installer reports percentages to a hidden window, and Poll combines
 * those reports with the exit code into mState and mProgress. A system update is only started: its
 * state stays STATE_RUNNING and its process is not watched. The thread that calls Launch must
 * dispatch messages for reports to arrive.
 */
#include "autoupdate/update_installer.h"

#include <shellapi.h>

#include <cstdio>
#include <vector>

#include "autoupdate/update_verify.h"
#include "common/string_util.h"
#include "common/system_util.h"

namespace AutoUpdate {

namespace {

const char kMessengerClass[] = "InstallerMessengerWindow";

// Registering the same string yields the same message number in every process of the session,
// which lets an installer and this window agree on it. The static keeps it to one registration per
// process.
UINT ProgressMessage()
{
    static UINT message = RegisterWindowMessageA("TavInstallStub_GetStatus");
    return message;
}

void DevLog(const std::string& line)
{
    OutputDebugStringA(line.c_str());
}

}  // namespace

UpdateInstaller::UpdateInstaller(int updateId, const std::wstring& installerPath, bool systemUpdate)
    : mUpdateId(updateId), mInstallerPath(installerPath), mSystemUpdate(systemUpdate)
{
}

// Order matters here: the lock must be closed before the run copy is deleted, since it does not
// share delete access, and the process handle must stay open until the wait has told whether the
// installer still runs.
UpdateInstaller::~UpdateInstaller()
{
    if (mWindow && IsWindow(mWindow)) {
        // Detaches the object first, so messages handled during DestroyWindow no longer reach it.
        SetWindowLongPtrW(mWindow, GWLP_USERDATA, 0);
        DestroyWindow(mWindow);
    }
    mWindow = nullptr;
    ReleaseLock();
    // A game installer still running keeps its copy (the next start clears the folder).
    bool running = mProcess && WaitForSingleObject(mProcess, 0) == WAIT_TIMEOUT;
    // A started system update has no handle to ask, so it is taken as still running and its copy
    // is kept.
    bool started = mState == STATE_RUNNING && mSystemUpdate;
    if (!running && !started)
        DeleteRunCopy();
    CloseProcess();
}

void UpdateInstaller::DeleteRunCopy()
{
    if (!mRunPath.empty())
        DeleteFileW(mRunPath.c_str());
    // Forgetting the path even when the deletion fails makes a second call harmless.
    mRunPath.clear();
}

void UpdateInstaller::ReleaseLock()
{
    if (mLock != INVALID_HANDLE_VALUE)
        CloseHandle(mLock);
    mLock = INVALID_HANDLE_VALUE;
}

void UpdateInstaller::CloseProcess()
{
    if (mProcess)
        CloseHandle(mProcess);
    mProcess = nullptr;
}

// On success the verified handle stays open in mLock; on failure no lock is held.
bool UpdateInstaller::VerifyAndLock(const std::wstring& fileHash)
{
    ReleaseLock();
    // Whatever the file says afterwards was written by this run's installer.
    ZestCommon::DeleteFileWithRetry(kErrorFileName);
    // Sharing only read access lets others read the file but not write, rename or delete it while
    // the handle is open, so the bytes that were hashed are still there at launch.
    HANDLE file = CreateFileW(mInstallerPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    if (!VerifyFileHashOfHandle(file, fileHash)) {
        CloseHandle(file);
        return false;
    }
    mLock = file;
    return true;
}

// Copies the installer into runFolder and verifies the copy, so the hash covers the very file that
// will run. Any failure after the copy was created deletes it again; success leaves mRunPath set
// and the copy locked.
bool UpdateInstaller::StageAndVerify(const std::wstring& runFolder, const std::wstring& fileHash)
{
    // The old lock has to go first, because an earlier copy cannot be deleted while it is held.
    ReleaseLock();
    DeleteRunCopy();
    ZestCommon::DeleteFileWithRetry(kErrorFileName);
    std::wstring folder = runFolder;
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/')
        folder += L'\\';
    size_t separator = mInstallerPath.find_last_of(L"\\/");
    std::wstring name = separator == std::wstring::npos ? mInstallerPath : mInstallerPath.substr(separator + 1);
    if (folder.empty() || name.empty() || !ZestCommon::CreatePrivateFolder(folder))
        return false;
    // The source is read through a handle that keeps it as it is while it is copied; a link put
    // in its place is opened as itself and refused.
    HANDLE source = CreateFileW(mInstallerPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (source == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION facts = {};
    if (!GetFileInformationByHandle(source, &facts) || (facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CloseHandle(source);
        return false;
    }
    // A copy left by an earlier run is replaced; one whose installer still runs keeps its name.
    std::wstring copy;
    HANDLE target = INVALID_HANDLE_VALUE;
    // The number goes before the extension: setup.exe is followed by setup-1.exe, up to
    // setup-99.exe. Without a dot it goes at the end.
    size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos)
        dot = name.size();
    for (int n = 0; n < 100 && target == INVALID_HANDLE_VALUE; ++n) {
        copy = folder + (n == 0 ? name : name.substr(0, dot) + L"-" + std::to_wstring(n) + name.substr(dot));
        // Windows refuses to delete the image of a running program; CREATE_NEW then fails on the
        // existing file and the loop tries the next name.
        DeleteFileW(copy.c_str());
        target = CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (target == INVALID_HANDLE_VALUE) {
        CloseHandle(source);
        return false;
    }
    // Set before the copying starts, so that DeleteRunCopy also removes a half-written file.
    mRunPath = copy;
    std::vector<char> block(1 << 20);
    bool copied = true;
    for (;;) {
        DWORD got = 0, written = 0;
        if (!ReadFile(source, block.data(), (DWORD)block.size(), &got, nullptr)) {
            copied = false;
            break;
        }
        // A successful read of zero bytes marks the end of the file.
        if (got == 0)
            break;
        if (!WriteFile(target, block.data(), got, &written, nullptr) || written != got) {
            copied = false;
            break;
        }
    }
    // The writing handle shares nothing, so it must be closed before the copy can be opened for
    // the check.
    CloseHandle(target);
    CloseHandle(source);
    HANDLE check = copied ? CreateFileW(copy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr)
                          : INVALID_HANDLE_VALUE;
    if (check == INVALID_HANDLE_VALUE || !VerifyFileHashOfHandle(check, fileHash)) {
        if (check != INVALID_HANDLE_VALUE)
            CloseHandle(check);
        DeleteRunCopy();
        return false;
    }
    mLock = check;
    return true;
}

// For a game update this has a side effect: it creates the messenger window, which then belongs to
// the calling thread.
std::wstring UpdateInstaller::BuildParameters()
{
    if (mSystemUpdate) {
        wchar_t self[MAX_PATH + 1] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        return L"-onlyprogressui " + ZestCommon::Format(L"-waitpid=\"%u\" ", (unsigned)GetCurrentProcessId()) +
               L"-fnfsystemupdate=\"" + self + L"\" ";
    }
    // Window handles carry only 32 significant bits even in 64-bit Windows, so the cast loses
    // nothing; a handle of 0xA0B2C is passed as -msgwnd="A0B2C".
    return L"-silent " + ZestCommon::Format(L"-msgwnd=\"%X\" ", (unsigned)(UINT_PTR)CreateMessengerWindow());
}

// Works once per object: after the first call the state is no longer STATE_IDLE, and a failed
// start is not retried. Verification has to come before it, as only the state is looked at here.
void UpdateInstaller::Launch()
{
    if (mState != STATE_IDLE)
        return;
    ZestCommon::DeleteFileWithRetry(kErrorFileName);
    std::wstring parameters = BuildParameters();
    if (ZestCommon::IsVistaOrLater()) {
        DevLog(ZestCommon::Format(mSystemUpdate ? "INFO: (Vista/Win7) Launching system update installer: %ls\n"
                                                : "INFO: (Vista/Win7) Launching game update installer: %ls\n",
                                  parameters.c_str()));
        SHELLEXECUTEINFOW info = {};
        info.cbSize = sizeof info;
        // No error dialog of the shell's own: a failure is the result, not a box on the main thread.
        info.fMask = (mSystemUpdate ? 0 : SEE_MASK_NOCLOSEPROCESS) | SEE_MASK_FLAG_NO_UI;
        info.hwnd = nullptr;
        // This verb asks for elevation; if the user declines, ShellExecuteExW fails and the state
        // becomes STATE_FAILED.
        info.lpVerb = L"runas";
        info.lpFile = GetRunPath().c_str();
        info.lpParameters = parameters.c_str();
        info.lpDirectory = nullptr;
        info.nShow = SW_SHOWNORMAL;
        if (!ShellExecuteExW(&info)) {
            mState = STATE_FAILED;
        } else {
            mState = STATE_RUNNING;
            if (!mSystemUpdate)
                mProcess = info.hProcess;
            else if (info.hProcess)
                CloseHandle(info.hProcess);
            if (!mSystemUpdate && !mProcess)
                mState = STATE_FAILED;  // nothing to watch: the result could never be known
        }
    } else {
        std::wstring commandLine = L"\"" + GetRunPath() + L"\" " + parameters;
        DevLog(ZestCommon::Format(mSystemUpdate ? "INFO: (Pre-Vista) Launching system update installer: %ls\n"
                                                : "INFO: (Pre-Vista) Launching game update installer: %ls\n",
                                  commandLine.c_str()));
        // CreateProcessW may write into its command line, so it gets a writable copy with its own
        // terminating zero.
        std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
        buffer.push_back(0);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        // Named exactly: no search of the command line's first word.
        if (!CreateProcessW(GetRunPath().c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
            mState = STATE_FAILED;
        } else {
            mState = STATE_RUNNING;
            // Closing a handle does not end the thread or process behind it; only the process
            // handle of a game update is needed later.
            CloseHandle(process.hThread);
            if (mSystemUpdate)
                CloseHandle(process.hProcess);
            else
                mProcess = process.hProcess;
        }
    }
    // Started (or not): the file may be released now.
    ReleaseLock();
}

// Never blocks. Outside STATE_RUNNING, and for system updates, it returns the state as it is, so a
// final result does not change any more.
int UpdateInstaller::Poll()
{
    if (mState != STATE_RUNNING || mSystemUpdate)
        return mState;
    if (!mProcess) {
        mState = STATE_FAILED;
        return mState;
    }
    DWORD wait = WaitForSingleObject(mProcess, 0);
    if (wait == WAIT_TIMEOUT) {
        LONG percent = mLastPercent;
        // A negative report means failure even though the process is alive. Otherwise 42 becomes
        // 0.42, and values above 100 leave the progress as it was.
        if (percent < 0) {
            // The handle stays: the process still runs and may be waited for at exit.
            mState = STATE_FAILED;
        } else if (percent <= 100) {
            mProgress = percent / 100.0f;
        }
        return mState;
    }
    LONG percent = mLastPercent;
    if (percent >= 0 && percent <= 100)
        mProgress = percent / 100.0f;  // a report that arrived just before the end
    DWORD exitCode = 0;
    // Once the process has ended the exit code alone decides: 0 is success, whatever the last
    // report said.
    if (wait != WAIT_OBJECT_0 || !GetExitCodeProcess(mProcess, &exitCode)) {
        mState = STATE_FAILED;
    } else if (exitCode == 0) {
        mState = STATE_DONE;
        DevLog("INFO: Installer process completed successfully.\n");
    } else {
        mState = STATE_FAILED;
        DevLog(ZestCommon::Format("ERROR: Installer process completed with an error.  Exit code: %lu (%08lx)\n",
                                  (unsigned long)exitCode, (unsigned long)exitCode));
    }
    CloseProcess();
    return mState;
}

// Polls first, so asking for progress also moves the state on. Idle and failed installers give 0.
float UpdateInstaller::GetProgress()
{
    int state = Poll();
    return (state == STATE_RUNNING || state == STATE_DONE) ? mProgress : 0.0f;
}

// Returns true at once when no process handle is held, as for a system update or after Poll has
// seen the end. It neither closes the handle nor sets the state; the next Poll does that.
bool UpdateInstaller::WaitForExit(DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (!mProcess)
            return true;
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 0x20, or 32 ms.
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= timeoutMs)
            return false;
        // Also wakes for window messages, which are dispatched below so that progress reports
        // still reach the messenger window during the wait. Only the remaining time is passed, so
        // a stream of messages cannot extend the timeout.
        DWORD r = MsgWaitForMultipleObjects(1, &mProcess, FALSE, timeoutMs - elapsed, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0)
            return true;
        if (r == WAIT_FAILED)
            return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

// Reads the first line, at most 511 characters and with its line break if it has one, then deletes
// the file so the message is taken once. An empty file still counts as a message and gives an
// empty line; line may be null.
bool UpdateInstaller::TakeErrorMessage(std::wstring* line)
{
    FILE* file = fopen(kErrorFileName, "r");
    if (!file)
        return false;
    char buffer[512] = {};
    if (!fgets(buffer, sizeof buffer, file))
        buffer[0] = 0;
    fclose(file);
    ZestCommon::DeleteFileWithRetry(kErrorFileName);
    if (line)
        *line = ZestCommon::StringToWString(buffer);
    return true;
}

// Reuses a live window. The new one has no visible style, so it never shows, and it is null if
// creation fails.
HWND UpdateInstaller::CreateMessengerWindow()
{
    if (mWindow && IsWindow(mWindow))
        return mWindow;
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = MessengerWndProc;
    wc.hInstance = module;
    wc.lpszClassName = kMessengerClass;
    RegisterClassA(&wc);  // a class left from an earlier installer is fine
    ProgressMessage();
    mWindow = CreateWindowExA(0, kMessengerClass, "", 0, 0, 0, 0, 0, nullptr, nullptr, module, nullptr);
    // The object is attached only after creation, so messages sent while the window is being
    // created find null and get default handling.
    if (mWindow)
        SetWindowLongPtrW(mWindow, GWLP_USERDATA, (LONG_PTR)this);
    return mWindow;
}

LRESULT CALLBACK UpdateInstaller::MessengerWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == ProgressMessage()) {
        auto* installer = reinterpret_cast<UpdateInstaller*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (installer) {
            // Only stores the value; Poll interprets it later. The cast to int keeps the sign of a
            // 32-bit report in a 64-bit process: 0xFFFFFFFF becomes -1.
            installer->mLastPercent = (LONG)(int)wParam;
            return 0;
        }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace AutoUpdate
