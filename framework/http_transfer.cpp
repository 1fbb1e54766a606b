/*
 * Fetches or posts one address at a time on a worker thread over asynchronous WinINet, keeping the
 * body in memory or writing it to a file. Get and Post clear the old run, parse the address and
 * start the worker, whose loop moves through open, connect, request and read, and returns to open
 * for a redirect or a reconnect. Caller and worker share atomic state, result and counters, and a
 * lock guards the output file. That file has to be set before each Get or Post, since it is closed
 * when a run ends. The result is published last, so callers can poll it.
 */
#include "framework/http_transfer.h"

#include <io.h>
#include <process.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

namespace Zest {

namespace {

std::atomic<LogCallback> gLogCallback{nullptr};
std::atomic<void*> gLogUser{nullptr};

// Under Wine a receive time-out arrives as the socket's own error.
const DWORD kSocketTimeout = 10060;  // WSAETIMEDOUT

// Decides whether a failed read may be tried again: RunTransfer reconnects after these errors and
// gives up on other read errors.
bool IsTimeout(DWORD error)
{
    return error == ERROR_INTERNET_TIMEOUT || error == kSocketTimeout;
}

// Callback contexts: the connection's context is a tag, each request has a counted context that
// outlives both the worker and the transfer while WinINet still holds the request.
struct ContextBase {
    // StatusCallback reads this before it casts, because WinINet hands back a bare number for
    // connections and requests alike.
    int kind;
};
enum { kConnectionContext = 1, kRequestContext = 2 };
// Static, so its address stays valid for as long as WinINet may report on any connection.
ContextBase gConnectionTag = {kConnectionContext};

// Accepts plain digits from 1 to 65535. On failure *port keeps the value it had.
bool ParsePort(const std::string& text, int* port)
{
    // Five digits give at most 99999, so atoi below cannot overflow.
    if (text.empty() || text.size() > 5)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    int value = std::atoi(text.c_str());
    if (value < 1 || value > 65535)
        return false;
    *port = value;
    return true;
}

// Returns -1 when there is no leading digit or the number overflows. Text after the number is
// ignored, which the Content-Range reading relies on: "5000-9999/10000" gives 5000.
long long ParseInt64(const char* text)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    if (*text < '0' || *text > '9')
        return -1;
    char* end = nullptr;
    // strtoll reports overflow through errno and does not clear it on success, so an old value
    // would look like a failure.
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || v < 0)
        return -1;
    return v;
}

}  // namespace

void SetHttpLogCallback(LogCallback callback, void* user)
{
    // The user pointer goes in first: Log reads the callback first, so a thread that sees the new
    // callback also sees its pointer.
    gLogUser.store(user);
    gLogCallback.store(callback);
}

UrlParts ParseUrl(const std::string& url)
{
    UrlParts parts;
    size_t sep = url.find("://");
    // Without "://" the whole text is taken as the scheme and nothing further is parsed.
    parts.scheme = sep == std::string::npos ? url : url.substr(0, sep);
    parts.secure = _stricmp(parts.scheme.c_str(), "https") == 0;
    parts.port = parts.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    if (sep == std::string::npos)
        return parts;
    size_t authorityStart = sep + 3;
    size_t slash = url.find('/', authorityStart);
    if (slash != std::string::npos)
        parts.path = url.substr(slash);
    std::string authority = url.substr(authorityStart, slash == std::string::npos ? std::string::npos
                                                                                    : slash - authorityStart);
    // The first and last colon are the same when there is just one, so comparing the two positions
    // tells one colon from several without counting.
    size_t firstColon = authority.find(':');
    size_t lastColon = authority.rfind(':');
    size_t at = authority.find('@');
    if (at == std::string::npos) {
        if (firstColon == std::string::npos) {
            parts.host = authority;
        } else if (firstColon == lastColon) {
            parts.host = authority.substr(0, firstColon);
            if (!ParsePort(authority.substr(firstColon + 1), &parts.port))
                parts.malformed = true;
        } else {
            // Several colons without a user name are ambiguous and refused. A bracketed IPv6 host
            // ends up here too.
            parts.malformed = true;
        }
        return parts;
    }
    if (firstColon == std::string::npos || firstColon > at) {
        parts.malformed = true;  // a user name and a password must both be given
        return parts;
    }
    parts.user = authority.substr(0, firstColon);
    parts.password = authority.substr(firstColon + 1, at - firstColon - 1);
    // A second colon must come after the '@', where it starts the port. One before it would lie
    // inside the password and is refused.
    if (lastColon != firstColon) {
        if (lastColon < at) {
            parts.malformed = true;
            return parts;
        }
        parts.host = authority.substr(at + 1, lastColon - at - 1);
        if (!ParsePort(authority.substr(lastColon + 1), &parts.port))
            parts.malformed = true;
    } else {
        parts.host = authority.substr(at + 1);
    }
    return parts;
}

// ---- the WinINet seam ------------------------------------------------------------------------

HINTERNET InternetApi::Open(const char* agent, DWORD flags)
{
    // PRECONFIG takes the proxy settings from the system's own configuration.
    return InternetOpenA(agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, flags);
}

INTERNET_STATUS_CALLBACK InternetApi::SetStatusCallback(HINTERNET handle, INTERNET_STATUS_CALLBACK callback)
{
    return InternetSetStatusCallbackA(handle, callback);
}

