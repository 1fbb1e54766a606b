// The installer runs for real: the test installer (tests/installer) is copied into a temporary
// folder with a behaviour file beside it and started through UpdateInstaller.
#include <gtest/gtest.h>

#include <fstream>

#include "autoupdate/update_installer.h"
#include "common/system_util.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_paths.h"

using namespace AutoUpdate;

namespace {

// Widens each char by itself, which is right for plain ASCII text such as the file signature; "ab"
// gives L"ab". A path goes through it too, so the temporary folder's path has to be ASCII.
std::wstring Wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

// The first call has no buffer and only returns the number of bytes needed; the second fills a
// string of just that size. The length is passed explicitly, so no terminating null is counted,
// and an empty input gives an empty string.
std::string Utf8(const std::wstring& w)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), (int)w.size(), &s[0], n, nullptr, nullptr);
    return s;
}

// Empties this thread's queue without blocking. The messenger window belongs to this thread, so
// progress that the installer posts or sends reaches its window procedure only while the thread
// fetches messages.
void Pump()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Waits for the event while dispatching this thread's messages.
bool PumpUntil(HANDLE event, DWORD timeoutMs)
{
    // Unsigned subtraction from the start tick stays correct when the tick counter wraps around to
    // zero.
    DWORD start = GetTickCount();
    for (;;) {
        DWORD elapsed = GetTickCount() - start;
        // Checked before the wait, so that timeoutMs - elapsed below cannot drop under zero and
        // turn into a huge timeout.
        if (elapsed >= timeoutMs)
            return false;
        // With one handle, WAIT_OBJECT_0 means the event itself, and the next value up means that
        // messages have arrived. In the second case the loop pumps and waits again for the time
        // that is left.
        DWORD r = MsgWaitForMultipleObjects(1, &event, FALSE, timeoutMs - elapsed, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0) {
            // Pumped once more after the event, so that a message queued just before it has been
            // handled when the caller looks at the progress.
            Pump();
            return true;
        }
        Pump();
    }
}

// A copy of the test installer in its own folder, which is also the current folder.
class InstallerRun {
public:
    explicit InstallerRun(const std::string& config, bool sync = false)
    {
        // The error file is looked up in the current folder, so the run makes its own folder
        // current and remembers the old one for the destructor.
        GetCurrentDirectoryA(MAX_PATH, mOldDirectory);
        SetCurrentDirectoryA(mDir.Path().c_str());
        mExe = mDir / "setup.exe";
        EXPECT_TRUE(CopyFileA(TEST_BIN_DIR "\\testinstaller.exe", mExe.c_str(), FALSE));
        std::string text = config;
        if (sync) {
            static int n = 0;
            // The process id and a running number keep the event names of parallel test processes
            // and of successive runs apart, for example "autoupdate-test-1234-1.sent" and then
            // "autoupdate-test-1234-2.sent".
            std::string name = "autoupdate-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++n);
            // Both events reset themselves and start unsignalled: one signal lets exactly one wait
            // through, so launcher and installer move in step, one progress value at a time.
            mSent = CreateEventA(nullptr, FALSE, FALSE, (name + ".sent").c_str());
            mNext = CreateEventA(nullptr, FALSE, FALSE, (name + ".next").c_str());
            text += "sync=" + name + "\n";
        }
        // The behaviour file is named after the program, here setup.exe.cfg, and has to be there
        // before the installer starts.
        EXPECT_TRUE(testsupport::WriteFileBytes(mExe + ".cfg", text));
    }
    ~InstallerRun()
    {
        // When an assertion ended the test early, the installer may still be waiting for its
        // go-ahead; this signal lets it move on.
        if (mNext)
            SetEvent(mNext);
        if (mSent)
            CloseHandle(mSent);
        if (mNext)
            CloseHandle(mNext);
        // The override outlives the test that set it, so it is taken back here and tests that set
        // none need not care about it.
        ZestCommon::SetVersionOverride(ZestCommon::VersionOverride::None);
        // Windows does not remove a folder that is a process's current directory. The body of a
        // destructor runs before the members are destroyed, so the old folder is current again
        // before mDir goes.
        SetCurrentDirectoryA(mOldDirectory);
    }

