#pragma once
// One HTTP or HTTPS request (GET, or POST of a form body) through WinINet on a worker thread of
// its own, body to memory or to a file, with resumable ranges and reconnect attempts.
#include <windows.h>
#include <wininet.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "common/com_support.h"

namespace Zest {

// Where the transfers' log lines go. The application object installs it; it is called from worker
// threads, so it must be thread-safe. No callback: lines are dropped.
using LogCallback = void (*)(void* user, const char* line);
void SetHttpLogCallback(LogCallback callback, void* user);

// A URL split as the transfer uses it.
struct UrlParts {
    std::string scheme, user, password, host, path;
    int port = 80;
    bool secure = false;     // scheme "https", any case
    bool malformed = false;  // the authority cannot be split
};
// Without "://" only the scheme is filled (the whole URL).
UrlParts ParseUrl(const std::string& url);

// The WinINet calls the transfer makes, one to one, so tests can stand in for the network.
class InternetApi {
public:
    virtual ~InternetApi() = default;
    virtual HINTERNET Open(const char* agent, DWORD flags);
    virtual INTERNET_STATUS_CALLBACK SetStatusCallback(HINTERNET handle, INTERNET_STATUS_CALLBACK callback);
    virtual BOOL SetOption(HINTERNET handle, DWORD option, void* value, DWORD length);
    virtual HINTERNET Connect(HINTERNET session, const char* host, INTERNET_PORT port, const char* user,
                              const char* password, DWORD flags, DWORD_PTR context);
    virtual HINTERNET OpenRequest(HINTERNET connection, const char* verb, const char* path, DWORD flags,
                                  DWORD_PTR context);
    virtual BOOL AddRequestHeaders(HINTERNET request, const char* headers, DWORD flags);
    virtual BOOL SendRequest(HINTERNET request, const char* headers, DWORD headersLength, void* body,
                             DWORD bodyLength);
    virtual BOOL QueryInfo(HINTERNET request, DWORD info, void* buffer, DWORD* length);
    virtual BOOL ReadFileEx(HINTERNET request, INTERNET_BUFFERSA* buffers, DWORD flags, DWORD_PTR context);
    virtual BOOL CloseHandle(HINTERNET handle);
    // The process's real WinINet.
    static InternetApi* System();
};

// Bounds on how long a transfer may take: it fails when nothing arrives for noProgressMs, and
// when it runs past baseMs plus the declared size at minBytesPerSecond.
struct TransferLimits {
    DWORD noProgressMs = 30000;
    DWORD baseMs = 60000;
    DWORD minBytesPerSecond = 16384;
};

class WinInetHTTPTransfer {
public:
    enum Result {
        RESULT_Done = 0,
        RESULT_NotStarted = 1,
        RESULT_Pending = 2,
        RESULT_NotFound = 3,
        RESULT_ServerError = 4,
        RESULT_Aborted = 6,
        RESULT_InvalidAddress = 8,
        RESULT_ReceiveFailed = 10,
        RESULT_InternalError = 11,
    };
    enum State {
        STATE_Open = 0,
        STATE_Connect = 1,
        STATE_Request = 2,
        STATE_Read = 3,
        STATE_Aborted = 4,
        STATE_Finished = 5,
    };

    static const char* const kUserAgent;
    // No body is ever accepted beyond this, whatever the caller allows.
    static const long long kHardBodyCap = 0x7fffffffLL;
    static const DWORD kDefaultTimeoutMs = 120000;
    static const int kMaxRedirects = 5;

    // The limits new transfers start with (tests make them short).
    static void SetDefaultLimits(const TransferLimits& limits);
    static TransferLimits GetDefaultLimits();

    // `api` stays the caller's; null: the system's WinINet.
    explicit WinInetHTTPTransfer(InternetApi* api = nullptr);
    ~WinInetHTTPTransfer();
    WinInetHTTPTransfer(const WinInetHTTPTransfer&) = delete;
    WinInetHTTPTransfer& operator=(const WinInetHTTPTransfer&) = delete;

    void Get(const std::string& url);
    // `body` is sent as it is: the caller encodes the form.
    void Post(const std::string& url, const std::string& body);
    // Empty path: memory mode. Else the file is created or truncated; false when it cannot be.
    bool SetOutputFile(const std::wstring& path);
    // The body goes through this handle (opened for writing), which the transfer takes over and
    // closes; it is emptied first. `path` names it in the log only.
    bool SetOutputHandle(const std::wstring& path, HANDLE file);
    // Returns at once: the worker closes its handles and ends as aborted.
    void Abort();
    void Reset();
    // Empty while pending; the file's content while an output file is open; else the memory body.
    std::string GetResponseBody();

