/*
 * Splits, joins and resolves Windows paths, and does the file work built on them. The path logic
 * is written once as templates over the string type; the narrow and wide overloads instantiate it
 * and pair it with the matching A or W system calls. The resolver is the shared piece:
 * CopyDirectory joins entry names to both folders with it, and GetFullPath feeds it the working
 * directory. No state is kept between calls.
 */
#include "common/file_util.h"

#include <windows.h>

#include <io.h>

#include "common/string_util.h"

namespace ZestCommon {

namespace {

template <typename C>
bool IsSeparator(C c)
{
    return c == '\\' || c == '/';
}

template <typename S>
size_t LastSeparator(const S& path)
{
    size_t a = path.rfind(typename S::value_type('\\'));
    size_t b = path.rfind(typename S::value_type('/'));
    // npos is the largest size_t, so a missing separator would win the comparison below; each side
    // is ruled out first. With neither present, b is npos too and is returned.
    if (a == S::npos)
        return b;
    if (b == S::npos)
        return a;
    return a > b ? a : b;
}

template <typename S>
bool HasWildcard(const S& path)
{
    return path.find(typename S::value_type('*')) != S::npos || path.find(typename S::value_type('?')) != S::npos;
}

int64_t ToUnixSeconds(const FILETIME& time)
{
    // The high half is widened before the shift, as a 32-bit value cannot be shifted by 32. The
    // low half is unsigned, so the OR brings in no sign bits.
    int64_t ticks = (static_cast<int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // FILETIME counts 100-nanosecond ticks from 1601; the subtraction moves the start to 1970 and
    // the division drops the fraction of a second.
    return (ticks - 116444736000000000LL) / 10000000LL;
}

template <typename S>
S GetFileNameT(const S& path, bool withoutExtension)
{
    size_t sep = LastSeparator(path);
    S name = sep == S::npos ? path : path.substr(sep + 1);
    if (withoutExtension) {
        // Searched in the name alone, so a dot in a folder name is not taken for an extension. A
        // name like ".ext" becomes empty.
        size_t dot = name.rfind(typename S::value_type('.'));
        if (dot != S::npos)
            name.resize(dot);
    }
    return name;
}

template <typename S>
S GetDirectoryPartT(const S& path)
{
    size_t sep = LastSeparator(path);
    return sep == S::npos ? S() : path.substr(0, sep);
}

template <typename S>
S StripTrailingSeparatorT(const S& path)
{
    if (!path.empty() && IsSeparator(path.back()))
        return path.substr(0, path.size() - 1);
    return path;
}

template <typename S, typename Create>
void MakeDirectoriesT(const S& path, Create create)
{
    // Parents come before children because CreateDirectory makes one level only: "a\b/c" gives
    // "a", "a\b", then "a\b/c". The i > 0 test keeps a leading separator from asking for an empty
    // name.
    for (size_t i = 0; i < path.size(); ++i)
        if (IsSeparator(path[i]) && i > 0)
            create(path.substr(0, i));
    if (!path.empty())
        create(path);
}

template <typename S>
S ResolveRelativePathT(const S& relative, const S& base)
{
    using C = typename S::value_type;
    const C backslash = C('\\');
    C sep = (relative.find(backslash) != S::npos || base.find(backslash) != S::npos) ? backslash : C('/');

    // Returned before the separators are unified, so an absolute path keeps its own mix of them.
    if (relative.size() >= 2 && (relative[1] == C(':') || (IsSeparator(relative[0]) && IsSeparator(relative[1]))))
        return relative;

    S prefix, folder;
    // The drive or share is set apart from the folder so that ".." cannot climb past it.
    if (base.size() >= 2 && base[1] == C(':')) {
        prefix = base.substr(0, 2);
        folder = base.substr(2);
    } else if (base.size() >= 2 && IsSeparator(base[0]) && IsSeparator(base[1])) {
        // \\server\share is the prefix; the folder part starts at the separator after it.
        size_t end = 2;
        // Two rounds, server then share. For "\\srv\share\dir" end goes from 2 to 5, steps over
        // the separator to 6, and stops at 11, leaving "\dir" as the folder.
        for (int piece = 0; piece < 2 && end != S::npos; ++piece) {
            while (end < base.size() && !IsSeparator(base[end]))
                ++end;
            if (piece == 0 && end < base.size())
                ++end;
        }
        prefix = base.substr(0, end);
        folder = base.substr(end);
    } else {
        folder = base;
    }
    // An empty folder gets no separator, otherwise "x" against "" would turn into a root path.
    if (!folder.empty() && !IsSeparator(folder.back()))
        folder += sep;

    size_t pos = 0;
    // pos marks the part of relative not yet used up. "../../x" against "a/b/c" takes the folder
    // from "a/b/c/" to "a/b/" to "a/", then appends x. The loop also ends once ".." has emptied
    // the folder; any further ".." is then copied as it stands.
    while (!folder.empty()) {
        size_t next = pos;
        while (next < relative.size() && !IsSeparator(relative[next]))
            ++next;
        if (next >= relative.size())
            break;  // the last component is not resolved
        S component = relative.substr(pos, next - pos);
        pos = next + 1;
        if (component == S(1, C('.')))
            continue;
        if (component == S(2, C('.'))) {
            // folder always ends with a separator here.
            size_t end = folder.size() - 1;
            size_t start = end;
            while (start > 0 && !IsSeparator(folder[start - 1]))
                --start;
            S last = folder.substr(start, end - start);
            // A ".." already at the end of the folder cannot be cancelled, so another is added:
            // "..\..\x" against "..\a" first drops a, then grows "..\" to "..\..\".
            if (last == S(2, C('.'))) {
                folder += last;
                folder += sep;
            } else if (end > 0 || !IsSeparator(folder[0])) {
                folder.resize(start);  // a root separator stays
            }
            continue;
        }
        // An empty component means a separator stands where a name would start, so the folder
        // falls back to the root while the drive or share in prefix stays.
        if (component.empty()) {
            folder = S(1, sep);
            break;
        }
        folder += component;
        folder += sep;
        break;
    }
    S result = prefix + folder + relative.substr(pos);
    for (auto& c : result)
        if (IsSeparator(c))
            c = sep;
    return result;
}

}  // namespace

bool FileExists(const std::string& path)
{
    if (path.empty() || HasWildcard(path))
        return false;
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool FileExists(const std::wstring& path)
{
    if (path.empty() || HasWildcard(path))
        return false;
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int64_t GetFileWriteTime(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (path.empty() || HasWildcard(path) || !GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return ToUnixSeconds(data.ftLastWriteTime);
}

int64_t GetFileWriteTime(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (path.empty() || HasWildcard(path) || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return ToUnixSeconds(data.ftLastWriteTime);
}

void MakeDirectories(const std::string& path)
{
    MakeDirectoriesT(path, [](const std::string& p) { CreateDirectoryA(p.c_str(), nullptr); });
}

void MakeDirectories(const std::wstring& path)
{
    MakeDirectoriesT(path, [](const std::wstring& p) { CreateDirectoryW(p.c_str(), nullptr); });
}

bool CopyDirectory(const std::string& source, const std::string& destination)
{
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA(ResolveRelativePath(std::string("*.*"), source).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    // Made only after the search has succeeded, so a missing source leaves no empty destination
    // behind.
    MakeDirectories(destination);
    bool ok = true;
    do {
        std::string name = entry.cFileName;
        // Here continue jumps to the loop condition, so the search still advances. Without the
        // skip, "." would recurse into the same folder.
        if (name == "." || name == "..")
            continue;
        if (entry.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) {
            // Entries copied before this one stay in the destination.
            ok = false;
            break;
        }
        std::string from = ResolveRelativePath(name, source);
        std::string to = ResolveRelativePath(name, destination);
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ok = CopyDirectory(from, to);
        else
            ok = CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
    } while (ok && FindNextFileA(search, &entry));
    FindClose(search);
    return ok;
}

bool RemoveDirectoryTree(const std::string& path)
{
    // An empty path would name the current drive's root.
    if (StripTrailingSeparator(path).empty())
        return false;
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((StripTrailingSeparator(path) + "\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = entry.cFileName;
            if (name == "." || name == "..")
                continue;
            std::string full = StripTrailingSeparator(path) + "\\" + name;
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                // The result is not needed: anything left inside makes the final RemoveDirectoryA
                // of this folder fail, which carries the failure upwards.
                RemoveDirectoryTree(full);
            } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // Removes the link itself; the folder it points to keeps its contents.
                RemoveDirectoryA(full.c_str());
            } else {
                // DeleteFile refuses read-only files, so the attribute is cleared first.
                SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(full.c_str());
            }
        } while (FindNextFileA(search, &entry));
        // Closed before the folder is removed, since an open search still holds it.
        FindClose(search);
    }
    // The second test makes a folder that was never there count as removed.
    return RemoveDirectoryA(path.c_str()) != 0 || GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

std::string GetFileName(const std::string& path, bool withoutExtension) { return GetFileNameT(path, withoutExtension); }
std::wstring GetFileName(const std::wstring& path, bool withoutExtension) { return GetFileNameT(path, withoutExtension); }
std::string GetDirectoryPart(const std::string& path) { return GetDirectoryPartT(path); }
std::wstring GetDirectoryPart(const std::wstring& path) { return GetDirectoryPartT(path); }
std::string StripTrailingSeparator(const std::string& path) { return StripTrailingSeparatorT(path); }
std::wstring StripTrailingSeparator(const std::wstring& path) { return StripTrailingSeparatorT(path); }

bool ReadFileCapped(const std::string& path, size_t cap, std::string* bytes)
{
    bytes->clear();
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return false;
    char buffer[65536];
    size_t n;
    // The size is checked before each read, so the overshoot is at most one buffer. With a cap of
    // 10, a 12-byte file is appended in one read, the loop stops and the result is false, with
    // those 12 bytes left in the string.
    while (bytes->size() <= cap && (n = fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->append(buffer, n);
    const bool ok = !ferror(file) && bytes->size() <= cap;
    fclose(file);
    return ok;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that the file is closed even after a short write; buffered bytes may
    // also fail only at this point.
    return fclose(file) == 0 && ok;
}

bool WriteFileReplacing(const std::string& path, const std::function<bool(FILE*)>& write)
{
    std::string temporary = path + ".tmp";
    FILE* file = fopen(temporary.c_str(), "wb");
    if (!file)
        return false;
    // The callback must leave the file open, as it is flushed and closed below.
    bool ok = write(file);
    // fflush hands the runtime's buffer to the system and _commit then sends it to disk; the other
    // way round, buffered bytes would miss the commit.
    if (ok)
        ok = fflush(file) == 0 && _commit(_fileno(file)) == 0;
    // Closed on every outcome and before the move, which could fail on a file still open here.
    if (fclose(file) != 0)
        ok = false;
    if (ok)
        ok = MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok)
        DeleteFileA(temporary.c_str());
    return ok;
}

std::string GetWorkingDirectory()
{
    char buffer[MAX_PATH + 1];
    DWORD n = GetCurrentDirectoryA(MAX_PATH, buffer);
    // A buffer that is too small makes the call return the size needed instead of a length, so
    // values from MAX_PATH up mean the buffer holds no usable path.
    return (n == 0 || n >= MAX_PATH) ? std::string() : std::string(buffer, n);
}

std::wstring GetWorkingDirectoryW()
{
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetCurrentDirectoryW(MAX_PATH, buffer);
    return (n == 0 || n >= MAX_PATH) ? std::wstring() : std::wstring(buffer, n);
}

std::wstring GetFullPath(const std::wstring& path) { return ResolveRelativePath(path, GetWorkingDirectoryW()); }

std::string ResolveRelativePath(const std::string& relative, const std::string& base)
{
    return ResolveRelativePathT(relative, base);
}

std::wstring ResolveRelativePath(const std::wstring& relative, const std::wstring& base)
{
    return ResolveRelativePathT(relative, base);
}

}  // namespace ZestCommon
