/*
 * Tests the system helpers against the real system: actual folders, windows, access lists and
 * child processes, with timing measured by GetTickCount. Helper processes started through
 * HelperCommand stand in for other programs' windows, and VersionOverrideScope switches the
 * version answer for one block and then clears the shared state. Time limits are loose on both
 * sides, so they tell whether a wait or a retry took place, not its exact length. ASSERT guards
 * what later steps depend on, since it leaves the test at once; EXPECT lets the remaining checks
 * run.
 */
#include "common/system_util.h"

#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "common/file_util.h"
#include "common/string_util.h"
#include "testsupport/process.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_paths.h"
#include "testsupport/windows.h"

using namespace ZestCommon;
using testsupport::ChildProcess;
using testsupport::TempDir;

namespace {

// The caption goes through Quote because captions hold spaces; mode and extra are appended as they
// are, so extra may carry several arguments. An empty extra adds no trailing blank.
std::string HelperCommand(const std::string& caption, const std::string& mode, const std::string& extra = "")
{
    return testsupport::Quote(TEST_BIN_DIR "\\window_helper.exe") + " " + testsupport::Quote(caption) + " " + mode +
           (extra.empty() ? "" : " " + extra);
}

// Holds a version answer for one block. The destructor also forgets the data folders, because
// folders set under one answer would otherwise leak into the next block or test, and it runs even
// when an ASSERT leaves early. It restores None rather than the previous value, so scopes must not
// be nested.
struct VersionOverrideScope {
    explicit VersionOverrideScope(VersionOverride v) { SetVersionOverride(v); }
    ~VersionOverrideScope()
    {
        SetVersionOverride(VersionOverride::None);
        ResetDataDirsForTesting();
    }
};

}  // namespace

TEST(SystemUtil, IsNewerVersionTable)
{
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        bool newer;
    };
    const Case cases[] = {
        {L"1.10", L"1.9", true},  {L"1.2", L"1.2.0", false}, {L"1.2.0", L"1.2", true}, {L"1.2", L"1.2", false},
        {L"1.a", L"1.0", false},  {L"2", L"10", false},      {L"10", L"2", true},      {L"1.0.1", L"1.0.0.9", true},
        {L"1..2", L"1.0", false}, {L"", L"1", false},        {L"2.0", L"1.x", true},  // decided before the bad piece
        // Decimal digit strings: no wrap at 2^32, no hex, signs or blanks.
        {L"4294967296.0", L"1.0", true}, {L"1.0", L"4294967296.0", false}, {L"99999999999999999999", L"2", true},
        {L"0x10", L"9", false},   {L"9", L"0x10", false},    {L"1.+2", L"1.1", false}, {L"1. 2", L"1.1", false},
        {L"007", L"7", false},    {L"1.010", L"1.9", true},
        // Equal up to a piece that is no number: that piece decides nothing.
        {L"1.2.x", L"1.2", false}, {L"1.2.", L"1.2", false}, {L"1.2.0x1", L"1.2", false}, {L"1.2", L"1.2.x", false},
    };
    // Both versions are printed on failure because each row reports from the same source line.
    for (const Case& c : cases)
        EXPECT_EQ(IsNewerVersion(std::wstring(c.a), std::wstring(c.b)), c.newer)
            << WStringToUTF8(c.a) << " vs " << WStringToUTF8(c.b);
    EXPECT_TRUE(IsNewerVersion(std::string("3.1"), std::string("3.0.9")));
    for (const wchar_t* good : {L"1", L"1.0.12", L"4294967296.0"})
        EXPECT_TRUE(IsValidVersion(good)) << WStringToUTF8(good);
    // Covers an empty string, empty pieces at the end, start and middle, and characters other than
    // digits, including a sign and a leading blank.
    for (const wchar_t* bad : {L"", L"1.", L".1", L"1..2", L"0x1", L"1.a", L"-1", L" 1"})
        EXPECT_FALSE(IsValidVersion(bad)) << WStringToUTF8(bad);
}

