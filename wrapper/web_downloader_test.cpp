/*
 * Drives real downloaders against a local HTTP server and checks the status, result text, output
 * file and error map they report. A typical test starts a request, polls it through RunToEnd until
 * it leaves Pending, and then looks at the results. Downloaders start with a count of 0, so the
 * tests call AddRef right after creation and destroy them through the last Release, never with
 * delete. The pool tests use ProbeDownloader to see when that last Release happens.
 */
#include <gtest/gtest.h>

#include "framework/http_transfer.h"
#include "testsupport/local_server.h"
#include "testsupport/temp_dir.h"
#include "wrapper/web_downloader.h"

using DynamicContent::IWebDownloader;
using DynamicContent::Status;
using ZestCommon::BStrHolder;

namespace {

std::string Url(const std::string& path)
{
    return testsupport::LocalServerUrl() + path;
}

// Makes a path part that differs between calls and between runs. The counter separates two calls
// within one tick: an ending of -1 is followed by -2.
std::string Token()
{
    static int n = 0;
    return std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount()) + "-" + std::to_string(++n);
}

// A downloader that says when it is destroyed.
class ProbeDownloader : public WebDownloader {
public:
    explicit ProbeDownloader(bool* destroyed) : mDestroyed(destroyed) {}
    ~ProbeDownloader() override { *mDestroyed = true; }

private:
    // Not owned. The flag must outlive the downloader, whose destructor writes through this
    // pointer.
    bool* mDestroyed;
};

// Polls at least once. On a timeout it returns Pending, so the caller's comparison fails instead
// of the test hanging.
Status RunToEnd(IWebDownloader* d, DWORD timeoutMs = 10000)
{
    DWORD start = GetTickCount();
    for (;;) {
        d->Update();
        Status s = d->GetStatus();
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // gives 32.
        if (s != DynamicContent::STATUS_Pending || GetTickCount() - start > timeoutMs)
            return s;
        Sleep(5);
    }
}

}  // namespace

TEST(WebDownloader, NewDownloaderAndStatusTexts)
{
    WebDownloader* d = new WebDownloader();
    void* out = nullptr;
    // With a count of 0 the object refuses QueryInterface; it needs its first reference before it
    // hands out interfaces.
    EXPECT_EQ(d->QueryInterface(DynamicContent::IID_IWebDownloader, &out), E_UNEXPECTED);
    d->AddRef();
    ASSERT_EQ(d->QueryInterface(DynamicContent::IID_IWebDownloader, &out), S_OK);
    EXPECT_EQ(out, static_cast<IWebDownloader*>(d));
    // Gives back the reference that the successful QueryInterface added; the creator's own
    // remains.
    d->Release();

    EXPECT_EQ(d->GetStatus(), DynamicContent::STATUS_NotStarted);
    d->Abort();  // nothing to stop
    d->Update();
    EXPECT_EQ(d->GetStatus(), DynamicContent::STATUS_NotStarted);
    EXPECT_EQ(d->GetResultText(), nullptr);
    EXPECT_EQ(d->GetBytesReceived(), 0);
    EXPECT_TRUE(d->GetStrictCertificates());

    char text[64];
    // The return value is the length of the text without its terminator: 16 for the prefix, 7 for
    // STATUS_ and 27 for the name make 50.
    EXPECT_EQ(d->StatusToString(11, text, sizeof text), 50);
    EXPECT_STREQ(text, "DynamicContent::STATUS_FailedToOpenLocalOutputFile");
    d->StatusToString(0, text, sizeof text);
    EXPECT_STREQ(text, "DynamicContent::STATUS_Done");
    // 12 is the first number past the table, so it comes out as plain digits, as does a negative
    // one.
    d->StatusToString(12, text, sizeof text);
    EXPECT_STREQ(text, "12");
    d->StatusToString(-1, text, sizeof text);
    EXPECT_STREQ(text, "-1");
    char small[8];
    // The whole text needs 35 characters, but 8 bytes hold only 7 and the terminator.
    EXPECT_EQ(d->StatusToString(9, small, sizeof small), 35);
    EXPECT_STREQ(small, "Dynamic");
    d->Release();
}

