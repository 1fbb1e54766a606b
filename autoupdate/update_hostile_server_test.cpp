// The update code against a malicious update server (tests/servers/routes_hostile_update.py):
// the real manager and driver, a UI that confirms every dialog, the test installer, short
// transfer limits. Each row names the server's scenario and the installer's behaviour, and
// asserts what a run leaves: the states file, whether an installer ran, the files on disk, the
// events and when the next check comes.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "autoupdate/update_driver.h"
#include "autoupdate/update_test_host.h"
#include "common/string_util.h"
#include "framework/http_transfer.h"
#include "testsupport/local_server.h"
#include "testsupport/process.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_paths.h"

using namespace AutoUpdate;
using updatetest::RecordingUI;
using updatetest::TestHost;

namespace {

const uint32_t kSuccessOffset = 100000;
const uint32_t kFailedOffset = 300;
const char kRunCopy[] = "TestGame_TarvelUpdateInstaller1.exe";

// Short limits keep the stalling rows fast; a real download at 127.0.0.1 is far quicker.
// Rows that stall on purpose get short transfer limits to stay quick; the others get limits long
// enough for a local server starved by a loaded machine, so only the attack decides their outcome.
struct ShortLimits {
    explicit ShortLimits(bool stalling = true) : saved(Zest::WinInetHTTPTransfer::GetDefaultLimits())
    {
        Zest::TransferLimits limits;
        limits.noProgressMs = stalling ? 6000 : 25000;
        limits.baseMs = stalling ? 15000 : 40000;
        limits.minBytesPerSecond = 1 << 20;
        Zest::WinInetHTTPTransfer::SetDefaultLimits(limits);
    }
    ~ShortLimits() { Zest::WinInetHTTPTransfer::SetDefaultLimits(saved); }
    Zest::TransferLimits saved;
};

bool Stalls(const char* scenario)
{
    const std::string s = scenario;
    return s.find("silent") != std::string::npos || s.find("trickle") != std::string::npos;
}

struct Row {
    const char* name;
    const char* scenario;
    const char* installer;             // the behaviour file of the installer that runs
    std::vector<std::string> events;   // "action text [errormessage]", in order
    bool ran;                          // an installer process was started
    bool failedCheck;                  // the next check comes after the failure interval
    std::vector<std::string> states;   // State texts of the states file, in order
    std::vector<std::string> left;     // files left in the download and run folders
};

std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << row.name;
}

const std::vector<std::string> kInstalled = {"updatedownload succeeded", "updateinstall succeeded"};
const std::vector<std::string> kBadFile = {"updatedownload succeeded", "updatedownload failed verifyfilehash"};
const std::vector<std::string> kBadSource = {"updatedownload failed verifyurihash"};
const std::vector<std::string> kFailedDownload = {"updatedownload failed"};
const std::vector<std::string> kNone = {};

