#pragma once
// Drives tests/testgame: writes its behaviour file, points TESTGAME_CONFIG at it (inherited by
// every process the test starts, the launcher and its game included) and reads its log.
#include <windows.h>

#include <string>
#include <vector>

#include "testsupport/process.h"
#include "testsupport/temp_dir.h"

namespace testsupport {

class TestGame {
public:
    // Behaviour lines as the test game reads them ("lifetime=200", "window=A|maximized"); the
    // log line is added.
    explicit TestGame(const std::vector<std::string>& behaviour = {});
    ~TestGame();
    TestGame(const TestGame&) = delete;
    TestGame& operator=(const TestGame&) = delete;

    static std::string ExePath();
    const std::string& LogPath() const { return mLogPath; }
    const TempDir& Dir() const { return mDir; }

    std::vector<std::string> LogLines() const;
    // The first log line that starts with prefix, waiting up to timeoutMs for it.
    bool WaitForLine(const std::string& prefix, DWORD timeoutMs, std::string* line = nullptr) const;
    int CountLines(const std::string& prefix) const;
    // Once "ready" is logged: the windows it made, in order, and its process id.
    std::vector<HWND> Windows() const;
    DWORD ProcessId() const;

    // Starts the game directly (exePath empty: the built test game) and waits for "ready".
    bool Start(const std::string& arguments = std::string(), const std::string& exePath = std::string());
    ChildProcess& Process() { return mProcess; }

private:
    TempDir mDir;
    std::string mLogPath;
    ChildProcess mProcess;
};

}  // namespace testsupport