BOOL InternetApi::SetOption(HINTERNET handle, DWORD option, void* value, DWORD length)
{
    return InternetSetOptionA(handle, option, value, length);
}

HINTERNET InternetApi::Connect(HINTERNET session, const char* host, INTERNET_PORT port, const char* user,
                               const char* password, DWORD flags, DWORD_PTR context)
{
    return InternetConnectA(session, host, port, user, password, INTERNET_SERVICE_HTTP, flags, context);
}

HINTERNET InternetApi::OpenRequest(HINTERNET connection, const char* verb, const char* path, DWORD flags,
                                   DWORD_PTR context)
{
    return HttpOpenRequestA(connection, verb, path, nullptr, nullptr, nullptr, flags, context);
}

BOOL InternetApi::AddRequestHeaders(HINTERNET request, const char* headers, DWORD flags)
{
    // A length of -1 makes WinINet measure the zero-terminated text itself.
    return HttpAddRequestHeadersA(request, headers, static_cast<DWORD>(-1), flags);
}

BOOL InternetApi::SendRequest(HINTERNET request, const char* headers, DWORD headersLength, void* body,
                              DWORD bodyLength)
{
    return HttpSendRequestA(request, headers, headersLength, body, bodyLength);
}

BOOL InternetApi::QueryInfo(HINTERNET request, DWORD info, void* buffer, DWORD* length)
{
    return HttpQueryInfoA(request, info, buffer, length, nullptr);
}

BOOL InternetApi::ReadFileEx(HINTERNET request, INTERNET_BUFFERSA* buffers, DWORD flags, DWORD_PTR context)
{
    return InternetReadFileExA(request, buffers, flags, context);
}

BOOL InternetApi::CloseHandle(HINTERNET handle)
{
    return InternetCloseHandle(handle);
}

// The object holds no state of its own here, so one instance serves every transfer that was built
// without an api.
InternetApi* InternetApi::System()
{
    static InternetApi api;
    return &api;
}

// ---- the transfer ----------------------------------------------------------------------------

namespace {
// Follows the life of each RequestContext, so zero means that neither a worker nor WinINet holds
// one any more.
std::atomic<long> gLiveContexts{0};
ZestCommon::CriticalSection gLimitsLock;
TransferLimits gDefaultLimits;
}

// A transfer copies the limits in its constructor, so a change here reaches only transfers created
// later.
void WinInetHTTPTransfer::SetDefaultLimits(const TransferLimits& limits)
{
    ZestCommon::CriticalSectionLock lock(gLimitsLock);
    gDefaultLimits = limits;
}

TransferLimits WinInetHTTPTransfer::GetDefaultLimits()
{
    ZestCommon::CriticalSectionLock lock(gLimitsLock);
    return gDefaultLimits;
}

long WinInetHTTPTransfer::LiveRequestContexts()
{
    return gLiveContexts.load();
}

// Everything an asynchronous WinINet call may still touch after the worker has let go of it.
struct WinInetHTTPTransfer::RequestContext : ContextBase {
    // The new context belongs to its creator alone. A second reference is added once WinINet has
    // accepted the request.
    explicit RequestContext(DWORD bufferSize) : buffer(bufferSize)
    {
        kind = kRequestContext;
        // Auto-reset and initially unsignalled, so one completion releases one wait.
        done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ++gLiveContexts;
    }
    ~RequestContext()
    {
        ::CloseHandle(done);
        --gLiveContexts;
    }
    void AddRef() { InterlockedIncrement(&refs); }
    // May run on a WinINet thread and on the worker at the same time, hence the interlocked count.
    // Whichever side lets go last deletes the context.
    void Release()
    {
        if (InterlockedDecrement(&refs) == 0)
            delete this;
    }

    volatile LONG refs = 1;
    HANDLE done;
    // Written by StatusCallback before it signals `done` and read by the worker after that wait,
    // so the event orders the two threads.
    volatile DWORD asyncResult = 0;
    volatile DWORD asyncError = 0;
    // The buffer and the strings live here and not in the transfer, because a pending call may
    // still use them after the worker has stopped waiting.
    std::vector<char> buffer;
    std::string headers;
    std::string body;
};

namespace {

// WinINet may call this on its own threads and after the transfer is gone, so it touches the
// context and nothing of the transfer.
void CALLBACK StatusCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD)
{
    if (!context)
        return;
    ContextBase* base = reinterpret_cast<ContextBase*>(context);
    if (base->kind != kRequestContext)
        return;
    auto* ctx = static_cast<WinInetHTTPTransfer::RequestContext*>(base);
    if (status == INTERNET_STATUS_REQUEST_COMPLETE) {
        auto* result = static_cast<INTERNET_ASYNC_RESULT*>(info);
        // A completion without details counts as a failure. Both values must be in place before
        // SetEvent, since the worker reads them as soon as it wakes.
        ctx->asyncResult = result ? static_cast<DWORD>(result->dwResult) : 0;
        ctx->asyncError = result ? result->dwError : ERROR_INTERNET_INTERNAL_ERROR;
        SetEvent(ctx->done);
    } else if (status == INTERNET_STATUS_HANDLE_CLOSING) {
        ctx->Release();  // WinINet's reference: it will not call back for this request again
    }
}

}  // namespace

const char* const WinInetHTTPTransfer::kUserAgent = "Mozilla/4.0 (compatible; Opera 4.0)";

