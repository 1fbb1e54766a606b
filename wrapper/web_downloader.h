#pragma once
// The launcher's one HTTP client object, and the pool that keeps fire-and-forget downloads alive.
#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/com_support.h"
#include "ferrow/web_downloader.h"

namespace Zest {
class WinInetHTTPTransfer;
}

// IErrorInfoMap over a std::map: keeps the first value given for a key.
class ErrorInfoMap : public DynamicContent::IErrorInfoMap {
public:
    HRESULT STDMETHODCALLTYPE Insert(BSTR key, BSTR value) override;
    HRESULT STDMETHODCALLTYPE Contains(BSTR key) override;
    std::map<std::wstring, std::wstring> entries;
};

// One request at a time on one transfer; polled from the main thread. Created with a count of 0:
// the creator takes the first reference.
class WebDownloader : public DynamicContent::IWebDownloader, public ZestCommon::UnknownImpl {
public:
    WebDownloader();
    ~WebDownloader() override;

    ZEST_INTERFACE_MAP_BEGIN(WebDownloader)
    ZEST_INTERFACE_ENTRY(DynamicContent::IID_IWebDownloader, DynamicContent::IWebDownloader)
    ZEST_INTERFACE_MAP_END()
    ZEST_IMPLEMENT_IUNKNOWN()

    void STDMETHODCALLTYPE Update() override;
    DynamicContent::Status STDMETHODCALLTYPE GetStatus() override;
    void STDMETHODCALLTYPE Start(BSTR url) override;
    void STDMETHODCALLTYPE Abort() override;
    BSTR STDMETHODCALLTYPE GetResultText() override;
    LONGLONG STDMETHODCALLTYPE GetBytesReceived() override;
    BSTR STDMETHODCALLTYPE GetOutputFile() override;
    BOOL STDMETHODCALLTYPE SetOutputFile(BSTR path) override;
    void STDMETHODCALLTYPE SetPostMode(BOOL post) override;
    void STDMETHODCALLTYPE SetPostData(BSTR data) override;
    void STDMETHODCALLTYPE Destroy() override;
    void STDMETHODCALLTYPE GetErrorInfo(DynamicContent::IErrorInfoMap* info) override;
    BOOL STDMETHODCALLTYPE GetStrictCertificates() override;
    void STDMETHODCALLTYPE SetStrictCertificates(BOOL strict) override;
    int STDMETHODCALLTYPE StatusToString(int status, char* buffer, int bufferSize) override;

    // The text of a status: "DynamicContent::STATUS_..." for 0 to 11, else the decimal number.
    static std::string StatusText(int status);

    // Largest body the next request may deliver (0: no cap of its own below the hard cap). Callers
    // set it from what they expect: manifests 1 MiB, downloads their declared size.
    void SetMaxBodySize(long long bytes) { mMaxBodySize = bytes; }
    long long GetMaxBodySize() const { return mMaxBodySize; }

    // The output file as already opened for writing (by whoever made it, CREATE_NEW say): the
    // next Start writes through this handle, never reopening the name. Taken over and closed.
    void SetOutputHandle(const std::wstring& path, HANDLE file);

    // The transfer of the current or last request (null before the first Start).
    Zest::WinInetHTTPTransfer* GetTransfer() const { return mTransfer.get(); }

private:
    void StopTransfer();

    DynamicContent::Status mStatus = DynamicContent::STATUS_NotStarted;
    std::unique_ptr<Zest::WinInetHTTPTransfer> mTransfer;
    BSTR mOutputFile = nullptr;
    BSTR mResultText = nullptr;
    bool mPostMode = false;
    bool mStrictCertificates = true;
    std::string mPostData;
    bool mOpenFailed = false;
    // An abort stands, even when the transfer had already finished before it was seen.
    bool mAborted = false;
    HANDLE mOutputHandle = INVALID_HANDLE_VALUE;
    long long mMaxBodySize = 0;
};

// Downloaders nobody else polls, each held by one reference until its request has ended. Pumped by
// the main loop at most every 100 ms.
class WebDownloaderPool {
public:
    WebDownloaderPool() = default;
    ~WebDownloaderPool();
    WebDownloaderPool(const WebDownloaderPool&) = delete;
    WebDownloaderPool& operator=(const WebDownloaderPool&) = delete;

    // False for null or a downloader already listed (same object); else adds a reference of its
    // own. The caller keeps its reference and may release it at once.
    bool Add(DynamicContent::IWebDownloader* downloader);
    // Updates each in order; one that has left NotStarted/Pending is released and dropped.
    void Update();
    void ReleaseAll();
    std::size_t Count() const { return mDownloaders.size(); }

private:
    std::vector<DynamicContent::IWebDownloader*> mDownloaders;
};
