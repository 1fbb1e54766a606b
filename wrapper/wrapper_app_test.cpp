// Start-up, shut-down and the command line of the launcher's application object, run against
// installed launcher folders (tests/fixtures/launcher) with the message boxes captured.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/com_support.h"
#include "common/file_util.h"
#include "common/string_util.h"
#include "common/system_util.h"
#include "testsupport/local_server.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_paths.h"
#include "wrapper/content_test_files.h"
#include "wrapper/web_downloader.h"
#include "wrapper/wrapper_app.h"

namespace {

// Caption comes before text here, while MessageBox takes the text first, so brace-initialised
// boxes such as {L"LOCKED", locked} must keep this order.
struct Box {
    std::wstring caption;
    std::wstring text;
};

// Each test process keeps its data folders in a temporary folder of its own.
std::string gDataRoot;

// Picks the stage of start-up at which InitApp reports failure. Apart from kNone, each value is
// tested by one override below and leads to one result code of Init: 6, 7, 8 or 12.
enum Refusal { kNone, kSecondInstance, kParental, kDrivers, kWindowClass };

// Runs the real start-up against one fixture folder, with the virtual functions that touch the
// machine or the user replaced. Settings such as integers and metricsUrl must be filled in before
// Init, because the overrides that apply them run inside it.
class InitApp : public WrapperApp {
public:
    explicit InitApp(const std::string& folder, Refusal refusal = kNone) : mFolder(folder), mRefusal(refusal) {}
    // Shutdown is called here and not left to the base destructor: once this body ends, virtual
    // calls reach WrapperApp's own versions, so the captured boxes and the redirected folders
    // would no longer apply.
    ~InitApp() override
    {
        Shutdown();
        // Win32 refuses to unregister a class while a window of it exists, so this follows
        // Shutdown, which destroys the window. A class left behind would make registering the same
        // name fail for the next InitApp in this process.
        UnregisterClassA("FakeGameWindow", GetModuleHandleA(nullptr));
    }

    // Answers IDOK at once, so no modal box can block an unattended run; the owner and the flags
    // are not recorded.
    int MessageBox(HWND, const std::wstring& text, const std::wstring& caption, UINT) override
    {
        boxes.push_back({caption, text});
        return IDOK;
    }
    std::string GetExecutablePath() override { return mFolder + "\\launcher.exe"; }
    std::string GetCommonAppDataFolder() override { return gDataRoot; }
    bool IsAnotherInstanceRunning() override { return mRefusal == kSecondInstance; }
    void NotifyRunningInstance() override { notified = true; }
    bool CheckParentalControls(const std::string& exePath) override
    {
        checkedPath = exePath;
        return mRefusal != kParental;
    }
    // The base version runs even under kDrivers, since it is the left operand: the drivers have
    // then really been started when Init gives up with code 8, and shutting down has to deal with
    // them.
    bool StartDrivers() override
    {
        for (const auto& value : integers)
            mProperties.mIntegers[value.first] = value.second;
        return WrapperApp::StartDrivers() && mRefusal != kDrivers;
    }
    // Here the refusal is tested first, unlike in StartDrivers, so under kWindowClass the class is
    // never registered.
    bool RegisterFakeGameWindowClass() override
    {
        return mRefusal != kWindowClass && WrapperApp::RegisterFakeGameWindowClass();
    }

    // An empty metricsUrl leaves the configured value alone. Otherwise the property is replaced
    // just before the base reads the configuration for its metrics.
    void SetupClientMetrics() override
    {
        if (!metricsUrl.empty())
            mProperties.mStrings[L"MetricsURL"] = metricsUrl;
        WrapperApp::SetupClientMetrics();
    }

    // The base keeps this pointer protected; the caller gets no reference of its own and must call
    // AddRef to use the driver beyond the application's life.
    ContentUpdateDriver* ContentDriver() const { return mContentUpdateDriver; }
    void SetBool(const std::wstring& key, bool value) { mProperties.mBooleans[key] = value; }

