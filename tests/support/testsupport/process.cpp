/*
 * Runs one child process at a time and owns its two handles. Start fills mInfo, Wait and Terminate
 * work on it, and a null process handle means there is no child, so Terminate may be called
 * repeatedly.
 */
#include "testsupport/process.h"

#include <vector>

namespace testsupport {

ChildProcess::~ChildProcess()
{
    Terminate();
}

bool ChildProcess::Start(const std::string& commandLine, const std::string& workingDir)
{
    // Ends any earlier child first, since its handles would be lost when mInfo is overwritten.
    Terminate();
    STARTUPINFOA si{};
    si.cb = sizeof si;
    // CreateProcessA takes a non-const command line, hence the terminated copy.
    std::vector<char> cmd(commandLine.begin(), commandLine.end());
    cmd.push_back('\0');
    return CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          workingDir.empty() ? nullptr : workingDir.c_str(), &si, &mInfo) != 0;
}

bool ChildProcess::Wait(DWORD timeoutMs, DWORD* exitCode)
{
    if (!mInfo.hProcess || WaitForSingleObject(mInfo.hProcess, timeoutMs) != WAIT_OBJECT_0)
        return false;
    if (exitCode)
        GetExitCodeProcess(mInfo.hProcess, exitCode);
    return true;
}

void ChildProcess::Terminate()
{
    if (!mInfo.hProcess)
        return;
    // A zero timeout only asks whether the child has already ended; its handles need closing
    // either way.
    if (WaitForSingleObject(mInfo.hProcess, 0) != WAIT_OBJECT_0) {
        TerminateProcess(mInfo.hProcess, 1);
        WaitForSingleObject(mInfo.hProcess, 5000);
    }
    CloseHandle(mInfo.hProcess);
    CloseHandle(mInfo.hThread);
    mInfo = PROCESS_INFORMATION{};
}

std::string Quote(const std::string& arg)
{
    return "\"" + arg + "\"";
}

}  // namespace testsupport
