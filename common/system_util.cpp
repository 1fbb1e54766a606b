/*
 * Wraps the Windows services the program needs: system version, data folders, access rights,
 * processes, windows, version strings and stubborn files. The data folders, the version override
 * and the cached version are plain process-wide variables without a lock. A folder has to be set
 * before its getter returns anything useful, and the getters create it again on each call. Several
 * API functions are looked up at run time, so a missing export becomes an ordinary failure of the
 * helper that wanted it.
 */
#include "common/system_util.h"

#include <aclapi.h>
#include <tlhelp32.h>

#include <vector>

#include "common/file_util.h"
#include "common/string_util.h"

namespace ZestCommon {

namespace {

VersionOverride gVersionOverride = VersionOverride::None;
int gVistaCache = -1;  // -1 unknown
std::string gAppDataDir;
std::string gSharedDataDir;

// An empty path stays empty; with a backslash added it would name the root of the current drive.
std::string WithFinalBackslash(const std::string& path)
{
    if (!path.empty() && path.back() != '\\')
        return path + "\\";
    return path;
}

// Prefers a module that is already loaded and loads it only otherwise. The library is not
// released, so the returned address stays valid.
FARPROC Lookup(const char* library, const char* name)
{
    HMODULE module = GetModuleHandleA(library);
    if (!module)
        module = LoadLibraryA(library);
    return module ? GetProcAddress(module, name) : nullptr;
}

template <typename T>
T LookupAs(const char* library, const char* name)
{
    // GCC warns about casts between unlike function types but accepts void (*)() as a go-between.
    // Nothing checks T against the export: signature and calling convention must be right at each
    // use.
    return reinterpret_cast<T>(reinterpret_cast<void (*)()>(Lookup(library, name)));
}

}  // namespace

// Asks the override first, then the cache, then the system. The override does not touch the cache,
// so setting it back to None brings the detected answer back.
bool IsVistaOrLater()
{
    if (gVersionOverride != VersionOverride::None)
        return gVersionOverride == VersionOverride::VistaOrLater;
    if (gVistaCache >= 0)
        return gVistaCache != 0;
    OSVERSIONINFOEXA extended{};
    // GetVersionExA tells the two structures apart by this size, so it must be set before the
    // call.
    extended.dwOSVersionInfoSize = sizeof extended;
    DWORD major;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&extended))) {
        major = extended.dwMajorVersion;
    } else {
        OSVERSIONINFOA basic{};
        basic.dwOSVersionInfoSize = sizeof basic;
        // A failure is not cached, so the next call asks the system again.
        if (!GetVersionExA(&basic))
            return false;
        major = basic.dwMajorVersion;
    }
#pragma GCC diagnostic pop
    // Vista reports major version 6, XP reports 5.
    gVistaCache = major > 5 ? 1 : 0;
    return gVistaCache != 0;
}

void SetVersionOverride(VersionOverride value) { gVersionOverride = value; }

std::string GetCommonAppDataFolder()
{
    using GetFolderPath = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPSTR);
    auto get = LookupAs<GetFolderPath>("shell32.dll", "SHGetFolderPathA");
    // Second source for the same function, for systems whose shell32.dll does not export it.
    if (!get)
        get = LookupAs<GetFolderPath>("shfolder.dll", "SHGetFolderPathA");
    if (!get)
        return std::string();
    char path[MAX_PATH + 1] = {};
    const int kCommonAppData = 35;
    const DWORD kCurrentValue = 0;
    if (FAILED(get(nullptr, kCommonAppData, nullptr, kCurrentValue, path)))
        return std::string();
    return path;
}

// Before Vista this does nothing and the folder keeps the value it had, at first the empty string.
// IsVistaOrLater honours the override, so that decides here too.
void SetAppDataDir(const std::string& path)
{
    if (!IsVistaOrLater())
        return;
    gAppDataDir = WithFinalBackslash(path);
    MakeDirectories(gAppDataDir);
}

// Creates the folder on each call, so one deleted since SetAppDataDir is there again when the
// caller uses the path.
std::string GetAppDataDir()
{
    MakeDirectories(gAppDataDir);
    return gAppDataDir;
}

void SetSharedDataDir(const std::string& path)
{
    gSharedDataDir = WithFinalBackslash(path);
    MakeDirectories(gSharedDataDir);
}

// Besides creating the folder, renews its access rights on each call. The path is returned even if
// the grant fails. With no folder set there is nothing to grant on, hence the check for empty.
std::string GetSharedDataDir()
{
    MakeDirectories(gSharedDataDir);
    if (!gSharedDataDir.empty())
        GrantEveryoneAccess(gSharedDataDir);
    return gSharedDataDir;
}

