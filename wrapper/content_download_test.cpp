// The real content library (Ferrow.dll) driven by the real content-update driver against the
// local content server: check, download, verification, staged install, persisted list.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "autoupdate/update_test_host.h"
#include "common/file_util.h"
#include "common/signature.h"
#include "common/signed_pair.h"
#include "common/system_util.h"
#include "testsupport/local_server.h"
#include "testsupport/temp_dir.h"
#include "wrapper/content_update_driver.h"
#include "wrapper/game_test_app.h"

using namespace DynamicContent;

namespace {

class ScreenDriver : public ContentUpdateDriver {
public:
    IUIHandler* AcquireScreenHandler() override
    {
        if (!screen)
            return nullptr;
        ui.AddRef();
        return &ui;
    }
    updatetest::RecordingUI ui;
    bool screen = true;
};

std::string Token()
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(test->name()) + std::to_string(GetCurrentProcessId()) + std::to_string(GetTickCount());
}

// Two packages of one content: 1.2 and 1.10; the database names the newer.
std::string Spec(const std::string& extra, const std::string& bigText = "panel text")
{
    return R"({"contents": [{"id": 1, "contentID": "PROMO", "packages": [
        {"id": 11, "packageID": "PROMO1", "version": "1.2", "files": {"control.xml": "<Old/>"}},
        {"id": 12, "packageID": "PROMO2", "version": "1.10",
         "files": {"control.xml": "<Control/>", "images/a.txt": ")" +
           bigText + R"("}}]}],
        "database": {"version": "2", "packages": ["PROMO.PROMO2"]})" +
           extra + "}";
}

struct ContentFlow {
    ContentFlow()
    {
        ZestCommon::SetAppDataDir(temp / "data");
        ZestCommon::MakeDirectories(ZestCommon::GetContentDir());
        downloads = temp / "shared\\.downloading";
        app.SetString(L"ProdName", L"TestGame");
        app.SetString(L"ContentUpdateSitePrefix", ZestCommon::ToWide(testsupport::LocalServerUrl() + "/content/" + token));
        Start();
    }
    ~ContentFlow()
    {
        Stop();
        app.GetDownloaderPool().ReleaseAll();
        ZestCommon::ResetDataDirsForTesting();
    }
    void Start()
    {
        driver = new ScreenDriver();
        driver->AddRef();
        ASSERT_TRUE(driver->Initialize());
        driver->SetDownloadFolder(downloads);
    }
    void Stop()
    {
        if (!driver)
            return;
        driver->ReleaseInterfaces();
        driver->Release();
        driver = nullptr;
    }
    bool Put(const std::string& spec) { return updatetest::HttpRequest("PUT", "/content/" + token + "/spec", spec); }
    std::string Log()
    {
        std::string log;
        updatetest::HttpRequest("GET", "/content/" + token + "/log", "", &log);
        return log;
    }
    int Requests(const std::string& what)
    {
        std::string log = Log();
        int n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    }
    // Spec(""): the newer of its two packages installed, checks a second apart.
    bool InstallNewer()
    {
        driver->SetCheckIntervals(1, 1);
        return Put(Spec("")) && PumpUntil([&] { return State(12) == PACKAGE_Installed && !Manager()->IsBusy(); });
    }
    IContentManager* Manager() { return driver->GetManager(); }
    LONG State(LONG id)
    {
        IPackage* p = Manager()->GetPackage(id);
        return p ? p->GetState() : -1;
    }
    bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 60000)
    {
        DWORD start = GetTickCount();
        while (!done()) {
            if (GetTickCount() - start > timeoutMs)
                return false;
            driver->Update();
            app.GetDownloaderPool().Update();
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&message);
            Sleep(10);
        }
        return true;
    }
    std::string Content(const std::string& relative) { return ZestCommon::GetContentDir() + "\\" + relative; }
    std::string Read(const std::string& path)
    {
        std::string bytes;
        testsupport::ReadFileBytes(path, &bytes);
        return bytes;
    }
    // Package downloads only: the database waits for its packages.
    bool NoPartsLeft()
    {
        WIN32_FIND_DATAA entry;
        HANDLE find = FindFirstFileA((downloads + "\\content\\*").c_str(), &entry);
        bool none = true;
        if (find == INVALID_HANDLE_VALUE)
            return true;
        do {
            std::string name = entry.cFileName;
            if (name == "." || name == "..")
                continue;
            WIN32_FIND_DATAA part;
            HANDLE inner = FindFirstFileA((downloads + "\\content\\" + name + "\\p*.part").c_str(), &part);
            if (inner != INVALID_HANDLE_VALUE) {
                FindClose(inner);
                none = false;
            }
        } while (FindNextFileA(find, &entry));
        FindClose(find);
        return none;
    }

    testsupport::TempDir temp;
    std::string token = Token();
    std::string downloads;
    GameTestApp app;
    ScreenDriver* driver = nullptr;
};

}  // namespace

