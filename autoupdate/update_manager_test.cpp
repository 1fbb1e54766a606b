// The update manager against the local server, real files and an injected clock and random source.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "autoupdate/update_manager.h"
#include "autoupdate/update_states.h"
#include "autoupdate/update_test_fixtures.h"
#include "autoupdate/update_test_host.h"
#include "common/string_util.h"
#include "common/system_util.h"
#include "testsupport/local_server.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_paths.h"

using namespace AutoUpdate;
using updatetest::TestHost;

namespace {

std::wstring W(const std::string& text)
{
    return ZestCommon::ToWide(text);
}

// Any failure of the attribute query reads as false, and a folder counts as existing just as a
// file does.
bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A manager over a temporary system folder, its download folder made.
struct Fixture {
    // The manager keeps the address of `host` from its construction on, so `host` has to be built
    // before it.
    Fixture() : manager(&host)
    {
        // System folder and data folder are one temporary directory, so whatever the manager
        // writes in either goes away with the fixture.
        manager.SetSystemFolder(dir.Path());
        manager.SetDataFolder(dir.Path());
        manager.SetStatesInDataFolder(true);
        // The first offset applies after a successful check and is spread by a random number
        // (random 0 turns 1000 into 500). The second applies after a failed check and is used
        // exactly, so the tests expect a plain 300.
        manager.SetTimeOffsets(1000, 300);
        // Only the path is set here. A test that runs an installer makes the folder itself and
        // asserts that creation succeeds, so making it here as well would break that test.
        manager.SetRunFolder(W(dir / "run"));
        CreateDirectoryW(manager.GetDownloadFolder().c_str(), nullptr);
    }
    // Shutting down here, before any member is destroyed, lets the manager finish its work while
    // the host and the temporary folder still exist.
    ~Fixture() { manager.Shutdown(); }

    // The name is appended without a separator, because the folder path already ends in a
    // backslash.
    std::wstring Download(const char* name) { return manager.GetDownloadFolder() + W(name); }
    // Where the installer's copy runs (its behaviour file goes beside it).
    std::string RunCopy(const std::string& name) { return dir / ("run\\" + name); }

    // The order of these three matters: members are destroyed in reverse, so the manager goes
    // first, then the host it points to, and last the folder holding its files.
    testsupport::TempDir dir;
    TestHost host;
    UpdateManager manager;
};

// `fileSignature` names a stored signature: "body" verifies the body the server sends,
// "body_other_key" does not. The URL signature is not set here, so tests that pass an offer
// through a states file fill in `mSourceHash` themselves.
UpdateInfo GameOffer(const std::string& url, const std::string& fileSignature, int size = updatetest::kBodySize)
{
    UpdateInfo info = updatetest::GameUpdate(W(url), size);
    info.mVersionInfo.mFileHash = updatetest::Signature(fileSignature);
    return info;
}

std::string Files(const std::string& path)
{
    return testsupport::LocalServerUrl() + path;
}

}  // namespace

// The arguments are the upper bound, the lower bound and a random number from 0 to 32767. Random 0
// must give exactly the lower bound.
TEST(UpdateSchedule, RandomInRangeSpansTheJitter)
{
    EXPECT_EQ(RandomInRange(1814400, 604800, 0), 604800u);
    // The span is upper minus lower plus one, here 1209601, and the highest random number adds all
    // of it: 604800 + 1209601 = 1814401, one past the upper bound.
    EXPECT_EQ(RandomInRange(1814400, 604800, 32767), 1814401u);
    // A middle value pins the float arithmetic and its truncation: 16384 / 32767 * 1001 is about
    // 500.5, cut to 500, so the result is 1000.
    EXPECT_EQ(RandomInRange(1500, 500, 16384), 500u + (uint32_t)(16384.0f / 32767.0f * 1001.0f));
}

// Both checks of one tick end together: the earlier candidate wins; FileNotFound counts as
// success; a failed check comes back after the failed offset, without jitter.
TEST(UpdateSchedule, CheckOutcomesSetTheNextCheck)
{
    ASSERT_FALSE(testsupport::LocalServerUrl().empty());
    // `expectedDelay` is counted from the host's clock, which the test does not advance, so the
    // comparison can be exact. `offers` is the number of records the two checks leave behind.
    struct Case {
        std::string prefix;
        int64_t expectedDelay;
        size_t offers;
    };
    const Case cases[] = {
        {Files("/update/"), 500, 2},                // both manifests: randoms 0 and 32767
        {Files("/update/missing/"), 500, 0},        // both FileNotFound
        {"http://127.0.0.1:1/", 300, 0},            // nobody listens
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        Fixture f;
        // One check draws 32767 and the other 0. Whichever draws first, the candidate from 0 lies
        // 500 ahead and is the earlier one, so the expected delay does not depend on which check
        // finishes first.
        f.host.randoms = {32767, 0};
        f.manager.StartSystemUpdateCheck(SystemManifestUrl(W(c.prefix), L"3.0", L"en"), L"3.0", L"en");
        f.manager.StartGameUpdateCheck(GameManifestUrl(W(c.prefix), L"TestGame", L"1.0", L"en"), L"TestGame", L"1.0",
                                       L"en");
        EXPECT_TRUE(f.manager.IsCheckingForUpdates());
        // Both ended before one poll sees them, as in one tick.
        ASSERT_TRUE(updatetest::PumpUntil(f.host, f.manager, [&] { return f.host.pool.Count() == 0; }));
        f.manager.PollCheckers();
        EXPECT_FALSE(f.manager.IsCheckingForUpdates());
        EXPECT_EQ(f.manager.GetNextCheckTime(), f.host.now + c.expectedDelay);
        EXPECT_EQ(f.manager.GetRecords().size(), c.offers);
    }
}