// Only builds the path from the application data folder; unlike the getters above it creates
// nothing.
std::string GetContentDir() { return ResolveRelativePath(std::string("drm\\content"), gAppDataDir); }

void ResetDataDirsForTesting()
{
    gAppDataDir.clear();
    gSharedDataDir.clear();
}

// Returns three allocations that belong together. The descriptor only points to the list in
// *aclOut, so that list must live as long as the descriptor is used; hand all three to
// FreeEveryoneAccessDescriptor afterwards. On failure the result is null, the outputs are null and
// whatever was already allocated has been freed.
PSECURITY_DESCRIPTOR CreateEveryoneFullAccessDescriptor(PSID* sidOut, PACL* aclOut)
{
    if (sidOut)
        *sidOut = nullptr;
    if (aclOut)
        *aclOut = nullptr;
    using SetDacl = BOOL(WINAPI*)(PSECURITY_DESCRIPTOR, BOOL, PACL, BOOL);
    using InitDescriptor = BOOL(WINAPI*)(PSECURITY_DESCRIPTOR, DWORD);
    using AllocSid = BOOL(WINAPI*)(PSID_IDENTIFIER_AUTHORITY, BYTE, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                                   DWORD, PSID*);
    using SetEntries = DWORD(WINAPI*)(ULONG, PEXPLICIT_ACCESS_A, PACL, PACL*);
    using FreeSidFn = PVOID(WINAPI*)(PSID);
    auto setDacl = LookupAs<SetDacl>("advapi32.dll", "SetSecurityDescriptorDacl");
    auto initDescriptor = LookupAs<InitDescriptor>("advapi32.dll", "InitializeSecurityDescriptor");
    auto allocSid = LookupAs<AllocSid>("advapi32.dll", "AllocateAndInitializeSid");
    auto setEntries = LookupAs<SetEntries>("advapi32.dll", "SetEntriesInAclA");
    auto freeSid = LookupAs<FreeSidFn>("advapi32.dll", "FreeSid");
    // The output pointers are required, because without them the caller could not free the SID and
    // the list. All functions are checked before the first allocation, so this return has nothing
    // to clean up.
    if (!setDacl || !initDescriptor || !allocSid || !setEntries || !freeSid || !sidOut || !aclOut)
        return nullptr;

    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID sid = nullptr;
    if (!allocSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &sid))
        return nullptr;

    EXPLICIT_ACCESS_A access{};
    access.grfAccessPermissions = kEveryoneAccessRights;
    access.grfAccessMode = SET_ACCESS;
    // Files and folders created below inherit the entry.
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    // With TRUSTEE_IS_SID this field carries the SID pointer, not a name.
    access.Trustee.ptstrName = static_cast<LPSTR>(sid);
    PACL acl = nullptr;
    if (setEntries(1, &access, nullptr, &acl) != ERROR_SUCCESS) {
        freeSid(sid);
        return nullptr;
    }
    auto descriptor = static_cast<PSECURITY_DESCRIPTOR>(LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH));
    if (!descriptor || !initDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !setDacl(descriptor, TRUE, acl, FALSE)) {
        if (descriptor)
            LocalFree(descriptor);
        // The list came from SetEntriesInAclA, which allocates with LocalAlloc; the SID has its
        // own release function. Mixing the two would be wrong.
        LocalFree(acl);
        freeSid(sid);
        return nullptr;
    }
    *sidOut = sid;
    *aclOut = acl;
    return descriptor;
}

// Accepts null for any argument, so a partly filled set can be passed.
void FreeEveryoneAccessDescriptor(PSECURITY_DESCRIPTOR descriptor, PSID sid, PACL acl)
{
    if (descriptor)
        LocalFree(descriptor);
    if (acl)
        LocalFree(acl);
    if (sid) {
        using FreeSidFn = PVOID(WINAPI*)(PSID);
        if (auto freeSid = LookupAs<FreeSidFn>("advapi32.dll", "FreeSid"))
            freeSid(sid);
    }
}

bool GrantEveryoneAccess(const std::string& path)
{
    using SetSecurity = BOOL(WINAPI*)(LPCSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR);
    auto setSecurity = LookupAs<SetSecurity>("advapi32.dll", "SetFileSecurityA");
    if (!setSecurity)
        return false;
    PSID sid;
    PACL acl;
    PSECURITY_DESCRIPTOR descriptor = CreateEveryoneFullAccessDescriptor(&sid, &acl);
    if (!descriptor)
        return false;
    // Replaces the access list alone; owner and group stay as they are. The descriptor is freed
    // only after this call.
    bool ok = setSecurity(path.c_str(), DACL_SECURITY_INFORMATION, descriptor) != 0;
    FreeEveryoneAccessDescriptor(descriptor, sid, acl);
    return ok;
}