// A null api selects the system one. The abort event is manual-reset: once set, it ends every
// later wait until PrepareRequest clears it.
WinInetHTTPTransfer::WinInetHTTPTransfer(InternetApi* api)
    : mApi(api ? api : InternetApi::System()), mLimits(GetDefaultLimits()),
      mAbortEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
}

// The worker uses members of this object until it clears mBusy, so a running transfer is aborted
// and waited for before anything is released.
WinInetHTTPTransfer::~WinInetHTTPTransfer()
{
    if (mBusy.load()) {
        Abort();
        WaitUntilIdle();
    }
    CloseOutputFile();
    if (mThread)
        ::CloseHandle(mThread);
    ::CloseHandle(mAbortEvent);
}

// Called by the owner and by the worker, hence the lock. A second call finds no file and does
// nothing more.
void WinInetHTTPTransfer::CloseOutputFile()
{
    ZestCommon::CriticalSectionLock lock(mFileLock);
    if (mFile) {
        std::fclose(mFile);
        mFile = nullptr;
    }
    mFileMode = false;
}

// Polls mBusy about once a millisecond. Returns false if the worker is still running when the time
// is up; INFINITE waits without end.
bool WinInetHTTPTransfer::WaitUntilIdle(DWORD timeoutMs) const
{
    DWORD start = GetTickCount();
    while (mBusy.load()) {
        // Unsigned subtraction stays right when the tick count wraps: a start of 0xFFFFFFF0 and a
        // present count of 0x10 give 32 ms.
        if (timeoutMs != INFINITE && GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(1);
    }
    return true;
}

// Runs on the caller's thread and on the worker, and SetOutputFile calls it with mFileLock held,
// so the callback must not wait for another thread that needs that lock. Text beyond 1023
// characters is cut.
void WinInetHTTPTransfer::Log(const char* format, ...)
{
    LogCallback callback = gLogCallback.load();
    if (!callback)
        return;
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    callback(gLogUser.load(), line);
}

void WinInetHTTPTransfer::Get(const std::string& url)
{
    // Has to come first: it waits for the previous worker and clears the verb and the user agent
    // set below.
    PrepareRequest(url);
    mVerb = "GET";
    mUserAgent = kUserAgent;
    mHeaders.clear();
    mRequestBody.clear();
    StartThread();
}

// The body is sent as given, so the caller must have form-encoded it already.
void WinInetHTTPTransfer::Post(const std::string& url, const std::string& body)
{
    PrepareRequest(url);
    mVerb = "POST";
    mUserAgent = kUserAgent;
    mHeaders = "Content-Type: application/x-www-form-urlencoded\r\n";
    mRequestBody = body;
    StartThread();
}

// Closes any earlier file. An empty path succeeds and sends the body to memory; a failed open also
// leaves the transfer in memory mode.
bool WinInetHTTPTransfer::SetOutputFile(const std::wstring& path)
{
    ZestCommon::CriticalSectionLock lock(mFileLock);
    if (mFile) {
        std::fclose(mFile);
        mFile = nullptr;
    }
    mFileMode = false;
    if (path.empty())
        return true;
    // Empties an existing file and also permits reading, which GetResponseBody needs.
    mFile = _wfopen(path.c_str(), L"w+b");
    if (!mFile) {
        Log("ERROR: SetOutputFile() - Failed to open file (%ls): %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    // Each read is written and flushed at once: the stream's own buffer would only add a copy.
    std::setvbuf(mFile, nullptr, _IONBF, 0);
    mFileMode = true;
    Log("INFO: SetOutputFile() - opened file (%ls)\n", path.c_str());
    return true;
}

// Takes ownership of a valid handle: it passes to the descriptor and then to the stream, and it is
// closed on failure as well. The caller must not close it in either case. The path serves only for
// the log.
bool WinInetHTTPTransfer::SetOutputHandle(const std::wstring& path, HANDLE file)
{
    CloseOutputFile();
    if (file == nullptr || file == INVALID_HANDLE_VALUE)
        return false;
    ZestCommon::CriticalSectionLock lock(mFileLock);
    LARGE_INTEGER start = {};
    int descriptor = -1;
    // Rewinds and truncates, so an adopted file starts empty just as one opened by path does.
    if (SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && SetEndOfFile(file))
        descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), 0);
    if (descriptor == -1) {
        ::CloseHandle(file);
        Log("ERROR: SetOutputFile() - Failed to take over file (%ls)\n", path.c_str());
        return false;
    }
    mFile = _fdopen(descriptor, "w+b");
    if (!mFile) {
        // The descriptor owns the handle by now, and _close closes both, so a separate CloseHandle
        // would close it twice.
        _close(descriptor);
        Log("ERROR: SetOutputFile() - Failed to take over file (%ls)\n", path.c_str());
        return false;
    }
    std::setvbuf(mFile, nullptr, _IONBF, 0);
    mFileMode = true;
    Log("INFO: SetOutputFile() - took over file (%ls)\n", path.c_str());
    return true;
}

// Asks the worker to stop and returns without waiting. The event ends a wait for WinINet, and the
// quit message ends a wait or a look at the queue.
void WinInetHTTPTransfer::Abort()
{
    // Only the first call since the last PrepareRequest acts. The flag goes up before the state is
    // stored, which SetState depends on.
    if (mAbortRequested.exchange(true))
        return;
    mState.store(STATE_Aborted);
    SetEvent(mAbortEvent);
    // Zero means that no worker is running, so there is no queue to post to.
    DWORD tid = mThreadId.load();
    if (tid)
        PostThreadMessageA(tid, WM_QUIT, 0, 0);
}

// The strings cleared here have no lock, so the worker must have ended first. The output file is
// left alone: one set before Get or Post is still there when the transfer starts.
void WinInetHTTPTransfer::Reset()
{
    if (mBusy.load()) {
        Abort();
        WaitUntilIdle();
    }
    mResult.store(RESULT_NotStarted);
    mBody.clear();
    mUrl.clear();
    mUrlParts = UrlParts();
    mVerb.clear();
    mUserAgent.clear();
    mExpectedSize.store(0);
}

std::string WinInetHTTPTransfer::GetResponseBody()
{
    // The worker may still be appending to mBody, so a pending transfer yields an empty string.
    if (mResult.load() == RESULT_Pending)
        return std::string();
    ZestCommon::CriticalSectionLock lock(mFileLock);
    if (mFile && mFileMode) {
        // Writes leave the position at the end of the file, so the position is the size.
        long size = std::ftell(mFile);
        std::string content;
        if (size > 0) {
            content.resize(static_cast<size_t>(size));
            std::rewind(mFile);
            content.resize(std::fread(&content[0], 1, content.size(), mFile));
            // Back to the end, so that a following write appends and a following call here sees
            // the full size again.
            std::fseek(mFile, 0, SEEK_END);
        }
        return content;
    }
    return mBody;
}

void WinInetHTTPTransfer::PrepareRequest(const std::string& url)
{
    Reset();
    mUrl = url;
    // Cleared only after Reset has waited for the old worker; earlier, that worker could miss its
    // abort and run on.
    mAbortRequested.store(false);
    ResetEvent(mAbortEvent);
    mState.store(STATE_Open);
    mResult.store(RESULT_Pending);
    mBody.clear();
    mBytesReceived.store(0);
    mExtendedError.clear();
    mFinalResult = RESULT_Pending;
    mRedirects = 0;
    mUrlParts = ParseUrl(url);
    // With a result other than pending, StartThread returns at once and no worker is created.
    if (mUrlParts.malformed) {
        mResult.store(RESULT_InvalidAddress);
        mState.store(STATE_Finished);
        // No worker will close it: the owner may delete the file at once.
        CloseOutputFile();
    }
}

void WinInetHTTPTransfer::StartThread()
{
    if (mResult.load() != RESULT_Pending)
        return;
    // Raised before the thread exists, so no one can find the transfer idle while it is starting.
    // The failure path below has to lower it again.
    mBusy.store(true);
    mHttpStatus.store(0);
    mLastError.store(0);
    // The worker makes its message queue before it signals, so an abort posted right after the
    // start is never lost.
    StartInfo* start = new StartInfo{this, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    unsigned tid = 0;
    // Created suspended so that mThreadId is stored before the worker runs; a fast worker could
    // otherwise clear the id first and leave a stale one behind.
    uintptr_t thread = _beginthreadex(nullptr, 0, &WinInetHTTPTransfer::ThreadMain, start, CREATE_SUSPENDED, &tid);
    if (!thread) {
        ::CloseHandle(start->ready);
        delete start;
        mBusy.store(false);
        mResult.store(RESULT_InternalError);
        mState.store(STATE_Finished);
        CloseOutputFile();
        return;
    }
    // The previous worker has ended (PrepareRequest waited for it).
    if (mThread)
        ::CloseHandle(mThread);
    mThread = reinterpret_cast<HANDLE>(thread);
    mThreadId.store(tid);
    ResumeThread(mThread);
    // Once this returns the worker no longer uses `start`, so it can be freed here.
    WaitForSingleObject(start->ready, INFINITE);
    ::CloseHandle(start->ready);
    delete start;
}

unsigned __stdcall WinInetHTTPTransfer::ThreadMain(void* p)
{
    auto* start = static_cast<StartInfo*>(p);
    WinInetHTTPTransfer* self = start->self;
    MSG msg;
    PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // makes the queue
    SetEvent(start->ready);  // `start` belongs to the starter from here on
    self->RunTransfer();
    // Cleared before mBusy, so a later Abort does not post to an id the system may have given to
    // another thread.
    self->mThreadId.store(0);
    self->mBusy.store(false);  // last touch: the owner may delete the transfer from here on
    return 0;
}

// Moves the state for the worker without undoing an abort. If Abort comes between the first check
// and the store, the store overwrites STATE_Aborted and the second check puts it back.
void WinInetHTTPTransfer::SetState(State s)
{
    if (mAbortRequested.load())
        return;
    mState.store(s);
    if (mAbortRequested.load())  // an abort that raced the store wins
        mState.store(STATE_Aborted);
}

// Keeps the outcome in mFinalResult and stops the loop. RunTransfer copies it to mResult once the
// handles and the file are closed.
void WinInetHTTPTransfer::Finish(Result r)
{
    if (mAbortRequested.load())
        return;
    mFinalResult = r;
    SetState(STATE_Finished);
}

void WinInetHTTPTransfer::KeepLastError(DWORD error)
{
    mLastError.store(error);
    // This code means that WinINet holds a text from the server. If the text does not fit the
    // buffer the call fails and mExtendedError keeps its value.
    if (error == ERROR_INTERNET_EXTENDED_ERROR) {
        DWORD code = 0;
        char text[1024];
        DWORD length = sizeof text;
        if (InternetGetLastResponseInfoA(&code, text, &length))
            mExtendedError.assign(text, length < sizeof text ? length : sizeof text - 1);
    }
}

// Closes children before their parents. Each pointer is cleared, so this also works on a
// half-opened set and when called again.
void WinInetHTTPTransfer::CloseHandles()
{
    if (mRequest) {
        mApi->CloseHandle(mRequest);
        mRequest = nullptr;
    }
    if (mContext) {
        // Drops the worker's reference only. The context lives on until WinINet has reported the
        // request handle as closing.
        mContext->Release();
        mContext = nullptr;
    }
    if (mConnection) {
        mApi->CloseHandle(mConnection);
        mConnection = nullptr;
    }
    if (mSession) {
        mApi->CloseHandle(mSession);
        mSession = nullptr;
    }
}

// Empties the worker's message queue. False means stop, because of a quit message or the abort
// flag.
bool WinInetHTTPTransfer::PumpMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT)
            return false;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return !mAbortRequested.load();
}

