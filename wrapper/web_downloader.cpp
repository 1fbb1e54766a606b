/*
 * Runs one HTTP request at a time for a caller that polls. Start builds a fresh
 * WinInetHTTPTransfer, gives it the body limit and the output target and sends a Get or a Post.
 * Update then turns the transfer's result number into a Status and, when no output file is set,
 * copies the finished body into the result text. GetStatus only returns what was last stored in
 * mStatus, so a caller sees no progress without calling Update.
 */
#include <winsock2.h>

#include "wrapper/web_downloader.h"

#include <cstdio>
#include <cstring>

#include "framework/http_transfer.h"

using DynamicContent::Status;
using ZestCommon::BStrToWString;
using Zest::WinInetHTTPTransfer;

namespace {

// Indexed by the status value in StatusText, so the order must follow the Status numbers and a new
// status needs its entry here.
const char* const kStatusTexts[] = {
    "DynamicContent::STATUS_Done",
    "DynamicContent::STATUS_NotStarted",
    "DynamicContent::STATUS_Pending",
    "DynamicContent::STATUS_FileNotFound",
    "DynamicContent::STATUS_ServerError",
    "DynamicContent::STATUS_Aborted",
    "DynamicContent::STATUS_SocketError",
    "DynamicContent::STATUS_InvalidAddress",
    "DynamicContent::STATUS_ConnectFailed",
    "DynamicContent::STATUS_Disconnected",
    "DynamicContent::STATUS_InternalError",
    "DynamicContent::STATUS_FailedToOpenLocalOutputFile",
};

// Keeps only the low byte of each character: U+0101 becomes 0x01. Goes by the stored length, so
// zero characters inside survive; null gives an empty string.
std::string Narrow(BSTR text)
{
    std::string out;
    if (!text)
        return out;
    UINT n = SysStringLen(text);
    out.reserve(n);
    for (UINT i = 0; i < n; ++i)
        out.push_back(static_cast<char>(text[i] & 0xff));
    return out;
}

std::wstring Widen(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    // The cast stops bytes from 0x80 up from being sign-extended: 0xE9 becomes U+00E9, not U+FFE9.
    for (char c : text)
        out.push_back(static_cast<unsigned char>(c));
    return out;
}

// Looks before inserting, so an entry the caller put in beforehand stays, whatever the map's own
// Insert does with duplicates.
void Insert(DynamicContent::IErrorInfoMap* info, const wchar_t* key, const std::wstring& value)
{
    ZestCommon::BStrHolder k{std::wstring(key)};
    if (info->Contains(k) == S_OK)
        return;
    ZestCommon::BStrHolder v(value);
    info->Insert(k, v);
}

std::wstring ErrorText(DWORD code)
{
    char* text = nullptr;
    DWORD n = 0;
    // WinINet's codes have their texts in its own module, so that is asked first and the system
    // table second. GetModuleHandleA loads nothing and takes no reference.
    if (HMODULE wininet = GetModuleHandleA("WinINet.dll"))
        n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                           wininet, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    if (n == 0)
        n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string s;
    if (n > 0 && text)
        s.assign(text, n);
    if (text)
        LocalFree(text);
    // Message texts tend to end in a line break. strchr also matches the terminator, so trailing
    // zero bytes go as well; a text left empty falls back to the decimal code.
    while (!s.empty() && std::strchr(" \t\r\n", s.back()))
        s.pop_back();
    if (s.empty())
        return std::to_wstring(code);
    return Widen(s);
}

}  // namespace

HRESULT ErrorInfoMap::Insert(BSTR key, BSTR value)
{
    // S_FALSE is a success code too, so a duplicate shows only in a comparison with S_OK.
    return entries.emplace(BStrToWString(key), BStrToWString(value)).second ? S_OK : S_FALSE;
}

HRESULT ErrorInfoMap::Contains(BSTR key)
{
    return entries.count(BStrToWString(key)) ? S_OK : S_FALSE;
}

WebDownloader::WebDownloader() = default;

WebDownloader::~WebDownloader()
{
    mTransfer.reset();  // stops a running worker first
    // Still set only when SetOutputHandle was followed by neither a Start nor a SetOutputFile.
    if (mOutputHandle != INVALID_HANDLE_VALUE)
        CloseHandle(mOutputHandle);
    SysFreeString(mResultText);
    SysFreeString(mOutputFile);
}