    std::wstring Exe() const { return Wide(mExe); }
    std::string Path(const std::string& name) const { return mDir / name; }
    // Lets the installer report its next value after the current one has arrived.
    bool WaitSent() { return PumpUntil(mSent, 15000); }
    void Next() { SetEvent(mNext); }

    // The recorded command line, process id and folder ("" lines until it has written them).
    std::vector<std::string> Record(DWORD timeoutMs = 15000)
    {
        DWORD start = GetTickCount();
        std::string bytes;
        // The log file appears only once the installer runs, so a failed read means "not yet".
        // Messages are pumped between tries, or an installer sending its progress would stay
        // blocked.
        while (!testsupport::ReadFileBytes(mExe + ".log", &bytes)) {
            if (GetTickCount() - start > timeoutMs)
                return {"", "", ""};
            Pump();
            Sleep(20);
        }
        std::vector<std::string> lines;
        size_t pos = 0;
        while (pos < bytes.size()) {
            size_t nl = bytes.find('\n', pos);
            // Without a final line feed nl is npos; the count is then larger than what is left,
            // and substr takes the rest of the text.
            lines.push_back(bytes.substr(pos, nl - pos));
            pos = nl == std::string::npos ? bytes.size() : nl + 1;
        }
        lines.resize(3);
        return lines;
    }

private:
    testsupport::TempDir mDir;
    char mOldDirectory[MAX_PATH] = {};
    std::string mExe;
    HANDLE mSent = nullptr;
    HANDLE mNext = nullptr;
};

// A text shorter than n comes back whole, so that a comparison fails with a readable difference
// instead of substr throwing. EndOf("abc", 2) is "bc".
std::string EndOf(const std::string& text, size_t n)
{
    return text.size() < n ? text : text.substr(text.size() - n);
}

// Steps through two progress values. 40 becomes 0.4; 150 is kept as the last percent but leaves
// the progress at 0.4; the result then comes from exit code 0, which does not raise the progress
// to 1.
TEST(UpdateInstaller, GameInstallReportsProgressAndSucceeds)
{
    InstallerRun run("progress=40,150\nexit=0\n", true);
    // An error file left by an earlier run must be gone after Launch, or its text could be taken
    // for the reason of a later failure.
    ASSERT_TRUE(testsupport::WriteFileBytes(run.Path("game.update.fatal.error"), "stale\n"));
    UpdateInstaller installer(5, run.Exe(), false);
    EXPECT_EQ(installer.Poll(), UpdateInstaller::STATE_IDLE);
    EXPECT_EQ(installer.GetProgress(), 0.0f);
    installer.Launch();
    ASSERT_EQ(installer.GetState(), UpdateInstaller::STATE_RUNNING);
    EXPECT_EQ(GetFileAttributesA(run.Path("game.update.fatal.error").c_str()), INVALID_FILE_ATTRIBUTES);

    std::vector<std::string> record = run.Record();
    char expected[64];
    // The handle goes onto the command line as upper-case hexadecimal. The cast to 32 bits loses
    // nothing, because window handles have only 32 significant bits on 64-bit Windows too.
    snprintf(expected, sizeof expected, " -silent -msgwnd=\"%X\" ", (unsigned)(UINT_PTR)installer.GetMessengerWindow());
    // Only the end of the line is compared exactly, including its closing blank; of the part
    // before it, only the program's name is checked.
    EXPECT_EQ(EndOf(record[0], strlen(expected)), expected) << record[0];
    EXPECT_NE(record[0].find("setup.exe"), std::string::npos);

    // WaitSent pumps while it waits, which is what delivers the value; the progress can be read
    // directly afterwards.
    ASSERT_TRUE(run.WaitSent());
    EXPECT_FLOAT_EQ(installer.GetProgress(), 0.4f);
    run.Next();
    ASSERT_TRUE(run.WaitSent());
    EXPECT_EQ(installer.GetLastPercent(), 150);
    EXPECT_FLOAT_EQ(installer.GetProgress(), 0.4f);  // above 100: ignored
    EXPECT_EQ(installer.Poll(), UpdateInstaller::STATE_RUNNING);
    run.Next();
    ASSERT_TRUE(installer.WaitForExit(15000));
    EXPECT_EQ(installer.Poll(), UpdateInstaller::STATE_DONE);
    EXPECT_FLOAT_EQ(installer.GetProgress(), 0.4f);
}