// Waits for one completion while watching for an abort, the receive time-out and the transfer's
// limits. The start tick is kept over all passes, so messages do not lengthen the time-out.
WinInetHTTPTransfer::Wait WinInetHTTPTransfer::WaitForCompletion(RequestContext* ctx)
{
    // When both are signalled the lower index is reported, so a completion wins over an abort.
    HANDLE handles[2] = {ctx->done, mAbortEvent};
    DWORD start = GetTickCount();
    for (;;) {
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= mTimeoutMs)
            return Wait::TimedOut;
        ULONGLONG budget = LimitBudget();
        if (budget == 0)
            return Wait::OverLimit;
        // Sleeps until the nearer limit: with a time-out of 30000 ms, 10000 elapsed and a budget
        // of 5000, it waits 5000 and not 20000. The next pass then finds the budget used up.
        DWORD wait = mTimeoutMs - elapsed;
        if (budget < wait)
            wait = static_cast<DWORD>(budget);
        DWORD r = MsgWaitForMultipleObjects(2, handles, FALSE, wait, QS_ALLPOSTMESSAGE);
        if (r == WAIT_OBJECT_0)
            return Wait::Completed;
        if (r == WAIT_OBJECT_0 + 1)
            return Wait::Aborted;
        if (r == WAIT_OBJECT_0 + 2) {
            if (!PumpMessages())
                return Wait::Aborted;
            continue;
        }
        if (r == WAIT_TIMEOUT)
            continue;  // the loop tells the receive time-out from a limit
        // A failed wait ends the transfer, since trying again could spin.
        return Wait::Aborted;
    }
}