    std::vector<Box> boxes;
    // Integer properties set just before the drivers start.
    std::map<std::wstring, int> integers;
    // Must be set before Init to have an effect; the tests point it at a local server that refuses
    // or accepts posts.
    std::wstring metricsUrl;
    bool notified = false;
    // Path that start-up handed to the parental-control check; stays empty if Init stops before
    // that step.
    std::string checkedPath;

private:
    std::string mFolder;
    Refusal mRefusal;
};

// TEST_FIXTURES_DIR has to be a string literal, because it is joined to the next literal by the
// compiler. The result has no trailing backslash.
std::string Fixture(const char* name)
{
    return std::string(TEST_FIXTURES_DIR "\\launcher\\") + name;
}

// Reads gDataRoot at the time of the call, so the answer belongs to the current test's temporary
// folder and is of use only after SetUp. It ends without a backslash.
std::string ProductFolder(const char* product)
{
    return gDataRoot + "\\Tarvel Games\\" + product;
}

// Leaves the process as each case found it: working directory, data folder, version answer.
class StartUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        mWorkingDir = ZestCommon::GetWorkingDirectory();
        mDataRoot.reset(new testsupport::TempDir());
        // InitApp answers this path as the common application-data folder, so it has to be set
        // before a test calls Init.
        gDataRoot = mDataRoot->Path();
    }
    // Runs after the locals of the test body are destroyed, so each InitApp on the test's stack
    // has already shut down when the data folder is let go. gDataRoot keeps the old text until the
    // next SetUp.
    void TearDown() override
    {
        SetCurrentDirectoryA(mWorkingDir.c_str());
        ZestCommon::SetVersionOverride(ZestCommon::VersionOverride::None);
        mDataRoot.reset();
    }
    std::string mWorkingDir;
    std::unique_ptr<testsupport::TempDir> mDataRoot;
};

}  // namespace

