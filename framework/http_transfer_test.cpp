#include <gtest/gtest.h>

#include "framework/http_transfer.h"
#include "testsupport/local_server.h"
#include "testsupport/temp_dir.h"

using Zest::WinInetHTTPTransfer;

namespace {

// Byte i of every generated body of the local server is i % 251.
std::string Pattern(size_t start, size_t end)
{
    std::string s;
    for (size_t i = start; i < end; ++i)
        s.push_back(static_cast<char>(i % 251));
    return s;
}

std::string Token()
{
    static int n = 0;
    return std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount()) + "-" + std::to_string(++n);
}

std::string Url(const std::string& path)
{
    return testsupport::LocalServerUrl() + path;
}

std::string FetchText(const std::string& path)
{
    WinInetHTTPTransfer t;
    t.Get(Url(path));
    t.WaitUntilIdle(10000);
    return t.GetResponseBody();
}

// Stands in for WinINet up to the request, which it refuses: records what the transfer asked for.
class RecordingApi : public Zest::InternetApi {
public:
    HINTERNET Open(const char*, DWORD) override
    {
        ++opens;
        return reinterpret_cast<HINTERNET>(1);
    }
    INTERNET_STATUS_CALLBACK SetStatusCallback(HINTERNET, INTERNET_STATUS_CALLBACK) override { return nullptr; }
    BOOL SetOption(HINTERNET, DWORD, void*, DWORD) override { return TRUE; }
    HINTERNET Connect(HINTERNET, const char* h, INTERNET_PORT p, const char* u, const char* pw, DWORD,
                      DWORD_PTR) override
    {
        host = h;
        port = p;
        user = u ? u : "(none)";
        password = pw ? pw : "(none)";
        return reinterpret_cast<HINTERNET>(2);
    }
    HINTERNET OpenRequest(HINTERNET, const char* v, const char* p, DWORD f, DWORD_PTR) override
    {
        verb = v;
        path = p;
        flags = f;
        SetLastError(ERROR_INTERNET_CANNOT_CONNECT);
        return nullptr;
    }
    BOOL CloseHandle(HINTERNET) override
    {
        ++closes;
        return TRUE;
    }
    int opens = 0, closes = 0;
    std::string host, user, password, verb, path;
    int port = 0;
    DWORD flags = 0;
};

}  // namespace

TEST(HttpTransferUrl, TableThroughTheSeam)
{
    struct Case {
        const char* url;
        int result;  // 8: malformed, no thread; 6: reached the (refused) request
        const char* host;
        int port;
        const char* user;
        const char* password;
        const char* path;
        bool secure;
    };
    const Case cases[] = {
        {"http://example.test/a/b?c=d", 6, "example.test", 80, "(none)", "(none)", "/a/b?c=d", false},
        {"https://example.test/x", 6, "example.test", 443, "(none)", "(none)", "/x", true},
        {"HTTPS://example.test/x", 6, "example.test", 443, "(none)", "(none)", "/x", true},
        {"http://example.test:8080", 6, "example.test", 8080, "(none)", "(none)", "", false},
        {"https://example.test:80/", 6, "example.test", 80, "(none)", "(none)", "/", true},
        {"http://bob:s3cret@example.test/p", 6, "example.test", 80, "bob", "s3cret", "/p", false},
        {"http://bob:s3cret@example.test:81/p", 6, "example.test", 81, "bob", "s3cret", "/p", false},
        {"http://bob@example.test/p", 8, "", 0, "", "", "", false},
        {"http://a:b:c/p", 8, "", 0, "", "", "", false},
        {"http://u:p:q@host/p", 8, "", 0, "", "", "", false},
        {"http://host:notaport/p", 8, "", 0, "", "", "", false},
        {"http://host:70000/p", 8, "", 0, "", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        RecordingApi api;
        WinInetHTTPTransfer t(&api);
        t.Get(c.url);
        if (c.result == 8) {
            EXPECT_EQ(t.GetResult(), 8);
            EXPECT_FALSE(t.IsBusy());
            EXPECT_EQ(t.GetWorkerThreadId(), 0u);
            EXPECT_EQ(api.opens, 0);
            continue;
        }
        ASSERT_TRUE(t.WaitUntilIdle(5000));
        EXPECT_EQ(t.GetResult(), c.result);
        EXPECT_EQ(t.GetLastErrorCode(), static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));
        EXPECT_EQ(api.host, c.host);
        EXPECT_EQ(api.port, c.port);
        EXPECT_EQ(api.user, c.user);
        EXPECT_EQ(api.password, c.password);
        EXPECT_EQ(api.verb, "GET");
        EXPECT_EQ(api.path, c.path);
        EXPECT_EQ((api.flags & INTERNET_FLAG_SECURE) != 0, c.secure);
        EXPECT_EQ(api.closes, 2);  // session and connection, once each
    }
}