TEST(SystemUtil, DataFoldersOnVistaAndXP)
{
    TempDir dir;
    {
        VersionOverrideScope xp(VersionOverride::PreVista);
        EXPECT_FALSE(IsVistaOrLater());
        // With the older answer the call neither stores nor creates anything, which is why the
        // content folder below comes out relative.
        SetAppDataDir(dir / "product");
        EXPECT_EQ(GetAppDataDir(), "");
        EXPECT_FALSE(FileExists(dir / "product"));
        EXPECT_EQ(GetContentDir(), "drm\\content");
    }
    {
        VersionOverrideScope vista(VersionOverride::VistaOrLater);
        // Neither "product" nor "sub" exists yet, as the first block created nothing, so this also
        // shows that missing parents are made.
        SetAppDataDir(dir / "product\\sub");
        EXPECT_EQ(GetAppDataDir(), dir / "product\\sub\\");
        EXPECT_TRUE(FileExists(dir / "product\\sub"));
        EXPECT_EQ(GetContentDir(), dir / "product\\sub\\drm\\content");

        // Passed with its final backslash already there; the stored value must not gain a second
        // one.
        SetSharedDataDir(dir / "shared\\.system\\");
        EXPECT_EQ(GetSharedDataDir(), dir / "shared\\.system\\");
        EXPECT_TRUE(FileExists(dir / "shared\\.system"));
    }
    // Wine reports a modern Windows.
    EXPECT_TRUE(IsVistaOrLater());
    EXPECT_FALSE(GetCommonAppDataFolder().empty());
}

TEST(SystemUtil, EveryoneAccessGrantsModifyOnly)
{
    PSID sid = nullptr;
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = CreateEveryoneFullAccessDescriptor(&sid, &acl);
    ASSERT_NE(descriptor, nullptr);
    ASSERT_NE(sid, nullptr);
    ASSERT_NE(acl, nullptr);
    // Both flags start at the opposite of the expected value, so the checks prove that the call
    // wrote them.
    BOOL present = FALSE, defaulted = TRUE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_FALSE(defaulted);
    // The descriptor points at the caller's ACL instead of holding a copy, so the ACL has to live
    // as long as the descriptor does.
    ASSERT_EQ(dacl, acl);
    ASSERT_EQ(acl->AceCount, 1);
    ACCESS_ALLOWED_ACE* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, 0, reinterpret_cast<void**>(&ace)));
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // Object inheritance reaches files and container inheritance reaches sub-folders; masking
    // first lets other flags be present without failing the check.
    EXPECT_EQ(ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(ace->Mask, kEveryoneAccessRights);
    // The mask already equals the constant, so this and the next check guard the constant itself
    // against being widened or losing DELETE.
    EXPECT_EQ(ace->Mask & (WRITE_DAC | WRITE_OWNER), 0u);
    EXPECT_TRUE(ace->Mask & DELETE);
    // The SID is stored inline at the end of the entry, and SidStart is merely its first DWORD,
    // hence the address.
    EXPECT_TRUE(EqualSid(reinterpret_cast<PSID>(&ace->SidStart), sid));
    // Comes after the last use of dacl and ace, which both point into this ACL.
    FreeEveryoneAccessDescriptor(descriptor, sid, acl);

    TempDir dir;
    EXPECT_TRUE(GrantEveryoneAccess(dir.Path()));
}

TEST(SystemUtil, CloseProcessWindowThatCloses)
{
    // A loaded machine can starve the helper past the one-second grace, and then it is rightly
    // terminated; only a helper that had its chance is judged.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ChildProcess child;
        ASSERT_TRUE(child.Start(HelperCommand("Closes Politely", "close", "-delay=200")));
        HWND window = testsupport::WaitForWindow(child.Id(), "Closes Politely", "", 10000);
        ASSERT_NE(window, nullptr);
        DWORD start = GetTickCount();
        CloseProcessWindow(window);
        // Unsigned subtraction stays right even if the tick counter wraps to zero between the two
        // readings.
        DWORD elapsed = GetTickCount() - start;
        DWORD code = 0;
        // A zero wait: the helper must already have ended by the time CloseProcessWindow returns.
        ASSERT_TRUE(child.Wait(0, &code));
        // Only attempts 0 and 1 may be thrown away. At 950 ms attempt 0 starts over with a new
        // helper, while attempt 2 goes on to the checks and fails.
        if (elapsed >= 900 && attempt < 2)
            continue;
        EXPECT_EQ(code, 7u);  // its own exit, not a termination
        EXPECT_LT(elapsed, 900u);
        break;
    }
}

