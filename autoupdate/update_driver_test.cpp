// The update driver's schedule, filter and presenting, with a recording UI.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "autoupdate/update_driver.h"
#include "autoupdate/update_test_fixtures.h"
#include "autoupdate/update_test_host.h"
#include "common/string_util.h"
#include "testsupport/local_server.h"
#include "testsupport/temp_dir.h"
#include "wrapper/wrapper_app.h"

using namespace AutoUpdate;
using updatetest::RecordingUI;
using updatetest::TestHost;

namespace {

// Wires a host, a manager and a driver together over a temporary folder. The members are built in
// the order they are declared, so the manager gets a host that exists and the driver a manager
// that exists, and the folder outlives them. The UI is not attached: a test that wants dialogs
// sets host.ui.
struct Driven {
    Driven() : manager(&host), driver(&manager)
    {
        manager.SetSystemFolder(dir.Path());
        manager.SetDataFolder(dir.Path());
        manager.SetStatesInDataFolder(true);
        manager.SetTimeOffsets(1000, 300);
    }
    // Runs before the members are destroyed, while the host is still there for the manager.
    ~Driven() { manager.Shutdown(); }

    // Puts a record straight into the manager and returns its id. The checks of
    // ProcessManifestText are skipped, which is how a version older than the installed one, or a
    // state such as Installing, can be set up at all.
    int Add(const wchar_t* product, UpdateState state, const wchar_t* version, const wchar_t* tag = L"retail",
            bool autoDownload = false)
    {
        UpdateInfo info;
        info.mProdName = product;
        // Comparing with a std::wstring compares the text; two wchar_t pointers would be compared
        // by address.
        info.mVersion = product == std::wstring(kSystemProduct) ? L"3.0" : L"1.0";
        info.mSystemUpdate = product == std::wstring(kSystemProduct);
        info.mState = state;
        info.mVersionInfo.mVersion = version;
        info.mVersionInfo.mInstallTag = tag;
        info.mVersionInfo.mAutoDownload = autoDownload;
        info.mVersionInfo.mSourceURI = L"http://127.0.0.1:1/none.exe";
        info.mVersionInfo.mFileSize = 1000;
        return manager.AddUpdate(info);
    }
    std::vector<int> Ids() const
    {
        std::vector<int> ids;
        for (const auto& record : manager.GetRecords())
            ids.push_back(record.first);
        return ids;
    }

    testsupport::TempDir dir;
    TestHost host;
    UpdateManager manager;
    UpdateDriver driver;
    RecordingUI ui;
};

}  // namespace

TEST(UpdateDriverSchedule, ChecksStartWhenDueAndTheNextTimeIsSaved)
{
    ASSERT_FALSE(testsupport::LocalServerUrl().empty());
    Driven d;
    // With both random numbers 0 and the offsets set in Driven, the next check is expected 500
    // after now.
    d.host.randoms = {0, 0};
    d.host.registry["NextUpdateCheck"] = (DWORD)(d.host.now + 10);
    d.driver.LoadNextUpdateCheck();
    EXPECT_EQ(d.driver.GetNextCheckTime(), d.host.now + 10);

    // Not yet due; then due but without a prefix: nothing.
    d.host.strings[L"UpdateSitePrefix"] = ZestCommon::ToWide(testsupport::LocalServerUrl() + "/update");
    d.driver.ScheduleUpdateCheck();
    EXPECT_FALSE(d.manager.IsCheckingForUpdates());
    // From 10 before the due time to 1 past it: a check is not due while the clock equals the
    // stored time.
    d.host.now += 11;
    std::wstring prefix = d.host.strings[L"UpdateSitePrefix"];
    d.host.strings[L"UpdateSitePrefix"] = L"";
    d.driver.ScheduleUpdateCheck();
    EXPECT_FALSE(d.manager.IsCheckingForUpdates());

    // Due: both checks run (the prefix without its final '/'), and the time they set is saved.
    d.host.strings[L"UpdateSitePrefix"] = prefix;
    // The empty prefix above left the due time alone, so the same moment now starts the checks.
    d.driver.ScheduleUpdateCheck();
    EXPECT_TRUE(d.manager.IsCheckingForUpdates());
    ASSERT_TRUE(updatetest::PumpUntil(d.host, d.manager, [&] { return !d.manager.IsCheckingForUpdates(); }));
    EXPECT_EQ(d.manager.GetRecords().size(), 2u) << "both fixture manifests were read";
    // This call takes the time over from the manager and writes it to the registry, then stops
    // because that time is not due.
    d.driver.ScheduleUpdateCheck();
    EXPECT_EQ(d.driver.GetNextCheckTime(), d.host.now + 500);
    EXPECT_EQ(d.host.registry["NextUpdateCheck"], (DWORD)(d.host.now + 500));
    EXPECT_FALSE(d.manager.IsCheckingForUpdates());

    // The next run reads it back; in synchronous mode the checks are due at once.
    Driven next;
    next.host.registry = d.host.registry;
    next.driver.LoadNextUpdateCheck();
    EXPECT_EQ(next.driver.GetNextCheckTime(), d.host.now + 500);
    Driven synchronous;
    synchronous.host.bools[L"UpdateModeIsSynchronous"] = true;
    synchronous.host.registry = d.host.registry;
    synchronous.driver.LoadNextUpdateCheck();
    EXPECT_EQ(synchronous.driver.GetNextCheckTime(), synchronous.host.now);
}