TEST(HttpTransfer, RoutesResultCodesAndBodies)
{
    struct Case {
        std::string path;
        int result;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"/http/len/1000", 0, 200, Pattern(0, 1000)},
        {"/http/len/0", 0, 200, ""},
        {"/http/nolen/5000", 0, 200, Pattern(0, 5000)},
        {"/http/status/404", 3, 404, ""},
        {"/http/status/500", 4, 500, ""},
        {"/http/status/302", 4, 302, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        WinInetHTTPTransfer t;
        t.SetReconnectLimit(2);
        t.Get(Url(c.path));
        // Pending at once, unless a short reply has already been read on a busy machine.
        const int early = t.GetResult();
        EXPECT_TRUE(early == 2 || early == c.result) << early;
        ASSERT_TRUE(t.WaitUntilIdle(10000));
        EXPECT_EQ(t.GetResult(), c.result);
        EXPECT_EQ(t.GetHttpStatus(), c.status);
        if (c.result == 0) {
            EXPECT_EQ(t.GetResponseBody(), c.body);
            EXPECT_EQ(t.GetBytesReceived(), static_cast<long long>(c.body.size()));
        }
    }

    // Nothing listens on port 1: the request cannot be sent.
    WinInetHTTPTransfer refused;
    refused.Get("http://127.0.0.1:1/x");
    ASSERT_TRUE(refused.WaitUntilIdle(20000));
    EXPECT_EQ(refused.GetResult(), 4);
    EXPECT_NE(refused.GetLastErrorCode(), 0u);

    // Every request record is freed once WinINet has closed its request.
    DWORD start = GetTickCount();
    while (WinInetHTTPTransfer::LiveRequestContexts() != 0 && GetTickCount() - start < 2000)
        Sleep(10);
    EXPECT_EQ(WinInetHTTPTransfer::LiveRequestContexts(), 0);
}

std::string gLog;
void CaptureLog(void*, const char* line)
{
    gLog += line;
}

TEST(HttpTransfer, ResumesWithRangesUpToTheLimit)
{
    Zest::SetHttpLogCallback(&CaptureLog, nullptr);
    std::string token = Token();
    WinInetHTTPTransfer t;
    t.SetReconnectLimit(2);
    t.Get(Url("/http/cut/" + token + "/2/3000"));
    ASSERT_TRUE(t.WaitUntilIdle(10000));
    EXPECT_EQ(t.GetResult(), 0);
    EXPECT_EQ(t.GetResponseBody(), Pattern(0, 3000));
    EXPECT_EQ(t.GetExpectedSize(), 3000);
    EXPECT_EQ(FetchText("/http/ranges/" + token), "-\nbytes=1000-\nbytes=1666-");
    EXPECT_NE(gLog.find("Receive failure. Reconnect attempt #1.\n"), std::string::npos) << gLog;
    EXPECT_NE(gLog.find("Receive failure. Reconnect attempt #2.\n"), std::string::npos) << gLog;
    EXPECT_NE(gLog.find("Expected range: 1666  Received Range: 1666\n"), std::string::npos) << gLog;
    Zest::SetHttpLogCallback(nullptr, nullptr);

    // A third short end is one too many.
    std::string token3 = Token();
    WinInetHTTPTransfer three;
    three.SetReconnectLimit(2);
    three.Get(Url("/http/cut/" + token3 + "/3/3000"));
    ASSERT_TRUE(three.WaitUntilIdle(10000));
    EXPECT_EQ(three.GetResult(), 10);
    EXPECT_EQ(FetchText("/http/ranges/" + token3), "-\nbytes=1000-\nbytes=1666-");

    // A server that takes no ranges gets no second request.
    std::string tokenNone = Token();
    WinInetHTTPTransfer none;
    none.SetReconnectLimit(2);
    none.Get(Url("/http/noranges/" + tokenNone + "/3000"));
    ASSERT_TRUE(none.WaitUntilIdle(10000));
    EXPECT_EQ(none.GetResult(), 10);
    EXPECT_EQ(FetchText("/http/ranges/" + tokenNone), "-");

    // A resumed answer from the wrong start.
    std::string tokenBad = Token();
    WinInetHTTPTransfer bad;
    bad.SetReconnectLimit(2);
    bad.Get(Url("/http/badrange/" + tokenBad + "/3000"));
    ASSERT_TRUE(bad.WaitUntilIdle(10000));
    EXPECT_EQ(bad.GetResult(), 10);
    EXPECT_EQ(FetchText("/http/ranges/" + tokenBad), "-\nbytes=1500-");
}

