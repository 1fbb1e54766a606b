#pragma once
// File times set back or ahead, for the tests and the benchmarks (header only: the benchmarks
// do not link the test library). Files written just now are too fresh to be kept
// (common/kept_files.h); these make them old.
#include <windows.h>

#include <string>

namespace testsupport {

// Sets a file's creation and last-write times seconds from now (back when negative).
inline bool SetFileTimes(const std::string& file, long long seconds)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER time;
    time.LowPart = now.dwLowDateTime;
    time.HighPart = now.dwHighDateTime;
    time.QuadPart += seconds * 10000000LL;
    const FILETIME at = {time.LowPart, time.HighPart};
    // Writing the times needs no access to the data: read-only files take them too (and folders,
    // opened with backup semantics).
    HANDLE h = CreateFileA(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool ok = SetFileTime(h, &at, nullptr, &at) != FALSE;
    CloseHandle(h);
    return ok;
}

// Sets the times of a file, or of a folder tree (its folders after what they hold), an hour back.
inline bool AgeFiles(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return false;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        WIN32_FIND_DATAA data;
        HANDLE find = FindFirstFileA((path + "\\*").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE)
            return false;
        bool ok = true;
        do {
            const std::string name = data.cFileName;
            if (name != "." && name != "..")
                ok = AgeFiles(path + "\\" + name) && ok;
        } while (FindNextFileA(find, &data));
        FindClose(find);
        return SetFileTimes(path, -3600) && ok;
    }
    return SetFileTimes(path, -3600);
}

}  // namespace testsupport