namespace {

class RegistryApp : public WrapperApp {
public:
    explicit RegistryApp(const std::wstring& key) { mRegistryKey = key; }
};

}  // namespace

TEST(UpdateDriverSchedule, NextUpdateCheckRegistryRoundTrip)
{
    // The process id keeps runs at the same time on separate keys.
    const std::wstring key = L"Tarvel Games\\UpdateDriverTest" + std::to_wstring(GetCurrentProcessId());
    RegistryApp app(key + L"\\");
    AppUpdateHost host(&app);
    DWORD value = 0;
    EXPECT_FALSE(host.ReadRegistryDword("NextUpdateCheck", &value));
    ASSERT_TRUE(host.WriteRegistryDword("NextUpdateCheck", 0xFEDCBA98u));
    ASSERT_TRUE(host.ReadRegistryDword("NextUpdateCheck", &value));
    EXPECT_EQ(value, 0xFEDCBA98u);
    // Only a DWORD is taken.
    std::string path = "SOFTWARE\\" + ZestCommon::ToNarrow(key);
    HKEY handle = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &handle), ERROR_SUCCESS);
    // Replaces the DWORD under the same name; 3 is the two digits and the terminating zero. The
    // read must now fail because of the type.
    RegSetValueExA(handle, "NextUpdateCheck", 0, REG_SZ, (const BYTE*)"12", 3);
    RegCloseKey(handle);
    EXPECT_FALSE(host.ReadRegistryDword("NextUpdateCheck", &value));
    RegDeleteKeyA(HKEY_CURRENT_USER, path.c_str());
    EXPECT_FALSE(RegistryApp(L"").GetRegistryKey().size());
    RegistryApp none(L"");
    // An app without a key of its own has nowhere to write, and the write must report that.
    EXPECT_FALSE(AppUpdateHost(&none).WriteRegistryDword("NextUpdateCheck", 1));
}

