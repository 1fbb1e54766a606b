// Test installer. Its behaviour comes from "<own path>.cfg", lines of key=value:
//   record=PATH      where to record the run (default "<own path>.log"): the command line, the
//                    process id and the current folder, one a line, UTF-8
//   progress=A,B,... percentages to report to the -msgwnd window in turn
//   mode=post|send   PostMessage (default) or SendMessage
//   sync=NAME        after each report: set event NAME.sent, then wait for event NAME.next
//   errorfile=TEXT   written to "game.update.fatal.error" in the current folder before exiting
//                    (with a line feed added; "\n" in TEXT starts a new line)
//   exit=N           exit code (default 0)
//   hang=MS          before exiting, sleep MS milliseconds (at most two minutes)
//   crash=1          end as a crashed process would (access violation's exit code), without
//                    the system's crash handling
// With -waitpid="N" on the command line it waits (up to a minute) for that process to end first.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& w)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), (int)w.size(), &s[0], n, nullptr, nullptr);
    return s;
}

std::map<std::string, std::string> ReadConfig(const std::string& path)
{
    std::map<std::string, std::string> config;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return config;
    char line[4096];
    while (fgets(line, sizeof line, f)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        size_t eq = s.find('=');
        if (eq != std::string::npos)
            config[s.substr(0, eq)] = s.substr(eq + 1);
    }
    fclose(f);
    return config;
}

// The value of -name="value" (or -name=value) on the command line; "" when absent.
std::wstring Switch(const std::wstring& commandLine, const std::wstring& name)
{
    size_t at = commandLine.find(L"-" + name + L"=");
    if (at == std::wstring::npos)
        return std::wstring();
    size_t start = at + name.size() + 2;
    if (start < commandLine.size() && commandLine[start] == L'"') {
        size_t end = commandLine.find(L'"', start + 1);
        return commandLine.substr(start + 1, end == std::wstring::npos ? std::wstring::npos : end - start - 1);
    }
    size_t end = commandLine.find(L' ', start);
    return commandLine.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

void WriteAtomically(const std::string& path, const std::string& bytes)
{
    std::string tmp = path + ".part";
    FILE* f = fopen(tmp.c_str(), "wb");
    if (!f)
        return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::map<std::string, std::string> config = ReadConfig(std::string(self) + ".cfg");
    std::wstring commandLine = GetCommandLineW();

    char cwd[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, cwd);
    std::string record = config.count("record") ? config["record"] : std::string(self) + ".log";
    WriteAtomically(record, Utf8(commandLine) + "\n" + std::to_string(GetCurrentProcessId()) + "\n" + cwd + "\n");

    HWND window = (HWND)(UINT_PTR)wcstoul(Switch(commandLine, L"msgwnd").c_str(), nullptr, 16);
    UINT message = RegisterWindowMessageA("TavInstallStub_GetStatus");
    bool send = config["mode"] == "send";
    HANDLE sent = nullptr, next = nullptr;
    if (!config["sync"].empty()) {
        sent = CreateEventA(nullptr, FALSE, FALSE, (config["sync"] + ".sent").c_str());
        next = CreateEventA(nullptr, FALSE, FALSE, (config["sync"] + ".next").c_str());
    }
    std::string progress = config["progress"];
    size_t pos = 0;
    while (pos < progress.size()) {
        size_t comma = progress.find(',', pos);
        std::string item = progress.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? progress.size() : comma + 1;
        if (item.empty())
            continue;
        WPARAM percent = (WPARAM)(INT_PTR)atoi(item.c_str());
        if (send) {
            DWORD_PTR result = 0;
            SendMessageTimeoutA(window, message, percent, 0, SMTO_NORMAL, 30000, &result);
        } else {
            PostMessageA(window, message, percent, 0);
        }
        if (sent && next) {
            SetEvent(sent);
            WaitForSingleObject(next, 30000);
        }
    }

    if (config.count("errorfile")) {
        std::string text = config["errorfile"];
        for (size_t at; (at = text.find("\\n")) != std::string::npos;)
            text.replace(at, 2, "\n");
        WriteAtomically("game.update.fatal.error", text + "\n");
    }

    if (config.count("hang"))
        Sleep((DWORD)std::min(120000L, strtol(config["hang"].c_str(), nullptr, 10)));
    if (config["crash"] == "1")
        TerminateProcess(GetCurrentProcess(), 0xC0000005u);

    std::wstring waitPid = Switch(commandLine, L"waitpid");
    if (!waitPid.empty()) {
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, wcstoul(waitPid.c_str(), nullptr, 10));
        if (process) {
            WaitForSingleObject(process, 60000);
            CloseHandle(process);
        }
    }
    return config.count("exit") ? (int)strtol(config["exit"].c_str(), nullptr, 10) : 0;
}
