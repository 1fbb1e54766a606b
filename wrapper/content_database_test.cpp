// The content database over real signed files: its rules, the look-ups of a package's listing,
// and every file it trusts refused once it no longer matches its signature.
#include "wrapper/content_database.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "common/signature.h"
#include "common/kept_files.h"
#include "common/xml_parser.h"
#include "testsupport/file_times.h"
#include "testsupport/temp_dir.h"
#include "wrapper/content_test_files.h"

using contenttest::WriteSigned;

namespace {

std::string N(const std::wstring& text) { return ZestCommon::ToNarrow(text); }

// An installed content folder: contentdb.xml and package files, each signed.
class ContentFolder {
public:
    std::string Path(const std::string& name) const { return base + "\\" + name; }
    // Writes the file together with its matching ".sig". A failed ASSERT leaves only this
    // function, not the test that called it, which is also why the helper returns void.
    void Signed(const std::string& name, const std::string& text) { ASSERT_TRUE(WriteSigned(Path(name), text)); }
    // Changes the file after it was signed.
    void Tamper(const std::string& name, const std::string& text)
    {
        // The ".sig" file is left as it was, so the two no longer belong together.
        ASSERT_TRUE(testsupport::WriteFileBytes(Path(name), text));
    }
    // The text is signed first, so a failure in these tests comes from the database's structure
    // and not from its signature.
    bool Load(const std::string& text)
    {
        Signed("contentdb.xml", text);
        return database.Load(Path("contentdb.xml"));
    }
    std::string Folder(const std::string& name) const { return Path(name) + "\\"; }

    testsupport::TempDir dir;
    // Initialised from dir, which must therefore be declared above it. KeptContent later points it
    // at a subfolder, so the helpers build their paths from base rather than from dir.
    std::string base = dir.Path();
    ContentDatabase database;
};

// The IDs have mixed case to show the difference between the map keys, "GAMEA" and "PACK1", and
// the spelling kept in the entries. Later tests replace the "7.1" to recognise a newer database.
const char kOnePackage[] =
    "<ContentDatabase version=\"7.1\">\n"
    "  <Content contentID=\"GameA\"><Package packageID=\"Pack1\"/></Content>\n"
    "</ContentDatabase>\n";

// Builds a manifest with a single listing. LayoutManifestPath is always present because a listing
// without it is malformed; the extra elements go after it, inside the same listing.
std::string Control(const std::string& more)
{
    return "<ContentControlManifest><ContentListing><LayoutManifestPath>layout.xml</LayoutManifestPath>" + more +
           "</ContentListing></ContentControlManifest>";
}

const char kStrings[] = "<Properties><String id=\"Title\">Signed title</String></Properties>";

}  // namespace

