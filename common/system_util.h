#pragma once
// Windows-facing helpers of the launcher: version test, data folders, access rights,
// processes and windows, versions, locked files.
#include <windows.h>

#include <string>

namespace ZestCommon {

// True on Windows Vista or later (major version above 5); cached after the first answer.
bool IsVistaOrLater();
// Test seam: makes IsVistaOrLater answer as told (e.g. "XP") until cleared.
enum class VersionOverride { None, PreVista, VistaOrLater };
void SetVersionOverride(VersionOverride value);

// The common application-data folder ("" when the shell cannot tell).
std::string GetCommonAppDataFolder();

// The product data folder: set (and created) only on Vista or later, else it stays "" so that
// relative paths resolve against the working directory. Stored with a final '\'.
void SetAppDataDir(const std::string& path);
std::string GetAppDataDir();
// The shared system folder: created, and opened to every user, whenever it is asked for.
void SetSharedDataDir(const std::string& path);
std::string GetSharedDataDir();
// "drm\content" inside the product data folder.
std::string GetContentDir();
// Tests only: forgets both folders.
void ResetDataDirsForTesting();

// Access rights every user gets on the shared folder: modify (read, write, execute, delete),
// never WRITE_DAC or WRITE_OWNER.
constexpr DWORD kEveryoneAccessRights = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;

// A security descriptor whose DACL gives Everyone kEveryoneAccessRights, inherited by
// sub-folders and files. Null on failure. Release all three with FreeEveryoneAccessDescriptor.
PSECURITY_DESCRIPTOR CreateEveryoneFullAccessDescriptor(PSID* sid, PACL* acl);
void FreeEveryoneAccessDescriptor(PSECURITY_DESCRIPTOR descriptor, PSID sid, PACL acl);
// Sets that DACL on the path; true when the system accepted it.
bool GrantEveryoneAccess(const std::string& path);

// Asks the window to close; when its process has not ended within about a second, terminates
// the process (exit code 0).
void CloseProcessWindow(HWND window);
// Executable file name of the process, "" when not found.
std::string GetProcessExeName(DWORD processId);
// True when dotted version a is newer than b ("1.10" > "1.9", "1.2.0" > "1.2"); components are
// compared as decimal digit strings of any length; false when a compared component is not one.
bool IsNewerVersion(const std::wstring& a, const std::wstring& b);
bool IsNewerVersion(const std::string& a, const std::string& b);
// Every dot-separated component is one or more decimal digits.
bool IsValidVersion(const std::wstring& version);
// Deletes the file, retrying up to 10 tries 500 ms apart while it is locked; a file that does
// not exist is not retried (false at once).
bool DeleteFileWithRetry(const std::string& path);
// The path exists and is a reparse point (a link, a junction, a mount point).
bool IsReparsePoint(const std::wstring& path);
// Creates the folder (its parents as usual) so that only this process's user can change it, or
// takes an existing one that is not a reparse point and tightens its rights the same way.
bool CreatePrivateFolder(const std::wstring& path);
// Centres the window on the desktop, keeping its size, without repainting.
void CenterWindowOnDesktop(HWND window);

}  // namespace ZestCommon