TEST(UpdateSchedule, LaterOutcomesMoveTheNextCheckOnlyEarlierUnlessItHasPassed)
{
    Fixture f;
    // A stored time far in the future lets the failed check's candidate, only 300 ahead, replace
    // it by being earlier.
    f.manager.SetNextCheckTime(f.host.now + 100000);
    f.manager.StartGameUpdateCheck("http://127.0.0.1:1/x", L"TestGame", L"1.0", L"en");
    ASSERT_TRUE(updatetest::PumpUntil(f.host, f.manager, [&] { return !f.manager.IsCheckingForUpdates(); }));
    EXPECT_EQ(f.manager.GetNextCheckTime(), f.host.now + 300);  // earlier than the stored time
    // The stored time was 300 ahead of the old clock and now lies 700 in the past. The next
    // candidate, 5000 ahead, is later than the stored one but must still be taken; otherwise the
    // next check would stay in the past.
    f.host.now += 1000;                                          // the stored time has passed
    f.manager.SetTimeOffsets(1000, 5000);
    f.manager.StartGameUpdateCheck("http://127.0.0.1:1/x", L"TestGame", L"1.0", L"en");
    ASSERT_TRUE(updatetest::PumpUntil(f.host, f.manager, [&] { return !f.manager.IsCheckingForUpdates(); }));
    EXPECT_EQ(f.manager.GetNextCheckTime(), f.host.now + 5000);
}