// Runs each rule of the three parse levels against a small database. The cases cover the limits of
// an ID, duplicates that differ only in case, missing attributes, stray elements or text at each
// level, and what may stand before or after the root.
TEST(ContentDatabase, IdentifierAndStructureRules)
{
    // Wraps a body in a valid root, so such a case can fail only through its body or through what
    // is put around it.
    auto db = [](const std::string& body) { return "<ContentDatabase version=\"1\">" + body + "</ContentDatabase>"; };
    struct Case {
        std::string text;
        const char* error;  // "" when the file loads
    } cases[] = {
        {db("<Content contentID=\"abc\"><Package packageID=\"P01\"/><Package packageID=\"p02\"/></Content>"
            "<Content contentID=\"123\"/>"),
         ""},
        {"<?xml version=\"1.0\"?><Before/><!-- note -->" + db(""), ""},
        {db("<Content contentID=\"ab\"/>"), "'ab' is an invalid contentID"},
        {db("<Content contentID=\"ab-c\"/>"), "'ab-c' is an invalid contentID"},
        {db("<Content contentID=\"Game\"/><Content contentID=\"GAME\"/>"), "'GAME' is not a unique contentID"},
        {db("<Content/>"), "Missing required attribute 'contentID'"},
        {db("<Content contentID=\"abc\"><Package/></Content>"), "Missing required attribute 'packageID'"},
        {db("<Content contentID=\"abc\"><Package packageID=\"p1\"/></Content>"), "'p1' is an invalid packageID"},
        {db("<Content contentID=\"abc\"><Package packageID=\"One\"/><Package packageID=\"one\"/></Content>"),
         "'one' is not a unique packageID"},
        {db("<Content contentID=\"abc\"><Package packageID=\"One\"/></Content>"
            "<Content contentID=\"def\"><Package packageID=\"ONE\"/></Content>"),
         ""},
        {db("<Content contentID=\"abc\"><Package packageID=\"One\"><Child/></Package></Content>"),
         "Unrecognized section 'Child' encountered"},
        {db("<Content contentID=\"abc\"><Package packageID=\"One\">words</Package></Content>"),
         "Unrecognized element 'words' encountered"},
        {db("<Content contentID=\"abc\"><Other/></Content>"), "Unrecognized section 'Other' encountered."},
        {db("<Other/>"), "Unrecognized section 'Other' encountered."},
        {db("loose"), "Unexpected element 'loose' encountered."},
        {"text first" + db(""), "Unexpected element 'text first' encountered."},
        {"<ContentDatabase/>", "Missing required attribute 'version'"},
        {db("") + "<More/>", "Unexpected file data after 'ContentDatabase' section"},
        {"", "Missing required section 'ContentDatabase'"},
        {"<Other version=\"1\"/>", "Missing required section 'ContentDatabase'"},
        {"<ContentDatabase version=\"1\"><Content contentID=\"abc\">", "*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh folder and database for each case, so no error or content carries over from the
        // one before.
        ContentFolder folder;
        const bool loaded = folder.Load(c.text);
        const std::string error = N(folder.database.GetError());
        if (!*c.error) {
            EXPECT_TRUE(loaded) << error;
            EXPECT_EQ(error, "");
            continue;
        }
        EXPECT_FALSE(loaded);
        EXPECT_TRUE(folder.database.HasFailed());
        EXPECT_TRUE(folder.database.GetContents().empty()) << "a failed load keeps nothing it read";
        // Nor the version of a file it refused: whoever asks for it would take the damaged
        // database for a current one.
        EXPECT_EQ(folder.database.GetVersion(), L"");
        // The line number is left out of the common check because it varies with the case; the
        // separate example after the loop pins it.
        const std::string prefix = "Failed to parse " + folder.Path("contentdb.xml") + " at line ";
        EXPECT_EQ(error.substr(0, prefix.size()), prefix);
        // "*" marks the truncated file, where the wording after the prefix is not pinned. The
        // other cases compare what follows the "\r\n", hence the step of two characters.
        if (std::string(c.error) != "*") {
            EXPECT_EQ(error.substr(error.find("\r\n") + 2), c.error);
        }
    }

    ContentFolder lines;
    EXPECT_FALSE(lines.Load("<ContentDatabase version=\"1\">\n\n<Content contentID=\"x\"/>\n</ContentDatabase>"));
    EXPECT_EQ(N(lines.database.GetError()),
              "Failed to parse " + lines.Path("contentdb.xml") + " at line 3:\r\n'x' is an invalid contentID");
}

// Goes through the ways a file can fail before parsing starts, each with a new database where old
// state could hide the result, and ends with a good load that shows what the entries hold.
TEST(ContentDatabase, OnlyASignedFileLoads)
{
    ContentFolder folder;
    const std::string path = folder.Path("contentdb.xml");
    const std::string refused = "'" + path + "' has been illegaly modified. Please reinstall";

    // Written without any ".sig" file, which is refused with the same text as a signature that
    // does not match.
    ASSERT_TRUE(testsupport::WriteFileBytes(path, kOnePackage));
    EXPECT_FALSE(folder.database.Load(path));
    EXPECT_EQ(N(folder.database.GetError()), refused) << "unsigned";

    folder.Signed("contentdb.xml", kOnePackage);
    // One added space leaves the XML well formed, so only the signature check can refuse it.
    folder.Tamper("contentdb.xml", std::string(kOnePackage) + " ");
    ContentDatabase tampered;
    EXPECT_FALSE(tampered.Load(path));
    EXPECT_EQ(N(tampered.GetError()), refused);
    EXPECT_TRUE(tampered.GetContents().empty());
    EXPECT_EQ(tampered.GetVersion(), L"");

    ContentDatabase missing;
    EXPECT_FALSE(missing.Load(folder.Path("absent.xml")));
    // An absent file is reported as one that cannot be opened, not as a modified one.
    EXPECT_EQ(N(missing.GetError()), "Unable to open file " + folder.Path("absent.xml"));

    ContentDatabase good;
    folder.Signed("contentdb.xml", kOnePackage);
    ASSERT_TRUE(good.Load(path)) << N(good.GetError());
    EXPECT_EQ(good.GetVersion(), L"7.1");
    // Look-ups in the maps need upper-case keys, while contentID, packageID and both folder paths
    // keep the case written in the file.
    const ContentDatabase::Content& content = good.GetContents().at(L"GAMEA");
    EXPECT_EQ(content.contentID, L"GameA");
    EXPECT_EQ(N(content.folder), folder.Path("GameA"));
    const ContentDatabase::Package& package = content.packages.at(L"PACK1");
    EXPECT_EQ(package.packageID, L"Pack1");
    EXPECT_EQ(N(package.folder), folder.Path("GameA\\Pack1"));
    // The owner must be the entry inside the map, not a copy of it, as the search paths are built
    // through it.
    EXPECT_EQ(package.owner, &content);
    EXPECT_EQ(package.manifest, nullptr) << "read on first use";
}

TEST(ContentDatabase, FindsPackagesByReferenceInAnyCase)
{
    ContentFolder folder;
    ASSERT_TRUE(folder.Load(kOnePackage));
    // Signed only after the database was loaded, which works because a manifest is first read when
    // its package is looked up.
    folder.Signed("GameA\\Pack1\\control.xml", Control(""));
    struct Case {
        const wchar_t* reference;
        bool found;
        const char* error;
    } cases[] = {
        {L"GameA.Pack1", true, ""},
        {L"gamea.PACK1", true, ""},
        {L"GameA.Other", false, ""},
        {L"Nobody.Pack1", false, ""},
        {L"GameAPack1", false, "Invalid contentID specified: 'GameAPack1'"},
        {L"GameA.Pack1.x", false, "Invalid contentID specified: 'GameA.Pack1.x'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.reference));
        // Plants an old error, so that the empty text expected for an unknown package proves that
        // the look-up cleared it. For a found package the text is not compared, since FindPackage
        // leaves it alone.
        folder.database.SetError(L"stale");
        ContentDatabase::Package* package = folder.database.FindPackage(c.reference);
        EXPECT_EQ(package != nullptr, c.found);
        if (!c.found) {
            EXPECT_EQ(N(folder.database.GetError()), c.error);
        }
        std::wstring path = L"stale";
        std::vector<std::wstring> folders;
        folder.database.GetSearchPaths(c.reference, folders);
        // Only a malformed reference makes the call fail; an unknown package succeeds with an
        // empty path. The stale value shows that the path is cleared in both cases. No layout.xml
        // exists here, yet a found package still gets its path.
        EXPECT_EQ(folder.database.GetLayoutManifestPath(path, c.reference), !*c.error);
        EXPECT_EQ(folders.empty(), !c.found);
        EXPECT_EQ(path.empty(), !c.found);
    }
    ContentDatabase::Package* package = folder.database.FindPackage(L"GAMEA.pack1");
    ASSERT_NE(package, nullptr);
    ASSERT_NE(package->manifest, nullptr);
    EXPECT_FALSE(package->manifest->HasFailed()) << N(package->manifest->GetError());
}

// Checks the order and form of the search folders, and that a listing's file names resolve against
// the package folder.
TEST(ContentDatabase, SearchPathsAndFilesOfTheChosenListing)
{
    ContentFolder folder;
    ASSERT_TRUE(folder.Load(kOnePackage));
    // The search path mixes an empty piece, a parent reference, and trailing separators of both
    // kinds, to cover the clean-up of each piece.
    folder.Signed("GameA\\Pack1\\control.xml",
                  Control("<StringTablePath>text\\strings.xml</StringTablePath>"
                          "<AdditionalSearchPath>art;;..\\shared\\;sounds/</AdditionalSearchPath>"));
    folder.Signed("GameA\\Pack1\\layout.xml", "<Layout/>");
    std::vector<std::wstring> paths = {L"kept"};
    folder.database.GetSearchPaths(L"GameA.Pack1", paths);
    std::vector<std::string> narrow;
    for (const std::wstring& p : paths)
        narrow.push_back(N(p));
    // The content folder comes first, then the package folder, then the extra pieces in reverse
    // order. "kept" stays in front because the call appends and does not clear the vector.
    EXPECT_EQ(narrow, (std::vector<std::string>{"kept", folder.Folder("GameA"), folder.Folder("GameA\\Pack1"),
                                                folder.Folder("GameA\\Pack1\\sounds"), folder.Folder("GameA\\shared"),
                                                folder.Folder("GameA\\Pack1\\art")}));
    std::wstring path;
    // No strings.xml was written: this call only resolves the path, and the signature is checked
    // when the table is loaded.
    EXPECT_TRUE(folder.database.GetStringTablePath(L"GameA.Pack1", path));
    EXPECT_EQ(N(path), folder.Path("GameA\\Pack1\\text\\strings.xml"));
    EXPECT_TRUE(folder.database.GetLayoutManifestPath(path, L"GameA.Pack1"));
    EXPECT_EQ(N(path), folder.Path("GameA\\Pack1\\layout.xml"));
}

// A listing whose condition does not hold is no error: paths come back empty, the search folders
// stay empty and the string table is an empty one. The test also follows the screen's reference
// count to see that ReleaseScreen lets go of it.
TEST(ContentDatabase, ANoValidListingPackageGivesEmptyPathsAndSucceeds)
{
    contenttest::ConditionScreen* screen = new contenttest::ConditionScreen();
    // The test's own reference keeps the screen alive past the inner block, so the count can still
    // be read after the database is gone.
    screen->AddRef();
    {
        ContentFolder folder;
        ASSERT_TRUE(folder.Load(kOnePackage));
        folder.database.SetScreenHandler(screen);
        // The ValidIf section with an empty Not leaves the only listing invalid, so the s.xml it
        // names is not looked for.
        folder.Signed("GameA\\Pack1\\control.xml",
                      Control("<StringTablePath>s.xml</StringTablePath><ValidIf><Not/></ValidIf>"));
        std::wstring path = L"stale";
        EXPECT_TRUE(folder.database.GetLayoutManifestPath(path, L"GameA.Pack1"))
            << N(folder.database.GetError());
        EXPECT_EQ(path, L"");
        EXPECT_TRUE(folder.database.GetStringTablePath(L"GameA.Pack1", path));
        EXPECT_EQ(path, L"");
        std::vector<std::wstring> paths;
        folder.database.GetSearchPaths(L"GameA.Pack1", paths);
        EXPECT_TRUE(paths.empty());
        Layout::IPropertyContainer* table = nullptr;
        EXPECT_TRUE(folder.database.GetStringTable(table, L"GameA.Pack1"));
        // A known package without a valid listing gets an empty table, unlike an unknown package,
        // which gets null.
        ASSERT_NE(table, nullptr);
        BSTR value = nullptr;
        EXPECT_FALSE(table->GetString(ZestCommon::BStrHolder(L"Title"), &value));
        SysFreeString(value);

        // Closing the screen gives up the listing's condition, and with it the screen.
        folder.database.ReleaseScreen();
        EXPECT_EQ(folder.database.GetScreenHandler(), nullptr);
        screen->DropLayoutSystem();
        // Release returns the remaining count, so adding and dropping one reference reads it. A
        // result of 1 means that only the test's own reference is left.
        screen->AddRef();
        EXPECT_EQ(screen->Release(), 1u);
    }
    // Reaches zero only if destroying the database released nothing twice and kept nothing back.
    EXPECT_EQ(screen->Release(), 0u);
}

// The first request reads and verifies the file; later ones return the same object, whatever has
// happened to the file and however the reference is capitalised.
TEST(ContentDatabase, TheStringTableIsCheckedLoadedOnceAndCached)
{
    ContentFolder folder;
    ASSERT_TRUE(folder.Load(kOnePackage));
    folder.Signed("GameA\\Pack1\\control.xml", Control("<StringTablePath>strings.xml</StringTablePath>"));
    folder.Signed("GameA\\Pack1\\strings.xml", kStrings);
    Layout::IPropertyContainer* table = nullptr;
    ASSERT_TRUE(folder.database.GetStringTable(table, L"GameA.Pack1")) << N(folder.database.GetError());
    ASSERT_NE(table, nullptr);
    auto title = [](Layout::IPropertyContainer* t) {
        BSTR value = nullptr;
        // GetString hands over a string that the caller has to free, so the text is copied out
        // first.
        t->GetString(ZestCommon::BStrHolder(L"Title"), &value);
        std::string text = N(ZestCommon::BStrToWString(value));
        SysFreeString(value);
        return text;
    };
    EXPECT_EQ(title(table), "Signed title");
    // The new file is correctly signed, so if it were read again the title would be "Later" and
    // the comparison below would fail.
    folder.Signed("GameA\\Pack1\\strings.xml", "<Properties><String id=\"Title\">Later</String></Properties>");
    Layout::IPropertyContainer* again = nullptr;
    ASSERT_TRUE(folder.database.GetStringTable(again, L"gamea.pack1"));
    EXPECT_EQ(again, table);
    EXPECT_EQ(title(again), "Signed title");

    // Starts out non-null to show that the call itself resets it. An unknown package then succeeds
    // with null, while a reference without a dot fails.
    Layout::IPropertyContainer* none = table;
    EXPECT_TRUE(folder.database.GetStringTable(none, L"GameA.Missing"));
    EXPECT_EQ(none, nullptr);
    EXPECT_FALSE(folder.database.GetStringTable(none, L"nodot"));
}

// Changes one of the three package files at a time and checks which answers are affected. A bad
// manifest blocks everything, whereas a bad string table or layout blocks only its own call.
TEST(ContentDatabase, EveryTrustedPackageFileIsRefusedWhenTampered)
{
    struct Case {
        const char* file;  // the one tampered with
        const char* error;  // %s: that file's full path; a manifest's text has no file
    } cases[] = {
        {"control.xml", "Illegally modified."},
        {"strings.xml", "'%s' has been illegally modified. Please reinstall"},
        {"layout.xml", "'%s' has been illegally modified. Please reinstall"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ContentFolder folder;
        ASSERT_TRUE(folder.Load(kOnePackage));
        const std::string control = Control("<StringTablePath>strings.xml</StringTablePath>");
        folder.Signed("GameA\\Pack1\\control.xml", control);
        folder.Signed("GameA\\Pack1\\strings.xml", kStrings);
        folder.Signed("GameA\\Pack1\\layout.xml", "<Layout/>");
        const std::string tampered = std::string("GameA\\Pack1\\") + c.file;
        std::string bytes;
        ASSERT_TRUE(testsupport::ReadFileBytes(folder.Path(tampered), &bytes));
        // An added XML comment keeps the file well formed, so the refusal has to come from the
        // signature. The ".sig" still matches the bytes read just before.
        folder.Tamper(tampered, bytes + "<!-- -->");
        std::string error = c.error;
        // The two characters "%s" give way to the full path, known only at run time. The
        // manifest's text has no placeholder and stays as it is.
        if (error.find("%s") != std::string::npos)
            error.replace(error.find("%s"), 2, folder.Path(tampered));

        const bool isControl = std::string(c.file) == "control.xml";
        const bool isStrings = std::string(c.file) == "strings.xml";
        Layout::IPropertyContainer* table = nullptr;
        // The string table does not depend on the layout file, so it still loads when only
        // layout.xml was changed.
        EXPECT_EQ(folder.database.GetStringTable(table, L"GameA.Pack1"), !isControl && !isStrings);
        if (isControl || isStrings) {
            EXPECT_EQ(N(folder.database.GetError()), error);
            // Refused for good, not handed out empty the next time.
            EXPECT_FALSE(folder.database.GetStringTable(table, L"GameA.Pack1"));
        }
        std::wstring path;
        // Succeeds only in the string table case, since a layout look-up needs the manifest and
        // the layout but not the strings.
        EXPECT_EQ(folder.database.GetLayoutManifestPath(path, L"GameA.Pack1"), isStrings);
        if (!isStrings) {
            EXPECT_EQ(N(folder.database.GetError()), error);
            EXPECT_EQ(path, L"");
        }
        std::vector<std::wstring> paths;
        folder.database.GetSearchPaths(L"GameA.Pack1", paths);
        // The search folders come from the manifest alone, so the other two files have no
        // influence on them.
        EXPECT_EQ(paths.empty(), isControl);
    }
}

// The database is loaded again at every screen start: unchanged files cost no signature, and a
// file changed after a good load is refused all the same.
TEST(ContentDatabase, AReloadOfUnchangedFilesComputesNoSignature)
{
    ContentFolder folder;
    ASSERT_TRUE(folder.Load(kOnePackage));
    folder.Signed("GameA\\Pack1\\control.xml", Control("<StringTablePath>strings.xml</StringTablePath>"));
    folder.Signed("GameA\\Pack1\\strings.xml", kStrings);
    folder.Signed("GameA\\Pack1\\layout.xml", "<Layout/>");
    // Performs the reads of a screen start in order and stops at the first that fails, so the
    // database's error text belongs to that step.
    auto screenStart = [&](ContentDatabase& database) {
        std::wstring path;
        Layout::IPropertyContainer* table = nullptr;
        return database.Load(folder.Path("contentdb.xml")) && database.GetStringTable(table, L"GameA.Pack1") &&
               table && database.GetLayoutManifestPath(path, L"GameA.Pack1") && !path.empty();
    };
    ContentDatabase first;
    ASSERT_TRUE(screenStart(first)) << N(first.GetError());
    // Taken after the first complete start. The second start uses another database object, so an
    // unchanged count cannot be owed to a manifest or table cached in the first.
    const uint64_t checks = GetVerifiedSignatureStats().rsaChecks;
    ContentDatabase second;
    ASSERT_TRUE(screenStart(second)) << N(second.GetError());
    EXPECT_EQ(GetVerifiedSignatureStats().rsaChecks, checks);

    std::string control;
    ASSERT_TRUE(testsupport::ReadFileBytes(folder.Path("GameA\\Pack1\\control.xml"), &control));
    // A new database is needed for this check, because one that has already loaded the manifest
    // would not read the changed file.
    folder.Tamper("GameA\\Pack1\\control.xml", control + " ");
    ContentDatabase third;
    EXPECT_FALSE(screenStart(third));
    EXPECT_EQ(N(third.GetError()), "Illegally modified.");
    // Restores the signed bytes of the manifest, so the changed contentdb.xml is the only reason
    // left for the next refusal.
    folder.Tamper("GameA\\Pack1\\control.xml", control);
    folder.Tamper("contentdb.xml", std::string(kOnePackage) + " ");
    ContentDatabase fourth;
    EXPECT_FALSE(screenStart(fourth));
    EXPECT_EQ(N(fourth.GetError()), "'" + folder.Path("contentdb.xml") + "' has been illegaly modified. Please reinstall");
}

// The package is found but its manifest has failed, and each look-up has to say so with the same
// text instead of treating the package as unknown.
TEST(ContentDatabase, AMalformedManifestAnswersEveryLookUpWithItsError)
{
    ContentFolder folder;
    ASSERT_TRUE(folder.Load(kOnePackage));
    folder.Signed("GameA\\Pack1\\control.xml", "<ContentControlManifest>\n<ContentListing/>\n</ContentControlManifest>");
    const std::string error = "Error parsing file " + folder.Path("GameA\\Pack1\\control.xml") +
                              " on line 2\nMissing required section 'LayoutManifestPath'";
    std::wstring path;
    EXPECT_FALSE(folder.database.GetLayoutManifestPath(path, L"GameA.Pack1"));
    EXPECT_EQ(N(folder.database.GetError()), error);
    // The failed manifest is not loaded again here. LookUp copies its stored text into the
    // database's error each time.
    EXPECT_FALSE(folder.database.GetStringTablePath(L"GameA.Pack1", path));
    Layout::IPropertyContainer* table = nullptr;
    EXPECT_FALSE(folder.database.GetStringTable(table, L"GameA.Pack1"));
    EXPECT_EQ(N(folder.database.GetError()), error);
    // A package without its manifest is no better.
    ContentFolder bare;
    ASSERT_TRUE(bare.Load(kOnePackage));
    EXPECT_FALSE(bare.database.GetLayoutManifestPath(path, L"GameA.Pack1"));
    EXPECT_EQ(N(bare.database.GetError()), "Unable to open file " + bare.Path("GameA\\Pack1\\control.xml"));
}

// Loads the demo content of the source tree as it stands, so a file there that was edited without
// being signed again, or a listing that no longer resolves, fails this test.
TEST(ContentDatabase, TheDemoContentIsSignedAndEveryPackageResolves)
{
    auto* screen = new contenttest::ConditionScreen();
    screen->AddRef();
    {
        ContentDatabase database;
        // Set before any look-up, because the manifests' ValidIf sections are parsed with the
        // screen's layout system when a package is first used.
        database.SetScreenHandler(screen);
        ASSERT_TRUE(database.Load(TEST_SOURCE_DIR "\\tests\\demo\\drm\\content\\contentdb.xml"))
            << N(database.GetError());
        EXPECT_EQ(database.GetContents().size(), 2u);
        // Covers both contents: one package of Lantern and two of Harbor.
        for (const wchar_t* reference : {L"Lantern.Main", L"Harbor.Welcome", L"Harbor.Sequel"}) {
            SCOPED_TRACE(N(reference));
            std::wstring path;
            EXPECT_TRUE(database.GetLayoutManifestPath(path, reference)) << N(database.GetError());
            Layout::IPropertyContainer* table = nullptr;
            EXPECT_TRUE(database.GetStringTable(table, reference)) << N(database.GetError());
        }
        std::wstring path;
        ASSERT_TRUE(database.GetLayoutManifestPath(path, L"Lantern.Main"));
        EXPECT_EQ(N(path), TEST_SOURCE_DIR "\\tests\\demo\\drm\\content\\Lantern\\Main\\panel.xml");
        // The listings must give up their conditions before the screen drops its layout system;
        // the final count of zero confirms that no reference is left.
        database.ReleaseScreen();
    }
    screen->DropLayoutSystem();
    EXPECT_EQ(screen->Release(), 0u);
}

namespace {

// A screen start's reads of one package: the database, its manifest, string table and layout.
struct ScreenStart {
    bool ok = false;
    std::wstring version, layout, error;
};

// Joins the steps with &&, so the first failure ends the start and its text is the one copied into
// the result. The version is copied on failure too, and is empty if the load itself was refused.
ScreenStart StartScreen(ContentDatabase& database, const std::string& path)
{
    ScreenStart start;
    std::wstring unused;
    ZestCommon::XMLParser parser;
    Layout::IPropertyContainer* table = nullptr;
    start.ok = database.Load(path) && database.GetStringTable(table, L"GameA.Pack1") && table &&
               database.OpenLayoutManifest(start.layout, parser, L"GameA.Pack1") && !start.layout.empty();
    start.version = database.GetVersion();
    start.error = database.GetError();
    return start;
}

// Its files aged: files written just now are too fresh to be kept.
class KeptContent : public ContentFolder {
public:
    KeptContent()
    {
        // Moves the content one level below the temporary directory. Cases can then stage copies
        // beside it and rename the whole content folder.
        base = dir / "content";
        // What is kept outlives a single database and so also a single test; forgetting it here
        // and in the destructor keeps the tests independent.
        ZestCommon::ForgetKeptFiles();
        Signed("contentdb.xml", kOnePackage);
        Signed("GameA\\Pack1\\control.xml", Control("<StringTablePath>strings.xml</StringTablePath>"));
        Signed("GameA\\Pack1\\strings.xml", kStrings);
        Signed("GameA\\Pack1\\layout.xml", "<Layout/>");
        // Signed from the start but not named by the first manifest. Cases that switch the
        // manifest to it can tell by the path which manifest was read.
        Signed("GameA\\Pack1\\layout2.xml", "<Layout><Group name=\"Two\"/></Layout>");
        Age();
    }
    ~KeptContent() { ZestCommon::ForgetKeptFiles(); }
    void Age() { ASSERT_TRUE(testsupport::AgeFiles(base)); }
    // Uses a new database each time, so whatever is reused between two starts comes from the kept
    // files and not from a package's cached manifest or table.
    ScreenStart Start()
    {
        ContentDatabase reloaded;
        return StartScreen(reloaded, Path("contentdb.xml"));
    }
};

// Differs from the initial manifest only in naming layout2.xml, so the string table step works the
// same with either.
const char kSecondLayout[] =
    "<ContentControlManifest><ContentListing><LayoutManifestPath>layout2.xml</LayoutManifestPath>"
    "<StringTablePath>strings.xml</StringTablePath></ContentListing></ContentControlManifest>";

}  // namespace

// Every screen start loads the database again: with nothing changed, not one file is opened.
TEST(ContentDatabase, AReloadOfUnchangedContentOpensNoFile)
{
    KeptContent folder;
    ScreenStart first = folder.Start();
    ASSERT_TRUE(first.ok) << N(first.error);
    // The first start had to read everything, so only the change in the counters after this point
    // says something about the second.
    const ZestCommon::KeptFileStats before = ZestCommon::GetKeptFileStats();
    // Held with no sharing: any open of them now fails.
    std::vector<HANDLE> held;
    for (const char* name : {"contentdb.xml", "GameA\\Pack1\\control.xml", "GameA\\Pack1\\strings.xml",
                             "GameA\\Pack1\\layout.xml"})
        for (const std::string& file : {folder.Path(name), folder.Path(name) + ".sig"}) {
            // A share mode of 0 also requires that nobody else has the file open, so these opens
            // fail if the first start left a handle behind.
            held.push_back(CreateFileA(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_NE(held.back(), INVALID_HANDLE_VALUE) << file;
        }
    ScreenStart again = folder.Start();
    // Closed before the results are checked, so the temporary files are no longer locked whatever
    // the outcome.
    for (HANDLE h : held)
        CloseHandle(h);
    EXPECT_TRUE(again.ok) << N(again.error);
    EXPECT_EQ(again.layout, first.layout);
    const ZestCommon::KeptFileStats after = ZestCommon::GetKeptFileStats();
    // With no new miss and no invalidation, the second start was answered from what was kept; the
    // rise in hits shows that it really asked.
    EXPECT_EQ(after.misses, before.misses);
    EXPECT_GT(after.hits, before.hits);
    EXPECT_EQ(after.invalidations, before.invalidations);
}

// After each kind of change a reload, right away, sees the new files or refuses a changed one.
TEST(ContentDatabase, AReloadAfterAnyChangeReadsTheFilesAfresh)
{
    struct Case {
        const char* name;
        std::function<bool(KeptContent&)> change;
        std::function<void(KeptContent&, const ScreenStart&)> check;
    };
    // The path of layout2.xml can only come from the second manifest, so it proves that the new
    // file was read and not the kept one.
    auto newLayout = [](KeptContent& folder, const ScreenStart& start) {
        EXPECT_TRUE(start.ok) << N(start.error);
        EXPECT_EQ(N(start.layout), folder.Path("GameA\\Pack1\\layout2.xml"));
    };
    auto refused = [](const char* file, const char* text) {
        // Captures by value because the returned function runs after refused has returned and its
        // parameters are gone.
        return [=](KeptContent& folder, const ScreenStart& start) {
            EXPECT_FALSE(start.ok);
            std::string error = text;
            if (error.find("%s") != std::string::npos)
                error.replace(error.find("%s"), 2, folder.Path(file));
            EXPECT_EQ(N(start.error), error);
        };
    };
    const std::string manifest = "GameA\\Pack1\\control.xml";
    // Each case pairs a change with the check of the next start. Properly signed changes must show
    // their new content, and changes that break the pair of file and ".sig" must be refused. The
    // layout case swaps one letter, so the file's size stays at 9 bytes and cannot reveal the
    // change.
    Case cases[] = {
        {"the manifest rewritten in place",
         [&](KeptContent& folder) { return WriteSigned(folder.Path(manifest), kSecondLayout); }, newLayout},
        {"the manifest replaced by rename",
         [&](KeptContent& folder) {
             // File and signature are moved into place one after the other. They do not match in
             // between, but nothing reads them until both moves are done.
             const std::string staged = folder.Path("GameA\\Pack1\\control.new");
             return WriteSigned(staged, kSecondLayout) &&
                    MoveFileExA(staged.c_str(), folder.Path(manifest).c_str(), MOVEFILE_REPLACE_EXISTING) &&
                    MoveFileExA((staged + ".sig").c_str(), (folder.Path(manifest) + ".sig").c_str(),
                                MOVEFILE_REPLACE_EXISTING);
         },
         newLayout},
        {"a staged package renamed into place",
         [&](KeptContent& folder) {
             // The copy is aged before it is moved, so its recent creation cannot give it away.
             // Moving the current package out comes first, since a rename without the replace flag
             // fails if the target exists.
             const std::string staged = folder.dir / "staging\\Pack1";
             ZestCommon::MakeDirectories(folder.dir / "staging");
             return testsupport::CopyTree(folder.Path("GameA\\Pack1"), staged) &&
                    WriteSigned(staged + "\\control.xml", kSecondLayout) && testsupport::AgeFiles(staged) &&
                    MoveFileExA(folder.Path("GameA\\Pack1").c_str(), (folder.dir / "staging\\old").c_str(), 0) &&
                    MoveFileExA(staged.c_str(), folder.Path("GameA\\Pack1").c_str(), 0);
         },
         newLayout},
        {"the manifest's .sig changed",
         [&](KeptContent& folder) {
             // The signature is well made but belongs to the second manifest's text, so it does
             // not match the manifest still in place.
             return testsupport::WriteFileBytes(folder.Path(manifest) + ".sig", contenttest::SignatureOf(kSecondLayout));
         },
         refused("", "Illegally modified.")},
        {"the manifest's .sig deleted",
         [&](KeptContent& folder) { return DeleteFileA((folder.Path(manifest) + ".sig").c_str()) != FALSE; },
         refused("", "Illegally modified.")},
        {"the layout changed, same size",
         [&](KeptContent& folder) { return testsupport::WriteFileBytes(folder.Path("GameA\\Pack1\\layout.xml"), "<Layouu/>"); },
         refused("GameA\\Pack1\\layout.xml", "'%s' has been illegally modified. Please reinstall")},
        {"the string table grown",
         [&](KeptContent& folder) {
             // The extra space changes size and bytes but not the meaning of the XML, and the
             // ".sig" stays as it was.
             return testsupport::WriteFileBytes(folder.Path("GameA\\Pack1\\strings.xml"), std::string(kStrings) + " ");
         },
         refused("GameA\\Pack1\\strings.xml", "'%s' has been illegally modified. Please reinstall")},
        {"the database replaced by rename",
         [&](KeptContent& folder) {
             // Only the version changes, so the new database still lists the same package and the
             // rest of the start works as before.
             std::string db = kOnePackage;
             db.replace(db.find("7.1"), 3, "7.2");
             const std::string staged = folder.Path("contentdb.new");
             return WriteSigned(staged, db) &&
                    MoveFileExA(staged.c_str(), folder.Path("contentdb.xml").c_str(), MOVEFILE_REPLACE_EXISTING) &&
                    MoveFileExA((staged + ".sig").c_str(), folder.Path("contentdb.xml.sig").c_str(),
                                MOVEFILE_REPLACE_EXISTING);
         },
         [](KeptContent&, const ScreenStart& start) {
             EXPECT_TRUE(start.ok) << N(start.error);
             EXPECT_EQ(start.version, L"7.2");
         }},
        {"the content folder swapped",
         [&](KeptContent& folder) {
             std::string db = kOnePackage;
             db.replace(db.find("7.1"), 3, "7.2");
             // A complete copy, already aged, takes the place of the content folder. All paths
             // stay the same although each file behind them is a different one.
             const std::string staged = folder.dir / "staged";
             return testsupport::CopyTree(folder.base, staged) && WriteSigned(staged + "\\contentdb.xml", db) &&
                    testsupport::AgeFiles(staged) &&
                    MoveFileExA(folder.base.c_str(), (folder.dir / "old").c_str(), 0) &&
                    MoveFileExA(staged.c_str(), folder.base.c_str(), 0);
         },
         [](KeptContent&, const ScreenStart& start) {
             EXPECT_TRUE(start.ok) << N(start.error);
             EXPECT_EQ(start.version, L"7.2");
         }},
        {"the manifest made read-only",
         [&](KeptContent& folder) {
             // Changes an attribute but no content, so the start must still succeed with the
             // original layout. The loop nevertheless expects at least one file to be read afresh.
             return SetFileAttributesA(folder.Path(manifest).c_str(), FILE_ATTRIBUTE_READONLY) != FALSE;
         },
         [](KeptContent& folder, const ScreenStart& start) {
             EXPECT_TRUE(start.ok) << N(start.error);
             EXPECT_EQ(N(start.layout), folder.Path("GameA\\Pack1\\layout.xml"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeptContent folder;
        // The first start fills what is kept and the second must find it there. Without that
        // proof, a later fresh read would say nothing about noticing the change.
        ASSERT_TRUE(folder.Start().ok);
        const uint64_t hits = ZestCommon::GetKeptFileStats().hits;
        ASSERT_TRUE(folder.Start().ok);
        // Recorded just before the change, so the misses counted afterwards belong to the start
        // that follows it.
        const uint64_t misses = ZestCommon::GetKeptFileStats().misses;
        EXPECT_GT(ZestCommon::GetKeptFileStats().hits, hits);
        ASSERT_TRUE(c.change(folder));
        c.check(folder, folder.Start());
        EXPECT_GT(ZestCommon::GetKeptFileStats().misses, misses);
    }
}

// Answers about files that are not there are kept too: a missing layout passes its check and
// an XML file has no compiled form. A file that appears later is seen by the next look-up.
TEST(ContentDatabase, AFileThatAppearsIsSeenByTheNextLookUp)
{
    KeptContent folder;
    // Replaces the manifest with one that names a layout that does not exist. The files are aged
    // again because this one has just been written.
    folder.Signed("GameA\\Pack1\\control.xml",
                  "<ContentControlManifest><ContentListing><LayoutManifestPath>missing.xml</LayoutManifestPath>"
                  "</ContentListing></ContentControlManifest>");
    folder.Age();
    // Each call uses its own database, so the answer cannot come from a manifest cached in an
    // earlier one.
    auto layoutPath = [&](std::wstring& path) {
        ContentDatabase database;
        return database.Load(folder.Path("contentdb.xml")) && database.GetLayoutManifestPath(path, L"GameA.Pack1");
    };
    std::wstring path;
    ASSERT_TRUE(layoutPath(path));
    // The repeated call can use what was kept about the absent file, which is the state the next
    // step has to see through.
    ASSERT_TRUE(layoutPath(path));
    EXPECT_EQ(N(path), folder.Path("GameA\\Pack1\\missing.xml"));
    // The layout now exists but has no ".sig", so the look-up that succeeded a moment ago must be
    // refused.
    ASSERT_TRUE(testsupport::WriteFileBytes(folder.Path("GameA\\Pack1\\missing.xml"), "<Layout/>"));
    EXPECT_FALSE(layoutPath(path));
    // Kept now that it is aged: a compiled form that appears beside it is still seen.
    folder.Age();
    EXPECT_FALSE(layoutPath(path));
    // The signed compiled form is now chosen instead of the unsigned XML, so the look-up succeeds
    // with the ".bin" path. Its content need not be a real compiled file, because this look-up
    // only verifies and does not parse.
    folder.Signed("GameA\\Pack1\\missing.xml.bin", "compiled");
    ASSERT_TRUE(layoutPath(path));
    EXPECT_EQ(N(path), folder.Path("GameA\\Pack1\\missing.xml.bin"));
}
