/*
 * Path, directory and string helpers around the Win32 ANSI calls. Two process-wide directory
 * strings are stored with a trailing separator by their setters, and their getters create the
 * directories again before returning them. They have no lock of their own.
 */
#include "wrapper/interim_common.h"

#include <windows.h>
#include <shlobj.h>

namespace ZestCommon {
namespace {
std::string gAppDataDir;
std::string gSharedDataDir;

// An empty path stays empty; a separator added to it would name the root of the current drive.
std::string WithSeparator(std::string path)
{
    if (!path.empty() && path.back() != '\\' && path.back() != '/')
        path += '\\';
    return path;
}
}  // namespace

// Vista is version 6.0, while XP reports 5.1.
bool IsVistaOrLater()
{
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof(info);
    return GetVersionExA(&info) && info.dwMajorVersion > 5;
}

std::string GetCommonAppDataFolder()
{
    char path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path)))
        return std::string();
    return path;
}

// Before Vista the stored path is left as it was, empty by default; GetContentDir then yields the
// relative "drm\content".
void SetAppDataDir(const std::string& path)
{
    if (!IsVistaOrLater())
        return;
    gAppDataDir = WithSeparator(path);
    MakeDirectories(gAppDataDir);
}

std::string GetAppDataDir()
{
    MakeDirectories(gAppDataDir);
    return gAppDataDir;
}

void SetSharedDataDir(const std::string& path)
{
    gSharedDataDir = WithSeparator(path);
    MakeDirectories(gSharedDataDir);
}

std::string GetSharedDataDir()
{
    MakeDirectories(gSharedDataDir);
    return gSharedDataDir;
}

std::string GetContentDir()
{
    return ResolveRelativePath("drm\\content", gAppDataDir);
}

bool GrantEveryoneAccess(const std::string&)
{
    return false;
}

// Creates each parent in turn: "C:\a\b" tries "C:", "C:\a", then the full path. Results are
// ignored because existing directories fail too, so callers learn nothing of a real failure.
void MakeDirectories(const std::string& path)
{
    for (size_t i = 0; i < path.size(); ++i) {
        if ((path[i] == '\\' || path[i] == '/') && i > 0)
            CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
    }
    if (!path.empty())
        CreateDirectoryA(path.c_str(), nullptr);
}

bool CopyDirectory(const std::string& source, const std::string& destination)
{
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((source + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    CreateDirectoryA(destination.c_str(), nullptr);
    do {
        std::string name = data.cFileName;
        if (name == "." || name == "..")
            continue;
        std::string from = source + "\\" + name;
        std::string to = destination + "\\" + name;
        // The copy stands left of && so that it still runs after an earlier failure; one failed
        // entry makes the result false but does not stop the rest. Existing files are overwritten.
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ok = CopyDirectory(from, to) && ok;
        else
            ok = CopyFileA(from.c_str(), to.c_str(), FALSE) && ok;
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return ok;
}

std::string ResolveRelativePath(const std::string& relative, const std::string& base)
{
    // A drive letter or a leading backslash marks a path as absolute, and it is returned
    // unchanged. A leading forward slash does not.
    if (base.empty() || (relative.size() > 1 && relative[1] == ':') || (!relative.empty() && relative[0] == '\\'))
        return relative;
    return WithSeparator(base) + relative;
}

std::string ResolveXMLPath(const std::string& path)
{
    return path;
}

// Directories count as well, and wildcards are matched as a pattern.
bool FileExists(const std::string& path)
{
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    FindClose(find);
    return true;
}

std::wstring ToWide(const std::string& text)
{
    std::wstring out;
    // The unsigned type prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
    for (unsigned char c : text)
        out += (wchar_t)c;
    return out;
}

std::string ToNarrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += (char)(c & 0xFF);
    return out;
}

}  // namespace ZestCommon
