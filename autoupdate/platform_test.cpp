// WinINet against the local test server on 127.0.0.1.
#include <windows.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include "testsupport/local_server.h"

TEST(Platform, WinInetGetFromLocalServer)
{
    std::string base = testsupport::LocalServerUrl();
    ASSERT_FALSE(base.empty()) << "local test server not running";
    HINTERNET net = InternetOpenA("platform-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(net, nullptr);
    // Both flags keep the WinINet cache out of the test: the request goes to the server even if an
    // answer is already stored, and this answer is not stored either.
    HINTERNET req = InternetOpenUrlA(net, (base + "/health").c_str(), nullptr, 0,
                                     INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
    ASSERT_NE(req, nullptr) << GetLastError();
    // len goes in as the size of the buffer. With HTTP_QUERY_FLAG_NUMBER the status arrives as a
    // DWORD, not as text.
    DWORD status = 0, len = sizeof status;
    ASSERT_TRUE(HttpQueryInfoA(req, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &len, nullptr));
    EXPECT_EQ(status, 200u);
    char buf[16] = {};
    DWORD got = 0;
    ASSERT_TRUE(InternetReadFile(req, buf, sizeof buf - 1, &got));
    EXPECT_EQ(std::string(buf, got), "ok");
    // The request is closed before the session it was opened from.
    InternetCloseHandle(req);
    InternetCloseHandle(net);
}