TEST(UpdateDownload, OutcomesAgainstTheLocalServer)
{
    // `events` is the complete list of reports in order, so an extra or missing report fails the
    // case as well.
    struct Case {
        const char* name;
        std::string url;
        const char* signature;
        int size;
        UpdateState state;  // Installing: the record is gone
        std::vector<std::string> events;
    };
    // In the "bad signature" row the transfer itself succeeds and is reported as such before the
    // file is verified, which is why that row expects two events while the failed transfers expect
    // one.
    const Case cases[] = {
        {"good", Files("/update-files/m8good/0/100000"), "body", 100000, DownloadCompleted,
         {"updatedownload succeeded"}},
        {"bad signature", Files("/update-files/m8bad/0/100000"), "body_other_key", 100000, Installing,
         {"updatedownload succeeded", "updatedownload failed verifyfilehash"}},
        {"failed transfer", Files("/update-files/m8cut/1000/100000"), "body", 100000, Installing,
         {"updatedownload failed"}},
        {"not found", Files("/update-files-none/x"), "body", 100000, Installing, {"updatedownload failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own manager, host and folder, so events and files of one case cannot
        // show up in the next.
        Fixture f;
        int id = f.manager.AddUpdate(GameOffer(c.url, c.signature, c.size));
        ASSERT_TRUE(f.manager.StartDownload(id));
        // The path is copied now because a failing case removes the record, and the test must
        // still be able to ask whether the file is gone.
        std::wstring file = f.manager.FindUpdate(id)->mFilePath;
        EXPECT_TRUE(f.manager.IsOwnDownloadFile(file)) << ZestCommon::ToNarrow(file);
        EXPECT_TRUE(Exists(file));
        EXPECT_EQ(f.manager.FindUpdate(id)->mState, Downloading);
        // Waiting for the download to leave the manager, not just for the bytes to arrive, means
        // that verification and clean-up are done before the record and the file are examined.
        ASSERT_TRUE(updatetest::PumpUntil(f.host, f.manager, [&] { return !f.manager.IsDownloading(id); }));
        if (c.state == Installing) {
            EXPECT_EQ(f.manager.FindUpdate(id), nullptr);
            EXPECT_FALSE(Exists(file));
        } else {
            ASSERT_NE(f.manager.FindUpdate(id), nullptr);
            EXPECT_EQ(f.manager.FindUpdate(id)->mState, c.state);
            EXPECT_EQ(f.manager.GetDownloadProgress(id), 1.0f);
        }
        EXPECT_EQ(f.host.EventLines(), c.events);
        // The first event exists in every row, and its fields must describe the offer whether the
        // transfer succeeded or failed.
        const updatetest::Event& first = f.host.events.at(0);
        EXPECT_EQ(first.Get(L"updatetype"), "game");
        EXPECT_EQ(first.Get(L"startversion"), "1.0");
        EXPECT_EQ(first.Get(L"endversion"), "1.1");
        EXPECT_EQ(first.Get(L"downloadurl"), c.url);
        EXPECT_NE(first.Get(L"abstime"), "<none>");
        // Only the 23 characters of the prefix are compared, since a cut transfer and a missing
        // file may end with different status names.
        if (c.events[0] == "updatedownload failed") {
            EXPECT_EQ(first.Get(L"downloadstatus").compare(0, 23, "DynamicContent::STATUS_"), 0)
                << first.Get(L"downloadstatus");
        }
    }
}

// Dropping a record whose download runs stops the download and leaves no file behind.
TEST(UpdateDownload, RemovedWhileDownloadingLeavesNoFile)
{
    Fixture f;
    int id = f.manager.AddUpdate(GameOffer(Files("/update-files/m8drop/0/100000"), "body"));
    ASSERT_TRUE(f.manager.StartDownload(id));
    std::wstring file = f.manager.FindUpdate(id)->mFilePath;
    EXPECT_TRUE(f.manager.RemoveUpdate(id));
    // The record is gone as soon as it is removed, but the transfer is tracked by id apart from it
    // and may still be ending. The file can be expected to be gone only once that has finished.
    ASSERT_TRUE(updatetest::PumpUntil(f.host, f.manager, [&] { return !f.manager.IsDownloading(id); }));
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(f.manager.GetRecords().size(), 0u);
}

// Nothing would bound the download of an offer without a size: it is refused before any file
// is made.
TEST(UpdateDownload, AnOfferWithoutSizeIsRefused)
{
    Fixture f;
    int id = f.manager.AddUpdate(GameOffer(Files("/update-files/m8size/0/100000"), "body", 0));
    EXPECT_FALSE(f.manager.StartDownload(id));
    // Refusal also drops the record, so the same offer is not left waiting for another attempt.
    // Progress for an id without a record then reads as 0.
    EXPECT_EQ(f.manager.FindUpdate(id), nullptr);
    EXPECT_FALSE(f.manager.IsDownloading(id));
    EXPECT_EQ(f.host.EventLines(), std::vector<std::string>{"updatedownload failed offer without a size"});
    EXPECT_EQ(f.manager.GetDownloadProgress(id), 0.0f);
}

// The file made for a download is written through the handle that made it: from its creation to
// the end of the transfer nobody else can open it for writing, delete it or swap it.
TEST(UpdateDownload, TheCreatedFileIsHeldUntilTheTransferEnds)
{
    Fixture f;
    // The transfer has to be still running while the calls below try to get at the file, hence the
    // stalling URL.
    int id = f.manager.AddUpdate(GameOffer(Files("/http/stall/1000/3"), "body", 1000));
    ASSERT_TRUE(f.manager.StartDownload(id));
    std::wstring file = f.manager.FindUpdate(id)->mFilePath;
    // The call shares everything, so its own share mode cannot be the cause of a refusal. If it
    // fails, the handle already open on the file is what denies write access.
    HANDLE other = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    if (other != INVALID_HANDLE_VALUE)
        CloseHandle(other);
    // Deleting and renaming both need delete access, which the open handle must not share. The
    // rename would otherwise allow another file to be put under the recorded name.
    EXPECT_FALSE(DeleteFileW(file.c_str()));
    EXPECT_FALSE(MoveFileW(file.c_str(), (file + L".moved").c_str()));
    ASSERT_TRUE(updatetest::PumpUntil(f.host, f.manager, [&] { return !f.manager.IsDownloading(id); }));
    // Only the first event is checked. The signature belongs to a different body, and what
    // verification says afterwards is not the subject here.
    EXPECT_EQ(f.host.EventLines().at(0), "updatedownload succeeded");
}

// Download names are fresh files of the launcher's own pattern; a taken name is drawn again.
TEST(UpdateDownload, NamesAreDrawnUntilFree)
{
    Fixture f;
    // A name takes sixteen random numbers, one per letter, with 0 giving 'A' and 1 giving 'B'. The
    // thirty-two values queued here are therefore exactly two names.
    f.host.randoms = std::deque<int>(16, 0);  // first draw: all 'A'
    for (int i = 0; i < 16; ++i)
        f.host.randoms.push_back(1);  // then all 'B'
    HANDLE taken = CreateFileW(f.Download("TestGame_AAAAAAAAAAAAAAAA.exe").c_str(), GENERIC_WRITE, 0, nullptr,
                               CREATE_NEW, 0, nullptr);
    ASSERT_NE(taken, INVALID_HANDLE_VALUE);
    // With the handle closed, the name is taken only because the file exists. The manager has to
    // notice that and not rely on a sharing error.
    CloseHandle(taken);
    int id = f.manager.AddUpdate(GameOffer("http://127.0.0.1:1/x", "body"));
    // Nobody listens at this address, yet starting succeeds: the file is named and made before the
    // transfer's outcome is known, so the path can be read without pumping.
    ASSERT_TRUE(f.manager.StartDownload(id));
    EXPECT_EQ(f.manager.FindUpdate(id)->mFilePath, f.Download("TestGame_BBBBBBBBBBBBBBBB.exe"));
}

TEST(UpdateFiles, OwnNamesOnlyDirectlyInTheDownloadFolder)
{
    Fixture f;
    std::wstring folder = f.manager.GetDownloadFolder();
    struct Case {
        std::wstring path;
        bool own;
    };
    // An own name is "TestGame_" followed by sixteen letters, or by the installer word and a
    // number, in any case. Fifteen letters or a missing number fail. A path with ".." is refused
    // even where it leads back into the folder. Trailing dots and spaces are accepted in a plain
    // path because Windows strips them, but not behind the "\\?\" prefix, where they stay part of
    // the name.
    const Case cases[] = {
        {folder + L"TestGame_ABCDEFGHIJKLMNOP.exe", true},
        {folder + L"testgame_abcdefghijklmnop.EXE", true},
        {folder + L"TestGame_TarvelUpdateInstaller12.exe", true},
        {folder + L"TestGame_ABCDEFGHIJKLMNO.exe", false},
        {folder + L"Other_ABCDEFGHIJKLMNOP.exe", false},
        {folder + L"TestGame_TarvelUpdateInstaller.exe", false},
        {folder + L"TestGame_ABCDEFGHIJKLMNOP.exe:stream", false},
        {folder + L"..\\.downloading\\TestGame_ABCDEFGHIJKLMNOP.exe", false},
        {folder + L"sub\\TestGame_ABCDEFGHIJKLMNOP.exe", false},
        {W(f.dir.Path()) + L"\\TestGame_ABCDEFGHIJKLMNOP.exe", false},
        {L"C:\\windows\\TestGame_ABCDEFGHIJKLMNOP.exe", false},
        {L"", false},
        // Spellings of one name: judged as the file they open.
        {folder + L"TestGame_ABCDEFGHIJKLMNOP.exe. .", true},
        {L"\\\\?\\" + folder + L"TestGame_ABCDEFGHIJKLMNOP.exe.", false},
        {L"\\\\.\\" + folder + L"TestGame_ABCDEFGHIJKLMNOP.exe", false},
        {folder + L"TestGame_ABCDEFGHIJKLMNOP.exe::$DATA", false},
        {folder + L"sub\\..\\TestGame_ABCDEFGHIJKLMNOP.exe", false},
        {folder + L"TestGame_ABCDEFGHIJKLMNOP.exe\\..\\..\\updates.xml", false},
    };
    // A short (8.3) name of the folder or the file is not the folder's own spelling.
    std::wstring real = folder + L"TestGame_ABCDEFGHIJKLMNOP.exe";
    // The file has to exist before Windows can report a short name for it.
    ASSERT_TRUE(testsupport::WriteFileBytes(ZestCommon::ToNarrow(real), "x"));
    wchar_t shortName[MAX_PATH] = {};
    // A volume may keep no short names. The call then fails or returns the long path unchanged,
    // and there is nothing to test.
    if (GetShortPathNameW(real.c_str(), shortName, MAX_PATH) && real != shortName) {
        EXPECT_FALSE(f.manager.IsOwnDownloadFile(shortName)) << ZestCommon::ToNarrow(shortName);
    }
    for (const Case& c : cases)
        EXPECT_EQ(f.manager.IsOwnDownloadFile(c.path), c.own) << ZestCommon::ToNarrow(c.path);
}

// Each entry of a states file by the rules of loading: checked paths (judged and kept in their
// canonical form), restarted downloads, downloaded files checked again (a removed entry's id
// goes to the next one); then the launcher's files that no entry names are deleted.
TEST(UpdateStates, LoadingTable)
{
    Fixture f;
    std::wstring good = f.Download("TestGame_GOODGOODGOODGOOD.exe");
    std::wstring changed = f.Download("TestGame_CHANGEDCHANGEDCH.exe");
    std::wstring restart = f.Download("TestGame_RESTARTRESTARTRE.exe");
    std::wstring outside = W(f.dir.Path()) + L"\\TestGame_OUTSIDEOUTSIDEOU.exe";
    std::wstring result = f.Download("TestGame_TarvelUpdateInstaller1.exe");
    std::string body = updatetest::Body();
    ASSERT_TRUE(testsupport::WriteFileBytes(ZestCommon::ToNarrow(good), body));
    // One extra byte is enough to make the stored signature fail, so this entry must be dropped
    // and its file deleted.
    ASSERT_TRUE(testsupport::WriteFileBytes(ZestCommon::ToNarrow(changed), body + "x"));
    ASSERT_TRUE(testsupport::WriteFileBytes(ZestCommon::ToNarrow(restart), "partial"));
    // The content is valid, so the only thing wrong with this entry is where its file lies.
    ASSERT_TRUE(testsupport::WriteFileBytes(ZestCommon::ToNarrow(outside), body));
    ASSERT_TRUE(testsupport::WriteFileBytes(ZestCommon::ToNarrow(result), "ran"));
    // Both orphans fit the launcher's own name pattern but appear in no entry, so loading must
    // delete them. "notes.txt" does not fit the pattern and must survive.
    std::wstring orphan = f.Download("TestGame_KILLEDKILLEDKILL.exe");
    std::wstring orphanInstaller = f.Download("TestGame_TarvelUpdateInstaller7.exe");
    std::wstring notOurs = f.Download("notes.txt");
    for (const std::wstring& path : {orphan, orphanInstaller, notOurs})
        ASSERT_TRUE(testsupport::WriteFileBytes(ZestCommon::ToNarrow(path), "left"));

    // `id` is the id expected after loading, not the position in the table.
    struct Entry {
        const char* name;
        UpdateState state;
        std::wstring path;
        bool signedUrl;
        int id;  // -1: skipped
    };
    // This resolves to the good file itself, so the entry can be refused only for its spelling.
    const std::wstring dotdot = f.manager.GetDownloadFolder() + L"..\\.downloading\\TestGame_GOODGOODGOODGOOD.exe";
    // Kept entries are numbered from 0 without gaps: the good download stands in row 7 but loads
    // as id 1, because of the rows before it only the first survives. Adding, removing or moving a
    // row shifts the ids below it.
    const Entry entries[] = {
        {"available (path cleared)", Available, L"C:\\anything.exe", true, 0},
        {"bad URL signature", Available, L"", false, -1},
        {"outside the folder", DownloadCompleted, outside, true, -1},
        {"with ..", DownloadCompleted, dotdot, true, -1},
        {"installing", Installing, good, true, -1},
        {"result without file", InstallCompleted, L"", true, -1},
        {"changed download", DownloadCompleted, changed, true, -1},
        {"good download", DownloadCompleted, good, true, 1},
        {"restarted download", Downloading, restart, true, 2},
        {"result with its file", InstallFailed, result, true, 3},
        {"trailing dot", DownloadCompleted, good + L".", true, 4},
    };
    std::map<int, UpdateInfo> records;
    for (size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i) {
        UpdateInfo info = GameOffer(ZestCommon::ToNarrow(updatetest::kGameUrl), "body");
        // All entries share one URL, so a signature made with another key is what sets the badly
        // signed one apart.
        info.mVersionInfo.mSourceHash = updatetest::Signature(entries[i].signedUrl ? "game_url" : "game_url_other_key");
        info.mState = entries[i].state;
        info.mFilePath = entries[i].path;
        // The row's name travels through the file in the details field and later shows which row
        // ended up under which id.
        info.mVersionInfo.mDetails = W(entries[i].name);
        records[(int)i] = info;
    }
    // The writer leaves Installing records out; the entry goes in by hand.
    std::wstring text = BuildStatesText(records);
    // Index 4 is the "installing" row, so this line is tied to the order of the table. The copy is
    // given the state Downloading because the writer would otherwise leave it out again.
    std::map<int, UpdateInfo> installing = {{0, records[4]}};
    installing[0].mState = Downloading;
    std::wstring block = BuildStatesText(installing);
    // The cut takes the single entry without the surrounding root element, so that it can be
    // placed inside the other document.
    size_t from = block.find(L"\t<Update>"), to = block.find(L"</UpdateStates>");
    block = block.substr(from, to - from);
    // The search respects case, so it finds the state and not the lower-case ".downloading" folder
    // in the path. The 11 in the next line is the length of "Downloading".
    size_t state = block.find(L"Downloading");
    block.replace(state, 11, L"Installing");
    // The block goes in just before the closing tag, making it the last entry read. It is skipped
    // and so does not disturb the expected ids.
    text.insert(text.find(L"</UpdateStates>"), block);
    ASSERT_TRUE(testsupport::WriteFileBytes(ZestCommon::ToNarrow(f.manager.GetStatesPath()),
                                            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n" +
                                                ZestCommon::WStringToUTF8(text)));

    ASSERT_TRUE(f.manager.LoadStates());
    for (const Entry& e : entries) {
        if (e.id < 0)
            continue;
        SCOPED_TRACE(e.name);
        UpdateInfo* info = f.manager.FindUpdate(e.id);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->mVersionInfo.mDetails, W(e.name));
    }
    EXPECT_EQ(f.manager.GetRecords().size(), 5u);
    EXPECT_EQ(f.manager.FindUpdate(0)->mFilePath, L"");
    // The record must hold the path without its trailing dot. Records 1 and 4 thus name the same
    // file.
    EXPECT_EQ(f.manager.FindUpdate(4)->mFilePath, good);
    EXPECT_FALSE(Exists(orphan));
    EXPECT_FALSE(Exists(orphanInstaller));
    EXPECT_TRUE(Exists(notOurs));
    EXPECT_TRUE(Exists(good));
    EXPECT_TRUE(Exists(result));
    EXPECT_FALSE(Exists(changed));
    EXPECT_TRUE(Exists(outside)) << "never touched";
    EXPECT_EQ(f.manager.FindUpdate(2)->mState, Downloading);
    EXPECT_TRUE(f.manager.IsDownloading(2));
    // The new download may already have emptied or refilled the file, so any content passes except
    // the old one. Finding "partial" at the front would mean the transfer had been continued
    // instead of restarted.
    std::string restarted = "?";
    testsupport::ReadFileBytes(ZestCommon::ToNarrow(restart), &restarted);
    EXPECT_TRUE(restarted.empty() || restarted.compare(0, 7, "partial") != 0) << "started again from the beginning";
    // Only the two failed signatures are reported. Entries refused for their path, their state or
    // a missing file disappear without an event.
    EXPECT_EQ(f.host.EventLines(), (std::vector<std::string>{"updatedownload failed verifyurihash",
                                                              "updatedownload failed verifyfilehash"}));
    // A second load changes nothing.
    EXPECT_TRUE(f.manager.LoadStates());
    EXPECT_EQ(f.manager.GetRecords().size(), 5u);
}

TEST(UpdateStates, SavedAtShutdownWithoutInstallingRecords)
{
    testsupport::TempDir dir;
    TestHost host;
    std::string path;
    {
        // No explicit shutdown happens here: the destructor at the end of this block has to write
        // the states file, which is read only afterwards.
        UpdateManager manager(&host);
        manager.SetSystemFolder(dir.Path());
        manager.SetDataFolder(dir.Path());
        manager.SetStatesInDataFolder(true);
        UpdateInfo kept = GameOffer("http://127.0.0.1:1/x", "body");
        manager.AddUpdate(kept);
        // The second record differs from the first only in its state, so the state alone decides
        // what is written.
        kept.mState = Installing;
        manager.AddUpdate(kept);
        path = ZestCommon::ToNarrow(manager.GetStatesPath());
    }
    std::string text;
    ASSERT_TRUE(testsupport::ReadFileBytes(path, &text));
    EXPECT_NE(text.find("<State>Available</State>"), std::string::npos);
    EXPECT_EQ(text.find("Installing"), std::string::npos);
}

// The installer name takes the first free number; a file that no longer verifies is not run.
TEST(UpdateInstall, RenameTakesTheFirstFreeNumber)
{
    Fixture f;
    // Numbers 1 to 10 are occupied by old files, which makes 11 the first free one.
    for (int n = 1; n <= 10; ++n)
        ASSERT_TRUE(testsupport::WriteFileBytes(
            ZestCommon::ToNarrow(f.Download(("TestGame_TarvelUpdateInstaller" + std::to_string(n) + ".exe").c_str())),
            "old"));
    std::string installer;
    ASSERT_TRUE(testsupport::ReadFileBytes(TEST_BIN_DIR "\\testinstaller.exe", &installer));
    std::wstring file = f.Download("TestGame_ABCDEFGHIJKLMNOP.exe");
    std::wstring renamed = f.Download("TestGame_TarvelUpdateInstaller11.exe");
    ASSERT_TRUE(testsupport::WriteFileBytes(ZestCommon::ToNarrow(file), installer));
    ASSERT_TRUE(CreateDirectoryA((f.dir / "run").c_str(), nullptr));
    // The behaviour file must carry the name the installer gets after renaming and lie in the run
    // folder, because the copy that runs there looks for it beside itself.
    ASSERT_TRUE(testsupport::WriteFileBytes(f.RunCopy("TestGame_TarvelUpdateInstaller11.exe.cfg"), "exit=0\n"));
    UpdateInfo info = GameOffer("http://127.0.0.1:1/x", "body");
    // The server signs the installer's bytes during the test, so the signature fits whatever
    // binary was built.
    info.mVersionInfo.mFileHash = updatetest::ServerSignature(installer);
    info.mState = DownloadCompletedAskedUser;
    info.mFilePath = file;
    int id = f.manager.AddUpdate(info);
    EXPECT_TRUE(f.manager.StartInstall(id));
    ASSERT_NE(f.manager.FindUpdate(id), nullptr);
    EXPECT_EQ(f.manager.FindUpdate(id)->mState, Installing);
    EXPECT_EQ(f.manager.FindUpdate(id)->mFilePath, renamed);
    EXPECT_FALSE(Exists(file));
    ASSERT_TRUE(updatetest::PumpUntil(f.host, f.manager, [&] { return f.manager.GetInstallerCount() == 0; }));
    EXPECT_EQ(f.manager.FindUpdate(id)->mState, InstallCompleted);
    EXPECT_EQ(f.host.EventLines().back(), "updateinstall succeeded");

    // Changed since its download: removed without being run.
    ASSERT_TRUE(testsupport::WriteFileBytes(ZestCommon::ToNarrow(file), installer + "!"));
    int changed = f.manager.AddUpdate(info);
    EXPECT_FALSE(f.manager.StartInstall(changed));
    EXPECT_EQ(f.manager.FindUpdate(changed), nullptr);
    EXPECT_EQ(f.host.EventLines().back(), "updatedownload failed verifyfilehash");
    EXPECT_EQ(f.manager.GetInstallerCount(), 0u);
}

// At exit a running game installer is waited for, its progress messages still answered, and
// its result is what the states file keeps.
TEST(UpdateInstall, ExitWaitsForAGameInstallerWhileAnsweringIt)
{
    testsupport::TempDir dir;
    TestHost host;
    std::string installer;
    ASSERT_TRUE(testsupport::ReadFileBytes(TEST_BIN_DIR "\\testinstaller.exe", &installer));
    // The process id in the event names keeps test runs going on at the same time from releasing
    // each other's installers.
    const std::string sync = "m8exit" + std::to_string(GetCurrentProcessId());
    HANDLE sent = CreateEventA(nullptr, FALSE, FALSE, (sync + ".sent").c_str());
    // Manual reset: once set it lets every later wait of the installer through.
    HANDLE next = CreateEventA(nullptr, TRUE, FALSE, (sync + ".next").c_str());
    std::string statesPath;
    DWORD took = 0;
    {
        UpdateManager manager(&host);
        manager.SetSystemFolder(dir.Path());
        manager.SetDataFolder(dir.Path());
        manager.SetStatesInDataFolder(true);
        manager.SetRunFolder(W(dir.Path()));
        statesPath = ZestCommon::ToNarrow(manager.GetStatesPath());
        CreateDirectoryW(manager.GetDownloadFolder().c_str(), nullptr);
        std::wstring file = manager.GetDownloadFolder() + L"TestGame_ABCDEFGHIJKLMNOP.exe";
        ASSERT_TRUE(testsupport::WriteFileBytes(ZestCommon::ToNarrow(file), installer));
        // It reports, waits to be let go, then reports once more with a sent message.
        ASSERT_TRUE(testsupport::WriteFileBytes(dir / "TestGame_TarvelUpdateInstaller1.exe.cfg",
                                                "progress=10,60\nmode=send\nsync=" + sync + "\nexit=0\n"));
        UpdateInfo info = GameOffer("http://127.0.0.1:1/x", "body");
        info.mVersionInfo.mFileHash = updatetest::ServerSignature(installer);
        info.mState = DownloadCompletedAskedUser;
        info.mFilePath = file;
        int id = manager.AddUpdate(info);
        ASSERT_TRUE(manager.StartInstall(id));
        // The event is polled with a zero timeout inside the pump. A blocking wait would stop this
        // thread from answering the installer's first message, and the installer would not get as
        // far as setting the event.
        ASSERT_TRUE(
            updatetest::PumpUntil(host, manager, [&] { return WaitForSingleObject(sent, 0) == WAIT_OBJECT_0; }));
        EXPECT_NEAR(manager.GetInstallProgress(id), 0.1f, 0.001f);
        // The installer is released before the shutdown starts, so its second report arrives while
        // the manager is waiting for it to exit. A sent message blocks its sender until it is
        // answered, so a shutdown that only waited on the process would hold up the installer.
        SetEvent(next);
        DWORD start = GetTickCount();
        manager.Shutdown();
        // Unsigned subtraction gives the right duration even if the tick counter wraps in between.
        took = GetTickCount() - start;
        EXPECT_EQ(manager.GetInstallerCount(), 0u);
        // Shutting down leaves the records readable, and the result must already be in the record
        // for the states file to contain it.
        EXPECT_EQ(manager.FindUpdate(id)->mState, InstallCompleted);
    }
    EXPECT_LT(took, 20000u) << "the installer's message was answered during the wait";
    std::string text;
    ASSERT_TRUE(testsupport::ReadFileBytes(statesPath, &text));
    EXPECT_NE(text.find("<State>InstallCompleted</State>"), std::string::npos) << text;
    EXPECT_EQ(host.EventLines().back(), "updateinstall succeeded");
    CloseHandle(sent);
    CloseHandle(next);
}

TEST(UpdateCancel, CancellingAllChecksEndsThemAsFailedAndDropsWhatIsNotDownloaded)
{
    Fixture f;
    // The far-off time would survive if a cancelled check were ignored. The later expectation of
    // 300 shows that it counts as a failed one.
    f.manager.SetNextCheckTime(f.host.now + 100000);
    f.manager.StartGameUpdateCheck(Files("/http/stall/100/5"), L"TestGame", L"1.0", L"en");
    UpdateInfo offer = GameOffer(Files("/http/stall/100000/5"), "body");
    int available = f.manager.AddUpdate(offer);
    offer.mState = AvailableAskedUser;
    int asked = f.manager.AddUpdate(offer);
    offer.mState = Available;
    int downloading = f.manager.AddUpdate(offer);
    ASSERT_TRUE(f.manager.StartDownload(downloading));
    std::wstring partial = f.manager.FindUpdate(downloading)->mFilePath;
    offer.mState = DownloadCompleted;
    // This record has no file at all; its state alone must keep it from being dropped.
    int downloaded = f.manager.AddUpdate(offer);
    // The pause gives the check and the download time to be under way, so that cancelling meets
    // running transfers.
    Sleep(200);
    f.manager.CancelAllUpdateChecks();
    // Offers that were not being downloaded go at once. The running download and the check end
    // only through the pumping below.
    EXPECT_EQ(f.manager.FindUpdate(available), nullptr);
    EXPECT_EQ(f.manager.FindUpdate(asked), nullptr);
    ASSERT_TRUE(updatetest::PumpUntil(f.host, f.manager, [&] {
        return !f.manager.IsCheckingForUpdates() && !f.manager.IsDownloading(downloading);
    }));
    EXPECT_EQ(f.manager.GetNextCheckTime(), f.host.now + 300);
    EXPECT_EQ(f.manager.FindUpdate(downloading), nullptr);
    EXPECT_FALSE(Exists(partial));
    EXPECT_NE(f.manager.FindUpdate(downloaded), nullptr);
}

namespace {

// A symbolic link: the system's own, else one the local server makes on the host (Wine shows a
// host link as a reparse point, but its own call makes none and still says it did).
bool MakeLink(const std::wstring& link, const std::wstring& target, bool folder)
{
    // Success is believed only if the link then shows up as a reparse point.
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2) &&
        ZestCommon::IsReparsePoint(link))
        return true;
    typedef char*(CDECL * HostName)(const wchar_t*);
    auto hostName = reinterpret_cast<HostName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    // Outside Wine this function does not exist, so there is no second way and the caller skips
    // its test.
    if (!hostName)
        return false;
    char* hostTarget = hostName(target.c_str());
    char* hostLink = hostName(link.c_str());
    // Both names are copied into the request's body, and the request is over before the buffers
    // are freed.
    bool asked = hostTarget && hostLink &&
                 updatetest::HttpRequest("PUT", "/hostile/symlink", std::string(hostTarget) + "\n" + hostLink);
    HeapFree(GetProcessHeap(), 0, hostTarget);
    HeapFree(GetProcessHeap(), 0, hostLink);
    return asked && ZestCommon::IsReparsePoint(link);
}

}  // namespace