// Asks the window to close, gives its process about a second to end, and terminates it if it is
// still running.
void CloseProcessWindow(HWND window)
{
    PostMessageA(window, WM_CLOSE, 0, 0);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    // Our own window cannot close while this thread waits: never terminate ourselves.
    if (!processId || processId == GetCurrentProcessId())
        return;
    // SYNCHRONIZE is needed for the wait and PROCESS_TERMINATE for the last resort; without a
    // handle the posted message has to be enough.
    HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, processId);
    if (!process)
        return;
    // The handle tells when the process has ended; an exit code of 259 proves nothing.
    bool running = false;
    for (int i = 0; i < 10; ++i) {
        DWORD wait = WaitForSingleObject(process, 100);
        if (wait == WAIT_OBJECT_0) {
            CloseHandle(process);
            return;
        }
        // The wait itself failed and says nothing about the process. It is terminated below only
        // if an earlier wait timed out and so showed it running.
        if (wait != WAIT_TIMEOUT)
            break;
        running = true;
    }
    if (running)
        TerminateProcess(process, 0);
    CloseHandle(process);
}

// Searches a snapshot of all processes. The name has no folder part; an unknown id gives the empty
// string.
std::string GetProcessExeName(DWORD processId)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return std::string();
    PROCESSENTRY32 entry{};
    // Process32First fails if the size is not set.
    entry.dwSize = sizeof entry;
    std::string name;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        if (entry.th32ProcessID == processId) {
            name = entry.szExeFile;
            break;
        }
    }
    CloseHandle(snapshot);
    return name;
}

namespace {

// A version component: one or more decimal digits, nothing else (no sign, blank or hex prefix).
bool IsDecimalComponent(const std::wstring& text)
{
    if (text.empty())
        return false;
    for (wchar_t c : text)
        if (c < L'0' || c > L'9')
            return false;
    return true;
}

// Compares two decimal digit strings by value, without converting them (no wrap at 2^32).
int CompareDecimal(const std::wstring& a, const std::wstring& b)
{
    // Leading zeros are dropped first, so that length can stand for size: "010" against "9"
    // becomes "10" against "9", and the longer one is larger. A string of zeros becomes empty, so
    // "0" equals "000".
    size_t za = a.find_first_not_of(L'0');
    size_t zb = b.find_first_not_of(L'0');
    std::wstring ta = za == std::wstring::npos ? std::wstring() : a.substr(za);
    std::wstring tb = zb == std::wstring::npos ? std::wstring() : b.substr(zb);
    if (ta.size() != tb.size())
        return ta.size() < tb.size() ? -1 : 1;
    // With equal lengths, alphabetical order of digits is also numeric order.
    int c = ta.compare(tb);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

// SplitString keeps empty pieces, so "1..2" and "1." are refused as well.
bool IsValidVersion(const std::wstring& version)
{
    for (const std::wstring& piece : SplitString(version, L'.'))
        if (!IsDecimalComponent(piece))
            return false;
    return !version.empty();
}

// Tells whether a is newer than b, deciding at the first component that differs: "1.10" is newer
// than "1.9" because 10 > 9. A component that is not a number gives false if it is reached before
// that; what follows the difference is not looked at.
bool IsNewerVersion(const std::wstring& a, const std::wstring& b)
{
    if (a == b)
        return false;
    std::vector<std::wstring> pa = SplitString(a, L'.');
    std::vector<std::wstring> pb = SplitString(b, L'.');
    size_t n = pa.size() < pb.size() ? pa.size() : pb.size();
    for (size_t i = 0; i < n; ++i) {
        if (!IsDecimalComponent(pa[i]) || !IsDecimalComponent(pb[i]))
            return false;
        int c = CompareDecimal(pa[i], pb[i]);
        if (c != 0)
            return c > 0;
    }
    // Equal so far: the longer version is newer ("1.2.0" after "1.2"), when what it adds is
    // a number ("1.2.x" is not).
    for (size_t i = n; i < pa.size(); ++i)
        if (!IsDecimalComponent(pa[i]))
            return false;
    return pa.size() > pb.size();
}

bool IsNewerVersion(const std::string& a, const std::string& b)
{
    return IsNewerVersion(StringToWString(a), StringToWString(b));
}

// Tries up to ten times with half a second between, which helps when another process holds the
// file for a moment. The caller may be blocked for about 4.5 seconds.
bool DeleteFileWithRetry(const std::string& path)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (attempt > 0)
            Sleep(500);
        if (DeleteFileA(path.c_str()))
            return true;
        DWORD error = GetLastError();
        // Waiting cannot make a missing file deletable.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME)
            return false;
    }
    return false;
}