// One scenario per row: records in index order (the first column says which one is current),
// the ids the filter keeps and the id it re-presents.
TEST(UpdateDriverFilter, ScenarioTable)
{
    struct Record {
        const wchar_t* product;
        UpdateState state;
        const wchar_t* version;
        const wchar_t* tag;
    };
    struct Scenario {
        const char* name;
        std::vector<Record> records;
        // An index into records, which is also the id; -1 puts nothing on screen.
        int current;
        std::vector<int> kept;
        int reshow;
    };
    const wchar_t* game = L"TestGame";
    // Take the first row: id 1 is the only Available record, so it starts the comparison. Id 0 is
    // older (1.1 against 1.2) and is dropped, and because it was on screen its dialog passes to id
    // 1. Where a superseded download was on screen, reshow is the dropped id 0 itself: presenting
    // an id without a record hides the dialog.
    const Scenario scenarios[] = {
        {"newer offer replaces the one on screen and is re-presented",
         {{game, AvailableAskedUser, L"1.1", L"retail"}, {game, Available, L"1.2", L"retail"}}, 0, {1}, 1},
        {"equal versions: the later one goes",
         {{game, Available, L"1.1", L"retail"}, {game, Available, L"1.1", L"retail"}}, -1, {0}, -1},
        {"equal versions: the one on screen stays",
         {{game, Available, L"1.1", L"retail"}, {game, AvailableAskedUser, L"1.1", L"retail"}}, 1, {1}, -1},
        {"an older offer than the one on screen goes",
         {{game, Available, L"1.1", L"retail"}, {game, AvailableAskedUser, L"1.2", L"retail"}}, 1, {1}, -1},
        {"foreign install tag", {{game, Available, L"1.1", L"beta"}, {game, Available, L"1.2", L"beta"}}, -1, {}, -1},
        {"system updates ignore the tag", {{kSystemProduct, Available, L"3.1", L"beta"}}, -1, {0}, -1},
        {"a newer offer replaces a running download",
         {{game, Downloading, L"1.1", L"retail"}, {game, Available, L"1.2", L"retail"}}, -1, {1}, -1},
        {"a download of the same or a newer version stays",
         {{game, Downloading, L"1.2", L"retail"}, {game, Available, L"1.2", L"retail"}}, -1, {0}, -1},
        {"a download on screen that is superseded hides its dialog",
         {{game, Downloading, L"1.1", L"retail"}, {game, Available, L"1.2", L"retail"}}, 0, {1}, 0},
        {"a running installer is never dropped",
         {{game, Installing, L"1.1", L"retail"}, {game, Available, L"1.2", L"retail"}}, -1, {0, 1}, -1},
        {"not newer than installed", {{game, Available, L"1.0", L"retail"}, {game, DownloadCompleted, L"0.9", L"retail"},
                                      {kSystemProduct, Available, L"2.9", L""}}, -1, {}, -1},
        {"products are filtered apart",
         {{game, Available, L"1.1", L"retail"}, {kSystemProduct, Available, L"3.1", L""}}, -1, {0, 1}, -1},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // A new set for each row, so ids start at 0 again and match the row's indexes.
        Driven d;
        for (const Record& r : s.records)
            d.Add(r.product, r.state, r.version, r.tag);
        if (s.current >= 0) {
            // Make it current the way the screens do: shown through the UI.
            d.host.ui = &d.ui;
            UpdateState state = d.manager.FindUpdate(s.current)->mState;
            // PresentUpdate shows an offer only in state Available and moves it on to
            // AvailableAskedUser itself, so the wanted state is set back by one step first. A
            // Downloading record needs mAutoDownload to be shown.
            d.manager.FindUpdate(s.current)->mState = state == AvailableAskedUser ? Available : state;
            d.manager.FindUpdate(s.current)->mVersionInfo.mAutoDownload = state == Downloading;
            d.driver.PresentUpdate(s.current);
            ASSERT_TRUE(d.driver.HasCurrentUpdate());
            ASSERT_EQ(d.manager.FindUpdate(s.current)->mState, state);
            d.host.ui = nullptr;
        }
        d.driver.FilterUpdates();
        EXPECT_EQ(d.Ids(), s.kept);
        EXPECT_EQ(d.driver.GetReshowId(), s.reshow);
    }
}

TEST(UpdateDriverTick, NothingIsPresentedOrStartedWithoutAUI)
{
    Driven d;
    int offer = d.Add(L"TestGame", Available, L"1.1");
    int automatic = d.Add(kSystemProduct, Available, L"3.1", L"", true);
    d.host.now = 0;  // no check is due
    // The tick returns at the missing UI, ahead of the loop that would start the automatic
    // download or show the offer.
    d.driver.Update();
    EXPECT_EQ(d.manager.FindUpdate(offer)->mState, Available);
    EXPECT_EQ(d.manager.FindUpdate(automatic)->mState, Available);
    EXPECT_FALSE(d.driver.HasCurrentUpdate());
}

TEST(UpdateDriverTick, AutomaticDownloadWaitsWhileAGameStartedForPlayRuns)
{
    Driven d;
    d.host.now = 0;
    d.host.ui = &d.ui;
    d.host.gameLaunched = true;
    // The system product sorts ahead of TestGame in the set of names, so this record is the first
    // one the tick reaches.
    int automatic = d.Add(kSystemProduct, Available, L"3.1", L"", true);
    int offer = d.Add(L"TestGame", DownloadCompleted, L"1.1");
    d.driver.Update();
    // The tick stopped at the automatic offer: the later product was not looked at either.
    EXPECT_EQ(d.manager.FindUpdate(automatic)->mState, Available);
    EXPECT_EQ(d.manager.FindUpdate(offer)->mState, DownloadCompleted);
    EXPECT_TRUE(d.ui.calls.empty());

    // A preview launch does not count: the download starts and its dialog shows once.
    d.manager.RemoveUpdate(offer);
    // With the finished download removed above, no other record can become current and hold this
    // download's dialog back.
    d.host.prelaunched = true;
    // This tick starts the download; its state changes after the switch has chosen a case, so the
    // dialog waits for the next tick. On the third tick the record is current and marked as shown,
    // and nothing is added.
    d.driver.Update();
    EXPECT_EQ(d.manager.FindUpdate(automatic)->mState, Downloading);
    EXPECT_TRUE(d.manager.IsDownloading(automatic));
    d.driver.Update();
    d.driver.Update();
    EXPECT_EQ(d.ui.calls, std::vector<std::string>{"downloading " + std::to_string(automatic)});
    EXPECT_EQ(d.driver.GetCurrentUpdateId(), automatic);
    d.driver.CancelCurrentDownload();
    // Cancelling just aborts the transfer; the record goes once the manager has polled its end.
    ASSERT_TRUE(updatetest::PumpUntil(d.host, d.manager, [&] { return !d.manager.IsDownloading(automatic); }));
    EXPECT_EQ(d.manager.FindUpdate(automatic), nullptr);
}