// A link in place of the download folder (or of a recorded download) is never followed: no
// download goes through it and no record naming it is restored.
TEST(UpdateFiles, ReparsePointsAreRefused)
{
    Fixture f;
    std::wstring folder = f.manager.GetDownloadFolder();
    // Without its trailing backslash the path names the folder itself, which is the name the link
    // has to take.
    folder.pop_back();
    std::wstring target = W(f.dir / "elsewhere");
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    // The fixture made this folder, and a link cannot be created while the name is in use.
    RemoveDirectoryW(folder.c_str());
    if (!MakeLink(folder, target, true))
        GTEST_SKIP() << "this system makes no symbolic links";
    int id = f.manager.AddUpdate(GameOffer(Files("/update-files/m8link/0/100000"), "body"));
    EXPECT_FALSE(f.manager.StartDownload(id));
    EXPECT_EQ(f.host.EventLines(), std::vector<std::string>{"updatedownload failed download folder is a reparse point"});
    WIN32_FIND_DATAW data;
    // The search looks in the link's target. No match there shows that the refusal came before any
    // download file was created.
    HANDLE find = FindFirstFileW((target + L"\\*.exe").c_str(), &data);
    EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "nothing written through the link";
    if (find != INVALID_HANDLE_VALUE)
        FindClose(find);
}