const Row kRows[] = {
    // The installer's behaviour.
    {"Installs", "ok", "exit=0\n", kInstalled, true, false, {}, {}},
    {"InstallerReportsProgress", "ok", "progress=10,50,100\nmode=send\nexit=0\n", kInstalled, true, false, {}, {}},
    {"InstallerExitCode", "ok", "exit=3\n", {"updatedownload succeeded", "updateinstall failed"}, true, false, {}, {}},
    {"InstallerErrorFile", "ok", "errorfile=disk on fire\nexit=1\n",
     {"updatedownload succeeded", "updateinstall failed disk on fire\n"}, true, false, {}, {}},
    {"InstallerCrash", "ok", "crash=1\n", {"updatedownload succeeded", "updateinstall failed"}, true, false, {}, {}},
    // Failed while it still runs: its copy stays until the next start.
    {"InstallerNegativeProgress", "ok", "progress=-1\nmode=send\nhang=3000\nexit=0\n",
     {"updatedownload succeeded", "updateinstall failed"}, true, false, {}, {"run\\TestGame_TarvelUpdateInstaller1.exe"}},
    {"InstallerOverFullProgress", "ok", "progress=150\nexit=0\n", kInstalled, true, false, {}, {}},
    // Signatures: each forged one fails.
    {"TamperedInstaller", "tampered", nullptr, kBadFile, false, false, {}, {}},
    {"StrippedSourceSignature", "stripped", nullptr, kBadSource, false, false, {}, {}},
    {"EmptySignatures", "emptysig", nullptr, kBadSource, false, false, {}, {}},
    {"WrongRoleSignatures", "wrongrole", nullptr, kBadSource, false, false, {}, {}},
    {"StrippedFileSignature", "nofilehash", nullptr, kBadFile, false, false, {}, {}},
    {"SignatureZero", "sig-0", nullptr, kBadFile, false, false, {}, {}},
    {"SignatureOne", "sig-1", nullptr, kBadFile, false, false, {}, {}},
    {"SignatureModulus", "sig-n", nullptr, kBadFile, false, false, {}, {}},
    {"SignatureModulusLessOne", "sig-n-1", nullptr, kBadFile, false, false, {}, {}},
    {"SignaturePlusModulus", "sig-s+n", nullptr, kBadFile, false, false, {}, {}},
    {"OverLongSignature", "sig-long", nullptr, kBadFile, false, false, {}, {}},
    {"NonHexSignature", "sig-junk", nullptr, kBadFile, false, false, {}, {}},
    {"LowerCaseSignatureIsGood", "sig-lower", "exit=0\n", kInstalled, true, false, {}, {}},
    // Versions: nothing older, equal or unreadable is offered.
    {"Rollback", "rollback", nullptr, kNone, false, false, {}, {}},
    {"Replay", "replay", nullptr, kNone, false, false, {}, {}},
    {"HexVersion", "hexversion", nullptr, kNone, false, false, {}, {}},
    {"UnreadableVersion", "badversion", nullptr, kNone, false, false, {}, {}},
    // Answers that are not manifests fail the check.
    {"CaptivePortal", "portal", nullptr, kNone, false, true, {}, {}},
    {"EmptyAnswer", "empty", nullptr, kNone, false, true, {}, {}},
    {"EndlessManifest", "endless", nullptr, kNone, false, true, {}, {}},
    // A check that stalls ends within the limits, and the next comes after the failure interval.
    {"SilentCheck", "silentcheck", nullptr, kNone, false, true, {}, {}},
    {"TricklingCheck", "tricklecheck", nullptr, kNone, false, true, {}, {}},
    {"DeepXml", "deepxml", nullptr, kNone, false, true, {}, {}},
    {"UnclosedXml", "unclosed", nullptr, kNone, false, true, {}, {}},
    // A size beyond 32 bits would wrap: the manifest is invalid, as with any negative size.
    {"SizeOver2GiB", "hugesize", nullptr, kNone, false, true, {}, {}},
    // Downloads: bounded, and nothing left of a failed one.
    {"OfferWithoutSize", "nosize", nullptr, kNone, false, false, {}, {}},
    {"BadResume", "badresume", nullptr, kFailedDownload, false, false, {}, {}},
    {"LengthOver2GiB", "hugelength", nullptr, kFailedDownload, false, false, {}, {}},
    {"BodyOverDeclaredSize", "oversize", nullptr, kFailedDownload, false, false, {}, {}},
    {"TricklingServer", "trickle", nullptr, kFailedDownload, false, false, {}, {}},
    {"SilenceAfterHeaders", "silent", nullptr, kFailedDownload, false, false, {}, {}},
    {"ThreeRedirects", "redirect3", "exit=0\n", kInstalled, true, false, {}, {}},
    {"SixRedirects", "redirect6", nullptr, kFailedDownload, false, false, {}, {}},
    {"RedirectToAnotherScheme", "redirectftp", nullptr, kFailedDownload, false, false, {}, {}},
};