TEST(ContentDownload, TheNewerPackageIsVerifiedInstalledAndKeptAcrossRuns)
{
    ContentFlow f;
    ASSERT_TRUE(f.InstallNewer());
    EXPECT_EQ(f.Read(f.Content("PROMO\\PROMO2\\images\\a.txt")), "panel text");
    EXPECT_TRUE(ZestCommon::FileExists(f.Content("PROMO\\PROMO2\\control.xml.sig")));
    EXPECT_TRUE(VerifySignedFile(f.Content("PROMO\\PROMO2\\control.xml")));
    ASSERT_TRUE(ZestCommon::FileExists(f.Content("contentdb.xml")));
    EXPECT_TRUE(VerifySignedFile(f.Content("contentdb.xml")));
    EXPECT_NE(f.Read(f.Content("contentdb.xml")).find("PROMO2"), std::string::npos);
    // The older offer was dropped before anything of it was fetched.
    EXPECT_EQ(f.Manager()->GetPackage(11), nullptr);
    EXPECT_EQ(f.Requests("/file/PROMO1/"), 0);
    EXPECT_FALSE(ZestCommon::FileExists(ZestCommon::GetContentDir() + ".staging\\PROMO\\PROMO2"));
    EXPECT_TRUE(f.NoPartsLeft());

    // A new run knows the installed package from its own list.
    f.Stop();
    f.Start();
    EXPECT_EQ(f.State(12), PACKAGE_Installed);

    // A successor arrives: the old package stays until the new one and its database are in.
    ASSERT_TRUE(f.Put(R"({"contents": [{"id": 1, "contentID": "PROMO", "packages": [
        {"id": 12, "packageID": "PROMO2", "version": "1.10", "files": {"control.xml": "<Control/>"}},
        {"id": 13, "packageID": "PROMO3", "version": "2.0", "files": {"control.xml": "<Newer/>"}}]}],
        "database": {"version": "3", "packages": ["PROMO.PROMO3"]}})"));
    f.driver->SetCheckIntervals(1, 1);
    ASSERT_TRUE(f.PumpUntil([&] { return f.State(13) == PACKAGE_Installed && f.Manager()->GetPackage(12) == nullptr; }));
    EXPECT_EQ(f.Read(f.Content("PROMO\\PROMO3\\control.xml")), "<Newer/>");
    EXPECT_FALSE(ZestCommon::FileExists(f.Content("PROMO\\PROMO2")));
    EXPECT_NE(f.Read(f.Content("contentdb.xml")).find("PROMO3"), std::string::npos);
    EXPECT_TRUE(VerifySignedFile(f.Content("contentdb.xml")));
}