    int GetResult() const { return mResult.load(); }
    State GetState() const { return static_cast<State>(mState.load()); }
    int GetHttpStatus() const { return mHttpStatus.load(); }
    DWORD GetLastErrorCode() const { return mLastError.load(); }
    long long GetBytesReceived() const { return mBytesReceived.load(); }
    long long GetExpectedSize() const { return mExpectedSize.load(); }
    bool IsBusy() const { return mBusy.load(); }
    bool IsAborted() const { return mAbortRequested.load(); }
    DWORD GetWorkerThreadId() const { return mThreadId.load(); }
    // Stable once the worker has finished.
    const std::string& GetExtendedErrorText() const { return mExtendedError; }
    const std::string& GetHostName() const { return mUrlParts.host; }
    const std::string& GetObjectPath() const { return mUrlParts.path; }
    const std::string& GetUrl() const { return mUrl; }
    int GetPort() const { return mUrlParts.port; }

    void SetReconnectLimit(int limit) { mReconnectLimit = limit; }
    int GetReconnectLimit() const { return mReconnectLimit; }
    // Largest body accepted (0: only the hard cap); a larger one ends as a receive failure.
    void SetMaxBodySize(long long bytes) { mMaxBodySize = bytes; }
    // Connect, send and receive time-outs (ms) of the next request.
    void SetTimeout(DWORD ms) { mTimeoutMs = ms; }
    void SetLimits(const TransferLimits& limits) { mLimits = limits; }
    const TransferLimits& GetLimits() const { return mLimits; }
    int GetRedirectCount() const { return mRedirects; }
    // Size of each read (the default suits files of many megabytes).
    void SetReadSize(DWORD bytes) { mReadSize = bytes ? bytes : 1; }

    // Request records still held by this process's WinINet or a worker (each lives until WinINet
    // has closed its request, which may be after the transfer has gone).
    static long LiveRequestContexts();

    // Sleeps 1 ms at a time until the worker has finished; false after timeoutMs.
    bool WaitUntilIdle(DWORD timeoutMs = INFINITE) const;

private:
public:
    struct RequestContext;  // shared with WinINet's status callback

private:
    struct StartInfo {
        WinInetHTTPTransfer* self;
        HANDLE ready;
    };
    enum class Wait { Completed, Aborted, TimedOut, OverLimit };

    void PrepareRequest(const std::string& url);
    void StartThread();
    static unsigned __stdcall ThreadMain(void* self);
    void RunTransfer();
    bool PumpMessages();  // false once WM_QUIT arrives
    Wait WaitForCompletion(RequestContext* ctx);
    void SetState(State s);
    void Finish(Result r);
    void CloseHandles();
    void KeepLastError(DWORD error);
    void CloseOutputFile();
    bool StoreBytes(const char* data, DWORD n);
    long long BodyCap() const;
    // Milliseconds until the no-progress limit or the overall deadline; 0 once one has passed.
    ULONGLONG LimitBudget() const;
    void SetDeadline(long long declaredSize);
    // Takes a redirect answer's Location; false when it may not be followed.
    bool FollowRedirect(const std::string& location);
    void Log(const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));

    InternetApi* mApi;
    std::string mUrl;
    UrlParts mUrlParts;
    std::string mVerb;
    std::string mUserAgent;
    std::string mHeaders;
    std::string mRequestBody;

    FILE* mFile = nullptr;
    bool mFileMode = false;
    ZestCommon::CriticalSection mFileLock;
    std::string mBody;

    std::atomic<long long> mExpectedSize{0};
    std::atomic<long long> mBytesReceived{0};
    std::atomic<bool> mBusy{false};
    std::atomic<DWORD> mThreadId{0};
    // Held until the next request or the end, so the worker's id is never another thread's.
    HANDLE mThread = nullptr;
    std::atomic<int> mResult{RESULT_NotStarted};
    Result mFinalResult = RESULT_Pending;  // worker's, published when it ends
    std::atomic<int> mHttpStatus{0};
    std::atomic<DWORD> mLastError{0};
    int mReconnectLimit = 0;
    long long mMaxBodySize = 0;
    DWORD mTimeoutMs = kDefaultTimeoutMs;
    DWORD mReadSize = 256 * 1024;
    TransferLimits mLimits;
    ULONGLONG mStartTick = 0;
    ULONGLONG mLastProgress = 0;
    ULONGLONG mDeadline = 0;
    int mRedirects = 0;
    std::string mExtendedError;
    std::atomic<int> mState{STATE_Finished};
    std::atomic<bool> mAbortRequested{false};
    HANDLE mAbortEvent;

    // Touched by the worker only.
    HINTERNET mSession = nullptr;
    HINTERNET mConnection = nullptr;
    HINTERNET mRequest = nullptr;
    RequestContext* mContext = nullptr;
};

}  // namespace Zest