// Milliseconds left before the stall limit or the deadline, whichever is nearer. With progress at
// 1000, noProgressMs 30000, a deadline of 25000 and a time of 20000, the stall limit is 31000 and
// 5000 remain.
ULONGLONG WinInetHTTPTransfer::LimitBudget() const
{
    ULONGLONG now = GetTickCount64();
    ULONGLONG stall = mLastProgress + mLimits.noProgressMs;
    ULONGLONG end = stall < mDeadline ? stall : mDeadline;
    // Compared before subtracting, because the unsigned difference would wrap to a huge budget.
    return now >= end ? 0 : end - now;
}

// Allows the base time plus the time the body takes at the slowest accepted rate: 3000000 bytes at
// 1000 per second with a base of 60000 ms gives 3060000 ms. It counts from the start of the
// transfer, so reconnecting gains no time. An unknown size counts as the hard cap.
void WinInetHTTPTransfer::SetDeadline(long long declaredSize)
{
    if (declaredSize <= 0 || declaredSize > kHardBodyCap)
        declaredSize = kHardBodyCap;
    // A rate of zero would divide by zero below.
    ULONGLONG rate = mLimits.minBytesPerSecond ? mLimits.minBytesPerSecond : 1;
    mDeadline = mStartTick + mLimits.baseMs + static_cast<ULONGLONG>(declaredSize) * 1000 / rate;
}

// Resolves a Location value against the current address and adopts it only if it passes the
// checks. On refusal the current address stays.
bool WinInetHTTPTransfer::FollowRedirect(const std::string& location)
{
    // Counts before comparing, so exactly kMaxRedirects are followed and the next one is refused.
    if (++mRedirects > kMaxRedirects) {
        Log("ERROR: more than %d redirects\n", kMaxRedirects);
        return false;
    }
    std::string target;
    size_t sep = location.find("://");
    size_t firstSlash = location.find('/');
    if (sep != std::string::npos && (firstSlash == std::string::npos || sep < firstSlash)) {
        target = location;
    } else if (location.compare(0, 2, "//") == 0) {
        // A value such as "//host/path" names a new host but keeps the current scheme.
        target = mUrlParts.scheme + ":" + location;
    } else {
        // Built without the user name and password, so a relative redirect goes on without them.
        std::string origin = mUrlParts.scheme + "://" + mUrlParts.host + ":" + std::to_string(mUrlParts.port);
        if (!location.empty() && location[0] == '/') {
            target = origin + location;
        } else {
            // The query is cut first, since it may hold slashes: "/a/b?x=c/d" with the location
            // "e" gives "/a/e".
            std::string path = mUrlParts.path.substr(0, mUrlParts.path.find('?'));
            size_t slash = path.rfind('/');
            target = origin + (slash == std::string::npos ? std::string("/") : path.substr(0, slash + 1)) + location;
        }
    }
    UrlParts parts = ParseUrl(target);
    bool web = _stricmp(parts.scheme.c_str(), "http") == 0 || _stricmp(parts.scheme.c_str(), "https") == 0;
    if (!web || parts.malformed || parts.host.empty()) {
        Log("ERROR: redirect refused (%s)\n", target.c_str());
        return false;
    }
    if (parts.path.empty())
        parts.path = "/";
    Log("INFO: following redirect #%d to %s\n", mRedirects, target.c_str());
    mUrl = target;
    mUrlParts = parts;
    return true;
}

