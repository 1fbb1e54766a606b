// The whole update flow in one process: the real manager and driver, the signing update server,
// the test installer and a UI that confirms every dialog.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "autoupdate/update_driver.h"
#include "autoupdate/update_test_host.h"
#include "common/string_util.h"
#include "testsupport/local_server.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_paths.h"
#include "wrapper/wrapper_app.h"

using namespace AutoUpdate;
using updatetest::RecordingUI;
using updatetest::TestHost;

namespace {

class ExitApp : public WrapperApp {};

class FlowHost : public TestHost {
public:
    void OnSystemUpdateStarted() override
    {
        TestHost::OnSystemUpdateStarted();
        // Stays null in the game update flows; only the system update flow sets an application to
        // be ended.
        if (app)
            app->RequestSystemUpdateExit();
    }
    WrapperApp* app = nullptr;
};

// The order of the members matters: host is built before the manager that gets its address and
// destroyed after it, and dir outlives both, so the manager's files are closed before the folder
// goes.
struct Flow {
    explicit Flow(const std::string& offer) : manager(&host), driver(&manager)
    {
        // Process id and counter give each flow its own path on the server, so that parallel or
        // successive runs do not see each other's offers.
        token = "flow" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++sCount);
        std::string installer;
        // A constructor cannot use ASSERT, so the outcome is kept in ok for the test to check. The
        // first failing step skips the others.
        ok = testsupport::ReadFileBytes(TEST_BIN_DIR "\\testinstaller.exe", &installer) &&
             updatetest::HttpRequest("PUT", "/signed-update/" + token + "/file", installer) &&
             updatetest::HttpRequest("PUT", "/signed-update/" + token + "/offer", offer);
        host.strings[L"UpdateSitePrefix"] =
            ZestCommon::ToWide(testsupport::LocalServerUrl() + "/signed-update/" + token + "/");
        host.ui = &ui;
        // Counts the dialogs that wait for an answer, compared by prefix because the update id
        // follows ("available 0"). TickAndConfirm gets the count and answers them.
        ui.onCall = [this](const std::string& call) {
            if (call.compare(0, 9, "available") == 0 || call.compare(0, 10, "downloaded") == 0)
                ++confirms;
        };
        manager.SetSystemFolder(dir.Path());
        manager.SetDataFolder(dir.Path());
        manager.SetStatesInDataFolder(true);
        manager.SetTimeOffsets(1000, 300);
        manager.SetRunFolder(ZestCommon::ToWide(dir / "run"));
        // Made in advance, so that a test can put the behaviour file beside the place where the
        // copy will lie, before the copy exists.
        CreateDirectoryA((dir / "run").c_str(), nullptr);
        manager.LoadStates();
        driver.LoadNextUpdateCheck();
    }
    // Run while every member is still alive: ui is declared last and would be destroyed before the
    // manager. The manager's own destructor then finds the work already done.
    ~Flow() { manager.Shutdown(); }

    std::wstring Installer(int n)
    {
        return manager.GetDownloadFolder() + L"TestGame_TarvelUpdateInstaller" + std::to_wstring(n) + L".exe";
    }
    // The copy of installer n that runs.
    std::string RunCopy(int n) { return dir / ("run\\TestGame_TarvelUpdateInstaller" + std::to_string(n) + ".exe"); }

    // Ticks every 20 ms and answers yes to each dialog, as the screens' commands would.
    bool RunUntil(const std::function<bool()>& done, DWORD timeoutMs = 30000)
    {
        DWORD start = GetTickCount();
        // The condition is checked before the time limit, so a flow that finishes in its last step
        // still counts.
        while (!done()) {
            if (GetTickCount() - start > timeoutMs)
                return false;
            updatetest::TickAndConfirm(host, driver, confirms);
            Sleep(20);
        }
        return true;
    }

    static int sCount;
    bool ok = false;
    std::string token;
    testsupport::TempDir dir;
    FlowHost host;
    UpdateManager manager;
    UpdateDriver driver;
    RecordingUI ui;
    int confirms = 0;
};

int Flow::sCount = 0;

}  // namespace