// A restarted download whose recorded file is a hard link (another user may make one in the
// shared folder, to a file of the launcher's user) is not written through it.
TEST(UpdateFiles, RestartedDownloadIsNotWrittenThroughAHardLink)
{
    Fixture f;
    std::string victim = f.dir / "victim.txt";
    ASSERT_TRUE(testsupport::WriteFileBytes(victim, "precious"));
    // The name fits the launcher's pattern and lies in the right folder, so the path check lets it
    // pass and the hard link itself is what gets tested.
    std::wstring link = f.Download("TestGame_LINKLINKLINKLINK.exe");
    ASSERT_TRUE(CreateHardLinkW(link.c_str(), W(victim).c_str(), nullptr));
    std::string url = Files("/update-files/m8hard/0/100000");
    UpdateInfo info = GameOffer(url, "body");
    // The URL needs a valid signature. Without one the entry would be dropped on loading, and the
    // download would not be restarted at all.
    info.mVersionInfo.mSourceHash = updatetest::ServerSignature(url);
    info.mState = Downloading;
    info.mFilePath = link;
    std::map<int, UpdateInfo> records = {{0, info}};
    ASSERT_TRUE(testsupport::WriteFileBytes(ZestCommon::ToNarrow(f.manager.GetStatesPath()),
                                            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n" +
                                                ZestCommon::WStringToUTF8(BuildStatesText(records))));
    f.manager.LoadStates();
    // The entry must be kept, not refused: the download goes on, but into a different file.
    ASSERT_EQ(f.manager.GetRecords().size(), 1u) << testing::PrintToString(f.host.EventLines());
    // The result is not asserted, because what follows must hold whether or not the transfer
    // finished in time.
    updatetest::PumpUntil(f.host, f.manager, [&] { return f.manager.GetDownloadCount() == 0; });
    std::string kept;
    EXPECT_TRUE(testsupport::ReadFileBytes(victim, &kept));
    EXPECT_TRUE(kept == "precious") << "overwritten with " << kept.size() << " bytes";
    // The record may have been given a new path or have gone by now; in either case no record may
    // still name the link.
    for (const auto& record : f.manager.GetRecords())
        EXPECT_NE(record.second.mFilePath, link);
}