TEST(UpdateDriverTick, ResultsAreShownOnceAndTheGameIsToldToRecreate)
{
    Driven d;
    d.host.now = 0;
    d.host.ui = &d.ui;
    int done = d.Add(L"TestGame", InstallCompleted, L"1.1");
    int failed = d.Add(L"TestGame", InstallFailed, L"1.2");
    d.driver.Update();
    EXPECT_EQ(d.ui.calls, (std::vector<std::string>{"result " + std::to_string(done) + " 1",
                                                    "result " + std::to_string(failed) + " 0"}));
    EXPECT_TRUE(d.manager.GetRecords().empty());

    // Confirming an install closes the monitored game; once nothing is left, a pre-launched
    // game's preview is told to start again.
    d.ui.calls.clear();
    d.host.monitored = true;
    // A monitored game holds the install question back unless it is pre-launched, so both flags
    // are needed here.
    d.host.prelaunched = true;
    int downloaded = d.Add(L"TestGame", DownloadCompleted, L"1.3");
    d.manager.FindUpdate(downloaded)->mFilePath = d.manager.GetDownloadFolder() + L"TestGame_ABCDEFGHIJKLMNOP.exe";
    d.driver.Update();
    EXPECT_EQ(d.ui.calls, std::vector<std::string>{"downloaded " + std::to_string(downloaded)});
    d.driver.OnUserResponse(true);  // its file is missing: the install is refused and the record goes
    EXPECT_EQ(d.ui.calls.back(), "hide");
    EXPECT_FALSE(d.driver.HasCurrentUpdate());
    // The game is closed before the install is tried, so it counts even though the install was
    // refused.
    EXPECT_EQ(d.host.gamesClosed, 1);
    EXPECT_TRUE(d.driver.IsGameClosedForInstall());
    EXPECT_TRUE(d.manager.GetRecords().empty());
    // No record is left and the flag is still set, which is what makes the tick send the call and
    // clear the flag.
    d.driver.Update();
    EXPECT_EQ(d.ui.calls.back(), "recreate");
    EXPECT_FALSE(d.driver.IsGameClosedForInstall());
}

TEST(UpdateDriverTick, DecliningAnOfferRemovesItAndClosingTheDialogForgetsIt)
{
    Driven d;
    d.host.now = 0;
    d.host.ui = &d.ui;
    int offer = d.Add(L"TestGame", Available, L"1.1");
    d.driver.Update();
    EXPECT_EQ(d.ui.calls, std::vector<std::string>{"available " + std::to_string(offer)});
    EXPECT_EQ(d.driver.GetCurrentUpdateDetails(), L"");
    d.driver.OnUserResponse(false);
    EXPECT_EQ(d.ui.calls.back(), "hide");
    EXPECT_EQ(d.manager.FindUpdate(offer), nullptr);

    int downloaded = d.Add(L"TestGame", DownloadCompleted, L"1.2");
    d.host.screen = "PurchasedTrialScreen";
    d.driver.Update();
    UpdateState state;
    // Must hold before state is read: the call writes it only when it returns true.
    ASSERT_TRUE(d.driver.GetCurrentUpdateState(&state));
    EXPECT_EQ(state, DownloadCompletedAskedUser);
    d.driver.OnUpdateDialogClosed();
    EXPECT_EQ(d.host.framesClosed, 1);
    EXPECT_FALSE(d.driver.HasCurrentUpdate());
    EXPECT_EQ(d.manager.FindUpdate(downloaded)->mState, DownloadCompletedAskedUser) << "asked once per run";
    // On the home screen the frame must stay open, so the count stays at 1. Closing with no
    // current record is allowed.
    d.host.screen = "HomeScreen";
    d.driver.OnUpdateDialogClosed();
    EXPECT_EQ(d.host.framesClosed, 1);
}
