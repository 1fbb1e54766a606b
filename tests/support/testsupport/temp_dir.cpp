/*
 * Makes uniquely named temporary folders and offers the Win32 file helpers that tests use with
 * them. A TempDir holds its path only if the folder was created, and its destructor removes the
 * tree through RemoveTree.
 */
#include "testsupport/temp_dir.h"

#include "common/file_util.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

namespace testsupport {

TempDir::TempDir()
{
    static std::atomic<unsigned> counter{0};
    char base[MAX_PATH];
    DWORD n = GetTempPathA(MAX_PATH, base);
    // A result of MAX_PATH or more means the path did not fit; the current folder is used instead.
    if (n == 0 || n >= MAX_PATH)
        lstrcpyA(base, ".\\");
    for (;;) {
        char name[MAX_PATH + 64];
        // Process id, tick count and a counter shared by all instances make the name. The counter
        // moves on each try, so a retry gets a new name.
        snprintf(name, sizeof name, "%slt-%lu-%lu-%u", base, GetCurrentProcessId(), GetTickCount(),
                 counter.fetch_add(1));
        if (CreateDirectoryA(name, nullptr)) {
            mPath = name;
            break;
        }
        // Only a name already taken is worth another try; any other error would repeat forever, so
        // mPath is left empty.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
}

TempDir::~TempDir()
{
    if (!mPath.empty())
        RemoveTree(mPath);
}

bool CopyTree(const std::string& from, const std::string& to)
{
    // The result is ignored so that an existing target folder is accepted; files in it with the
    // same names are overwritten.
    CreateDirectoryA(to.c_str(), nullptr);
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((from + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    do {
        std::string name = data.cFileName;
        if (name == "." || name == "..")
            continue;
        // The copy stands before "&& ok" so that it still runs after an earlier failure, and the
        // remaining entries are copied too.
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ok = CopyTree(from + "\\" + name, to + "\\" + name) && ok;
        else
            ok = CopyFileA((from + "\\" + name).c_str(), (to + "\\" + name).c_str(), FALSE) && ok;
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return ok;
}

void RemoveTree(const std::string& path)
{
    ZestCommon::RemoveDirectoryTree(path);
}

bool WriteFileBytes(const std::string& path, const std::string& bytes)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    BOOL ok = bytes.empty() || WriteFile(h, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    CloseHandle(h);
    // Empty content skips WriteFile and leaves written at 0, which equals the size and counts as
    // success.
    return ok && written == bytes.size();
}

bool ReadFileBytes(const std::string& path, std::string* bytes)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bytes->clear();
    char buf[65536];
    DWORD got = 0;
    bool ok = true;
    // A successful read of 0 bytes is the end of the file, so ok stays true there and turns false
    // only when ReadFile fails.
    while ((ok = ReadFile(h, buf, sizeof buf, &got, nullptr) != 0) && got > 0)
        bytes->append(buf, got);
    CloseHandle(h);
    return ok;
}

}  // namespace testsupport