// The transfer's own limit can lower the hard cap but not raise it. Zero or less means no limit of
// its own.
long long WinInetHTTPTransfer::BodyCap() const
{
    if (mMaxBodySize > 0 && mMaxBodySize < kHardBodyCap)
        return mMaxBodySize;
    return kHardBodyCap;
}

// Appends one block to the file or to memory and counts it. On false the outcome is already set
// through Finish, so the caller just returns to its loop.
bool WinInetHTTPTransfer::StoreBytes(const char* data, DWORD n)
{
    {
        ZestCommon::CriticalSectionLock lock(mFileLock);
        if (mFileMode && mFile) {
            size_t written = std::fwrite(data, 1, n, mFile);
            mBytesReceived.fetch_add(static_cast<long long>(written));
            if (written != n || std::fflush(mFile) != 0) {
                Finish(RESULT_InternalError);
                return false;
            }
            return true;
        }
    }
    // GetResponseBody does not read mBody while the result is pending, so the worker appends
    // without the lock.
    mBody.append(data, n);
    mBytesReceived.fetch_add(n);
    return true;
}

// A loop that does one step per pass. Each pass looks for an abort, then at the limits, then acts
// on the state; a failing step sets a final state and continues, so the loop is left at its head
// and the cleanup below is reached every time.
void WinInetHTTPTransfer::RunTransfer()
{
    // A POST is never sent twice.
    int allowance = mVerb == "POST" ? 0 : mReconnectLimit;
    // Not reset by a successful read or a redirect: the allowance covers the whole transfer.
    int attempts = 0;
    const long long cap = BodyCap();

    // Drops all handles but keeps mBytesReceived, so the next request asks only for the rest.
    auto reconnect = [&]() {
        ++attempts;
        Log("Receive failure. Reconnect attempt #%d.\n", attempts);
        CloseHandles();
        SetState(STATE_Open);
    };

    mStartTick = mLastProgress = GetTickCount64();
    // Until a response states its size, the deadline assumes the largest body allowed.
    SetDeadline(mMaxBodySize);
    // Set one second back so that the first pass looks at the queue at once.
    DWORD lastPump = GetTickCount() - 1000;
    for (;;) {
        // The abort flag every pass; the queue (for a quit message posted by anyone) every 10 ms,
        // since each look at it is a round trip to the server under Wine.
        bool quit = mAbortRequested.load();
        if (!quit && GetTickCount() - lastPump >= 10) {
            lastPump = GetTickCount();
            quit = !PumpMessages();
        }
        if (quit) {
            mState.store(STATE_Aborted);
            break;
        }
        State state = GetState();
        if (state == STATE_Aborted || state == STATE_Finished)
            break;
        if (LimitBudget() == 0) {
            // A silent or trickling server ends here, reconnects or not.
            Log("ERROR: transfer stalled or past its deadline after %lld bytes\n", mBytesReceived.load());
            KeepLastError(ERROR_INTERNET_TIMEOUT);
            Finish(RESULT_ReceiveFailed);
            continue;
        }

        if (state == STATE_Open) {
            // In asynchronous mode a call may fail with ERROR_IO_PENDING and report its outcome
            // later through StatusCallback.
            mSession = mApi->Open(mUserAgent.c_str(), INTERNET_FLAG_ASYNC);
            if (!mSession) {
                KeepLastError(GetLastError());
                // A local failure is published as RESULT_Aborted even though no one called Abort;
                // mLastError holds the cause.
                mState.store(STATE_Aborted);
                continue;
            }
            // Set before connecting, because the connection and request handles inherit the
            // callback from the session.
            mApi->SetStatusCallback(mSession, StatusCallback);
            DWORD timeout = mTimeoutMs;
            mApi->SetOption(mSession, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
            mApi->SetOption(mSession, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof timeout);
            mApi->SetOption(mSession, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
            SetState(STATE_Connect);
        } else if (state == STATE_Connect || state == STATE_Request) {
            if (state == STATE_Connect) {
                mConnection = mApi->Connect(mSession, mUrlParts.host.c_str(),
                                            static_cast<INTERNET_PORT>(mUrlParts.port),
                                            mUrlParts.user.empty() ? nullptr : mUrlParts.user.c_str(),
                                            mUrlParts.user.empty() ? nullptr : mUrlParts.password.c_str(),
                                            INTERNET_FLAG_NO_CACHE_WRITE, reinterpret_cast<DWORD_PTR>(&gConnectionTag));
                if (!mConnection) {
                    KeepLastError(GetLastError());
                    mState.store(STATE_Aborted);
                    continue;
                }
                SetState(STATE_Request);
                // SetState does nothing after an abort, so this avoids opening a request that is
                // no longer wanted.
                if (GetState() != STATE_Request)
                    continue;
            }
            // Redirects are followed by hand (FollowRedirect): few, and to the web schemes only.
            DWORD flags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_AUTO_REDIRECT;
            if (mUrlParts.secure)
                flags |= INTERNET_FLAG_SECURE;
            // Each request gets its own context, so a late callback for a closed request cannot
            // disturb the next one.
            auto* ctx = new RequestContext(mReadSize);
            mRequest = mApi->OpenRequest(mConnection, mVerb.c_str(), mUrlParts.path.c_str(), flags,
                                         reinterpret_cast<DWORD_PTR>(ctx));
            if (!mRequest) {
                KeepLastError(GetLastError());
                // WinINet has taken no reference yet, so this one release frees the context.
                ctx->Release();
                mState.store(STATE_Aborted);
                continue;
            }
            ctx->AddRef();  // WinINet's, released when it closes the request
            mContext = ctx;
            DWORD timeout = mTimeoutMs;
            mApi->SetOption(mRequest, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
            mApi->SetOption(mRequest, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof timeout);
            mApi->SetOption(mRequest, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
            // Above zero after a reconnect: with 5000 bytes stored the header reads "Range:
            // bytes=5000-".
            long long offset = mBytesReceived.load();
            if (offset > 0) {
                char range[64];
                snprintf(range, sizeof range, "Range: bytes=%lld-\r\n", offset);
                mApi->AddRequestHeaders(mRequest, range, HTTP_ADDREQ_FLAG_ADD_IF_NEW);
            }
            bool post = mVerb == "POST";
            ctx->headers = post ? mHeaders : std::string();
            ctx->body = post ? mRequestBody : std::string();
            // Drops any earlier signal, so the wait below answers to this send alone.
            ResetEvent(ctx->done);
            BOOL sent = mApi->SendRequest(mRequest, post ? ctx->headers.c_str() : nullptr,
                                          post ? static_cast<DWORD>(ctx->headers.size()) : 0,
                                          post && !ctx->body.empty() ? &ctx->body[0] : nullptr,
                                          post ? static_cast<DWORD>(ctx->body.size()) : 0);
            DWORD error = sent ? 0 : GetLastError();
            if (!sent && error == ERROR_IO_PENDING) {
                Wait w = WaitForCompletion(ctx);
                if (w == Wait::Aborted) {
                    mState.store(STATE_Aborted);
                    continue;
                }
                // Both end the transfer as a time-out. Reconnecting is kept for failed reads; a
                // failed request is final.
                if (w == Wait::TimedOut || w == Wait::OverLimit) {
                    error = ERROR_INTERNET_TIMEOUT;
                } else {
                    sent = ctx->asyncResult != 0;
                    error = sent ? 0 : ctx->asyncError;
                }
            }
            if (!sent) {
                KeepLastError(error);
                Finish(RESULT_ServerError);
                continue;
            }
            DWORD status = 0, length = sizeof status;
            if (!mApi->QueryInfo(mRequest, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length)) {
                KeepLastError(GetLastError());
                mState.store(STATE_Aborted);
                continue;
            }
            mHttpStatus.store(static_cast<int>(status));
            if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
                char location[2048];
                length = sizeof location - 1;
                if (!mApi->QueryInfo(mRequest, HTTP_QUERY_LOCATION, location, &length)) {
                    Finish(RESULT_ServerError);
                    continue;
                }
                // Ends the text at the reported length, held within the array whatever length came
                // back.
                location[length < sizeof location ? length : sizeof location - 1] = 0;
                if (!FollowRedirect(location)) {
                    Finish(RESULT_ServerError);
                    continue;
                }
                // 307 and 308 keep the verb and the body. For the others a POST goes on as a GET,
                // and its allowance stays zero because that was fixed at the start.
                if (post && status != 307 && status != 308) {
                    mVerb = "GET";  // as browsers do: the body is not sent on
                    mHeaders.clear();
                    mRequestBody.clear();
                }
                // The target may be another host or scheme, so everything is opened anew.
                CloseHandles();
                SetState(STATE_Open);
                continue;
            }
            if (status == 200 || status == 206) {
                char text[256];
                length = sizeof text - 1;
                long long contentLength = 0;
                if (mApi->QueryInfo(mRequest, HTTP_QUERY_CONTENT_LENGTH, text, &length)) {
                    text[length < sizeof text ? length : sizeof text - 1] = 0;
                    contentLength = ParseInt64(text);
                    if (contentLength < 0)
                        contentLength = 0;  // unreadable: treated as unknown
                }
                length = sizeof text - 1;
                if (mApi->QueryInfo(mRequest, HTTP_QUERY_ACCEPT_RANGES, text, &length)) {
                    text[length < sizeof text ? length : sizeof text - 1] = 0;
                    // A server that announces no byte ranges cannot resume, so later failures are
                    // final. A missing header leaves the allowance as it is.
                    if (!std::strstr(text, "bytes"))
                        allowance = 0;
                }
                // The new data is appended to what is stored, so it must begin exactly at the
                // offset. A full answer without Content-Range counts as starting at 0 and is
                // refused, since its beginning would be stored twice.
                if (offset > 0) {
                    long long rangeStart = 0;
                    length = sizeof text - 1;
                    if (mApi->QueryInfo(mRequest, HTTP_QUERY_CONTENT_RANGE, text, &length)) {
                        text[length < sizeof text ? length : sizeof text - 1] = 0;
                        if (std::strncmp(text, "bytes ", 6) == 0) {
                            rangeStart = ParseInt64(text + 6);
                            if (rangeStart < 0)
                                rangeStart = 0;
                        }
                    }
                    Log("Expected range: %lld  Received Range: %lld\n", offset, rangeStart);
                    if (rangeStart != offset) {
                        Finish(RESULT_ReceiveFailed);
                        continue;
                    }
                    // A partial answer states only the length of the rest: 5000 more after an
                    // offset of 5000 makes 10000, the total that the end of the read is checked
                    // against.
                    if (contentLength > 0)
                        contentLength += offset;
                }
                // Refuses an oversized body before reading any of it. The read step checks again,
                // since the length may be missing or wrong.
                if (contentLength > cap) {
                    Log("ERROR: response of %lld bytes exceeds the limit of %lld\n", contentLength, cap);
                    Finish(RESULT_ReceiveFailed);
                    continue;
                }
                mExpectedSize.store(contentLength);
                // The answer itself counts as progress, so a slow reply does not eat into the
                // stall time of the first read.
                mLastProgress = GetTickCount64();
                if (contentLength > 0 && (mMaxBodySize <= 0 || contentLength < mMaxBodySize))
                    SetDeadline(contentLength);
                if (offset == 0 && contentLength > 0) {
                    // Room for a known body up front, within reason: the header is the peer's word.
                    ZestCommon::CriticalSectionLock lock(mFileLock);
                    // Reserves at most 64 MiB; a longer body grows as it arrives.
                    if (!mFileMode)
                        mBody.reserve(static_cast<size_t>(std::min<long long>(contentLength, 64LL << 20)));
                }
                SetState(STATE_Read);
            } else if (status == 404) {
                Finish(RESULT_NotFound);
            } else {
                Finish(RESULT_ServerError);
            }
        } else if (state == STATE_Read) {
            RequestContext* ctx = mContext;
            INTERNET_BUFFERSA buffers = {};
            buffers.dwStructSize = sizeof buffers;
            buffers.lpvBuffer = ctx->buffer.data();
            buffers.dwBufferLength = static_cast<DWORD>(ctx->buffer.size());
            // ctx->done is auto-reset: each wait below consumes exactly one completion.
            DWORD readStart = GetTickCount();
            // IRF_NO_WAIT returns the bytes at hand without waiting for a full buffer, so n below
            // is often smaller than the buffer.
            BOOL ok = mApi->ReadFileEx(mRequest, &buffers, IRF_NO_WAIT, reinterpret_cast<DWORD_PTR>(ctx));
            DWORD error = ok ? 0 : GetLastError();
            if (!ok && error == ERROR_IO_PENDING) {
                // Nothing buffered yet: wait until there is, then read again.
                Wait w = WaitForCompletion(ctx);
                if (w == Wait::Aborted) {
                    mState.store(STATE_Aborted);
                    continue;
                }
                if (w == Wait::Completed && ctx->asyncResult)
                    continue;
                if (w == Wait::OverLimit)
                    continue;  // the loop's limit check ends the transfer
                error = w == Wait::TimedOut ? ERROR_INTERNET_TIMEOUT : ctx->asyncError;
            }
            if (!ok) {
                KeepLastError(error);
                // With an allowance of 3, three time-outs lead to a reconnect and the fourth ends
                // the transfer.
                if (!IsTimeout(error) || attempts >= allowance)
                    Finish(RESULT_ReceiveFailed);
                else
                    reconnect();
                continue;
            }
            DWORD n = buffers.dwBufferLength;
            // Zero bytes mark the end of the response. With an unknown size that is taken as
            // complete; if bytes are missing it is treated as a lost connection and resumed while
            // the allowance lasts.
            if (n == 0) {
                long long expected = mExpectedSize.load();
                if (expected == 0 || expected == mBytesReceived.load())
                    SetState(STATE_Finished);
                else if (attempts >= allowance)
                    Finish(RESULT_ReceiveFailed);
                else
                    reconnect();
                continue;
            }
            DWORD readMs = GetTickCount() - readStart;
            long long before = mBytesReceived.load();
            // Checked before storing, so no more than the cap is ever kept.
            if (before + n > cap) {
                Log("ERROR: response exceeds the limit of %lld bytes\n", cap);
                Finish(RESULT_ReceiveFailed);
                continue;
            }
            DWORD storeStart = GetTickCount();
            if (!StoreBytes(ctx->buffer.data(), n))
                continue;
            mLastProgress = GetTickCount64();
            DWORD storeMs = GetTickCount() - storeStart;
            long long after = mBytesReceived.load();
            // Logs when the total enters a new MiB, as from 1048000 (0 after the shift) to 1049000
            // (1), and also when a read or a write took ten seconds or more.
            if ((before >> 20) != (after >> 20) || readMs > 9999 || storeMs > 9999)
                Log("WinINet Recv.  CurSize: %lld  RecvTimeMS: %lu  WriteTime: %lu\n", after,
                    static_cast<unsigned long>(readMs), static_cast<unsigned long>(storeMs));
        } else {
            Finish(RESULT_InternalError);
        }
    }

    // The worker's wait is over for good here, so the handles go first and the context is left to
    // WinINet's closing callback.
    CloseHandles();
    CloseOutputFile();
    // Published last, so a final result means the file is closed and the body complete.
    if (mAbortRequested.load() || GetState() == STATE_Aborted)
        mResult.store(RESULT_Aborted);
    else
        mResult.store(mFinalResult == RESULT_Pending ? RESULT_Done : mFinalResult);
}

}  // namespace Zest
