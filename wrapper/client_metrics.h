#pragma once
// The client event recorder. For now it posts nothing: Initialize leaves it disabled, so no
// event log is read or written and no request is made. Recorded events are kept in memory.
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

struct ClientEvent {
    std::wstring text;
    std::map<std::wstring, std::wstring> attributes;  // "action" and "time" among them
};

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
    // Keeps the event with its "time" (seconds since the first run); refuses a given "time"
    // and an event without "action".
    bool RecordEvent(const std::map<std::wstring, std::wstring>& attributes, const std::wstring& text)
    {
        if (attributes.count(L"time") || !attributes.count(L"action"))
            return false;
        ClientEvent event{text, attributes};
        event.attributes[L"time"] = std::to_wstring((int32_t)(uint32_t)((int64_t)time(nullptr) - mFirstRunTime));
        mEvents.push_back(event);
        return true;
    }
    const std::vector<ClientEvent>& GetEvents() const { return mEvents; }
    bool Post() { return false; }
    // The main-loop tick.
    bool Update() { return false; }
    void SaveEventLog() {}
    bool IsEnabled() const { return mEnabled; }

private:
    bool mEnabled = false;
    std::vector<ClientEvent> mEvents;
};