TEST(ContentDownload, ABadDigestOrAnEndlessBodyFailsThePackageAndLeavesNothing)
{
    const char* const scenarios[] = {R"(, "tamper": ["PROMO2/images/a.txt"])", R"(, "endless": ["PROMO2/images/a.txt"])"};
    for (const char* scenario : scenarios) {
        ContentFlow f;
        ASSERT_TRUE(f.Put(Spec(scenario)));
        // The failed package is forgotten (to be offered again at the next check).
        ASSERT_TRUE(f.PumpUntil([&] {
            return f.Requests("/file/PROMO2/images/a.txt") > 0 && !f.Manager()->IsBusy() &&
                   f.Manager()->GetPackage(12) == nullptr;
        })) << scenario;
        EXPECT_FALSE(ZestCommon::FileExists(f.Content("PROMO\\PROMO2"))) << scenario;
        EXPECT_FALSE(ZestCommon::FileExists(f.Content("contentdb.xml"))) << scenario;
        EXPECT_FALSE(ZestCommon::FileExists(ZestCommon::GetContentDir() + ".staging\\PROMO\\PROMO2")) << scenario;
        EXPECT_TRUE(f.NoPartsLeft()) << scenario;
    }
}

TEST(ContentDownload, AnEndlessListingEndsTheCheckAsAFailure)
{
    ContentFlow f;
    f.driver->SetCheckIntervals(600, 7200);
    ASSERT_TRUE(f.Put(Spec(R"(, "endless": ["content.xml"])")));
    DWORD before = static_cast<DWORD>(time(nullptr));
    ASSERT_TRUE(f.PumpUntil([&] { return f.Requests("content.xml") > 0 && !f.Manager()->IsBusy(); }));
    EXPECT_EQ(f.Manager()->EnumerateContents(), nullptr);
    DWORD next = f.Manager()->GetNextCheckTime();
    EXPECT_GE(next, before + 600);
    EXPECT_LT(next, before + 7200);
}

TEST(ContentDownload, ACutTransferResumesWhereItStopped)
{
    ContentFlow f;
    std::string big(200000, 'z');
    ASSERT_TRUE(f.Put(Spec(R"(, "cut": ["PROMO2/images/a.txt"])", big)));
    ASSERT_TRUE(f.PumpUntil([&] { return f.State(12) == PACKAGE_Installed; }));
    EXPECT_EQ(f.Read(f.Content("PROMO\\PROMO2\\images\\a.txt")), big);
    // The second request asks for the rest only.
    EXPECT_EQ(f.Requests("/file/PROMO2/images/a.txt"), 2);
    EXPECT_EQ(f.Requests("a.txt bytes=100000-"), 1);
}

TEST(ContentDownload, AHostileListingIsRefusedWhole)
{
    struct Case {
        const char* name;
        std::string file;  // one File element of package 12
    };
    const std::string good = R"(size=\"1\" sha256=\"0000000000000000000000000000000000000000000000000000000000000000\" href=\"http://127.0.0.1:1/x\")";
    const Case cases[] = {
        {"parent step", R"(<File name=\"..\\..\\evil.txt\" )" + good + "/>"},
        {"absolute", R"(<File name=\"C:\\evil.txt\" )" + good + "/>"},
        {"stream", R"(<File name=\"a.txt:evil\" )" + good + "/>"},
        {"device", R"(<File name=\"images/CON.txt\" )" + good + "/>"},
        {"huge size", R"(<File name=\"a.txt\" size=\"99999999999\" sha256=\"00\" href=\"http://127.0.0.1:1/x\"/>)"},
        {"file url", R"(<File name=\"a.txt\" size=\"1\" sha256=\"0000000000000000000000000000000000000000000000000000000000000000\" href=\"file:///C:/x\"/>)"},
    };
    for (const Case& c : cases) {
        ContentFlow f;
        std::string raw = R"(<ContentListing><Content id=\"1\" contentID=\"PROMO\"><Package id=\"12\" packageID=\"PROMO2\" version=\"1.0\">)" +
                          c.file + R"(</Package></Content></ContentListing>)";
        ASSERT_TRUE(f.Put(R"({"raw": ")" + raw + R"("})"));
        ASSERT_TRUE(f.PumpUntil([&] { return f.Requests("content.xml") > 0 && !f.Manager()->IsBusy(); })) << c.name;
        EXPECT_EQ(f.Manager()->EnumerateContents(), nullptr) << c.name;
        EXPECT_FALSE(ZestCommon::FileExists(f.temp / "evil.txt")) << c.name;
        EXPECT_FALSE(ZestCommon::FileExists(f.temp / "data\\evil.txt")) << c.name;
    }
}

