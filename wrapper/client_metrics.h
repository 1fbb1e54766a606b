#pragma once
// The client event recorder. For now it records and posts nothing: Initialize leaves it
// disabled, so no event log is read or written and no request is made.
#include <cstdint>
#include <string>

class ClientMetrics {
public:
    ClientMetrics() = default;
    virtual ~ClientMetrics() = default;
    ClientMetrics(const ClientMetrics&) = delete;
    ClientMetrics& operator=(const ClientMetrics&) = delete;

    // Settings, assigned before Initialize.
    std::wstring mContentVersion;
    std::string mEventLogPath;
    std::wstring mGameName;
    std::wstring mGameVersion;
    std::wstring mLanguage;
    std::wstring mInstanceId;
    std::wstring mInstallTag;
    std::wstring mPostUrl;
    int mSizeThreshold = 0;
    int mTimeThreshold = 0;  // seconds
    int mVariant = 0;
    int64_t mFirstRunTime = 0;

    bool Initialize() { return mEnabled; }
    bool Post() { return false; }
    // The main-loop tick.
    bool Update() { return false; }
    void SaveEventLog() {}
    bool IsEnabled() const { return mEnabled; }

private:
    bool mEnabled = false;
};
