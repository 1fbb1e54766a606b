#include <gtest/gtest.h>

#include "autoupdate/update_checker.h"
#include "autoupdate/update_manifest.h"
#include "autoupdate/update_test_fixtures.h"

using namespace AutoUpdate;
using updatetest::Signature;

namespace {

// The default hash belongs to the default address. Passing another address alone therefore leaves
// a hash that does not match, which is how the "bad source hash" row is made.
std::wstring Source(const std::wstring& url = updatetest::kGameUrl, const std::wstring& hash = Signature("game_url"))
{
    return L"<Source><URI>" + url + L"</URI><Hash>" + hash + L"</Hash></Source>";
}

// The argument replaces the whole content, so a row can drop Size or Hash or give a size that must
// be refused.
std::wstring File(const std::wstring& inner = L"<Size>100000</Size><Hash>ABC</Hash>")
{
    return L"<File>" + inner + L"</File>";
}

// Takes the attributes as raw text, quotes included, so that a row can leave out version or add
// autodownload.
std::wstring Version(const std::wstring& attributes, const std::wstring& inner = Source() + File())
{
    return L"<VersionInformation " + attributes + L">" + inner + L"</VersionInformation>";
}

// The second argument is the whole attribute, not just its value; the "platform without name" row
// passes id="Windows" through it.
std::wstring Platform(const std::wstring& versions, const std::wstring& name = L"name=\"Windows\"")
{
    return L"<Platform " + name + L">" + versions + L"</Platform>";
}

// Product, version and language equal those of the checker built in the table's loop, so a
// manifest with this header is accepted there. Rows that expect a mismatch pass a header of their
// own.
const std::wstring kHeader = L"<ProdName>TestGame</ProdName><Version>1.0</Version><Language>en</Language>";

// The header goes in front of the platforms unchanged, so a row can leave out an element or append
// a second Version to kHeader.
std::wstring Manifest(const std::wstring& platforms, const std::wstring& header = kHeader)
{
    return L"<?xml version=\"1.0\" encoding=\"UTF-8\" ?><UpdateManifest>" + header + platforms + L"</UpdateManifest>";
}

// The plain good case: one Windows offer of 1.1, newer than the installed 1.0, with the default
// source and file.
const std::wstring kOffer = Platform(Version(L"version=\"1.1\""));

// Each row ends in one of three ways: the text fails to parse, it parses but is meant for another
// product, version or language, or it is accepted and its offers are sorted into the offered list
// and three counters.
TEST(UpdateManifest, AcceptanceTable)
{
    // Rows may stop early; the members they leave out take the defaults below, so a short row also
    // demands that the counters are zero.
    struct Case {
        const char* what;
        std::wstring text;
        // Compared in full, line number included. The size rows sit at the edges of 32 bits:
        // 2147483648 is 2^31, one more than a signed value holds, and 0x100000000 is 2^32, which
        // would wrap to 0.
        std::wstring error;  // empty: parsed
        // False for a parse error as well as for a mismatch. It can be true with no offers at all,
        // as when the manifest has only a Mac platform.
        bool accepted;
        std::vector<std::wstring> offers;  // offered versions, in order
        // Offers whose source hash is absent or does not fit the address.
        size_t badSource = 0;
        // Offers equal to or older than the installed 1.0: the row with 1.0, 0.9 and 1.1 counts
        // two here and offers the third.
        size_t notNewer = 0;
        // Makes the loop build a checker for !SYSTEM!, which has to accept a manifest whatever
        // product it names.
        bool systemCheck = false;
        // Offers with no size, size zero or an unreadable version. Of "0x10", "1.1a" and
        // "4294967296.0" the first two count here; the last is 2^32 and must still be offered,
        // which fails if the number wraps to 0 and looks older than 1.0.
        size_t refused = 0;
    } cases[] = {
        {"one offer", Manifest(kOffer), L"", true, {L"1.1"}},
        {"language differs in case", Manifest(kOffer, L"<ProdName>TestGame</ProdName><Version>1.0</Version><Language>EN</Language>"), L"", false, {}},
        {"other version", Manifest(kOffer, L"<ProdName>TestGame</ProdName><Version>1.0.0</Version><Language>en</Language>"), L"", false, {}},
        {"other product", Manifest(kOffer, L"<ProdName>testgame</ProdName><Version>1.0</Version><Language>en</Language>"), L"", false, {}},
        {"system check ignores the product", Manifest(kOffer, L"<ProdName>x</ProdName><Version>1.0</Version><Language>en</Language>"), L"", true, {L"1.1"}, 0, 0, true},
        {"platform name in lower case", Manifest(Platform(Version(L"version=\"1.1\""), L"name=\"windows\"")), L"", true, {L"1.1"}},
        {"other platforms ignored", Manifest(Platform(Version(L"version=\"1.1\""), L"name=\"Win32\"") + kOffer), L"", true, {L"1.1"}},
        {"only another platform", Manifest(Platform(Version(L"version=\"1.1\""), L"name=\"Mac\"")), L"", true, {}},
        {"source without hash", Manifest(Platform(Version(L"version=\"1.1\"", L"<Source><URI>u</URI></Source>" + File()))), L"", true, {}, 1},
        {"bad source hash", Manifest(Platform(Version(L"version=\"1.1\"", Source(updatetest::kGameUrl2)+ File()))), L"", true, {}, 1},
        // Nothing would bound the download of an offer without a size; a version that does not
        // parse could never be compared.
        {"file without size", Manifest(Platform(Version(L"version=\"1.1\"", Source() + File(L"<Hash>A</Hash>")))), L"", true, {}, 0, 0, false, 1},
        {"size zero", Manifest(Platform(Version(L"version=\"1.1\"", Source() + File(L"<Size>0</Size><Hash>A</Hash>")))), L"", true, {}, 0, 0, false, 1},
        {"hex or wrapping versions", Manifest(Platform(Version(L"version=\"0x10\"") + Version(L"version=\"1.1a\"") + Version(L"version=\"4294967296.0\""))), L"", true, {L"4294967296.0"}, 0, 0, false, 2},
        {"two offers of one version", Manifest(Platform(Version(L"version=\"1.1\"") + Version(L"version=\"1.1\""))), L"", true, {L"1.1", L"1.1"}},
        {"not newer than installed", Manifest(Platform(Version(L"version=\"1.0\"") + Version(L"version=\"0.9\"") + Version(L"version=\"1.1\""))), L"", true, {L"1.1"}, 0, 2},
        {"autodownload on", Manifest(Platform(Version(L"version=\"1.1\" autodownload=\"on\""))), L"Invalid Attribute 'autodownload' on Line 1", false, {}},
        {"details without file", Manifest(Platform(Version(L"version=\"1.1\"", L"<Details>d</Details>" + Source()))), L"Missing Section 'File' on Line 1", false, {}},
        {"neither source nor file", Manifest(Platform(Version(L"version=\"1.1\"", L"<Details>d</Details>"))), L"Missing Section 'File' on Line 1", false, {}},
        {"no source", Manifest(Platform(Version(L"version=\"1.1\"", File()))), L"Missing Section 'Source' on Line 1", false, {}},
        {"two sources", Manifest(Platform(Version(L"version=\"1.1\"", Source() + Source() + File()))), L"Invalid Section 'Source' on Line 1", false, {}},
        {"two files", Manifest(Platform(Version(L"version=\"1.1\"", Source() + File() + File()))), L"Invalid Section 'File' on Line 1", false, {}},
        {"size not a number", Manifest(Platform(Version(L"version=\"1.1\"", Source() + File(L"<Size>12k</Size>")))), L"Invalid Section 'Size' on Line 1", false, {}},
        {"negative size", Manifest(Platform(Version(L"version=\"1.1\"", Source() + File(L"<Size>-1</Size>")))), L"Invalid Section 'Size' on Line 1", false, {}},
        {"size that wraps", Manifest(Platform(Version(L"version=\"1.1\"", Source() + File(L"<Size>2147483648</Size>")))), L"Invalid Section 'Size' on Line 1", false, {}},
        {"size that wraps to 0", Manifest(Platform(Version(L"version=\"1.1\"", Source() + File(L"<Size>0x100000000</Size>")))), L"Invalid Section 'Size' on Line 1", false, {}},
        {"two hashes in a source", Manifest(Platform(Version(L"version=\"1.1\"", L"<Source><Hash>1</Hash><Hash>2</Hash></Source>" + File()))), L"Invalid Section 'Hash' on Line 1", false, {}},
        {"offer without version", Manifest(Platform(Version(L"installTag=\"x\""))), L"Missing Attribute 'version' on Line 1", false, {}},
        {"platform without name", Manifest(Platform(Version(L"version=\"1.1\""), L"id=\"Windows\"")), L"Missing Attribute 'name' on Line 1", false, {}},
        {"platform without offers", Manifest(Platform(L"")), L"Missing Section 'VersionInformation' on Line 1", false, {}},
        {"no platform", Manifest(L""), L"Missing Section 'Platform' on Line 1", false, {}},
        {"missing product name", Manifest(kOffer, L"<Version>1.0</Version><Language>en</Language>"), L"Missing Section 'ProdName' on Line 1", false, {}},
        {"names are case-sensitive", Manifest(kOffer, L"<prodname>TestGame</prodname><Version>1.0</Version><Language>en</Language>"), L"Missing Section 'ProdName' on Line 1", false, {}},
        {"first missing in name order", Manifest(L"", L"<ProdName>TestGame</ProdName>"), L"Missing Section 'Language' on Line 1", false, {}},
        {"version twice", Manifest(kOffer, kHeader + L"<Version>1.0</Version>"), L"Invalid Section 'Version' on Line 1", false, {}},
        {"two manifests", Manifest(kOffer) + L"<UpdateManifest/>", L"Invalid Section 'UpdateManifest' on Line 1", false, {}},
        {"another root", L"<Updates/>", L"Invalid Section 'Updates' on Line 1", false, {}},
        {"empty", L"", L"Missing Section 'UpdateManifest' on Line 1", false, {}},
        {"cut short", L"<UpdateManifest>" + kHeader + L"<Platform name=\"Windows\">", L"Unexpected End of File on Line 1", false, {}},
        {"over 1 MiB", Manifest(kOffer, kHeader + L"<Pad>" + std::wstring(1 << 20, L'x') + L"</Pad>"), L"Manifest too large", false, {}},
    };
    for (const Case& c : cases) {
        // The checks are the same for each row, so this puts the row's name into a failure
        // message.
        SCOPED_TRACE(c.what);
        // A new checker per row, so no row depends on the one before.
        UpdateChecker checker(c.systemCheck, c.systemCheck ? L"!SYSTEM!" : L"TestGame", L"1.0", L"en");
        ManifestOffers result = checker.ProcessManifestText(c.text);
        EXPECT_EQ(result.parsed, c.error.empty());
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.accepted, c.accepted);
        // Compared as an ordered list, so a lost duplicate or a changed order fails too.
        std::vector<std::wstring> versions;
        for (const UpdateInfo& info : result.offers)
            versions.push_back(info.mVersionInfo.mVersion);
        EXPECT_EQ(versions, c.offers);
        EXPECT_EQ(result.badSourceHash.size(), c.badSource);
        EXPECT_EQ(result.notNewer.size(), c.notNewer);
        EXPECT_EQ(result.refused.size(), c.refused);
    }
}