TEST(ContentDownload, AReplacedContentFolderIsFilledAgain)
{
    ContentFlow f;
    ASSERT_TRUE(f.Put(Spec("")));
    ASSERT_TRUE(f.PumpUntil([&] { return f.State(12) == PACKAGE_Installed && !f.Manager()->IsBusy(); }));
    f.Stop();
    // A reinstall brings the shipped content back: what was installed is gone.
    ASSERT_TRUE(ZestCommon::RemoveDirectoryTree(ZestCommon::GetContentDir()));
    ZestCommon::MakeDirectories(ZestCommon::GetContentDir());
    f.Start();
    EXPECT_EQ(f.Manager()->GetPackage(12), nullptr);
    EXPECT_EQ(f.Manager()->GetNextCheckTime(), 0u);
    ASSERT_TRUE(f.PumpUntil([&] { return f.State(12) == PACKAGE_Installed && !f.Manager()->IsBusy(); }));
    EXPECT_EQ(f.Read(f.Content("PROMO\\PROMO2\\images\\a.txt")), "panel text");
    EXPECT_TRUE(VerifySignedFile(f.Content("contentdb.xml")));
}

// The content folder is put back as it was shipped (a first-run copy, a reinstall) or a package
// folder changes under the library: the list's "installed at 1.10" no longer holds, so the package
// is forgotten and the next check brings 1.10 back.
TEST(ContentDownload, APackageFolderThatNoLongerHoldsTheInstalledVersionIsFilledAgain)
{
    struct Case {
        const char* what;
        std::function<void(ContentFlow&, const std::string& folder)> change;
    };
    const Case cases[] = {
        {"the shipped version copied back", [](ContentFlow& f, const std::string&) {
             const std::string shipped = f.temp / "shipped";
             ZestCommon::MakeDirectories(shipped + "\\PROMO\\PROMO2\\images");
             ASSERT_TRUE(testsupport::WriteFileBytes(shipped + "\\PROMO\\PROMO2\\control.xml", "<Shipped/>"));
             ASSERT_TRUE(testsupport::WriteFileBytes(shipped + "\\PROMO\\PROMO2\\images\\a.txt", "shipped text"));
             ASSERT_TRUE(ZestCommon::RemoveDirectoryTree(ZestCommon::GetContentDir()));
             ZestCommon::MakeDirectories(ZestCommon::GetContentDir());
             ASSERT_TRUE(ZestCommon::CopyDirectory(shipped, ZestCommon::GetContentDir()));
         }},
        {"the package folder gone", [](ContentFlow&, const std::string& folder) {
             ASSERT_TRUE(ZestCommon::RemoveDirectoryTree(folder));
         }},
        {"a malformed marker", [](ContentFlow&, const std::string& folder) {
             ASSERT_TRUE(testsupport::WriteFileBytes(folder + "\\.installed", std::string("\xff\0package 12\n", 13)));
         }},
        {"the marker of an older version", [](ContentFlow& f, const std::string& folder) {
             std::string marker = f.Read(folder + "\\.installed");
             size_t at = marker.find("version 1.10\n");
             ASSERT_NE(at, std::string::npos) << marker;
             ASSERT_TRUE(testsupport::WriteFileBytes(folder + "\\.installed", marker.replace(at, 12, "version 1.2")));
         }},
    };
    for (const Case& c : cases) {
        ContentFlow f;
        ASSERT_TRUE(f.InstallNewer()) << c.what;
        EXPECT_EQ(f.Requests("/file/PROMO2/images/a.txt"), 1) << c.what;
        f.Stop();
        c.change(f, f.Content("PROMO\\PROMO2"));
        f.Start();
        f.driver->SetCheckIntervals(1, 1);
        EXPECT_EQ(f.Manager()->GetPackage(12), nullptr) << c.what;
        EXPECT_EQ(f.Manager()->GetNextCheckTime(), 0u) << c.what;
        ASSERT_TRUE(f.PumpUntil([&] { return f.State(12) == PACKAGE_Installed && !f.Manager()->IsBusy(); })) << c.what;
        EXPECT_EQ(f.Requests("/file/PROMO2/images/a.txt"), 2) << c.what;
        EXPECT_EQ(f.Read(f.Content("PROMO\\PROMO2\\images\\a.txt")), "panel text") << c.what;
        EXPECT_EQ(f.Read(f.Content("PROMO\\PROMO2\\control.xml")), "<Control/>") << c.what;
        EXPECT_TRUE(VerifySignedFile(f.Content("contentdb.xml"))) << c.what;
        // What is back in place is known as installed again at the next start.
        f.Stop();
        f.Start();
        EXPECT_EQ(f.State(12), PACKAGE_Installed) << c.what;
    }
}