// A negative value counts as failure at once, although the process is still alive. Its later exit
// with code 0 must not turn the failure into a success, which the last Poll checks.
TEST(UpdateInstaller, NegativeProgressFailsWhileTheInstallerStillRuns)
{
    InstallerRun run("progress=-1\nexit=0\n", true);
    UpdateInstaller installer(1, run.Exe(), false);
    installer.Launch();
    ASSERT_EQ(installer.GetState(), UpdateInstaller::STATE_RUNNING);
    ASSERT_TRUE(run.WaitSent());
    EXPECT_EQ(installer.Poll(), UpdateInstaller::STATE_FAILED);
    EXPECT_EQ(installer.GetProgress(), 0.0f);
    // Still running: the wait at exit can still see it end.
    EXPECT_FALSE(installer.WaitForExit(200));
    run.Next();
    EXPECT_TRUE(installer.WaitForExit(15000));
    EXPECT_EQ(installer.Poll(), UpdateInstaller::STATE_FAILED);
}

TEST(UpdateInstaller, FailingExitLeavesTheErrorFile)
{
    // The doubled backslash puts the two characters \n into the behaviour file, so the value stays
    // on one configuration line; the installer writes them as a real line feed, as the text read
    // back below shows.
    InstallerRun run("errorfile=Not enough disk space\\nsecond line\nexit=3\n");
    UpdateInstaller installer(1, run.Exe(), false);
    installer.Launch();
    ASSERT_EQ(installer.GetState(), UpdateInstaller::STATE_RUNNING);
    ASSERT_TRUE(installer.WaitForExit(15000));
    EXPECT_EQ(installer.Poll(), UpdateInstaller::STATE_FAILED);
    std::string text;
    ASSERT_TRUE(testsupport::ReadFileBytes(run.Path("game.update.fatal.error"), &text));
    EXPECT_EQ(text, "Not enough disk space\nsecond line\n");
    std::wstring line;
    // Taking the message returns the first line with its line feed and deletes the file, so the
    // second call finds nothing.
    EXPECT_TRUE(UpdateInstaller::TakeErrorMessage(&line));
    EXPECT_EQ(line, L"Not enough disk space\n");
    EXPECT_EQ(GetFileAttributesA(run.Path("game.update.fatal.error").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(UpdateInstaller::TakeErrorMessage(&line));
}

// 259 is STILL_ACTIVE, the value that GetExitCodeProcess also gives for a running process. Code
// that went by the exit code alone would take this ended installer for a running one.
TEST(UpdateInstaller, ExitCode259IsAnEndedFailure)
{
    InstallerRun run("exit=259\n");
    UpdateInstaller installer(1, run.Exe(), false);
    installer.Launch();
    ASSERT_TRUE(installer.WaitForExit(15000));
    EXPECT_EQ(installer.Poll(), UpdateInstaller::STATE_FAILED);
}

// A sent message blocks its sender until the receiving thread handles it. If WaitForExit did not
// pump, the installer could not end; the limit of 10 seconds, below the 15 allowed, also catches a
// wait that is merely slow.
TEST(UpdateInstaller, SentProgressArrivesWithoutAHang)
{
    InstallerRun run("mode=send\nprogress=25,60\nexit=0\n");
    UpdateInstaller installer(1, run.Exe(), false);
    installer.Launch();
    DWORD start = GetTickCount();
    ASSERT_TRUE(installer.WaitForExit(15000));
    EXPECT_LT(GetTickCount() - start, 10000u);
    EXPECT_EQ(installer.GetLastPercent(), 60);
    EXPECT_EQ(installer.Poll(), UpdateInstaller::STATE_DONE);
    EXPECT_FLOAT_EQ(installer.GetProgress(), 0.6f);
}

TEST(UpdateInstaller, SystemUpdateCommandLine)
{
    InstallerRun run("exit=0\n");
    UpdateInstaller installer(1, run.Exe(), true);
    installer.Launch();
    ASSERT_EQ(installer.GetState(), UpdateInstaller::STATE_RUNNING);
    // A system update reports nothing back, so it gets no messenger window and no -msgwnd
    // parameter.
    EXPECT_EQ(installer.GetMessengerWindow(), nullptr);
    std::vector<std::string> record = run.Record();
    // One element more than the size passed on, and zeroed, so that the path is terminated even
    // when it fills the buffer.
    wchar_t self[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::string expected = " -onlyprogressui -waitpid=\"" + std::to_string(GetCurrentProcessId()) +
                           "\" -fnfsystemupdate=\"" + Utf8(self) + "\" ";
    EXPECT_EQ(EndOf(record[0], expected.size()), expected) << record[0];
    // Never polled further: the launcher ends once it has started.
    EXPECT_EQ(installer.Poll(), UpdateInstaller::STATE_RUNNING);
    // It waits for this process; end it here.
    HANDLE child = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, strtoul(record[1].c_str(), nullptr, 10));
    ASSERT_NE(child, nullptr);
    TerminateProcess(child, 0);
    WaitForSingleObject(child, 5000);
    CloseHandle(child);
}

TEST(UpdateInstaller, PreVistaStartsWithTheWholeCommandLine)
{
    // With the pre-Vista override the whole line is known and compared in full: the quoted program
    // path, then the parameters, whose leading blank separates the two.
    InstallerRun run("exit=0\n");
    ZestCommon::SetVersionOverride(ZestCommon::VersionOverride::PreVista);
    UpdateInstaller installer(1, run.Exe(), false);
    installer.Launch();
    ASSERT_EQ(installer.GetState(), UpdateInstaller::STATE_RUNNING);
    std::vector<std::string> record = run.Record();
    char params[64];
    snprintf(params, sizeof params, " -silent -msgwnd=\"%X\" ", (unsigned)(UINT_PTR)installer.GetMessengerWindow());
    EXPECT_EQ(record[0], "\"" + Utf8(run.Exe()) + "\"" + params);
    ASSERT_TRUE(installer.WaitForExit(15000));
    EXPECT_EQ(installer.Poll(), UpdateInstaller::STATE_DONE);
}

TEST(UpdateInstaller, LaunchFailureAndNoSlowRetryOfAMissingErrorFile)
{
    // Goes through all four combinations of Windows version and update kind. Each gets a new
    // InstallerRun, whose destructor takes the override back.
    for (auto version : {ZestCommon::VersionOverride::VistaOrLater, ZestCommon::VersionOverride::PreVista}) {
        for (bool system : {false, true}) {
            InstallerRun run("exit=0\n");
            ZestCommon::SetVersionOverride(version);
            UpdateInstaller installer(1, Wide(run.Path("missing.exe")), system);
            DWORD start = GetTickCount();
            installer.Launch();
            // A retried delete of the missing error file alone takes 4.5 s; a loaded machine
            // may take a while over a failing start.
            EXPECT_LT(GetTickCount() - start, 4000u);
            EXPECT_EQ(installer.GetState(), UpdateInstaller::STATE_FAILED);
            EXPECT_EQ(installer.Poll(), UpdateInstaller::STATE_FAILED);
            EXPECT_EQ(installer.GetProgress(), 0.0f);
            // With no error file there is no line to hand out, so a null pointer is accepted here.
            EXPECT_FALSE(UpdateInstaller::TakeErrorMessage(nullptr));
            // Only an idle installer launches.
            installer.Launch();
            EXPECT_EQ(installer.GetState(), UpdateInstaller::STATE_FAILED);
        }
    }
}

// The expected signature is the first line of the file beside the test installer. It is empty when
// that file is missing, which the caller has to check.
std::wstring FileSignature()
{
    std::ifstream in(TEST_BIN_DIR "\\testinstaller.exe.filesig");
    std::string line;
    std::getline(in, line);
    return Wide(line);
}

TEST(UpdateInstaller, VerifiedInstallerCannotBeChangedUntilItHasStarted)
{
    InstallerRun run("exit=0\n");
    std::string exe = run.Path("setup.exe");
    ASSERT_TRUE(testsupport::WriteFileBytes(run.Path("game.update.fatal.error"), "stale\n"));
    UpdateInstaller installer(1, run.Exe(), false);
    // Also needed by the next line: substr(1) on an empty string throws.
    ASSERT_FALSE(FileSignature().empty());
    // Dropping the first character gives a signature that cannot match, which stands for a changed
    // download.
    EXPECT_FALSE(installer.VerifyAndLock(FileSignature().substr(1)));
    HANDLE writer = CreateFileA(exe.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE) << "a failed check keeps no lock";
    CloseHandle(writer);

    ASSERT_TRUE(installer.VerifyAndLock(FileSignature()));
    EXPECT_EQ(GetFileAttributesA(run.Path("game.update.fatal.error").c_str()), INVALID_FILE_ATTRIBUTES);
    // This open shares everything, so only the sharing mode of the installer's own handle can make
    // it fail.
    writer = CreateFileA(exe.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);
    // Deleting and renaming need delete access, which the held handle does not share; without
    // that, the verified file could be swapped before it starts.
    EXPECT_FALSE(DeleteFileA(exe.c_str()));
    EXPECT_FALSE(MoveFileA(exe.c_str(), run.Path("other.exe").c_str()));

    installer.Launch();
    ASSERT_EQ(installer.GetState(), UpdateInstaller::STATE_RUNNING);
    ASSERT_TRUE(installer.WaitForExit(15000));
    EXPECT_EQ(installer.Poll(), UpdateInstaller::STATE_DONE);
    // Released once started.
    EXPECT_TRUE(DeleteFileA(exe.c_str()));
}

TEST(UpdateInstaller, MessengerWindowIsReusedAndDestroyedWithTheInstaller)
{
    HWND window;
    // A registered message has the same number in every process that registers the same name,
    // which is how installer and launcher agree on it.
    UINT message = RegisterWindowMessageA("TavInstallStub_GetStatus");
    {
        UpdateInstaller installer(1, L"x.exe", false);
        window = installer.CreateMessengerWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(installer.CreateMessengerWindow(), window);
        // Within one thread SendMessage calls the window procedure directly, so the percentage in
        // wParam is stored when the call returns and no pumping is needed.
        EXPECT_EQ(SendMessageA(window, message, 77, 0), 0);
        EXPECT_EQ(installer.GetLastPercent(), 77);
        char name[64] = {};
        GetClassNameA(window, name, sizeof name);
        EXPECT_STREQ(name, "InstallerMessengerWindow");
        // A second installer's window shares the class.
        UpdateInstaller other(2, L"y.exe", false);
        EXPECT_NE(other.CreateMessengerWindow(), nullptr);
    }
    EXPECT_FALSE(IsWindow(window));
}

}  // namespace

namespace {

// What runs is a copy in the private folder, held unchangeable until it has started; a copy
// whose earlier installer still holds its name is not disturbed; a bad signature leaves nothing.
TEST(UpdateInstaller, StagedCopyIsVerifiedAndStartedFromTheRunFolder)
{
    InstallerRun run("exit=0\n");
    std::string folder = run.Path("private");
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    std::string busy = folder + "\\setup.exe";
    // Occupies the first name a copy would get, as an earlier installer that still runs would, so
    // staging has to move on to setup-1.exe.
    HANDLE held = CreateFileA(busy.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    // The failed attempt must remove its copy, otherwise setup-1.exe would be taken and the good
    // installer below would get another name.
    UpdateInstaller bad(1, run.Exe(), false);
    EXPECT_FALSE(bad.StageAndVerify(Wide(folder), FileSignature().substr(1)));
    EXPECT_EQ(GetFileAttributesA((folder + "\\setup-1.exe").c_str()), INVALID_FILE_ATTRIBUTES);

    UpdateInstaller installer(2, run.Exe(), false);
    ASSERT_TRUE(installer.StageAndVerify(Wide(folder), FileSignature()));
    std::string copy = folder + "\\setup-1.exe";
    EXPECT_EQ(installer.GetRunPath(), Wide(copy));
    HANDLE writer = CreateFileA(copy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);
    EXPECT_FALSE(DeleteFileA(copy.c_str()));
    // The downloaded file is free again: changing it now changes nothing that runs.
    EXPECT_TRUE(testsupport::WriteFileBytes(run.Path("setup.exe"), "replaced"));

    installer.Launch();
    ASSERT_EQ(installer.GetState(), UpdateInstaller::STATE_RUNNING);
    ASSERT_TRUE(installer.WaitForExit(15000));
    EXPECT_EQ(installer.Poll(), UpdateInstaller::STATE_DONE);
    std::string log;
    // The log lies beside the program that wrote it, so a log named after the copy shows that the
    // copy ran and not the file that was downloaded.
    EXPECT_TRUE(testsupport::ReadFileBytes(copy + ".log", &log)) << "the copy ran";
    CloseHandle(held);
}

}  // namespace