TEST(UpdateManifest, AnAcceptedOfferBecomesAnAvailableRecord)
{
    // The two escapes in Details are the UTF-8 bytes of one accented letter, each written as a
    // character of its own. The size is in hex to show that the 0x form is read.
    std::wstring text = Manifest(
        Platform(Version(L"version=\"1.1\" installTag=\"retail\" autodownload=\"yes\"",
                         L"<Details>caf\u00C3\u00A9 &lt;b&gt;</Details>" + Source() + File(L"<Size>0x10</Size><Hash>F00D</Hash>"))));
    UpdateChecker game(false, L"TestGame", L"1.0", L"en");
    ManifestOffers result = game.ProcessManifestText(text);
    ASSERT_EQ(result.offers.size(), 1u);
    const UpdateInfo& info = result.offers[0];
    EXPECT_EQ(info.mProdName, L"TestGame");
    // This is the version the manifest was asked for; the offered 1.1 is in mVersionInfo.
    EXPECT_EQ(info.mVersion, L"1.0");
    EXPECT_EQ(info.mLanguage, L"en");
    EXPECT_EQ(info.mState, Available);
    EXPECT_FALSE(info.mSystemUpdate);
    EXPECT_EQ(info.mFilePath, L"");
    const VersionInfo& v = info.mVersionInfo;
    // The manifest reader binds nothing to mCritical, so the initial value has to show.
    EXPECT_FALSE(v.mCritical);
    EXPECT_TRUE(v.mAutoDownload);
    EXPECT_EQ(v.mInstallTag, L"retail");
    EXPECT_EQ(v.mVersion, L"1.1");
    EXPECT_EQ(v.mSourceURI, updatetest::kGameUrl);
    EXPECT_EQ(v.mSourceHash, Signature("game_url"));
    // 0x10 in the manifest.
    EXPECT_EQ(v.mFileSize, 16);
    EXPECT_EQ(v.mFileHash, L"F00D");
    // Bytes of the body arrive one per character, undecoded.
    EXPECT_EQ(v.mDetails, L"caf\u00C3\u00A9 <b>");

    // The same text, which names TestGame, given to a system check: it is accepted, and the record
    // carries the checker's product name instead of the manifest's.
    UpdateChecker system(true, L"!SYSTEM!", L"1.0", L"en");
    ManifestOffers sys = system.ProcessManifestText(text);
    ASSERT_EQ(sys.offers.size(), 1u);
    EXPECT_EQ(sys.offers[0].mProdName, L"!SYSTEM!");
    EXPECT_TRUE(sys.offers[0].mSystemUpdate);
    EXPECT_EQ(system.ToString(), "(prodname=!SYSTEM!, version=1.0, language=en, systemCheck=Yes)");
}