// A changed package under the same name took the old one's folder: removing the old one then
// forgets it and leaves the folder to its new owner.
TEST(ContentDownload, RemovingAPackageWhoseFolderWasTakenOverDeletesNothing)
{
    ContentFlow f;
    ASSERT_TRUE(f.InstallNewer());
    // The new database no longer names PROMO.PROMO2, so nothing holds the old package back.
    ASSERT_TRUE(f.Put(R"({"contents": [{"id": 1, "contentID": "PROMO", "packages": [
        {"id": 14, "packageID": "PROMO2", "version": "1.11", "files": {"control.xml": "<Changed/>"}}]},
        {"id": 2, "contentID": "OTHER", "packages": [
        {"id": 21, "packageID": "MAIN", "version": "1.0", "files": {"control.xml": "<Other/>"}}]}],
        "database": {"version": "3", "packages": ["OTHER.MAIN"]}})"));
    ASSERT_TRUE(f.PumpUntil([&] {
        return f.State(14) == PACKAGE_Installed && f.State(21) == PACKAGE_Installed &&
               f.Manager()->GetPackage(12) == nullptr && !f.Manager()->IsBusy();
    }));
    EXPECT_NE(f.Read(f.Content("contentdb.xml")).find("OTHER"), std::string::npos);
    EXPECT_EQ(f.Read(f.Content("PROMO\\PROMO2\\control.xml")), "<Changed/>");
    f.Stop();
    f.Start();
    EXPECT_EQ(f.State(14), PACKAGE_Installed);
}

// The download folder is shared by every user: a file swapped there after its download was
// verified is caught when it is copied into the content folder.
TEST(ContentDownload, AFileSwappedAfterVerificationIsNotInstalled)
{
    ContentFlow f;
    ASSERT_TRUE(f.Put(Spec("")));
    // The screen lets the check and the download start; without it the driver installs nothing.
    ASSERT_TRUE(f.PumpUntil([&] { return f.Manager()->GetPackage(12) != nullptr; }));
    f.driver->screen = false;
    ASSERT_TRUE(f.PumpUntil([&] { return f.State(12) == PACKAGE_Downloaded; }));
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((f.downloads + "\\content\\*").c_str(), &entry);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    std::string own;
    do
        if (entry.cFileName[0] != '.')
            own = f.downloads + "\\content\\" + entry.cFileName;
    while (FindNextFileA(find, &entry));
    FindClose(find);
    // Same size, other bytes ("panel text" is file 1 of the package).
    ASSERT_TRUE(testsupport::WriteFileBytes(own + "\\p12_1.part", "panel TEXT"));
    f.Manager()->Install(12, ZestCommon::BStrHolder(ZestCommon::GetContentDir()));
    EXPECT_EQ(f.State(12), PACKAGE_Failed);
    EXPECT_FALSE(ZestCommon::FileExists(f.Content("PROMO\\PROMO2")));
    EXPECT_FALSE(ZestCommon::FileExists(ZestCommon::GetContentDir() + ".staging\\PROMO\\PROMO2"));
}

