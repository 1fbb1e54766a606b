// Checks and downloads against the local test server (tests/servers/routes_update.py).
#include <gtest/gtest.h>

#include "autoupdate/update_checker.h"
#include "autoupdate/update_test_fixtures.h"
#include "testsupport/local_server.h"
#include "testsupport/temp_dir.h"

using namespace AutoUpdate;
using DynamicContent::Status;
using ZestCommon::BStrHolder;

namespace {

// Drives the download by calling Update every 5 ms until the status is neither NotStarted nor
// Pending. After timeoutMs it returns the status as it stands, so a silent server cannot hang the
// run. The unsigned subtraction stays right when the tick count wraps to 0.
Status RunToEnd(WebDownloader* d, DWORD timeoutMs = 20000)
{
    DWORD start = GetTickCount();
    for (;;) {
        d->Update();
        Status s = d->GetStatus();
        if ((s != DynamicContent::STATUS_Pending && s != DynamicContent::STATUS_NotStarted) ||
            GetTickCount() - start > timeoutMs)
            return s;
        Sleep(5);
    }
}

std::wstring Prefix()
{
    std::string base = testsupport::LocalServerUrl() + "/update";
    // Widens byte by byte, which is enough for an ASCII URL.
    return std::wstring(base.begin(), base.end());
}

TEST(UpdateChecker, NothingOfferedIsFileNotFound)
{
    ASSERT_FALSE(testsupport::LocalServerUrl().empty());
    auto* checker = new UpdateChecker(false, L"OtherGame", L"1.0", L"en");
    // The test holds its own reference until Release, since the checker is still read after the
    // download has ended.
    checker->AddRef();
    checker->Start(BStrHolder(GameManifestUrl(Prefix(), L"OtherGame", L"1.0", L"en")));
    EXPECT_EQ(RunToEnd(checker), DynamicContent::STATUS_FileNotFound);
    checker->Release();
}

TEST(UpdateChecker, FetchedManifestsOfferTheirUpdates)
{
    // The game prefix has no final '/' and the system prefix has one, so both ways of joining the
    // URL are fetched.
    struct Case {
        bool system;
        const wchar_t* prodName;
        const wchar_t* version;
        std::string url;
        const wchar_t* offered;
        const wchar_t* sourceUri;
    } cases[] = {
        {false, L"TestGame", L"1.0", GameManifestUrl(Prefix(), L"TestGame", L"1.0", L"en"), L"1.1", updatetest::kGameUrl},
        {true, L"!SYSTEM!", L"3.0", SystemManifestUrl(Prefix() + L"/", L"3.0", L"en"), L"3.1", updatetest::kSystemUrl},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto* checker = new UpdateChecker(c.system, c.prodName, c.version, L"en");
        checker->AddRef();
        EXPECT_EQ(checker->GetMaxBodySize(), 1 << 20);
        checker->Start(BStrHolder(c.url));
        ASSERT_EQ(RunToEnd(checker), DynamicContent::STATUS_Done);
        // Read before Release: the text belongs to the downloader, while the offers are held in
        // result.
        ManifestOffers result = checker->ProcessManifest();
        EXPECT_TRUE(result.accepted) << result.error;
        ASSERT_EQ(result.offers.size(), 1u);
        const UpdateInfo& info = result.offers[0];
        EXPECT_EQ(info.mProdName, c.prodName);
        EXPECT_EQ(info.mSystemUpdate, c.system);
        EXPECT_EQ(info.mVersionInfo.mVersion, c.offered);
        EXPECT_EQ(info.mVersionInfo.mSourceURI, c.sourceUri);
        EXPECT_EQ(info.mVersionInfo.mFileSize, updatetest::kBodySize);
        EXPECT_EQ(info.mVersionInfo.mFileHash, updatetest::Signature("body"));
        checker->Release();
    }
}

// Process id, tick count and a counter, as in "4120-98765-1", keep two calls apart, so the
// requests the server notes under one token come from one download.
std::string Token()
{
    static int n = 0;
    return std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount()) + "-" + std::to_string(++n);
}

TEST(UpdateDownloader, DownloadResumesAfterACutAndVerifies)
{
    testsupport::TempDir dir;
    std::string path = dir / "update_1.exe";
    std::string token = Token();
    auto* downloader = new UpdateDownloader(7);
    downloader->AddRef();
    EXPECT_EQ(downloader->GetUpdateId(), 7);
    ASSERT_TRUE(downloader->SetOutputFile(BStrHolder(path)));
    downloader->SetDeclaredSize(updatetest::kBodySize);
    downloader->Start(BStrHolder(testsupport::LocalServerUrl() + "/update-files/" + token + "/1/" +
                                 std::to_string(updatetest::kBodySize)));
    ASSERT_EQ(RunToEnd(downloader), DynamicContent::STATUS_Done);
    EXPECT_EQ(downloader->GetBytesReceived(), updatetest::kBodySize);
    downloader->Release();

    std::string bytes;
    ASSERT_TRUE(testsupport::ReadFileBytes(path, &bytes));
    // Compared inside EXPECT_TRUE so that a failure prints the size and not the whole body.
    EXPECT_TRUE(bytes == updatetest::Body()) << bytes.size();
    UpdateInfo info;
    // VerifyFileHash is given the path and the signature alone; no other field is filled in.
    info.mFilePath = std::wstring(path.begin(), path.end());
    info.mVersionInfo.mFileHash = updatetest::Signature("body");
    EXPECT_TRUE(info.VerifyFileHash());

    // The second request asked for the rest only.
    auto* ranges = new WebDownloader();
    ranges->AddRef();
    ranges->Start(BStrHolder(testsupport::LocalServerUrl() + "/update-ranges/" + token));
    ASSERT_EQ(RunToEnd(ranges), DynamicContent::STATUS_Done);
    std::wstring text = ZestCommon::BStrToWString(ranges->GetResultText());
    ranges->Release();
    // The server answers with a line per request. The first sent no range and shows as "-", so the
    // second line starts at index 2. It must name a range that does not begin at byte 0, or the
    // download would have started over.
    EXPECT_EQ(text.substr(0, 2), L"-\n");
    EXPECT_EQ(text.find(L"bytes="), 2u) << text;
    EXPECT_EQ(text.find(L"bytes=0-"), std::wstring::npos) << text;
}

TEST(UpdateDownloader, StopsBeyondTheDeclaredSize)
{
    testsupport::TempDir dir;
    auto* downloader = new UpdateDownloader(1);
    downloader->AddRef();
    downloader->SetOutputFile(BStrHolder(dir / "x.exe"));
    // The server is asked for 100000 bytes, a hundred times the declared size.
    downloader->SetDeclaredSize(1000);
    downloader->Start(BStrHolder(testsupport::LocalServerUrl() + "/update-files/" + Token() + "/0/100000"));
    EXPECT_NE(RunToEnd(downloader), DynamicContent::STATUS_Done);
    downloader->Release();
}

TEST(UpdateDownloader, OutputFileThatCannotBeCreated)
{
    testsupport::TempDir dir;
    auto* downloader = new UpdateDownloader(1);
    downloader->AddRef();
    // The result of SetOutputFile is not looked at: the missing folder has to show in the final
    // status.
    downloader->SetOutputFile(BStrHolder(dir / "no\\such\\folder\\x.exe"));
    downloader->Start(BStrHolder(testsupport::LocalServerUrl() + "/update-files/" + Token() + "/0/100"));
    EXPECT_EQ(RunToEnd(downloader), DynamicContent::STATUS_FailedToOpenLocalOutputFile);
    downloader->Release();
}

}  // namespace