struct HostileRun {
    explicit HostileRun(const char* scenario) : limits(Stalls(scenario)), manager(&host), driver(&manager)
    {
        static int count = 0;
        token = "hostile" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++count);
        std::string installer;
        ok = testsupport::ReadFileBytes(TEST_BIN_DIR "\\testinstaller.exe", &installer) &&
             updatetest::HttpRequest("PUT", "/hostile/" + token + "/file", installer);
        host.strings[L"UpdateSitePrefix"] =
            ZestCommon::ToWide(testsupport::LocalServerUrl() + "/hostile/" + token + "/" + scenario + "/");
        host.ui = &ui;
        host.installTag = L"";  // the server's offers name no build
        ui.onCall = [this](const std::string& call) {
            if (call.compare(0, 9, "available") == 0 || call.compare(0, 10, "downloaded") == 0)
                ++confirms;
        };
        CreateDirectoryA((dir / "run").c_str(), nullptr);
        // The installers' error file lives in the current folder.
        GetCurrentDirectoryA(MAX_PATH, oldDirectory);
        SetCurrentDirectoryA(dir.Path().c_str());
        SetUp(manager);
        manager.LoadStates();
        driver.LoadNextUpdateCheck();
    }
    ~HostileRun()
    {
        manager.Shutdown();
        SetCurrentDirectoryA(oldDirectory);
    }

    // Waits for the installer that recorded its run to end.
    void WaitForInstallerProcess()
    {
        std::string record;
        if (!testsupport::ReadFileBytes(RunCopy() + ".log", &record))
            return;
        DWORD pid = strtoul(record.substr(record.find('\n') + 1).c_str(), nullptr, 10);
        if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid)) {
            WaitForSingleObject(process, 30000);
            CloseHandle(process);
        }
    }

    void SetUp(UpdateManager& m)
    {
        m.SetSystemFolder(dir.Path());
        m.SetDataFolder(dir.Path());
        m.SetStatesInDataFolder(true);
        m.SetTimeOffsets(kSuccessOffset, kFailedOffset);
        m.SetRunFolder(ZestCommon::ToWide(dir / "run"));
        m.SetInstallerExitWait(1500);
    }

    // Ticks every 20 ms, answering yes to each dialog, until the checks have ended and nothing
    // runs or waits any more (or stop() says so).
    bool RunUntilSettled(const std::function<bool()>& stop = nullptr, DWORD timeoutMs = 60000)
    {
        DWORD start = GetTickCount();
        for (;;) {
            if (GetTickCount() - start > timeoutMs)
                return false;
            updatetest::TickAndConfirm(host, driver, confirms);
            if (stop && stop())
                return true;
            bool checked = host.registry.count("NextUpdateCheck") != 0;
            if (checked && !manager.IsCheckingForUpdates() && manager.GetDownloadCount() == 0 &&
                manager.GetInstallerCount() == 0 && confirms == 0 && manager.GetRecords().empty())
                return true;
            Sleep(20);
        }
    }

    std::vector<std::string> StatesInFile()
    {
        std::string text;
        std::vector<std::string> states;
        if (!testsupport::ReadFileBytes(ZestCommon::ToNarrow(manager.GetStatesPath()), &text))
            return {"<no file>"};
        for (size_t at = 0; (at = text.find("<State>", at)) != std::string::npos;) {
            at += 7;
            states.push_back(text.substr(at, text.find('<', at) - at));
        }
        return states;
    }

    // Files in the download and run folders, less the tests' own behaviour and record files.
    std::vector<std::string> Left()
    {
        std::vector<std::string> files;
        for (const char* folder : {".downloading", "run"}) {
            WIN32_FIND_DATAA data;
            HANDLE find = FindFirstFileA((dir / (std::string(folder) + "\\*")).c_str(), &data);
            if (find == INVALID_HANDLE_VALUE)
                continue;
            do {
                std::string name = data.cFileName;
                if (name == "." || name == ".." || name.find(".cfg") != std::string::npos ||
                    name.find(".log") != std::string::npos)
                    continue;
                // Download names are random: their pattern is what counts.
                if (name.size() == 29 && name.compare(0, 9, "TestGame_") == 0 &&
                    name.find("Tarvel") == std::string::npos)
                    name = "TestGame_<download>.exe";
                files.push_back(std::string(folder) + "\\" + name);
            } while (FindNextFileA(find, &data));
            FindClose(find);
        }
        std::sort(files.begin(), files.end());
        return files;
    }

    // Any copy in the run folder recorded a run (a swap may have cost the download its rename).
    bool InstallerRan()
    {
        WIN32_FIND_DATAA data;
        HANDLE find = FindFirstFileA((dir / "run\\*.exe.log").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE)
            return false;
        FindClose(find);
        return true;
    }
    std::string RunCopy() { return dir / (std::string("run\\") + kRunCopy); }

    ShortLimits limits;
    char oldDirectory[MAX_PATH] = {};
    bool ok = false;
    std::string token;
    testsupport::TempDir dir;
    TestHost host;
    UpdateManager manager;
    UpdateDriver driver;
    RecordingUI ui;
    int confirms = 0;
};

class HostileServer : public ::testing::TestWithParam<Row> {};