TEST(HttpTransfer, ReceiveTimeOutReconnectsFromTheBytesReceived)
{
    // The time-out also bounds connecting and the answer's headers, so it leaves room for a
    // loaded machine; both transfers stall at once to keep the test short.
    WinInetHTTPTransfer t;
    t.SetReconnectLimit(2);
    t.SetTimeout(2000);
    t.Get(Url("/http/stall/100000/20"));
    // With no attempt left the time-out is a receive failure.
    WinInetHTTPTransfer none;
    none.SetTimeout(2000);
    none.Get(Url("/http/stall/100000/20"));

    ASSERT_TRUE(t.WaitUntilIdle(15000));
    EXPECT_EQ(t.GetResult(), 0);
    EXPECT_EQ(t.GetResponseBody(), Pattern(0, 100000));
    ASSERT_TRUE(none.WaitUntilIdle(15000));
    EXPECT_EQ(none.GetResult(), 10);
    EXPECT_TRUE(none.GetLastErrorCode() == ERROR_INTERNET_TIMEOUT || none.GetLastErrorCode() == 10060u)
        << none.GetLastErrorCode();
}

TEST(HttpTransfer, ResumesIntoTheOutputFile)
{
    testsupport::TempDir dir;
    std::string token = Token();
    WinInetHTTPTransfer t;
    t.SetReconnectLimit(2);
    std::string path = dir / "out.bin";
    ASSERT_TRUE(t.SetOutputFile(std::wstring(path.begin(), path.end())));
    t.Get(Url("/http/cut/" + token + "/1/100000"));
    ASSERT_TRUE(t.WaitUntilIdle(10000));
    EXPECT_EQ(t.GetResult(), 0);
    std::string bytes;
    ASSERT_TRUE(testsupport::ReadFileBytes(path, &bytes));
    EXPECT_EQ(bytes, Pattern(0, 100000));
    EXPECT_EQ(t.GetBytesReceived(), 100000);
}

TEST(HttpTransfer, PostSendsTheFormOnceWithTheAgent)
{
    WinInetHTTPTransfer t;
    t.SetReconnectLimit(2);
    t.Post(Url("/http/post"), "a=1&b=%20");
    ASSERT_TRUE(t.WaitUntilIdle(10000));
    EXPECT_EQ(t.GetResult(), 0);
    EXPECT_EQ(t.GetResponseBody(),
              "POST\napplication/x-www-form-urlencoded\nMozilla/4.0 (compatible; Opera 4.0)\na=1&b=%20");

    // No reconnect for a POST, whatever the limit.
    std::string token = Token();
    WinInetHTTPTransfer cut;
    cut.SetReconnectLimit(2);
    cut.Post(Url("/http/cut/" + token + "/1/3000"), "x=1");
    ASSERT_TRUE(cut.WaitUntilIdle(10000));
    EXPECT_EQ(cut.GetResult(), 10);
    EXPECT_EQ(FetchText("/http/ranges/" + token), "-");
}

