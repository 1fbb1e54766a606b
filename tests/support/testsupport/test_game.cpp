/*
 * Controls a test game through a config file and follows it through its log. The constructor
 * writes the config and publishes its path in an environment variable, so it must run before the
 * game is started. The queries each reread the whole log through LogLines and pick lines by
 * prefix. The variable is process-wide, so two instances alive together would share the later
 * one's config.
 */
#include "testsupport/test_game.h"

#include <cstdlib>
#include <cstring>

#include "testsupport/test_paths.h"

namespace testsupport {

// mDir is declared before mLogPath, so the folder exists by the time the log path is built from
// it.
TestGame::TestGame(const std::vector<std::string>& behaviour) : mLogPath(mDir / "game.log")
{
    std::string text = "log=" + mLogPath + "\r\n";
    for (const std::string& line : behaviour)
        text += line + "\r\n";
    std::string config = mDir / "testgame.cfg";
    WriteFileBytes(config, text);
    SetEnvironmentVariableA("TESTGAME_CONFIG", config.c_str());
}

TestGame::~TestGame()
{
    // The destructor body runs before mDir is destroyed, so the log can still be read here and the
    // games are ended before their folder is removed.
    mProcess.Terminate();
    // Games the launcher started are ended too: one left running would outlive the test.
    for (const std::string& line : LogLines()) {
        if (line.compare(0, 4, "pid=") != 0)
            continue;
        DWORD id = static_cast<DWORD>(strtoul(line.c_str() + 4, nullptr, 10));
        HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, id);
        if (!process)
            continue;
        char path[MAX_PATH * 2] = {};
        DWORD size = sizeof(path);
        std::string image = QueryFullProcessImageNameA(process, 0, path, &size) ? std::string(path, size) : "";
        const std::string name = "testgame.exe";
        // Windows reuses process ids, so a logged id may now belong to another program. Only a
        // process whose image path ends in the game's name, in any letter case, and which is still
        // running is ended.
        if (image.size() >= name.size() && _stricmp(image.c_str() + image.size() - name.size(), name.c_str()) == 0 &&
            WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 5000);
        }
        CloseHandle(process);
    }
    SetEnvironmentVariableA("TESTGAME_CONFIG", nullptr);
}

std::string TestGame::ExePath()
{
    return TEST_BIN_DIR "\\testgame.exe";
}

std::vector<std::string> TestGame::LogLines() const
{
    std::string bytes;
    std::vector<std::string> lines;
    if (!ReadFileBytes(mLogPath, &bytes))
        return lines;
    size_t start = 0;
    for (;;) {
        size_t end = bytes.find("\r\n", start);
        // Text after the last "\r\n" is left out, so a line still being written is not returned:
        // "pid=12\r\nrea" gives just "pid=12".
        if (end == std::string::npos)
            break;
        lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

bool TestGame::WaitForLine(const std::string& prefix, DWORD timeoutMs, std::string* line) const
{
    DWORD start = GetTickCount();
    for (;;) {
        for (const std::string& text : LogLines()) {
            if (text.compare(0, prefix.size(), prefix) == 0) {
                if (line)
                    *line = text;
                return true;
            }
        }
        // The log is checked before the clock, so a timeout of 0 still makes one pass. The
        // unsigned subtraction stays right when the tick count wraps.
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(20);
    }
}

int TestGame::CountLines(const std::string& prefix) const
{
    int count = 0;
    for (const std::string& text : LogLines())
        count += text.compare(0, prefix.size(), prefix) == 0;
    return count;
}

std::vector<HWND> TestGame::Windows() const
{
    std::vector<HWND> windows;
    for (const std::string& text : LogLines()) {
        if (text.compare(0, 7, "window=") != 0)
            continue;
        size_t at = text.find("hwnd=");
        // The handle is logged in decimal; 5 skips "hwnd=". Window lines without that field are
        // passed over.
        if (at != std::string::npos)
            windows.push_back(reinterpret_cast<HWND>(static_cast<UINT_PTR>(strtoul(text.c_str() + at + 5, nullptr, 10))));
    }
    return windows;
}

DWORD TestGame::ProcessId() const
{
    std::string line;
    // Does not wait: returns 0 while no "pid=" line has been logged.
    if (!WaitForLine("pid=", 0, &line))
        return 0;
    return static_cast<DWORD>(strtoul(line.c_str() + 4, nullptr, 10));
}

bool TestGame::Start(const std::string& arguments, const std::string& exePath)
{
    std::string command = Quote(exePath.empty() ? ExePath() : exePath);
    if (!arguments.empty())
        command += " " + arguments;
    // Waits up to ten seconds; on a timeout it returns false and the process stays with mProcess
    // until it is terminated.
    return mProcess.Start(command) && WaitForLine("ready", 10000);
}

}  // namespace testsupport