TEST_P(HostileServer, Row)
{
    const Row& row = GetParam();
    ASSERT_FALSE(testsupport::LocalServerUrl().empty());
    HostileRun run(row.scenario);
    ASSERT_TRUE(run.ok);
    if (row.installer) {
        ASSERT_TRUE(testsupport::WriteFileBytes(run.RunCopy() + ".cfg", row.installer));
    }
    ASSERT_TRUE(run.RunUntilSettled()) << "calls: " << run.ui.calls.size();
    // Every installer the run started has ended: its result was reported.
    if (row.ran) {
        ASSERT_TRUE(run.InstallerRan()) << testing::PrintToString(run.host.EventLines());
    }
    run.manager.Shutdown();
    EXPECT_EQ(run.host.EventLines(), row.events);
    EXPECT_EQ(run.InstallerRan(), row.ran);
    EXPECT_EQ(run.StatesInFile(), row.states);
    EXPECT_EQ(run.Left(), row.left);
    run.WaitForInstallerProcess();
    int64_t next = (int64_t)run.host.registry["NextUpdateCheck"];
    if (row.failedCheck)
        EXPECT_EQ(next, run.host.now + kFailedOffset);
    else
        EXPECT_GE(next, run.host.now + kSuccessOffset / 2);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileServer, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A hung game installer: the exit waits a bounded time, records the result as unknown, saves
// the states file and leaves the installer running; the next start clears the download.
TEST(HostileInstaller, HungInstallerIsLeftRunningAndTheExitGoesOn)
{
    HostileRun run("ok");
    ASSERT_TRUE(run.ok);
    ASSERT_TRUE(testsupport::WriteFileBytes(run.RunCopy() + ".cfg", "hang=10000\nexit=0\n"));
    ASSERT_TRUE(run.RunUntilSettled([&] { return run.manager.GetInstallerCount() > 0 && run.InstallerRan(); }));
    std::string record;
    ASSERT_TRUE(testsupport::ReadFileBytes(run.RunCopy() + ".log", &record));
    DWORD pid = strtoul(record.substr(record.find('\n') + 1).c_str(), nullptr, 10);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(process, nullptr);
    DWORD start = GetTickCount();
    run.manager.Shutdown();
    EXPECT_LT(GetTickCount() - start, 8000u);
    EXPECT_EQ(WaitForSingleObject(process, 0), (DWORD)WAIT_TIMEOUT) << "the installer is not killed";
    EXPECT_EQ(run.host.EventLines(), (std::vector<std::string>{"updatedownload succeeded", "updateinstall unknown"}));
    EXPECT_EQ(run.StatesInFile(), std::vector<std::string>{});
    EXPECT_EQ(run.Left(), (std::vector<std::string>{".downloading\\TestGame_TarvelUpdateInstaller1.exe",
                                                    "run\\TestGame_TarvelUpdateInstaller1.exe"}));
    // The next start: no record names the installer left in the download folder.
    {
        TestHost host;
        UpdateManager next(&host);
        run.SetUp(next);
        next.LoadStates();
        std::vector<std::string> left = run.Left();
        EXPECT_EQ(std::count(left.begin(), left.end(), ".downloading\\TestGame_TarvelUpdateInstaller1.exe"), 0);
        next.Shutdown();
    }
    WaitForSingleObject(process, 30000);
    CloseHandle(process);
}

// A second process keeps swapping the installer in the download folder for its own program,
// and renaming the folder, while the update is installed: what runs is the verified copy. A move
// of the folder may fail a run before anything starts; runs are repeated (for up to a minute) until
// one installed while the swapper swapped, so the attack is really made.
TEST(HostileInstaller, SwappingTheInstallerAfterVerificationRunsNothingElse)
{
    bool installedUnderSwaps = false;
    // A loaded machine may need many runs before one installs under swaps: bounded by time.
    const DWORD begun = GetTickCount();
    for (int attempt = 0; attempt < 80 && !installedUnderSwaps && GetTickCount() - begun < 60000; ++attempt) {
        SCOPED_TRACE(attempt);
        HostileRun run("ok");
        ASSERT_TRUE(run.ok);
        // The installer runs long enough for the swapper to act while it runs.
        ASSERT_TRUE(testsupport::WriteFileBytes(run.RunCopy() + ".cfg", "hang=1500\nexit=0\n"));
        // The impostor: the test installer recording elsewhere, whatever name it is started under.
        std::string impostor = run.dir / "impostor.exe";
        ASSERT_TRUE(CopyFileA(TEST_BIN_DIR "\\testinstaller.exe", impostor.c_str(), FALSE));
        std::string downloads = ZestCommon::ToNarrow(run.manager.GetDownloadFolder());
        downloads.pop_back();
        CreateDirectoryA(downloads.c_str(), nullptr);
        std::string evil = run.dir / "impostor.ran";
        ASSERT_TRUE(testsupport::WriteFileBytes(downloads + "\\" + kRunCopy + ".cfg", "record=" + evil + "\n"));
        testsupport::ChildProcess swapper;
        ASSERT_TRUE(swapper.Start(testsupport::Quote(TEST_BIN_DIR "\\file_swapper.exe") + " " +
                                  testsupport::Quote(downloads) + " TestGame_TarvelUpdateInstaller " +
                                  testsupport::Quote(impostor) + " 60000"));
        for (DWORD start = GetTickCount();
             GetFileAttributesA((downloads + "\\swapper.ready").c_str()) == INVALID_FILE_ATTRIBUTES;) {
            ASSERT_LT(GetTickCount() - start, 20000u);
            Sleep(10);
        }
        ASSERT_TRUE(run.RunUntilSettled());
        swapper.Terminate();
        // Either the verified copy ran, or a swap (of the file or its folder) came before the copy
        // was made and nothing ran.
        std::vector<std::string> events = run.host.EventLines();
        EXPECT_TRUE(events == kInstalled || events == kBadFile || events == kFailedDownload)
            << testing::PrintToString(events);
        EXPECT_EQ(run.InstallerRan(), events == kInstalled);
        run.WaitForInstallerProcess();
        EXPECT_EQ(GetFileAttributesA(evil.c_str()), INVALID_FILE_ATTRIBUTES) << "the impostor ran";
        bool swapped = GetFileAttributesA((downloads + "\\swapper.swapped").c_str()) != INVALID_FILE_ATTRIBUTES;
        installedUnderSwaps = events == kInstalled && swapped;
    }
    EXPECT_TRUE(installedUnderSwaps) << "no run installed while the swapper swapped: the attack was never made";
}

}  // namespace