// Walks through the result codes of Init. A second instance, refused drivers and a refused window
// class stop start-up without a box; the other failures show exactly one.
TEST_F(StartUp, InitResultsAndTheirMessages)
{
    struct Case {
        const char* fixture;
        Refusal refusal;
        int code;
        std::vector<Box> boxes;
    };
    const std::wstring locked =
        L"This program does not have access to run on this computer.  Please ask the administrator to set the "
        L"parental controls before playing.";
    const Case cases[] = {
        {"ok_game", kNone, 0, {}},
        {"bad_partner_sig", kNone, 1, {{L"ERROR", L"'properties\\partner.xml' illegally modified. Please reinstall"}}},
        {"bad_drm_sig", kNone, 2, {{L"ERROR", L"'drm.xml' illegally modified. Please reinstall"}}},
        {"no_drm", kNone, 3, {{L"FATAL ERROR", L"Unable to open 'drm.xml'"}}},
        {"parse_error", kNone, 3, {{L"FATAL ERROR", L"'drm.xml' parsing error: Invalid Integer Value: 'wide'"}}},
        {"no_partner", kNone, 4, {{L"FATAL ERROR", L"Unable to open 'properties\\partner.xml'"}}},
        {"ok_game", kSecondInstance, 6, {}},
        {"ok_game", kParental, 7, {{L"LOCKED", locked}}},
        {"ok_game", kDrivers, 8, {}},
        {"ok_game", kWindowClass, 12, {}},
        {"no_content", kNone, 13, {{L"ERROR", L"Unable to open file "}}},
        // The text names the installed database (AFailedReloadKeepsTheInstallationsMetadata).
        {"bad_content_sig", kNone, 13, {{L"ERROR", L"'"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " refusal " + std::to_string(c.refusal));
        // Built anew for each row, so the destructor removes the window and its class before the
        // next row starts. The data root is shared by the rows, because SetUp runs once for the
        // whole test.
        InitApp app(Fixture(c.fixture), c.refusal);
        EXPECT_EQ(app.Init(), c.code);
        EXPECT_EQ(app.IsInitialized(), c.code == 0);
        EXPECT_EQ(app.notified, c.refusal == kSecondInstance);
        // Has to be an ASSERT: the loop below indexes app.boxes by the expected count and would
        // read past its end if a box were missing.
        ASSERT_EQ(app.boxes.size(), c.boxes.size());
        // Expected texts are compared as prefixes. L"'" therefore checks just the opening quote,
        // while a captured text shorter than expected compares unequal instead of being read past
        // its end.
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            EXPECT_EQ(app.boxes[i].caption, c.boxes[i].caption);
            // The content database's text goes on with the path.
            EXPECT_EQ(app.boxes[i].text.compare(0, c.boxes[i].text.size(), c.boxes[i].text), 0)
                << ZestCommon::ToNarrow(app.boxes[i].text);
        }
        // The window handle is set only by a complete start-up: the late failures 12 and 13 must
        // leave it null as well.
        EXPECT_EQ(app.GetFakeGameWindowHandle() != nullptr, c.code == 0);
    }
}

// Checks the merged configuration through the getters, then what a missing key does. The order
// matters: the box list must still be empty after the keys that exist have been read.
TEST_F(StartUp, MergesThePropertyFilesWithTheFirstDefinitionWinning)
{
    InitApp app(Fixture("ok_game"));
    ASSERT_EQ(app.Init(), 0);
    // drm.xml beats partner.xml; partner.xml fills what drm.xml leaves out; defaults the rest.
    EXPECT_EQ(app.GetOffering(), L"test");
    // Uses the required getter, so the empty box list checked below also proves that the key was
    // defined, and false is not merely the answer for a missing key.
    EXPECT_FALSE(app.GetBoolProperty(L"HasHomeScreen"));
    EXPECT_EQ(app.GetStringProperty(L"DisplayName"), L"Launcher Test");
    EXPECT_EQ(app.GetIntProperty(L"Width"), 640);
    EXPECT_EQ(app.GetProdName(), L"LauncherTestGame");
    EXPECT_EQ(app.GetInstallTag(), L"");
    // The folder is cut from the executable's path with its backslash kept:
    // "...\ok_game\launcher.exe" gives "...\ok_game\".
    EXPECT_EQ(app.GetExeFolder(), Fixture("ok_game") + "\\");
    EXPECT_EQ(app.checkedPath, Fixture("ok_game") + "\\launcher.exe");
    // Missing keys: required getters show their box, optional ones are silent.
    EXPECT_TRUE(app.boxes.empty());
    // A required getter shows its box and still returns, with 0 as the value, so callers go on
    // after the message. The three optional calls that follow add no box, which is why the count
    // below is 1.
    EXPECT_EQ(app.GetIntProperty(L"NoSuchKey"), 0);
    EXPECT_FALSE(app.GetOptionalBoolProperty(L"NoSuchKey"));
    EXPECT_EQ(app.GetOptionalDoubleProperty(L"NoSuchKey", 2.5), 2.5);
    EXPECT_EQ(app.GetOptionalStringProperty(L"NoSuchKey", L"x"), L"x");
    ASSERT_EQ(app.boxes.size(), 1u);
    EXPECT_EQ(app.boxes[0].caption, L"FATAL ERROR");
    EXPECT_EQ(app.boxes[0].text, L"Unable to find properties integer 'NoSuchKey'");
    // Keys match exactly.
    EXPECT_FALSE(app.GetOptionalBoolProperty(L"hashomescreen"));
    // An unconfigured launcher's servers never resolve.
    EXPECT_NE(app.GetStringProperty(L"UpdateSitePrefix").find(L".invalid/"), std::wstring::npos);
    EXPECT_NE(app.GetStringProperty(L"ContentUpdateSitePrefix").find(L".invalid/"), std::wstring::npos);
}

TEST_F(StartUp, CopiesTheContentOnFirstRunOnly)
{
    std::string content = ProductFolder("LauncherTestGame") + "\\drm\\content";
    {
        // The inner scope ends this run before the content folder is deleted below, so a live
        // application never loses its files.
        InitApp app(Fixture("ok_game"));
        ASSERT_EQ(app.Init(), 0);
        EXPECT_TRUE(ZestCommon::FileExists(content + "\\contentdb.xml"));
        // The copy is made under this side name first. The final name therefore appears only with
        // a complete copy, and its existence can serve as the sign that the first run is done.
        EXPECT_FALSE(ZestCommon::FileExists(content + ".copying"));
        EXPECT_EQ(ZestCommon::GetContentDir(), content);
    }
    // A copy cut short leaves only its side folder, which the next start replaces.
    testsupport::RemoveTree(content);
    ZestCommon::MakeDirectories(content + ".copying");
    ASSERT_TRUE(testsupport::WriteFileBytes(content + ".copying\\partial.bin", "x"));
    {
        InitApp app(Fixture("ok_game"));
        ASSERT_EQ(app.Init(), 0);
        EXPECT_TRUE(ZestCommon::FileExists(content + "\\contentdb.xml"));
        // The stale file must not turn up in the result: the side folder is thrown away before
        // copying, not filled up and then renamed.
        EXPECT_FALSE(ZestCommon::FileExists(content + "\\partial.bin"));
        EXPECT_FALSE(ZestCommon::FileExists(content + ".copying"));
        // A VistaCompliant game lives in the data folder.
        EXPECT_EQ(app.GetGameFolder(), Fixture("ok_game") + "\\");
        // Changed after Init on a running application: GetGameFolder looks the property up at the
        // time of the call and does not remember the earlier answer.
        app.SetBool(L"VistaCompliant", true);
        EXPECT_EQ(app.GetGameFolder(), ProductFolder("LauncherTestGame") + "\\");
    }
    // An existing content folder, even empty, is left as it is.
    testsupport::RemoveTree(content);
    ZestCommon::MakeDirectories(content);
    InitApp app(Fixture("ok_game"));
    // The empty folder counts as an existing installation, so nothing is copied, the database
    // cannot be opened and start-up ends with 13.
    EXPECT_EQ(app.Init(), 13);
    EXPECT_FALSE(ZestCommon::FileExists(content + "\\contentdb.xml"));
}

TEST_F(StartUp, BeforeVistaTheExecutablesFolderHoldsTheData)
{
    // The override must be in place before Init, which picks the data folders by the Windows
    // version. TearDown resets it for the tests that follow.
    ZestCommon::SetVersionOverride(ZestCommon::VersionOverride::PreVista);
    ZestCommon::ResetDataDirsForTesting();
    // The run writes beside the executable, so it runs in a copy.
    testsupport::TempDir installed;
    ASSERT_TRUE(ZestCommon::CopyDirectory(Fixture("ok_game"), installed.Path()));
    InitApp app(installed.Path());
    ASSERT_EQ(app.Init(), 0);
    // An empty application-data folder stands for "beside the executable"; the check below
    // confirms that no product folder was made under the common data root.
    EXPECT_EQ(ZestCommon::GetAppDataDir(), "");
    EXPECT_FALSE(ZestCommon::FileExists(ProductFolder("LauncherTestGame")));
    EXPECT_EQ(app.GetGameFolder(), installed.Path() + "\\");
    // Shut down by hand so that the working directory can be moved away before the temporary
    // folder is destroyed. Windows does not remove a folder that is a process's current directory,
    // and TearDown would come too late, after the locals are gone.
    app.Shutdown();
    SetCurrentDirectoryA(mWorkingDir.c_str());
}

TEST_F(StartUp, ShutdownReleasesEverythingAndMayRunTwice)
{
    InitApp app(Fixture("ok_game"));
    ASSERT_EQ(app.Init(), 0);
    // Kept in a local because Shutdown sets the application's own handle to null, and the test
    // still has to ask Windows whether the window is gone.
    HWND window = app.GetFakeGameWindowHandle();
    ASSERT_TRUE(IsWindow(window));
    ASSERT_NE(app.GetContentDatabase(), nullptr);
    app.Shutdown();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(app.GetFakeGameWindowHandle(), nullptr);
    EXPECT_EQ(app.GetContentDatabase(), nullptr);
    EXPECT_EQ(app.GetFakeGameWindow(), nullptr);
    EXPECT_FALSE(app.IsInitialized());
    // A second call finds everything released already and must do no harm; the InitApp destructor
    // then makes a third.
    app.Shutdown();
    EXPECT_FALSE(app.IsInitialized());
    // Run refuses an application that is not initialised and returns -1 instead of entering the
    // main loop.
    EXPECT_EQ(app.Run(), -1);
}

// The window class is refused after the database and the drivers exist, so Init returns with half
// the application built and nothing but the destructor to take it down.
TEST_F(StartUp, FailedInitIsCleanedUpByTheDestructor)
{
    auto app = std::make_unique<InitApp>(Fixture("ok_game"), kWindowClass);
    ASSERT_EQ(app->Init(), 12);
    EXPECT_NE(app->GetContentDatabase(), nullptr);
    ContentUpdateDriver* driver = app->ContentDriver();
    ASSERT_NE(driver, nullptr);
    // This extra reference keeps the driver alive past app.reset(), so that the count can be
    // examined afterwards.
    driver->AddRef();
    app.reset();
    // The application's reference is gone: ours is the last.
    EXPECT_EQ(driver->Release(), 0);
}

// A quoted program name ends at its closing quote even with no blank after it, so
// ...launcher.exe"-x gives "-x". Without a closing quote the whole line counts as the name. Blanks
// and tabs are trimmed at both ends, but those between arguments stay.
TEST(CommandLine, CutsTheProgramNameAndTrims)
{
    struct Case {
        const wchar_t* line;
        const wchar_t* arguments;
    };
    const Case cases[] = {
        {L"\"C:\\Program Files\\Game\\launcher.exe\"", L""},
        {L"\"C:\\Program Files\\Game\\launcher.exe\"   -a  \"b c\"  ", L"-a  \"b c\""},
        {L"\"C:\\Program Files\\Game\\launcher.exe\"-x", L"-x"},
        {L"launcher.exe", L""},
        {L"launcher.exe \t-window -level=2\t ", L"-window -level=2"},
        {L"\"C:\\no closing quote -a", L""},
        {L"", L""},
    };
    for (const Case& c : cases) {
        // Init is never called here, so the destructor's Shutdown also has to cope with an
        // application that was only constructed.
        InitApp app(".");
        app.SetCommandLineArguments(c.line);
        EXPECT_EQ(app.GetCommandLineArgs(), c.arguments) << ZestCommon::ToNarrow(c.line);
    }
}

// No directly constructed application is alive in this test, so GetInstance answers the process's
// own object, which none of these tests initialises.
TEST(Instance, IsOneObjectForTheProcess)
{
    WrapperApp* first = WrapperApp::GetInstance();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(WrapperApp::GetInstance(), first);
    EXPECT_FALSE(first->IsInitialized());
}

TEST_F(StartUp, ContentMetadataIsKeptAcrossRunsAndADamagedFileStartsAfresh)
{
    const std::string path = ProductFolder("LauncherTestGame") + "\\drm\\content_meta.xml";
    std::wstring id;
    {
        InitApp app(Fixture("ok_game"));
        ASSERT_EQ(app.Init(), 0);
        id = app.GetContentDatabase()->GetMetadata().GetInstanceID();
        EXPECT_EQ(app.GetClientMetrics().mInstanceId, id);
        // The show count reaches the file when the scope ends and the application shuts down; the
        // next run reads it back.
        app.GetContentDatabase()->GetMetadata().RecordShow(L"promo");
    }
    ASSERT_TRUE(ZestCommon::FileExists(path));
    {
        InitApp app(Fixture("ok_game"));
        ASSERT_EQ(app.Init(), 0);
        EXPECT_EQ(app.GetContentDatabase()->GetMetadata().GetInstanceID(), id);
        EXPECT_EQ(app.GetContentDatabase()->GetMetadata().GetShowCount(L"promo"), 1);
    }
    // Damaged files never stop start-up; the next shut-down writes a sound file.
    for (const char* damaged : {"<Metadata><Variant>65536</Variant></Metadata>", "\xFF\xFE\x00", "<Other/>"}) {
        SCOPED_TRACE(damaged);
        // Overwriting a read-only or hidden file can fail on Windows, so the attributes are reset
        // before the damage is written.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ASSERT_TRUE(testsupport::WriteFileBytes(path, damaged));
        std::wstring freshId;
        {
            InitApp app(Fixture("ok_game"));
            ASSERT_EQ(app.Init(), 0);
            EXPECT_TRUE(app.boxes.empty());
            freshId = app.GetContentDatabase()->GetMetadata().GetInstanceID();
            EXPECT_NE(freshId, id);
            EXPECT_EQ(app.GetContentDatabase()->GetMetadata().GetShowCount(L"promo"), 0);
        }
        // This run reads what the run in the inner scope wrote when it shut down. The same id
        // proves that the damaged file was replaced, and not just ignored for one run.
        InitApp app(Fixture("ok_game"));
        ASSERT_EQ(app.Init(), 0);
        EXPECT_EQ(app.GetContentDatabase()->GetMetadata().GetInstanceID(), freshId);
        EXPECT_FALSE(app.GetContentDatabase()->GetMetadata().HasParseError());
    }
}

TEST_F(StartUp, AFailedReloadKeepsTheInstallationsMetadata)
{
    InitApp app(Fixture("ok_game"));
    ASSERT_EQ(app.Init(), 0);
    ContentMetadata& first = app.GetContentDatabase()->GetMetadata();
    // The id and the variant are copied before the reload, because a reload may replace the object
    // that the reference belongs to; the metadata is fetched again afterwards.
    const std::wstring id = first.GetInstanceID();
    const uint16_t variant = first.Variant;
    first.RecordShow(L"promo");
    // The installed database changes under the running launcher; the next screen reloads it.
    const std::string database = ProductFolder("LauncherTestGame") + "\\drm\\content\\contentdb.xml";
    // Only the database is rewritten, not its signature file, so the signature check has to fail
    // although the XML itself is well formed.
    ASSERT_TRUE(testsupport::WriteFileBytes(database, "<ContentDatabase version=\"9\"/>"));
    EXPECT_FALSE(app.LoadContentDatabase());
    ASSERT_EQ(app.boxes.size(), 1u);
    EXPECT_EQ(ZestCommon::ToNarrow(app.boxes[0].text), "'" + database + "' has been illegaly modified. Please reinstall");
    ASSERT_NE(app.GetContentDatabase(), nullptr);
    ContentMetadata& kept = app.GetContentDatabase()->GetMetadata();
    EXPECT_EQ(kept.GetInstanceID(), id);
    EXPECT_EQ(kept.Variant, variant);
    // Recorded as "promo" and found as "PROMO": content ids are matched without regard to case,
    // and the saved file holds the upper-case form.
    EXPECT_EQ(kept.GetShowCount(L"PROMO"), 1);
    // Nothing of the refused database is used: the application keeps a database object that
    // carries the old metadata and no contents.
    EXPECT_TRUE(app.GetContentDatabase()->GetContents().empty());
    // Writes the metadata file, which is then read from disk while the application object still
    // exists.
    app.Shutdown();
    std::string saved;
    ASSERT_TRUE(testsupport::ReadFileBytes(ProductFolder("LauncherTestGame") + "\\drm\\content_meta.xml", &saved));
    EXPECT_NE(saved.find(ZestCommon::ToNarrow(id)), std::string::npos);
    EXPECT_NE(saved.find("<ContentID>PROMO</ContentID><ShowCount>1</ShowCount>"), std::string::npos);
}

// A database swap cut short between its two moves leaves the new database beside the old
// signature, with the old pair kept aside: start-up puts that back. Without a good kept pair a
// database that fails its check still stops start-up.
TEST_F(StartUp, ADatabaseSwapCutShortIsUndoneButATamperedDatabaseStillStops)
{
    const std::string content = ProductFolder("LauncherTestGame") + "\\drm\\content";
    const std::string live = content + "\\contentdb.xml", kept = content + "\\contentdb.kept.xml";
    // The versions 4, 5 and 6 tell the databases apart: 4 is the one the signature belongs to, 5
    // is the interrupted replacement and 6 is a kept copy that does not match its signature.
    const std::string previous = "<ContentDatabase version=\"4\">\n</ContentDatabase>\n";
    const std::string next = "<ContentDatabase version=\"5\">\n</ContentDatabase>\n";
    struct Case {
        const char* name;
        std::string keptDatabase;  // empty: nothing kept
        int code;
    };
    const Case cases[] = {
        {"old pair kept", previous, 0},
        {"nothing kept", "", 13},
        {"kept pair tampered too", "<ContentDatabase version=\"6\">\n</ContentDatabase>\n", 13},
    };
    {
        // A first complete run creates the content folder in the data root; the rows below then
        // change files in it, and later starts leave the existing folder in place.
        InitApp app(Fixture("ok_game"));
        ASSERT_EQ(app.Init(), 0);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The new database goes beside the signature of the previous one, the state between the
        // two moves, so the live pair fails its check in each row.
        ASSERT_TRUE(testsupport::WriteFileBytes(live, next));
        ASSERT_TRUE(testsupport::WriteFileBytes(live + ".sig", contenttest::SignatureOf(previous)));
        // Removes what an earlier row kept aside; without this the "nothing kept" row could be
        // rescued by leftovers.
        DeleteFileA(kept.c_str());
        DeleteFileA((kept + ".sig").c_str());
        if (!c.keptDatabase.empty()) {
            ASSERT_TRUE(testsupport::WriteFileBytes(kept, c.keptDatabase));
            ASSERT_TRUE(testsupport::WriteFileBytes(kept + ".sig", contenttest::SignatureOf(previous)));
        }
        InitApp app(Fixture("ok_game"));
        ASSERT_EQ(app.Init(), c.code);
        if (c.code == 0) {
            EXPECT_TRUE(app.boxes.empty());
            EXPECT_EQ(app.GetContentDatabase()->GetVersion(), L"4");
            // The kept pair is moved back rather than copied, or removed afterwards: either way
            // none may remain once the live files are good again.
            EXPECT_FALSE(ZestCommon::FileExists(kept));
        } else {
            ASSERT_EQ(app.boxes.size(), 1u);
            EXPECT_EQ(ZestCommon::ToNarrow(app.boxes[0].text), "'" + live + "' has been illegaly modified. Please reinstall");
            // With no valid pair to go back to, start-up must leave the live database exactly as
            // it found it.
            std::string bytes;
            ASSERT_TRUE(testsupport::ReadFileBytes(live, &bytes));
            EXPECT_EQ(bytes, next);
        }
    }
}

// A run that stops at a refused database has no installation to keep: it writes no metadata, so
// the first good run records its own database version as the original one.
TEST_F(StartUp, AFailedFirstRunLeavesNoMetadataBehind)
{
    const std::string drm = ProductFolder("LauncherTamperedContent") + "\\drm";
    {
        InitApp app(Fixture("bad_content_sig"));
        ASSERT_EQ(app.Init(), 13);
        app.Shutdown();
    }
    EXPECT_FALSE(ZestCommon::FileExists(drm + "\\content_meta.xml"));
    // Mended by a reinstall of the content.
    ASSERT_TRUE(contenttest::WriteSigned(drm + "\\content\\contentdb.xml", "<ContentDatabase version=\"4.2\"/>"));
    InitApp app(Fixture("bad_content_sig"));
    ASSERT_EQ(app.Init(), 0) << (app.boxes.empty() ? "" : ZestCommon::ToNarrow(app.boxes[0].text));
    // Had the failed run saved metadata, the version recorded there would have been kept as the
    // original one instead of 4.2.
    EXPECT_EQ(app.GetContentDatabase()->GetMetadata().GetOriginalDB(), L"4.2");
}

TEST_F(StartUp, EventsLeftUnpostedAreSentAtTheNextStart)
{
    const std::string server = testsupport::LocalServerUrl();
    // The process id and the tick count make the token differ between runs, so that the server's
    // record for this test does not mix with that of another run.
    const std::string token = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
    const std::string log = ProductFolder("LauncherTestGame") + "\\clientEvents.bin";
    {
        // A log that does not read never stops start-up; it is dropped.
        ZestCommon::MakeDirectories(ProductFolder("LauncherTestGame"));
        ASSERT_TRUE(testsupport::WriteFileBytes(log, "\x01\x02garbage"));
        InitApp app(Fixture("ok_game"));
        app.metricsUrl = ZestCommon::ToWide(server + "/metrics/refuse/" + token);
        ASSERT_EQ(app.Init(), 0);
        ClientMetrics& metrics = app.GetClientMetrics();
        EXPECT_TRUE(app.boxes.empty());
        EXPECT_FALSE(ZestCommon::FileExists(log));
        ASSERT_TRUE(metrics.IsEnabled());
        EXPECT_TRUE(metrics.GetEvents().empty());
        EXPECT_EQ(metrics.mContentVersion, L"1");
        EXPECT_EQ(metrics.mInstanceId, app.GetContentDatabase()->GetMetadata().GetInstanceID());
        EXPECT_EQ(metrics.mTimeThreshold, 30 * 60);
        ASSERT_TRUE(metrics.RecordEvent({{L"action", L"Launch"}}, L""));
        ASSERT_TRUE(metrics.Post());
        DWORD start = GetTickCount();
        // Posting advances in Update, so the test has to poll. The unsigned subtraction stays
        // right when the tick count wraps: from 0xFFFFFF00 to 0x00000100 gives 0x200, or 512 ms.
        // After 20 s the loop ends and the checks below report the failure.
        while (metrics.IsPosting() && GetTickCount() - start < 20000) {
            Sleep(5);
            metrics.Update();
        }
        // A refused post must leave the event in the list, from where shutting down writes it to
        // the log.
        EXPECT_EQ(metrics.GetEvents().size(), 1u);
    }
    ASSERT_TRUE(ZestCommon::FileExists(log));
    InitApp app(Fixture("ok_game"));
    app.metricsUrl = ZestCommon::ToWide(server + "/metrics/accept/" + token);
    ASSERT_EQ(app.Init(), 0);
    ClientMetrics& metrics = app.GetClientMetrics();
    EXPECT_TRUE(ZestCommon::FileExists(log));  // until the post has taken them
    ASSERT_TRUE(metrics.IsPosting());  // started by start-up
    DWORD start = GetTickCount();
    while (metrics.IsPosting() && GetTickCount() - start < 20000) {
        Sleep(5);
        metrics.Update();
    }
    EXPECT_TRUE(metrics.GetEvents().empty());
    // The log goes once the server has accepted the events. Deleting it at load time would lose
    // them if the process ended during the post.
    EXPECT_FALSE(ZestCommon::FileExists(log));
    app.Shutdown();
    // Shutting down with no events left must not create the log again.
    EXPECT_FALSE(ZestCommon::FileExists(log));
    WebDownloader* d = new WebDownloader();
    // The downloader is reference-counted: this reference is given back by Release below, so the
    // object must not be deleted directly.
    d->AddRef();
    ZestCommon::BStrHolder url(server + "/metrics/received/" + token);
    d->Start(url);
    start = GetTickCount();
    while (d->GetStatus() == DynamicContent::STATUS_Pending && GetTickCount() - start < 20000) {
        Sleep(5);
        d->Update();
    }
    const std::string received = ZestCommon::ToNarrow(ZestCommon::BStrToWString(d->GetResultText()));
    d->Release();
    // Comparing find with 0 demands that the text starts this way: the refused post came first,
    // and the next one carried the event again.
    EXPECT_EQ(received.find("refused\n<Update version=\"1\"><Game contentversion=\"1\""), 0u) << received;
    EXPECT_NE(received.find("action=\"Launch\""), std::string::npos);
}

// The update manager's exit steps run while the launcher's names still live, and what they
// record reaches the event log.
TEST_F(StartUp, ShutdownEndsTheUpdatesBeforeTheEventLogIsWritten)
{
    const std::string token = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
    const std::wstring refuse = ZestCommon::ToWide(testsupport::LocalServerUrl() + "/metrics/refuse/" + token);
    std::wstring file;
    {
        InitApp app(Fixture("ok_game"));
        app.metricsUrl = refuse;
        ASSERT_EQ(app.Init(), 0);
        AutoUpdate::UpdateManager& manager = app.GetUpdateManager();
        AutoUpdate::UpdateInfo info;
        info.mProdName = app.GetProdName();
        info.mState = AutoUpdate::AvailableAskedUser;
        info.mVersionInfo.mSourceURI = L"http://a:b:c/installer.exe";  // fails at once
        info.mVersionInfo.mFileSize = 1000;  // an offer without a size is never downloaded
        int id = manager.AddUpdate(info);
        ASSERT_TRUE(manager.StartDownload(id));
        // Copied into a string outside the scope, since the update belongs to the manager, which
        // dies with the application.
        file = manager.FindUpdate(id)->mFilePath;
        ASSERT_TRUE(ZestCommon::FileExists(ZestCommon::ToNarrow(file)));
        // Ended by the destructors, with the download's end not yet polled.
    }
    // The unfinished download's file must be removed during shut-down, although no Update call
    // ever noticed that the download had failed.
    EXPECT_FALSE(ZestCommon::FileExists(ZestCommon::ToNarrow(file)));
    InitApp next(Fixture("ok_game"));
    // Refusing the post again keeps the reloaded events in the list; an accepted post would take
    // out the very event looked for below.
    next.metricsUrl = refuse;
    ASSERT_EQ(next.Init(), 0);
    bool recorded = false;
    // Other events may be in the log too, so one match is enough. The count test comes before
    // at(), which throws on a missing key.
    for (const ClientEvent& event : next.GetClientMetrics().GetEvents())
        recorded |= event.attributes.count(L"action") && event.attributes.at(L"action") == L"updatedownload" &&
                    event.text == L"failed";
    EXPECT_TRUE(recorded);
}

// The drivers get their folders and their intervals, each no shorter than 300 s, in the order
// each takes them.
TEST_F(StartUp, StartDriversWiresTheFoldersAndIntervals)
{
    struct Case {
        int success, failed, contentSuccess, contentFailed;
        uint32_t wantSuccess, wantFailed;
        int wantContentSuccess, wantContentFailed;
    };
    // Four different numbers in the first row reveal swapped arguments. The second row raises 10,
    // 299, -5 and 0 to 300, and the third puts 300 and 301 in changing places to test the edge of
    // the limit.
    const Case cases[] = {
        {1000, 2000, 3000, 4000, 1000, 2000, 3000, 4000},
        {10, 299, -5, 0, 300, 300, 300, 300},
        {300, 301, 301, 300, 300, 301, 301, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.success);
        InitApp app(Fixture("ok_game"));
        app.integers = {{L"UpdateSuccessTimeOffset", c.success},
                        {L"UpdateFailedTimeOffset", c.failed},
                        {L"ContentUpdateSuccessTimeOffset", c.contentSuccess},
                        {L"ContentUpdateFailedTimeOffset", c.contentFailed}};
        ASSERT_EQ(app.Init(), 0);
        const AutoUpdate::UpdateManager& manager = app.GetUpdateManager();
        EXPECT_EQ(manager.GetSuccessTimeOffset(), c.wantSuccess);
        EXPECT_EQ(manager.GetFailedTimeOffset(), c.wantFailed);
        ContentUpdateDriver* content = app.ContentDriver();
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->GetSuccessInterval(), c.wantContentSuccess);
        EXPECT_EQ(content->GetFailedInterval(), c.wantContentFailed);

        const std::string product = ProductFolder("LauncherTestGame");
        // The system folder lies beside the product folders, not inside one. The manager's folders
        // end in a backslash, while the content driver's download folder does not.
        const std::string system = gDataRoot + "\\Tarvel Games\\.system";
        EXPECT_EQ(content->GetDownloadFolder(), system + "\\.downloading");
        EXPECT_EQ(ZestCommon::ToNarrow(manager.GetSystemFolder()), system + "\\");
        EXPECT_EQ(ZestCommon::ToNarrow(manager.GetDataFolder()), product + "\\");
        // The saved update states belong in the product's data folder, so the path below is under
        // the product and not under .system.
        EXPECT_TRUE(manager.GetStatesInDataFolder());
        EXPECT_EQ(ZestCommon::ToNarrow(manager.GetStatesPath()), product + "\\updates.xml");
    }
}
