#pragma once
// Path pieces and file-system helpers. Separators: '\' and '/' are both accepted.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace ZestCommon {

// True when a file or folder of that exact name exists (wildcards never match).
bool FileExists(const std::string& path);
bool FileExists(const std::wstring& path);
// Last-write time in seconds since 1970-01-01 UTC; 0 when the file is not found.
int64_t GetFileWriteTime(const std::string& path);
int64_t GetFileWriteTime(const std::wstring& path);
// Creates every folder along the path, then the path itself; failures are ignored.
void MakeDirectories(const std::string& path);
void MakeDirectories(const std::wstring& path);
// Copies the folder's files and sub-folders into destination (created), replacing files.
// Refuses reparse points and devices; false at the first failure.
bool CopyDirectory(const std::string& source, const std::string& destination);
// Deletes the folder with everything in it (read-only files too). A linked folder inside is
// unlinked, never followed. False when anything is left.
bool RemoveDirectoryTree(const std::string& path);
// Writes a new version of path: write fills a temporary file beside it (opened for binary
// writing) and answers whether it succeeded; the bytes are committed to disk and the file then
// takes the old one's place in one move. On any failure the old file stays as it was and the
// temporary file is removed.
bool WriteFileReplacing(const std::string& path, const std::function<bool(FILE*)>& write);
// The whole file into bytes when it holds at most cap bytes; false when it cannot be read or is
// larger (reading stops just past the cap, so a huge file costs no more than that).
bool ReadFileCapped(const std::string& path, size_t cap, std::string* bytes);
// Writes bytes as the whole file (created or emptied first); false when any of it fails.
bool WriteWholeFile(const std::string& path, const std::string& bytes);

// The name after the last separator; withoutExtension also drops the last ".ext" of that part.
std::string GetFileName(const std::string& path, bool withoutExtension = false);
std::wstring GetFileName(const std::wstring& path, bool withoutExtension = false);
// Everything before the last separator, "" when there is none.
std::string GetDirectoryPart(const std::string& path);
std::wstring GetDirectoryPart(const std::wstring& path);
// Removes one final '\' or '/'.
std::string StripTrailingSeparator(const std::string& path);
std::wstring StripTrailingSeparator(const std::wstring& path);
// The current directory, "" when it cannot be read.
std::string GetWorkingDirectory();
std::wstring GetWorkingDirectoryW();
// path resolved against the working directory.
std::wstring GetFullPath(const std::wstring& path);

// Resolves the leading "." and ".." components of relative against the folder base; absolute
// paths (drive or UNC) come back unchanged, a path starting with one separator goes to the root
// of base's drive. Every separator of the result is '\' when either input holds one, else '/'.
std::string ResolveRelativePath(const std::string& relative, const std::string& base);
std::wstring ResolveRelativePath(const std::wstring& relative, const std::wstring& base);

}  // namespace ZestCommon