namespace {

// The update code in a second process that the test kills: the role and the folder come
// through the environment (a run without them is not a child and does nothing).
std::string ChildEnv(const char* name)
{
    char value[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n && n < sizeof value ? std::string(value) : std::string();
}

const char kTrickleUrlPath[] = "/hostile/trickle/100000/5";

UpdateInfo KillOffer(const std::string& url)
{
    UpdateInfo info = updatetest::GameUpdate(ZestCommon::ToWide(url), 100000);
    info.mVersionInfo.mSourceHash = updatetest::ServerSignature(url);
    info.mVersionInfo.mFileHash = L"1";
    return info;
}

void SetUpChild(UpdateManager& manager, const std::string& dir)
{
    manager.SetSystemFolder(dir);
    manager.SetDataFolder(dir);
    manager.SetStatesInDataFolder(true);
    manager.SetRunFolder(ZestCommon::ToWide(dir + "\\run"));
}

}  // namespace

TEST(HostileKill, ChildProcess)
{
    std::string role = ChildEnv("HOSTILE_CHILD_ROLE"), dir = ChildEnv("HOSTILE_CHILD_DIR");
    if (role.empty() || dir.empty())
        return;  // run by the tests below as their second process
    TestHost host;
    UpdateManager manager(&host);
    SetUpChild(manager, dir);
    manager.LoadStates();
    std::string started = dir + "\\child.started";
    if (role == "rewrite") {
        // Rewrites the states file with one record, then two, as fast as it can until killed.
        UpdateInfo offer = KillOffer(testsupport::LocalServerUrl() + kTrickleUrlPath);
        for (int i = 0; i < 100000; ++i) {
            if (manager.GetRecords().size() == 2)
                manager.RemoveUpdate(manager.GetRecords().rbegin()->first);
            else
                manager.AddUpdate(offer);
            manager.SaveStates();
            if (i == 10)
                testsupport::WriteFileBytes(started, "");
        }
        return;
    }
    int id = manager.AddUpdate(KillOffer(testsupport::LocalServerUrl() + kTrickleUrlPath));
    ASSERT_TRUE(manager.StartDownload(id));
    if (role == "download-saved")
        manager.SaveStates();
    testsupport::WriteFileBytes(started, ZestCommon::ToNarrow(manager.FindUpdate(id)->mFilePath));
    updatetest::PumpUntil(host, manager, [] { return false; }, 60000);
}

namespace {

// Starts the child in the role over the folder; answers once it has said it started, with what
// it wrote into its start file.
bool StartChild(testsupport::ChildProcess& child, const char* role, const std::string& dir, std::string* said)
{
    SetEnvironmentVariableA("HOSTILE_CHILD_ROLE", role);
    SetEnvironmentVariableA("HOSTILE_CHILD_DIR", dir.c_str());
    bool started = child.Start(testsupport::Quote(TEST_BIN_DIR "\\autoupdate_tests.exe") +
                               " --gtest_filter=HostileKill.ChildProcess");
    DWORD error = GetLastError();
    SetEnvironmentVariableA("HOSTILE_CHILD_ROLE", nullptr);
    SetEnvironmentVariableA("HOSTILE_CHILD_DIR", nullptr);
    EXPECT_TRUE(started) << error;
    for (DWORD start = GetTickCount(); started && GetTickCount() - start < 60000; Sleep(20))
        if (testsupport::ReadFileBytes(dir + "\\child.started", said))
            return true;
    return false;
}

// From the folder entry: the download is open to no one else while it runs.
size_t FileSize(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    return GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ? data.nFileSizeLow : 0;
}

}  // namespace

// Killed mid-download: before the states file named the download, the next start deletes the
// partial file; after, it restores the record and downloads again into the same file.
TEST(HostileKill, KilledMidDownload)
{
    for (const char* role : {"download-unsaved", "download-saved"}) {
        SCOPED_TRACE(role);
        testsupport::TempDir dir;
        testsupport::ChildProcess child;
        std::string partial;
        ASSERT_TRUE(StartChild(child, role, dir.Path(), &partial));
        for (DWORD start = GetTickCount(); FileSize(partial) < 10; Sleep(20))
            ASSERT_LT(GetTickCount() - start, 30000u) << "no bytes arrive";
        TerminateProcess(child.Handle(), 1);
        ASSERT_TRUE(child.Wait(10000));
        ASSERT_GT(FileSize(partial), 0u);

        TestHost host;
        UpdateManager next(&host);
        SetUpChild(next, dir.Path());
        next.LoadStates();
        bool saved = std::string(role) == "download-saved";
        EXPECT_EQ(next.GetRecords().size(), saved ? 1u : 0u);
        EXPECT_EQ(GetFileAttributesA(partial.c_str()) != INVALID_FILE_ATTRIBUTES, saved);
        if (saved) {
            EXPECT_EQ(next.GetRecords().begin()->second.mState, Downloading);
            EXPECT_EQ(ZestCommon::ToNarrow(next.GetRecords().begin()->second.mFilePath), partial);
            EXPECT_TRUE(next.IsDownloading(next.GetRecords().begin()->first));
        }
        next.CancelPendingUpdates();
        updatetest::PumpUntil(host, next, [&] { return next.GetDownloadCount() == 0; });
        next.Shutdown();
        EXPECT_EQ(GetFileAttributesA(partial.c_str()), INVALID_FILE_ATTRIBUTES) << "cancelled: gone";
    }
}

// Killed while it rewrites the states file: the file that is left is a whole one (the old or
// the new), and the next save leaves no temporary file behind.
TEST(HostileKill, KilledDuringStatesRewrite)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        testsupport::TempDir dir;
        testsupport::ChildProcess child;
        std::string said;
        ASSERT_TRUE(StartChild(child, "rewrite", dir.Path(), &said));
        Sleep(20 + 37 * round);
        TerminateProcess(child.Handle(), 1);
        ASSERT_TRUE(child.Wait(10000));

        TestHost host;
        UpdateManager next(&host);
        SetUpChild(next, dir.Path());
        EXPECT_TRUE(next.LoadStates());
        size_t records = next.GetRecords().size();
        EXPECT_TRUE(records == 1 || records == 2) << records;
        next.Shutdown();
        EXPECT_EQ(GetFileAttributesA((dir / "updates.xml.tmp").c_str()), INVALID_FILE_ATTRIBUTES);
        TestHost again;
        UpdateManager reread(&again);
        SetUpChild(reread, dir.Path());
        EXPECT_TRUE(reread.LoadStates());
        EXPECT_EQ(reread.GetRecords().size(), records);
        reread.Shutdown();
    }
}
