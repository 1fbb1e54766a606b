// The demo game's update installer. The files it installs are appended to its own executable
// (tools/demo_flow.py): entries of <u32 name length><name><u32 size><bytes>, then the
// u32 length of all entries and the 8 bytes "DEMOPKG1". It installs into its current folder (the
// launcher starts it there, in the game's folder), each file written beside its target and moved
// over it, and reports its progress to the -msgwnd window as the launcher expects. A name is a
// relative path of plain parts; a payload entry named "pace" holds the milliseconds it spends on
// each file, so that a person watching sees the progress move. Every run appends its reports to
// "demoinstaller.log" in that folder; a failure writes "game.update.fatal.error" and exits with 1.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Entry {
    std::string name;
    std::string bytes;
};

const char kMagic[] = "DEMOPKG1";
const size_t kMagicSize = 8;
const uint32_t kMaxPayload = 64u << 20;

void Log(const std::string& line)
{
    if (FILE* f = fopen("demoinstaller.log", "ab")) {
        fprintf(f, "%s\n", line.c_str());
        fclose(f);
    }
}

int Fail(const std::string& text)
{
    Log("failed: " + text);
    if (FILE* f = fopen("game.update.fatal.error", "wb")) {
        fprintf(f, "%s\n", text.c_str());
        fclose(f);
    }
    return 1;
}

uint32_t ReadU32(const std::string& bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

bool ReadWhole(const char* path, std::string& out)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return false;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0 && out.size() <= kMaxPayload + 16u * 1024 * 1024)
        out.append(buffer, n);
    fclose(f);
    return true;
}

// Plain parts only: the payload may not reach outside the game's folder.
bool SafeName(const std::string& name)
{
    if (name.empty() || name.size() > 200)
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('\\', start);
        if (end == std::string::npos)
            end = name.size();
        std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        for (char c : part)
            if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'))
                return false;
        start = end + 1;
    }
    return true;
}

bool ReadPayload(const std::string& file, std::vector<Entry>& entries, std::string& error)
{
    if (file.size() < kMagicSize + 4 || file.compare(file.size() - kMagicSize, kMagicSize, kMagic) != 0) {
        error = "the installer carries no files";
        return false;
    }
    const uint32_t length = ReadU32(file, file.size() - kMagicSize - 4);
    if (length > kMaxPayload || length > file.size() - kMagicSize - 4) {
        error = "the installer's file list is damaged";
        return false;
    }
    size_t at = file.size() - kMagicSize - 4 - length;
    const size_t end = file.size() - kMagicSize - 4;
    while (at < end) {
        Entry entry;
        for (std::string* field : {&entry.name, &entry.bytes}) {
            if (end - at < 4 || ReadU32(file, at) > end - at - 4) {
                error = "the installer's file list is damaged";
                return false;
            }
            const uint32_t size = ReadU32(file, at);
            field->assign(file, at + 4, size);
            at += 4 + size;
        }
        if (entry.name != "pace" && !SafeName(entry.name)) {
            error = "the installer names a file outside the game's folder";
            return false;
        }
        entries.push_back(entry);
    }
    return true;
}

bool Install(const Entry& entry)
{
    for (size_t slash = entry.name.find('\\'); slash != std::string::npos; slash = entry.name.find('\\', slash + 1))
        CreateDirectoryA(entry.name.substr(0, slash).c_str(), nullptr);
    const std::string temporary = entry.name + ".new";
    FILE* f = fopen(temporary.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(entry.bytes.data(), 1, entry.bytes.size(), f) == entry.bytes.size();
    ok = fclose(f) == 0 && ok;
    ok = ok && MoveFileExA(temporary.c_str(), entry.name.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok)
        DeleteFileA(temporary.c_str());
    return ok;
}

HWND MessengerWindow(const char* commandLine)
{
    const char* at = strstr(commandLine, "-msgwnd=");
    if (!at)
        return nullptr;
    at += 8;
    if (*at == '"')
        ++at;
    return reinterpret_cast<HWND>(static_cast<UINT_PTR>(strtoul(at, nullptr, 16)));
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const char* commandLine = GetCommandLineA();
    HWND window = MessengerWindow(commandLine);
    const UINT progress = RegisterWindowMessageA("TavInstallStub_GetStatus");
    auto report = [&](int percent) {
        Log("progress " + std::to_string(percent));
        if (window)
            PostMessageA(window, progress, static_cast<WPARAM>(percent), 0);
    };

    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string file;
    std::vector<Entry> entries;
    std::string error;
    if (!ReadWhole(self, file))
        return Fail("the installer cannot read itself");
    if (!ReadPayload(file, entries, error))
        return Fail(error);
    if (GetFileAttributesA("launcher.exe") == INVALID_FILE_ATTRIBUTES)
        return Fail("the game's folder was not found");

    DWORD pace = 0;
    std::vector<const Entry*> files;
    for (const Entry& entry : entries) {
        if (entry.name == "pace")
            pace = std::min<DWORD>(strtoul(entry.bytes.c_str(), nullptr, 10), 10000);
        else
            files.push_back(&entry);
    }
    Log(std::string("started: ") + commandLine);
    report(0);
    for (size_t i = 0; i < files.size(); ++i) {
        Sleep(pace);
        if (!Install(*files[i]))
            return Fail("could not write " + files[i]->name);
        Log("installed " + files[i]->name);
        report(static_cast<int>((i + 1) * 100 / files.size()));
    }
    Sleep(pace);
    Log("done");
    return 0;
}
