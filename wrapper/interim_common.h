/*
 * Declares path, folder and file helpers that take narrow strings, with ToWide and ToNarrow as the
 * bridge to wide text such as the property tables hold; the app data and shared data folders each
 * have a setter and a getter.
 */
#pragma once
// Folder and file helpers the start-up needs until the common library's own land.
#include <string>

namespace ZestCommon {

bool IsVistaOrLater();
std::string GetCommonAppDataFolder();
void SetAppDataDir(const std::string& path);
std::string GetAppDataDir();
void SetSharedDataDir(const std::string& path);
std::string GetSharedDataDir();
std::string GetContentDir();
bool GrantEveryoneAccess(const std::string& path);
void MakeDirectories(const std::string& path);
bool CopyDirectory(const std::string& source, const std::string& destination);
std::string ResolveRelativePath(const std::string& relative, const std::string& base);
std::string ResolveXMLPath(const std::string& path);
bool FileExists(const std::string& path);
std::wstring ToWide(const std::string& text);
std::string ToNarrow(const std::wstring& text);

}  // namespace ZestCommon
