#pragma once
#include <windows.h>

#include <string>

namespace testsupport {

// A child process started from a full command line; terminated on destruction if still running.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start(const std::string& commandLine, const std::string& workingDir = std::string());
    // Waits up to timeoutMs; true when the process ended, with its exit code.
    bool Wait(DWORD timeoutMs, DWORD* exitCode = nullptr);
    void Terminate();
    DWORD Id() const { return mInfo.dwProcessId; }
    HANDLE Handle() const { return mInfo.hProcess; }

private:
    PROCESS_INFORMATION mInfo{};
};

std::string Quote(const std::string& arg);

}  // namespace testsupport
