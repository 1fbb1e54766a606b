#pragma once
// One run of a downloaded installer: its command line, its start (elevated on Vista or later),
// its progress through a hidden messenger window, and its result.
#include <windows.h>

#include <string>

namespace AutoUpdate {

class UpdateInstaller {
public:
    enum State { STATE_IDLE = 0, STATE_RUNNING = 1, STATE_FAILED = 2, STATE_DONE = 3 };

    // The one-line failure text an installer may leave in the launcher's current folder.
    static constexpr const char* kErrorFileName = "game.update.fatal.error";

    UpdateInstaller(int updateId, const std::wstring& installerPath, bool systemUpdate);
    virtual ~UpdateInstaller();
    UpdateInstaller(const UpdateInstaller&) = delete;
    UpdateInstaller& operator=(const UpdateInstaller&) = delete;

    // Deletes the error file, opens the installer so that nobody can change or delete it until
    // it has started, and checks its file signature through that handle. False (and the handle
    // released) when it cannot be opened or does not verify.
    bool VerifyAndLock(const std::wstring& fileHash);
    // Copies the installer into runFolder (a folder only this user can change; made so when it
    // is missing), checks the copy's file signature through a handle that keeps it unchanged
    // until it has started, and makes the copy the program that Launch starts. False (nothing
    // held, no copy left) when the installer or the folder is a reparse point, the copy cannot
    // be made, or it does not verify.
    bool StageAndVerify(const std::wstring& runFolder, const std::wstring& fileHash);
    // The program Launch starts: the staged copy, else the installer path.
    const std::wstring& GetRunPath() const { return mRunPath.empty() ? mInstallerPath : mRunPath; }
    // Starts the installer (only while idle). A system update that has started leaves the state
    // running; the caller ends the launcher through its normal shut-down.
    void Launch();
    int Poll();
    float GetProgress();
    // Pumps this thread's messages (an installer may send its progress) until the installer has
    // ended or the time is up; true when it ended.
    bool WaitForExit(DWORD timeoutMs);

    // After a failed installation: the first line of the error file in the current folder (at
    // most 511 bytes, line feed kept, each byte one character), then the file is deleted. False
    // when there is no such file.
    static bool TakeErrorMessage(std::wstring* line);

    HWND CreateMessengerWindow();
    static LRESULT CALLBACK MessengerWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // The parameters the installer gets (each part ends in a blank).
    std::wstring BuildParameters();

    int GetUpdateId() const { return mUpdateId; }
    int GetState() const { return mState; }
    int GetLastPercent() const { return mLastPercent; }
    HWND GetMessengerWindow() const { return mWindow; }

private:
    void ReleaseLock();
    void CloseProcess();
    void DeleteRunCopy();

    int mUpdateId;
    std::wstring mInstallerPath;
    std::wstring mRunPath;  // the staged copy
    bool mSystemUpdate;
    int mState = STATE_IDLE;
    HANDLE mProcess = nullptr;
    HWND mWindow = nullptr;
    float mProgress = 0.0f;
    volatile LONG mLastPercent = 0;
    HANDLE mLock = INVALID_HANDLE_VALUE;  // the verified installer, held until it has started
};

}  // namespace AutoUpdate
