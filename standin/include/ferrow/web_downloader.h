#pragma once
// The HTTP client interface the dynamic-content library calls and the launcher implements.
// Rules for this header: see ../README.md.
#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

namespace DynamicContent {

// {8B366B00-9E81-4862-8FF5-9536C43BF462}
static const IID IID_IWebDownloader = {0x8b366b00, 0x9e81, 0x4862, {0x8f, 0xf5, 0x95, 0x36, 0xc4, 0x3b, 0xf4, 0x62}};

enum Status : int {
    STATUS_Done = 0,
    STATUS_NotStarted = 1,
    STATUS_Pending = 2,
    STATUS_FileNotFound = 3,
    STATUS_ServerError = 4,
    STATUS_Aborted = 5,
    STATUS_SocketError = 6,
    STATUS_InvalidAddress = 7,
    STATUS_ConnectFailed = 8,
    STATUS_Disconnected = 9,
    STATUS_InternalError = 10,
    STATUS_FailedToOpenLocalOutputFile = 11,
};

// Receives the diagnostic entries of IWebDownloader::GetErrorInfo. Valid only during the call; the
// implementer keeps the first value given for a key. Both BSTRs stay the caller's.
struct IErrorInfoMap {
    // S_OK when added, S_FALSE when the key was already there.
    virtual HRESULT STDMETHODCALLTYPE Insert(BSTR key, BSTR value) = 0;
    // S_OK when the key is there, S_FALSE when not.
    virtual HRESULT STDMETHODCALLTYPE Contains(BSTR key) = 0;
};

// One HTTP request at a time (GET, or POST of a form body), body in memory or in a file.
// The slot order below is fixed; never reorder, insert or remove.
struct IWebDownloader : public IUnknown {
    // Refreshes the status from the running request.
    virtual void STDMETHODCALLTYPE Update() = 0;
    // The status as of the last Update (no refresh).
    virtual Status STDMETHODCALLTYPE GetStatus() = 0;
    // Starts a request; the previous one is stopped first. `url` stays the caller's.
    virtual void STDMETHODCALLTYPE Start(BSTR url) = 0;
    // Stops a pending request (status Aborted).
    virtual void STDMETHODCALLTYPE Abort() = 0;
    // Body of the last successful in-memory request; null before one. The downloader keeps it:
    // callers read it and never free it.
    virtual BSTR STDMETHODCALLTYPE GetResultText() = 0;
    virtual LONGLONG STDMETHODCALLTYPE GetBytesReceived() = 0;
    // The output file path; the downloader keeps it.
    virtual BSTR STDMETHODCALLTYPE GetOutputFile() = 0;
    // Null or empty: the body stays in memory. The downloader copies `path`.
    virtual BOOL STDMETHODCALLTYPE SetOutputFile(BSTR path) = 0;
    virtual void STDMETHODCALLTYPE SetPostMode(BOOL post) = 0;
    // Body of the next POST, each UTF-16 unit narrowed to its low byte; form encoding is the
    // caller's. The downloader copies `data`.
    virtual void STDMETHODCALLTYPE SetPostData(BSTR data) = 0;
    // The slot of the destroying call. Never call it: Release at count 0 destroys the object.
    virtual void STDMETHODCALLTYPE Destroy() = 0;
    // Adds what is known about the last request (keys "errorcode", "extendederrorinfo",
    // "httpstatuscode", "querystring", "hostofficialname", "hostaliases", "hostaddrs").
    virtual void STDMETHODCALLTYPE GetErrorInfo(IErrorInfoMap* info) = 0;
    virtual BOOL STDMETHODCALLTYPE GetStrictCertificates() = 0;
    // A preference only: certificates are always verified.
    virtual void STDMETHODCALLTYPE SetStrictCertificates(BOOL strict) = 0;
    // Writes the status text ("DynamicContent::STATUS_Done" ... or the decimal number) into
    // `buffer`, always terminated; returns the full length of the text.
    virtual int STDMETHODCALLTYPE StatusToString(int status, char* buffer, int bufferSize) = 0;
};

}  // namespace DynamicContent