TEST(WebDownloader, StatusFollowsTheTransfer)
{
    struct Case {
        std::string url;
        Status status;
    };
    std::string token = Token();
    // The https entry drops the four letters "http" from the server's address and puts "https" in
    // front, so host and port stay the same and only the protocol is wrong for the server.
    const Case cases[] = {
        {Url("/http/len/10"), DynamicContent::STATUS_Done},
        {Url("/http/status/404"), DynamicContent::STATUS_FileNotFound},
        {Url("/http/status/500"), DynamicContent::STATUS_ServerError},
        {"http://bob@127.0.0.1/x", DynamicContent::STATUS_InvalidAddress},
        {Url("/http/cut/" + token + "/3/3000"), DynamicContent::STATUS_Disconnected},
        // A TLS handshake against a plain server fails the send.
        {"https" + Url("/http/len/10").substr(4), DynamicContent::STATUS_ServerError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        WebDownloader* d = new WebDownloader();
        d->AddRef();
        d->SetStrictCertificates(FALSE);
        d->Start(BStrHolder(c.url));
        // Start's own update may already see the end when the local server beats the main thread
        // (a loaded machine); anything else must be Pending.
        Status first = d->GetStatus();
        EXPECT_TRUE(first == DynamicContent::STATUS_Pending || first == c.status) << first;
        // If Start already saw the end, the first poll inside returns the same status again.
        EXPECT_EQ(RunToEnd(d), c.status);
        EXPECT_FALSE(d->GetStrictCertificates());
        // Abort after the end changes nothing.
        d->Abort();
        // Abort marks a request as aborted only while the last seen status is Pending, so a final
        // status is kept.
        EXPECT_EQ(d->GetStatus(), c.status);
        d->Release();
    }

    // A body beyond the caller's limit is not accepted.
    WebDownloader* capped = new WebDownloader();
    capped->AddRef();
    capped->SetMaxBodySize(5);
    capped->Start(BStrHolder(Url("/http/len/10")));
    // Ten bytes against a limit of five: the transfer ends as Disconnected, and since only Done
    // fills the result text, that stays null.
    EXPECT_EQ(RunToEnd(capped), DynamicContent::STATUS_Disconnected);
    EXPECT_EQ(capped->GetResultText(), nullptr);
    capped->Release();
}

TEST(WebDownloader, ResultTextInMemoryAndPost)
{
    WebDownloader* d = new WebDownloader();
    d->AddRef();
    d->SetPostMode(TRUE);
    d->SetPostData(BStrHolder(std::wstring(L"a=\x0101&b=2")));  // narrowed to the low byte
    d->Start(BStrHolder(Url("/http/post")));
    ASSERT_EQ(RunToEnd(d), DynamicContent::STATUS_Done);
    // The server answers with the method, content type, user agent and body it received, one per
    // line. The body shows U+0101 cut down to the byte 0x01.
    EXPECT_EQ(ZestCommon::BStrToWString(d->GetResultText()),
              L"POST\napplication/x-www-form-urlencoded\nMozilla/4.0 (compatible; Opera 4.0)\na=\x01&b=2");

    // A zero byte ends the text.
    d->SetPostData(BStrHolder(std::wstring(L"x\0y", 3)));
    d->Start(BStrHolder(Url("/http/post")));
    ASSERT_EQ(RunToEnd(d), DynamicContent::STATUS_Done);
    std::wstring text = ZestCommon::BStrToWString(d->GetResultText());
    // The body is the last part of the answer, so a final x shows that the zero and the y after it
    // were dropped.
    EXPECT_EQ(text.substr(text.size() - 1), L"x");

    // An empty body gives an empty text.
    d->SetPostMode(FALSE);
    d->Start(BStrHolder(Url("/http/len/0")));
    ASSERT_EQ(RunToEnd(d), DynamicContent::STATUS_Done);
    // Null means that no text was ever stored; a finished request with an empty body stores an
    // empty string.
    ASSERT_NE(d->GetResultText(), nullptr);
    EXPECT_EQ(SysStringLen(d->GetResultText()), 0u);
    d->Release();
}

TEST(WebDownloader, OutputFileAndUnwritablePath)
{
    testsupport::TempDir dir;
    std::string path = dir / "body.bin";
    WebDownloader* d = new WebDownloader();
    d->AddRef();
    EXPECT_TRUE(d->SetOutputFile(BStrHolder(path)));
    d->Start(BStrHolder(Url("/http/len/5000")));
    ASSERT_EQ(RunToEnd(d), DynamicContent::STATUS_Done);
    EXPECT_EQ(d->GetResultText(), nullptr);  // the body is in the file
    EXPECT_EQ(d->GetBytesReceived(), 5000);
    std::string bytes;
    ASSERT_TRUE(testsupport::ReadFileBytes(path, &bytes));
    EXPECT_EQ(bytes.size(), 5000u);
    EXPECT_EQ(ZestCommon::BStrToWString(d->GetOutputFile()), std::wstring(path.begin(), path.end()));
    d->Release();

    WebDownloader* bad = new WebDownloader();
    bad->AddRef();
    EXPECT_TRUE(bad->SetOutputFile(BStrHolder(dir / "no\\such\\folder\\x.bin")));  // kept for Start
    // The folder does not exist, so opening the file fails and Start returns before it sends
    // anything or calls Update.
    bad->Start(BStrHolder(Url("/http/len/10")));
    EXPECT_EQ(bad->GetStatus(), DynamicContent::STATUS_NotStarted);  // unchanged until Update
    bad->Update();
    EXPECT_EQ(bad->GetStatus(), DynamicContent::STATUS_FailedToOpenLocalOutputFile);
    bad->Release();
}

TEST(WebDownloader, AbortPendingAndRestart)
{
    WebDownloader* d = new WebDownloader();
    d->AddRef();
    d->Start(BStrHolder(Url("/http/stall/200000/30")));
    // Gives the worker time to get into the stalled response, so that Abort has to break off a
    // running read.
    Sleep(200);
    DWORD start = GetTickCount();
    d->Abort();
    EXPECT_LT(GetTickCount() - start, 5000u);  // the server would stall for 30 s
    EXPECT_EQ(d->GetStatus(), DynamicContent::STATUS_Aborted);
    // The abort must outlast further polls, whatever result the transfer itself reports.
    d->Update();
    EXPECT_EQ(d->GetStatus(), DynamicContent::STATUS_Aborted);

    // A new Start stops a running request and replaces it.
    d->Start(BStrHolder(Url("/http/stall/200000/30")));
    Sleep(100);
    start = GetTickCount();
    // Start waits for the old transfer to stop before replacing it, and clears the abort mark left
    // from above, so the new request can reach Done.
    d->Start(BStrHolder(Url("/http/len/10")));
    EXPECT_LT(GetTickCount() - start, 5000u);  // the server would stall for 30 s
    EXPECT_EQ(RunToEnd(d), DynamicContent::STATUS_Done);

    // The transfer finishes between two polls and the owner aborts before the next one: the
    // abort stands, the download is not reported as done.
    d->Start(BStrHolder(Url("/http/len/10")));
    // A precondition of this case: if Start's own update had already seen the end, Abort would
    // leave the status as Done.
    ASSERT_EQ(d->GetStatus(), DynamicContent::STATUS_Pending);
    // Waits on the transfer itself, so the downloader is not updated and still believes the
    // request is Pending.
    ASSERT_TRUE(d->GetTransfer()->WaitUntilIdle(10000));
    d->Abort();
    d->Update();
    EXPECT_EQ(d->GetStatus(), DynamicContent::STATUS_Aborted);
    d->Release();
}

TEST(WebDownloader, ErrorInfo)
{
    WebDownloader* d = new WebDownloader();
    d->AddRef();
    ErrorInfoMap none;
    // Without a Start there is no transfer to ask, so not a single key is added.
    d->GetErrorInfo(&none);
    EXPECT_TRUE(none.entries.empty());

    d->Start(BStrHolder(Url("/http/status/404?q=1")));
    ASSERT_EQ(RunToEnd(d), DynamicContent::STATUS_FileNotFound);
    ErrorInfoMap info;
    // Set beforehand to show that GetErrorInfo does not overwrite a key that is already there.
    info.entries[L"querystring"] = L"kept";
    d->GetErrorInfo(&info);
    EXPECT_EQ(info.entries[L"httpstatuscode"], L"404");
    EXPECT_EQ(info.entries[L"querystring"], L"kept");
    // A 404 is a complete HTTP answer, so there is no error code to report with it.
    EXPECT_EQ(info.entries.count(L"errorcode"), 0u);
    EXPECT_EQ(info.entries[L"hostaddrs"], L"127.0.0.1");
    // Checks only that the key exists; its value may be empty.
    EXPECT_EQ(info.entries.count(L"hostaliases"), 1u);

    d->Start(BStrHolder(std::string("http://127.0.0.1:1/refused/path")));
    // A refused connection surfaces as ServerError here, not as ConnectFailed.
    ASSERT_EQ(RunToEnd(d, 20000), DynamicContent::STATUS_ServerError);
    ErrorInfoMap refused;
    d->GetErrorInfo(&refused);
    // No response came, so there is no HTTP status; the path of the request is still known.
    EXPECT_EQ(refused.entries[L"httpstatuscode"], L"0");
    EXPECT_EQ(refused.entries[L"querystring"], L"/refused/path");
    ASSERT_EQ(refused.entries.count(L"errorcode"), 1u);
    EXPECT_FALSE(refused.entries[L"errorcode"].empty());
    // The line break at the end of the system's message text has been trimmed.
    EXPECT_NE(refused.entries[L"errorcode"].back(), L'\n');
    d->Release();
}

TEST(WebDownloaderPool, KeepsFireAndForgetDownloadsUntilTheyEnd)
{
    WebDownloaderPool pool;
    bool destroyed = false;
    ProbeDownloader* d = new ProbeDownloader(&destroyed);
    d->AddRef();
    d->Start(BStrHolder(Url("/http/len/100000")));
    EXPECT_TRUE(pool.Add(d));
    // The same object again is refused and gets no second reference, which would keep it alive
    // after the download.
    EXPECT_FALSE(pool.Add(d));
    d->Release();  // the creator lets go at once
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(pool.Count(), 1u);

    DWORD start = GetTickCount();
    // Bounded, so that a download that never ends fails the checks below instead of blocking the
    // run.
    while (pool.Count() > 0 && GetTickCount() - start < 10000) {
        pool.Update();
        Sleep(100);
    }
    EXPECT_EQ(pool.Count(), 0u);
    // The pool held the last reference, so dropping the ended download also destroyed it.
    EXPECT_TRUE(destroyed);

    // A downloader never started stays; ReleaseAll lets it go.
    bool idleDestroyed = false;
    ProbeDownloader* idle = new ProbeDownloader(&idleDestroyed);
    idle->AddRef();
    EXPECT_TRUE(pool.Add(idle));
    idle->Release();
    // Its status is NotStarted, which Update treats like a running request.
    pool.Update();
    EXPECT_EQ(pool.Count(), 1u);
    pool.ReleaseAll();
    EXPECT_TRUE(idleDestroyed);
}

TEST(WebDownloader, UntrustedCertificateFailsEvenWhenNotStrict)
{
    WebDownloader* probe = new WebDownloader();
    probe->AddRef();
    probe->Start(BStrHolder(Url("/http/tls/port")));
    // This path answers with the port of the TLS server; any end other than Done means there is
    // none to test against.
    if (RunToEnd(probe) != DynamicContent::STATUS_Done) {
        probe->Release();
        GTEST_SKIP() << "the local server has no TLS twin (no openssl)";
    }
    std::string port;
    for (wchar_t c : ZestCommon::BStrToWString(probe->GetResultText()))
        port.push_back(static_cast<char>(c));
    probe->Release();

    // Used both for the request that must fail and for asking the server afterwards what it
    // received under this token.
    std::string token = Token();
    WebDownloader* d = new WebDownloader();
    d->AddRef();
    d->SetStrictCertificates(FALSE);
    d->Start(BStrHolder("https://127.0.0.1:" + port + "/http/cut/" + token + "/0/10"));
    EXPECT_EQ(RunToEnd(d), DynamicContent::STATUS_ServerError);
    EXPECT_FALSE(d->GetStrictCertificates());
    ErrorInfoMap info;
    d->GetErrorInfo(&info);
    // The failed send leaves an error code, unlike a plain HTTP error status.
    EXPECT_EQ(info.entries.count(L"errorcode"), 1u);
    d->Release();

    // No request ever reached the server: nothing was repeated with the checks off.
    WebDownloader* ranges = new WebDownloader();
    ranges->AddRef();
    ranges->Start(BStrHolder(Url("/http/ranges/" + token)));
    ASSERT_EQ(RunToEnd(ranges), DynamicContent::STATUS_Done);
    EXPECT_EQ(ZestCommon::BStrToWString(ranges->GetResultText()), L"");
    ranges->Release();
}