TEST(HttpTransfer, BodyCapAndUnwritableOutput)
{
    WinInetHTTPTransfer capped;
    capped.SetMaxBodySize(1000);
    capped.Get(Url("/http/len/1001"));
    ASSERT_TRUE(capped.WaitUntilIdle(10000));
    EXPECT_EQ(capped.GetResult(), 10);

    // Without a Content-Length the cap stops the read.
    WinInetHTTPTransfer cappedStream;
    cappedStream.SetMaxBodySize(1000);
    cappedStream.Get(Url("/http/nolen/5000"));
    ASSERT_TRUE(cappedStream.WaitUntilIdle(10000));
    EXPECT_EQ(cappedStream.GetResult(), 10);
    EXPECT_LE(cappedStream.GetBytesReceived(), 1000);

    WinInetHTTPTransfer exact;
    exact.SetMaxBodySize(1000);
    exact.Get(Url("/http/len/1000"));
    ASSERT_TRUE(exact.WaitUntilIdle(10000));
    EXPECT_EQ(exact.GetResult(), 0);

    testsupport::TempDir dir;
    std::string path = dir / "missing\\folder\\out.bin";
    WinInetHTTPTransfer t;
    EXPECT_FALSE(t.SetOutputFile(std::wstring(path.begin(), path.end())));
    EXPECT_TRUE(t.SetOutputFile(L""));
}

TEST(HttpTransfer, AbortDuringReadEndsWithoutWaitingForTheServer)
{
    testsupport::TempDir dir;
    std::string path = dir / "stall.bin";
    WinInetHTTPTransfer t;
    ASSERT_TRUE(t.SetOutputFile(std::wstring(path.begin(), path.end())));
    t.Get(Url("/http/stall/200000/30"));
    DWORD start = GetTickCount();
    while (t.GetBytesReceived() < 100000 && GetTickCount() - start < 10000)
        Sleep(5);
    ASSERT_EQ(t.GetBytesReceived(), 100000) << "state " << t.GetState() << ", result " << t.GetResult() << " after "
                                            << GetTickCount() - start << " ms";
    Sleep(100);  // the worker is now waiting for more
    EXPECT_NE(t.GetWorkerThreadId(), 0u);
    DWORD abortAt = GetTickCount();
    t.Abort();
    ASSERT_TRUE(t.WaitUntilIdle(5000));
    EXPECT_LT(GetTickCount() - abortAt, 5000u);
    EXPECT_EQ(t.GetResult(), 6);
    EXPECT_EQ(t.GetState(), WinInetHTTPTransfer::STATE_Aborted);
    EXPECT_EQ(t.GetWorkerThreadId(), 0u);
    // The file is closed: it can be deleted.
    EXPECT_TRUE(DeleteFileA(path.c_str()));
}

TEST(HttpTransfer, AbortRightAfterStart)
{
    for (int i = 0; i < 5; ++i) {
        WinInetHTTPTransfer t;
        t.Get(Url("/http/stall/200000/30"));
        t.Abort();
        DWORD abortAt = GetTickCount();
        ASSERT_TRUE(t.WaitUntilIdle(5000));
        EXPECT_LT(GetTickCount() - abortAt, 5000u);
        EXPECT_EQ(t.GetResult(), 6);
    }
    // A quit message posted to the worker by anyone aborts as well.
    {
        WinInetHTTPTransfer t;
        t.Get(Url("/http/stall/200000/30"));
        Sleep(200);
        ASSERT_NE(t.GetWorkerThreadId(), 0u);
        ASSERT_TRUE(PostThreadMessageA(t.GetWorkerThreadId(), WM_QUIT, 0, 0));
        ASSERT_TRUE(t.WaitUntilIdle(5000));
        EXPECT_EQ(t.GetResult(), 6);
    }
    // Destroying a running transfer stops it.
    DWORD start = GetTickCount();
    {
        WinInetHTTPTransfer t;
        t.Get(Url("/http/stall/200000/30"));
        Sleep(200);
    }
    EXPECT_LT(GetTickCount() - start, 5000u);
}