bool IsReparsePoint(const std::wstring& path)
{
    // "link\" names what the link points to (under Wine at least): the link is asked itself.
    std::wstring self = path;
    // Stops at three characters so that "C:\" keeps its backslash; "C:" would mean the current
    // folder of that drive.
    while (self.size() > 3 && (self.back() == L'\\' || self.back() == L'/'))
        self.pop_back();
    DWORD attributes = GetFileAttributesW(self.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would
    // pass for a reparse point.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

namespace {

// A protected DACL granting the process's user (only) full control, inherited below.
struct OwnerOnlyDescriptor {
    // Points into `acl`, so it is usable only while this object lives, and a copy of the object
    // would still point at the original's list.
    SECURITY_DESCRIPTOR descriptor;
    std::vector<BYTE> user;
    std::vector<BYTE> acl;
    bool ok = false;

    // Each early return leaves `ok` false; the descriptor may be used only when it is true.
    OwnerOnlyDescriptor()
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return;
        DWORD size = 0;
        // Called without a buffer to learn the size; the failure is expected, and only `size`
        // matters.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user.resize(size ? size : 1);
        bool got = size && GetTokenInformation(token, TokenUser, user.data(), size, &size);
        CloseHandle(token);
        if (!got)
            return;
        PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
        // Slightly more than needed, since ACCESS_ALLOWED_ACE already counts the first four bytes
        // of the SID.
        acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
        PACL list = reinterpret_cast<PACL>(acl.data());
        // The order matters: the list must be initialised before an entry is added, and the
        // descriptor before the list is attached. SE_DACL_PROTECTED keeps entries of the parent
        // folder from being inherited.
        ok = InitializeAcl(list, (DWORD)acl.size(), ACL_REVISION) &&
             AddAccessAllowedAceEx(list, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, GENERIC_ALL, sid) &&
             InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
             SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE) &&
             SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    }
};

}  // namespace

// Makes the last folder of the path private to the current user; missing parents are created with
// ordinary rights. True means that the folder exists and carries the owner-only list, whether it
// was new or not.
bool CreatePrivateFolder(const std::wstring& path)
{
    std::wstring folder = path;
    // Removes final separators so that the search below finds the parent, and the attributes asked
    // for later are those of a link rather than its target.
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    if (folder.empty())
        return false;
    size_t separator = folder.find_last_of(L"\\/");
    if (separator != std::wstring::npos)
        MakeDirectories(folder.substr(0, separator + 1));
    OwnerOnlyDescriptor owner;
    if (!owner.ok)
        return false;
    // The rights are passed along with the creation, so the folder does not exist with inherited
    // rights even briefly.
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &owner.descriptor, FALSE};
    if (!CreateDirectoryW(folder.c_str(), &attributes)) {
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
        DWORD found = GetFileAttributesW(folder.c_str());
        // An existing name is accepted only if it is a real folder. A file or a link is refused
        // before its rights are changed.
        if (found == INVALID_FILE_ATTRIBUTES || !(found & FILE_ATTRIBUTE_DIRECTORY) ||
            (found & FILE_ATTRIBUTE_REPARSE_POINT))
            return false;
        // Whatever rights it had before, from now on only this user may change it.
        if (!SetFileSecurityW(folder.c_str(), DACL_SECURITY_INFORMATION, &owner.descriptor))
            return false;
    }
    return true;
}

// Moves the window without changing its size. A window 400 wide on a desktop from 0 to 1920 gets x
// = 960 - 200 = 760; one wider than the desktop sticks out equally on both sides. If either
// rectangle cannot be read, the window stays where it is.
void CenterWindowOnDesktop(HWND window)
{
    RECT desktop, rect;
    if (!GetWindowRect(GetDesktopWindow(), &desktop) || !GetWindowRect(window, &rect))
        return;
    int width = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    int x = desktop.left + (desktop.right - desktop.left) / 2 - width / 2;
    int y = desktop.top + (desktop.bottom - desktop.top) / 2 - height / 2;
    MoveWindow(window, x, y, width, height, FALSE);
}

}  // namespace ZestCommon