TEST(UpdateManifest, ParserGivesPlatformsInAnyCase)
{
    UpdateManifestParser parser;
    // Uses the parser without a checker, so version 2 and 3 come back as read, with no comparison
    // to an installed version.
    ASSERT_TRUE(parser.ParseString(Manifest(Platform(Version(L"version=\"2\"") + Version(L"version=\"3\""), L"name=\"wINdows\""))));
    EXPECT_EQ(parser.GetProdName(), L"TestGame");
    EXPECT_EQ(parser.GetVersion(), L"1.0");
    EXPECT_EQ(parser.GetLanguage(), L"en");
    // Stored from "wINdows" and asked for as "WINDOWS"; both fold to the same key.
    auto infos = parser.GetVersionInfos(L"WINDOWS");
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].mVersion, L"2");
    EXPECT_EQ(infos[1].mVersion, L"3");
    // An unknown platform gives an empty list, not an error.
    EXPECT_TRUE(parser.GetVersionInfos(L"Mac").empty());
}

TEST(UpdateManifest, CheckUrls)
{
    // With and without a trailing slash the base must give the same address, with a single slash
    // before SYSTEM.
    EXPECT_EQ(SystemManifestUrl(L"http://h/u", L"3.0", L"en"), "http://h/u/SYSTEM/3.0/en/updates.xml");
    EXPECT_EQ(SystemManifestUrl(L"http://h/u/", L"3.0", L"en"), "http://h/u/SYSTEM/3.0/en/updates.xml");
    // The space in the product name stays as it is; this function does not percent-encode it.
    EXPECT_EQ(GameManifestUrl(L"http://h/", L"Test Game", L"1.0", L"de"), "http://h/Test Game/1.0/de/updates.xml");
}

}  // namespace