void WebDownloader::StopTransfer()
{
    if (!mTransfer)
        return;
    mTransfer->Abort();
    mTransfer->WaitUntilIdle();
}

void WebDownloader::Start(BSTR url)
{
    if (mTransfer) {
        StopTransfer();
        mTransfer.reset();
    }
    mTransfer.reset(new WinInetHTTPTransfer());
    mTransfer->SetReconnectLimit(2);
    mTransfer->SetMaxBodySize(mMaxBodySize);
    mAborted = false;
    // Certificates are always verified: a bad one fails the send like any other send failure.
    bool opened;
    if (mOutputHandle != INVALID_HANDLE_VALUE) {
        // Cleared before the handover, so that neither the destructor nor a later setter closes a
        // handle that now belongs to the transfer. It serves this one Start; the next opens
        // mOutputFile by name.
        HANDLE file = mOutputHandle;
        mOutputHandle = INVALID_HANDLE_VALUE;
        opened = mTransfer->SetOutputHandle(BStrToWString(mOutputFile), file);
    } else {
        opened = mTransfer->SetOutputFile(BStrToWString(mOutputFile));
    }
    if (!opened) {
        // mStatus keeps its old value until the next Update, which reports the failure.
        mOpenFailed = true;
        return;
    }
    mOpenFailed = false;
    std::string narrowUrl = Narrow(url);
    if (mPostMode)
        mTransfer->Post(narrowUrl, mPostData);
    else
        mTransfer->Get(narrowUrl);
    // Replaces the status of the previous request at once; Abort acts only when it finds Pending
    // here.
    Update();
}

void WebDownloader::Update()
{
    if (mOpenFailed) {
        mStatus = DynamicContent::STATUS_FailedToOpenLocalOutputFile;
        return;
    }
    // Comes before the transfer is asked, since one that finished just ahead of the abort would
    // still report result 0.
    if (mAborted) {
        mStatus = DynamicContent::STATUS_Aborted;
        return;
    }
    if (!mTransfer)
        return;
    int result = mTransfer->GetResult();
    // Results 4 and 5 share a status, so the numbers part from there: result 9 becomes
    // ConnectFailed, which is index 8 in kStatusTexts.
    switch (result) {
    case 0: mStatus = DynamicContent::STATUS_Done; break;
    case 1: mStatus = DynamicContent::STATUS_NotStarted; break;
    case 2: mStatus = DynamicContent::STATUS_Pending; break;
    case 3: mStatus = DynamicContent::STATUS_FileNotFound; break;
    case 4:
    case 5: mStatus = DynamicContent::STATUS_ServerError; break;
    case 6: mStatus = DynamicContent::STATUS_Aborted; break;
    case 7: mStatus = DynamicContent::STATUS_SocketError; break;
    case 8: mStatus = DynamicContent::STATUS_InvalidAddress; break;
    case 9: mStatus = DynamicContent::STATUS_ConnectFailed; break;
    case 10: mStatus = DynamicContent::STATUS_Disconnected; break;
    default: mStatus = DynamicContent::STATUS_InternalError; break;
    }
    if (result == 0 && (!mOutputFile || SysStringLen(mOutputFile) == 0)) {
        std::string body = mTransfer->GetResponseBody();
        // The text ends at the first zero byte: a body of a, b, zero, c gives "ab".
        size_t zero = body.find('\0');
        if (zero != std::string::npos)
            body.resize(zero);
        ZestCommon::SetBStr(&mResultText, Widen(body));
    }
}

Status WebDownloader::GetStatus()
{
    return mStatus;
}

void WebDownloader::Abort()
{
    if (!mTransfer)
        return;
    // Goes by the last polled status, not the transfer's, so a request that ended since that poll
    // still counts as aborted.
    if (GetStatus() == DynamicContent::STATUS_Pending) {
        mTransfer->Abort();
        mStatus = DynamicContent::STATUS_Aborted;
        mAborted = true;
    }
    mTransfer->WaitUntilIdle();
}

// The string stays with the downloader, whose destructor frees it, so the caller must not.
BSTR WebDownloader::GetResultText()
{
    return mResultText;
}

LONGLONG WebDownloader::GetBytesReceived()
{
    return mTransfer ? mTransfer->GetBytesReceived() : 0;
}