TEST(SystemUtil, CloseProcessWindowThatIgnoresClose)
{
    ChildProcess child;
    ASSERT_TRUE(child.Start(HelperCommand("Ignores Close", "ignore")));
    HWND window = testsupport::WaitForWindow(child.Id(), "Ignores Close", "", 10000);
    ASSERT_NE(window, nullptr);
    DWORD start = GetTickCount();
    CloseProcessWindow(window);
    DWORD elapsed = GetTickCount() - start;
    // Starts at a value other than 0, so that the expected exit code cannot be a leftover.
    DWORD code = 1234;
    // Termination is only initiated by the system call and may complete a little later, so this
    // wait is given time.
    ASSERT_TRUE(child.Wait(5000, &code));
    EXPECT_EQ(code, 0u);  // terminated with exit code 0
    // Slightly under the one-second grace, to allow for the coarse steps of the tick counter.
    EXPECT_GE(elapsed, 900u);
    EXPECT_LT(elapsed, 3000u);
}

TEST(SystemUtil, CloseProcessWindowOfOwnProcessOnlyAsks)
{
    HWND window = CreateWindowA("STATIC", "own", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, GetModuleHandleA(nullptr),
                                nullptr);
    ASSERT_NE(window, nullptr);
    CloseProcessWindow(window);  // returns at once and leaves this process running
    MSG msg;
    bool closeQueued = false;
    // PeekMessage hands back posted messages only and never blocks; a WM_CLOSE that was sent would
    // go straight to the window procedure and not be seen here. The messages are not dispatched,
    // so the window still exists for DestroyWindow.
    while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE))
        closeQueued = closeQueued || msg.message == WM_CLOSE;
    EXPECT_TRUE(closeQueued);
    DestroyWindow(window);
}

TEST(SystemUtil, GetProcessExeName)
{
    // Tied to the name of the test executable: renaming that binary breaks this check.
    EXPECT_EQ(ToLower(GetProcessExeName(GetCurrentProcessId())), "common_tests.exe");
    ChildProcess child;
    ASSERT_TRUE(child.Start(HelperCommand("Named", "ignore")));
    EXPECT_EQ(ToLower(GetProcessExeName(child.Id())), "window_helper.exe");
    child.Terminate();
    EXPECT_EQ(GetProcessExeName(0xFFFFFFF0u), "");
}

TEST(SystemUtil, DeleteFileWithRetryWaitsForALockedFile)
{
    TempDir dir;
    std::string path = dir / "locked.txt";
    ASSERT_TRUE(testsupport::WriteFileBytes(path, "x"));
    // Share mode 0 denies every other open, including the one a deletion needs, until the handle
    // is closed.
    HANDLE lock = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    ASSERT_FALSE(DeleteFileA(path.c_str()));  // the lock holds
    // Started only after the last ASSERT: leaving the test with an unjoined thread would end the
    // whole process.
    std::thread release([lock] {
        Sleep(1000);
        CloseHandle(lock);
    });
    DWORD start = GetTickCount();
    bool deleted = DeleteFileWithRetry(path);
    DWORD elapsed = GetTickCount() - start;
    release.join();
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(FileExists(path));
    // Tries fall at about 0, 500, 1000 and 1500 ms and the lock goes at about 1000, so success
    // comes on the third or fourth try.
    EXPECT_GE(elapsed, 900u);
    EXPECT_LT(elapsed, 2500u);

    // A missing file is not waited for.
    start = GetTickCount();
    EXPECT_FALSE(DeleteFileWithRetry(dir / "missing.txt"));
    // Less than one 500 ms pause, so even a single retry would show.
    EXPECT_LT(GetTickCount() - start, 400u);
}

TEST(SystemUtil, DeleteFileWithRetryGivesUp)
{
    TempDir dir;
    std::string path = dir / "held.txt";
    ASSERT_TRUE(testsupport::WriteFileBytes(path, "x"));
    HANDLE lock = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    DWORD start = GetTickCount();
    EXPECT_FALSE(DeleteFileWithRetry(path));
    DWORD elapsed = GetTickCount() - start;
    CloseHandle(lock);
    // Ten tries have nine pauses between them, 9 x 500 = 4500 ms, less a little for tick steps.
    EXPECT_GE(elapsed, 4400u);
    EXPECT_LT(elapsed, 6500u);
}