// The second move of a database swap failing leaves the pair a killed process would: the new
// database beside the old signature. The pair kept aside is what the next start puts back.
TEST(ContentDownload, ADatabaseSwapCutShortLeavesTheOldPairToRestore)
{
    ContentFlow f;
    ASSERT_TRUE(f.InstallNewer());
    const std::string live = f.Content("contentdb.xml"), kept = f.Content("contentdb.kept.xml");
    const std::string before = f.Read(live);
    EXPECT_FALSE(ZestCommon::FileExists(kept));
    // Open without delete sharing: the signature can be read but not replaced.
    HANDLE held = CreateFileA((live + ".sig").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(f.Put(R"({"contents": [{"id": 1, "contentID": "PROMO", "packages": [
        {"id": 12, "packageID": "PROMO2", "version": "1.10", "files": {"control.xml": "<Control/>"}},
        {"id": 13, "packageID": "PROMO3", "version": "2.0", "files": {"control.xml": "<Newer/>"}}]}],
        "database": {"version": "3", "packages": ["PROMO.PROMO3"]}})"));
    ASSERT_TRUE(f.PumpUntil([&] { return f.State(13) == PACKAGE_Installed && !f.Manager()->IsBusy(); }));
    // Ticks in which the superseded package is asked to go.
    int ticks = 0;
    f.PumpUntil([&] { return ++ticks > 5; });
    EXPECT_EQ(f.State(12), PACKAGE_ToRemove);
    CloseHandle(held);
    ASSERT_NE(f.Read(live).find("PROMO3"), std::string::npos);
    ASSERT_FALSE(VerifySignedFile(live));
    EXPECT_EQ(f.Read(kept), before);
    // The package the old database names was not pulled from under it.
    EXPECT_TRUE(ZestCommon::FileExists(f.Content("PROMO\\PROMO2\\control.xml")));
    ASSERT_TRUE(ZestCommon::RestoreKeptPair(live));
    EXPECT_EQ(f.Read(live), before);
    EXPECT_TRUE(VerifySignedFile(live));
    EXPECT_FALSE(ZestCommon::FileExists(kept));
}

// A changed package under the same name replaces the installed folder only as a whole: when the
// old folder cannot be moved aside (a reader holds one of its files), it stays untouched.
TEST(ContentDownload, AnInstalledPackageThatCannotBeMovedAsideIsLeftWhole)
{
    ContentFlow f;
    ASSERT_TRUE(f.InstallNewer());
    ASSERT_TRUE(f.Put(R"({"contents": [{"id": 1, "contentID": "PROMO", "packages": [
        {"id": 14, "packageID": "PROMO2", "version": "1.11", "files": {"control.xml": "<Changed/>"}}]}],
        "database": {"version": "3", "packages": ["PROMO.PROMO2"]}})"));
    ASSERT_TRUE(f.PumpUntil([&] { return f.Manager()->GetPackage(14) != nullptr; }));
    f.driver->screen = false;
    ASSERT_TRUE(f.PumpUntil([&] { return f.State(14) == PACKAGE_Downloaded; }));
    // Nothing can be moved aside; a screen reads the old control file.
    ASSERT_TRUE(testsupport::WriteFileBytes(ZestCommon::GetContentDir() + ".staging\\.trash", "x"));
    HANDLE held = CreateFileA(f.Content("PROMO\\PROMO2\\control.xml").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    f.Manager()->Install(14, ZestCommon::BStrHolder(ZestCommon::GetContentDir()));
    CloseHandle(held);
    EXPECT_EQ(f.State(14), PACKAGE_Failed);
    EXPECT_EQ(f.Read(f.Content("PROMO\\PROMO2\\control.xml")), "<Control/>");
    EXPECT_EQ(f.Read(f.Content("PROMO\\PROMO2\\images\\a.txt")), "panel text");
}