BSTR WebDownloader::GetOutputFile()
{
    return mOutputFile;
}

void WebDownloader::SetOutputHandle(const std::wstring& path, HANDLE file)
{
    if (mOutputHandle != INVALID_HANDLE_VALUE)
        CloseHandle(mOutputHandle);
    ZestCommon::SetBStr(&mOutputFile, path);
    mOutputHandle = file;
}

BOOL WebDownloader::SetOutputFile(BSTR path)
{
    // A path set now replaces a handle not yet used, so the next Start opens by name.
    if (mOutputHandle != INVALID_HANDLE_VALUE) {
        CloseHandle(mOutputHandle);
        mOutputHandle = INVALID_HANDLE_VALUE;
    }
    SysFreeString(mOutputFile);
    mOutputFile = ZestCommon::CopyBStr(path);
    // Before the first Start, or while a request runs, the path is only stored for the next Start;
    // TRUE then does not say that it can be opened.
    if (!mTransfer || mTransfer->GetResult() == WinInetHTTPTransfer::RESULT_Pending)
        return TRUE;
    return mTransfer->SetOutputFile(BStrToWString(mOutputFile)) ? TRUE : FALSE;
}

void WebDownloader::SetPostMode(BOOL post)
{
    mPostMode = post != FALSE;
}

void WebDownloader::SetPostData(BSTR data)
{
    mPostData = Narrow(data);
}

// Deletes at once whatever the reference count, so nobody may still hold a reference.
void WebDownloader::Destroy()
{
    delete this;
}

void WebDownloader::GetErrorInfo(DynamicContent::IErrorInfoMap* info)
{
    if (!info || !mTransfer)
        return;
    DWORD error = mTransfer->GetLastErrorCode();
    if (error != 0)
        Insert(info, L"errorcode", ErrorText(error));
    if (!mTransfer->GetExtendedErrorText().empty())
        Insert(info, L"extendederrorinfo", Widen(mTransfer->GetExtendedErrorText()));
    Insert(info, L"httpstatuscode", std::to_wstring(mTransfer->GetHttpStatus()));
    Insert(info, L"querystring", Widen(mTransfer->GetObjectPath()));

    const std::string& host = mTransfer->GetHostName();
    if (host.empty())
        return;
    // The hostent belongs to Winsock, so its strings are copied into the map before the WSACleanup
    // that balances this call.
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0)
        return;
    if (hostent* h = gethostbyname(host.c_str())) {
        if (h->h_name && h->h_name[0])
            Insert(info, L"hostofficialname", Widen(h->h_name));
        std::string aliases;
        for (char** a = h->h_aliases; a && *a; ++a) {
            if (!aliases.empty())
                aliases += ",";
            aliases += *a;
        }
        std::string addrs;
        if (h->h_addrtype == AF_INET && h->h_length == 4) {
            for (char** a = h->h_addr_list; a && *a; ++a) {
                in_addr addr;
                std::memcpy(&addr, *a, sizeof addr);
                if (!addrs.empty())
                    addrs += ",";
                // inet_ntoa reuses its buffer, so each address is appended before the next call.
                addrs += inet_ntoa(addr);
            }
        }
        // Both keys go in even when empty; a host with no IPv4 addresses gets an empty hostaddrs.
        Insert(info, L"hostaliases", Widen(aliases));
        Insert(info, L"hostaddrs", Widen(addrs));
    }
    WSACleanup();
}

BOOL WebDownloader::GetStrictCertificates()
{
    return mStrictCertificates ? TRUE : FALSE;
}

void WebDownloader::SetStrictCertificates(BOOL strict)
{
    mStrictCertificates = strict != FALSE;
}

std::string WebDownloader::StatusText(int status)
{
    if (status >= 0 && status < static_cast<int>(sizeof kStatusTexts / sizeof kStatusTexts[0]))
        return kStatusTexts[status];
    return std::to_string(status);
}

// Returns the full length even when the buffer is null or too small, so a result of bufferSize or
// more means the text was cut.
int WebDownloader::StatusToString(int status, char* buffer, int bufferSize)
{
    std::string text = StatusText(status);
    if (buffer && bufferSize > 0)
        snprintf(buffer, static_cast<size_t>(bufferSize), "%s", text.c_str());
    return static_cast<int>(text.size());
}