// A silent server and a trickling one both end within the limits, whatever reconnects remain;
// a steady transfer is not cut short by them.
TEST(HttpTransfer, NoProgressLimitAndDeadlineEndStallingServers)
{
    // Short limits, with room for a local server starved by a loaded machine.
    Zest::TransferLimits limits;
    limits.noProgressMs = 3000;
    limits.baseMs = 10000;
    limits.minBytesPerSecond = 1 << 20;
    WinInetHTTPTransfer silent, trickle, steady;
    for (WinInetHTTPTransfer* t : {&silent, &trickle, &steady}) {
        t->SetLimits(limits);
        t->SetReconnectLimit(2);
    }
    DWORD start = GetTickCount();
    silent.Get(Url("/hostile/silent/1000/30"));
    trickle.Get(Url("/hostile/trickle/1000/200"));  // 5 bytes a second: always some progress
    steady.Get(Url("/http/len/300000"));
    ASSERT_TRUE(silent.WaitUntilIdle(30000));
    ASSERT_TRUE(trickle.WaitUntilIdle(30000));
    ASSERT_TRUE(steady.WaitUntilIdle(30000));
    EXPECT_LT(GetTickCount() - start, 25000u);
    EXPECT_EQ(silent.GetResult(), WinInetHTTPTransfer::RESULT_ReceiveFailed);
    EXPECT_EQ(silent.GetLastErrorCode(), (DWORD)ERROR_INTERNET_TIMEOUT);
    EXPECT_EQ(trickle.GetResult(), WinInetHTTPTransfer::RESULT_ReceiveFailed);
    EXPECT_GT(trickle.GetBytesReceived(), 5);
    EXPECT_LT(trickle.GetBytesReceived(), 1000);
    EXPECT_EQ(steady.GetResult(), WinInetHTTPTransfer::RESULT_Done);
    EXPECT_EQ(steady.GetResponseBody(), Pattern(0, 300000));
}

// Redirects are followed by hand: up to five, any mix of codes, http and https only.
TEST(HttpTransfer, RedirectsAreFollowedByHandUpToFive)
{
    struct Case {
        const char* path;
        int result;
        int redirects;
    } cases[] = {
        {"/hostile/redirect/0/http/len/10", WinInetHTTPTransfer::RESULT_Done, 1},
        {"/hostile/redirect/4/http/len/10", WinInetHTTPTransfer::RESULT_Done, 5},
        {"/hostile/redirect/5/http/len/10", WinInetHTTPTransfer::RESULT_ServerError, 6},
        {"/hostile/redirect/59/http/len/10", WinInetHTTPTransfer::RESULT_ServerError, 6},
        {"/hostile/redirect-to/ftp", WinInetHTTPTransfer::RESULT_ServerError, 1},
        {"/hostile/redirect-to/file", WinInetHTTPTransfer::RESULT_ServerError, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        WinInetHTTPTransfer t;
        t.Get(Url(c.path));
        ASSERT_TRUE(t.WaitUntilIdle(15000));
        EXPECT_EQ(t.GetResult(), c.result);
        EXPECT_EQ(t.GetRedirectCount(), c.redirects);
        if (c.result == WinInetHTTPTransfer::RESULT_Done) {
            EXPECT_EQ(t.GetResponseBody(), Pattern(0, 10));
            EXPECT_EQ(t.GetObjectPath(), "/http/len/10");
        }
    }
    // A form redirected with 302 or 303 is fetched, not posted again; 307 and 308 keep it.
    for (const char* code : {"302", "303", "307", "308"}) {
        WinInetHTTPTransfer t;
        t.Post(Url(std::string("/hostile/redirect-code/") + code + "/http/post"), "a=1");
        ASSERT_TRUE(t.WaitUntilIdle(15000));
        std::string echo = t.GetResponseBody();
        bool kept = code[1] == '0' && code[2] >= '7';
        EXPECT_EQ(echo.substr(0, 4), kept ? "POST" : "GET\n") << code << ": " << echo;
        if (kept) {
            EXPECT_NE(echo.find("a=1"), std::string::npos) << echo;
        }
    }
}