TEST(SystemUtil, CenterWindowOnDesktop)
{
    // The odd size makes the rounding visible, and the start position is far from the centre.
    HWND window = CreateWindowA("STATIC", "centre me", WS_POPUP | WS_VISIBLE, 3, 5, 201, 101, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    CenterWindowOnDesktop(window);
    RECT desktop, rect;
    GetWindowRect(GetDesktopWindow(), &desktop);
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.right - rect.left, 201);
    EXPECT_EQ(rect.bottom - rect.top, 101);
    // Half the size is rounded down before it is subtracted. On a 1024 x 768 desktop left is 512 -
    // 100 = 412 and top is 384 - 50 = 334, whereas (1024 - 201) / 2 would give 411.
    EXPECT_EQ(rect.left, (desktop.right - desktop.left) / 2 - 100);
    EXPECT_EQ(rect.top, (desktop.bottom - desktop.top) / 2 - 50);
    DestroyWindow(window);
}

// The folder an installer runs from, whether made here or found open to everyone: no one but
// this user (and the system) may change it or what is made in it. Wine reports the rights it
// keeps as the Unix mode, so the test asks what others may do, not how the list is spelt.
TEST(SystemUtil, PrivateFolderLetsNoOtherUserChangeIt)
{
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    std::vector<BYTE> user(256);
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), (DWORD)user.size(), &size));
    CloseHandle(token);
    // Points into the user buffer, which must therefore stay alive and unresized while the lambda
    // below is in use.
    PSID self = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    PSID system = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidA("S-1-5-18", &system));
    // Includes the rights that lead to change indirectly: WRITE_DAC and WRITE_OWNER let the holder
    // grant itself more, and FILE_DELETE_CHILD removes items whatever their own rights. The
    // generic bits are there in case an entry stores them unmapped.
    const DWORD change = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                         FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

    // The SIDs other than this user's and the system's that may change the object.
    auto othersWhoMayChange = [&](const std::string& path) {
        std::vector<std::string> others;
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &descriptor) != ERROR_SUCCESS)
            return std::vector<std::string>{"<unreadable>"};
        // A null DACL grants everyone full access, unlike an empty one, which grants nothing, so
        // it has to count as a finding.
        if (!dacl)
            others.push_back("<null DACL>");
        for (WORD i = 0; dacl && i < dacl->AceCount; ++i) {
            ACCESS_ALLOWED_ACE* ace = nullptr;
            // Only allow entries matter here; a deny entry can only take rights away.
            if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
                continue;
            PSID sid = reinterpret_cast<PSID>(&ace->SidStart);
            if (EqualSid(sid, self) || EqualSid(sid, system) || !(ace->Mask & change))
                continue;
            char* text = nullptr;
            ConvertSidToStringSidA(sid, &text);
            others.push_back(text ? text : "?");
            LocalFree(text);
        }
        // The DACL lies inside the descriptor, so this one release covers both and must follow the
        // loop.
        LocalFree(descriptor);
        return others;
    };
    const std::vector<std::string> none;

    TempDir dir;
    std::string made = dir / "made\\below";
    // "made" does not exist either, so the parent is created too, and the path is given with a
    // final backslash.
    ASSERT_TRUE(CreatePrivateFolder(StringToWString(made + "\\")));
    EXPECT_EQ(othersWhoMayChange(made), none);
    std::string file = made + "\\copy.exe";
    // Created without a security descriptor of its own, so the file shows what the folder passes
    // on to its contents.
    HANDLE created = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    CloseHandle(created);
    EXPECT_EQ(othersWhoMayChange(file), none);

    std::string found = dir / "found";
    ASSERT_TRUE(CreateDirectoryA(found.c_str(), nullptr));
    ASSERT_TRUE(GrantEveryoneAccess(found));
    // Without this, the last check on the folder could pass merely because the grant had never
    // shown up in the list.
    ASSERT_NE(othersWhoMayChange(found), none) << "the folder starts open to everyone";
    ASSERT_TRUE(CreatePrivateFolder(StringToWString(found)));
    EXPECT_EQ(othersWhoMayChange(found), none);

    std::string plain = dir / "plain.txt";
    ASSERT_TRUE(testsupport::WriteFileBytes(plain, "x"));
    EXPECT_FALSE(CreatePrivateFolder(StringToWString(plain))) << "a file is not a folder";
    EXPECT_FALSE(CreatePrivateFolder(L""));
    LocalFree(system);
}