TEST(UpdateFlow, GameUpdateIsOfferedDownloadedVerifiedAndInstalled)
{
    ASSERT_FALSE(testsupport::LocalServerUrl().empty());
    Flow flow("products=game\ninstalltag=retail\n");
    ASSERT_TRUE(flow.ok);
    ASSERT_TRUE(CreateDirectoryW(flow.manager.GetDownloadFolder().c_str(), nullptr));
    std::string log = flow.RunCopy(1) + ".log";
    // What runs is the staged copy, so its behaviour file is named after the copy and not after
    // the download.
    ASSERT_TRUE(testsupport::WriteFileBytes(flow.RunCopy(1) + ".cfg",
                                            "progress=40,100\nmode=send\nexit=0\n"));
    ASSERT_TRUE(flow.RunUntil([&] { return flow.ui.Saw("result 0 1"); }));
    EXPECT_EQ(flow.ui.calls, (std::vector<std::string>{"available 0", "downloaded 0", "result 0 1"}));
    EXPECT_GT(flow.ui.progressCalls[0], 0);
    EXPECT_EQ(flow.host.EventLines(),
              (std::vector<std::string>{"updatedownload succeeded", "updateinstall succeeded"}));
    EXPECT_TRUE(flow.manager.GetRecords().empty());
    std::string ran;
    ASSERT_TRUE(testsupport::ReadFileBytes(log, &ran));
    EXPECT_NE(ran.find("-silent -msgwnd=\""), std::string::npos) << ran;
    EXPECT_EQ(GetFileAttributesW(flow.Installer(1).c_str()), INVALID_FILE_ATTRIBUTES) << "deleted after the install";
    // The next check comes after the jittered success offset, and is saved.
    EXPECT_GE(flow.host.registry["NextUpdateCheck"], (DWORD)(flow.host.now + 500));
}

TEST(UpdateFlow, TamperedDownloadIsRejected)
{
    // The transfer itself works and is reported as succeeded; the hash check after it then reports
    // a failure. The user sees the offer but no "downloaded" dialog, so nothing is offered for
    // installation.
    Flow flow("products=game\ninstalltag=retail\ntamper=1\n");
    ASSERT_TRUE(flow.ok);
    ASSERT_TRUE(flow.RunUntil([&] { return flow.host.events.size() >= 2; }));
    EXPECT_EQ(flow.host.EventLines(),
              (std::vector<std::string>{"updatedownload succeeded", "updatedownload failed verifyfilehash"}));
    EXPECT_EQ(flow.ui.calls, std::vector<std::string>{"available 0"});
    EXPECT_TRUE(flow.manager.GetRecords().empty());
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((flow.manager.GetDownloadFolder() + L"*.exe").c_str(), &data);
    EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "the download is deleted";
    if (find != INVALID_HANDLE_VALUE)
        FindClose(find);
}

TEST(UpdateFlow, SystemUpdateEndsTheRunThroughTheNormalShutDown)
{
    ExitApp app;
    Flow flow("products=system\n");
    ASSERT_TRUE(flow.ok);
    flow.host.app = &app;
    ASSERT_TRUE(CreateDirectoryW(flow.manager.GetDownloadFolder().c_str(), nullptr));
    ASSERT_TRUE(testsupport::WriteFileBytes(flow.RunCopy(1) + ".cfg", "exit=0\n"));
    ASSERT_TRUE(flow.RunUntil([&] { return flow.host.systemUpdates > 0; }));
    EXPECT_EQ(flow.ui.calls, (std::vector<std::string>{"available 0", "downloaded 0"}));
    EXPECT_TRUE(app.IsSystemUpdateExitRequested());
    // The exit has already been requested, so the main loop has to return by itself, with code 0.
    EXPECT_EQ(app.RunMainLoop(), 0);
    ASSERT_NE(flow.manager.FindUpdate(0), nullptr);
    // The record still says Installing, because nothing polls the installer to its end: it is
    // waiting for this process.
    EXPECT_EQ(flow.manager.FindUpdate(0)->mState, Installing);
    EXPECT_TRUE(flow.manager.FindUpdate(0)->mSystemUpdate);

    // The exit does not wait for the system installer (it waits for us), and writes the states
    // file without the running installation.
    std::string path = ZestCommon::ToNarrow(flow.manager.GetStatesPath());
    // The limit shows that Shutdown does not count a system installer among those it waits for;
    // otherwise each side would wait for the other.
    DWORD start = GetTickCount();
    flow.manager.Shutdown();
    EXPECT_LT(GetTickCount() - start, 5000u);
    std::string text;
    ASSERT_TRUE(testsupport::ReadFileBytes(path, &text));
    EXPECT_NE(text.find("<UpdateStates>"), std::string::npos);
    EXPECT_EQ(text.find("<Update>"), std::string::npos) << text;
    std::string ran;
    // The installer is a process of its own and may be slow to write its log, so up to 300 tries
    // of 50 ms, 15 seconds in all, are allowed.
    for (int i = 0; i < 300 && !testsupport::ReadFileBytes(flow.RunCopy(1) + ".log", &ran); ++i)
        Sleep(50);
    EXPECT_NE(ran.find("-onlyprogressui -waitpid=\"" + std::to_string(GetCurrentProcessId()) + "\""),
              std::string::npos)
        << ran;
}
