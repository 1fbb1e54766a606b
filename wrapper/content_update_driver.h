#pragma once
// The launcher's side of the dynamic-content library. For now it does not load the library:
// no content check is scheduled and ticking it does nothing.
#include <string>

class ContentUpdateDriver {
public:
    ContentUpdateDriver() = default;
    ContentUpdateDriver(const ContentUpdateDriver&) = delete;
    ContentUpdateDriver& operator=(const ContentUpdateDriver&) = delete;

    long AddRef() { return ++mRefCount; }
    long Release()
    {
        long count = --mRefCount;
        if (count == 0)
            delete this;
        return count;
    }

    bool Initialize() { return true; }
    // The main-loop tick.
    void Update() {}
    void SetDownloadFolder(const std::string& folder) { mDownloadFolder = folder; }
    void SetCheckIntervals(int failedSeconds, int successSeconds)
    {
        mFailedInterval = failedSeconds;
        mSuccessInterval = successSeconds;
    }
    // Lets go of the library's interfaces before the driver itself is released.
    void ReleaseInterfaces() {}

    const std::string& GetDownloadFolder() const { return mDownloadFolder; }
    int GetFailedInterval() const { return mFailedInterval; }
    int GetSuccessInterval() const { return mSuccessInterval; }

private:
    ~ContentUpdateDriver() = default;

    long mRefCount = 0;
    std::string mDownloadFolder;
    int mFailedInterval = 0;
    int mSuccessInterval = 0;
};
