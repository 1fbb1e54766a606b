#pragma once
// The client event recorder: events wait in memory (and across runs in the scrambled event log
// clientEvents.bin) until a post to the metrics server has taken them.
#include <windows.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace DynamicContent {
struct IWebDownloader;
}

struct ClientEvent {
    std::wstring text;
    std::map<std::wstring, std::wstring> attributes;  // "action" and "time" among them
};

// The event log's byte scrambler (the same call scrambles and unscrambles). The key is the
// instance id's UTF-16 units, little-endian; the start values are part of the file format.
std::string ScrambleEventLog(const std::string& data, const std::wstring& key, bool unscramble,
                             uint16_t registerStart, uint8_t feedbackStart);
// RFC 4648 Base64 with padding and no line breaks.
std::string EncodeBase64(const std::string& bytes);

class ClientMetrics {
public:
    // Start values of the event log's scrambler; changing them makes old logs unreadable.
    static constexpr uint16_t kDefaultScrambleRegister = 0xFFFF;
    static constexpr uint8_t kDefaultScrambleFeedback = 0x5A;

    ClientMetrics();
    virtual ~ClientMetrics();
    ClientMetrics(const ClientMetrics&) = delete;
    ClientMetrics& operator=(const ClientMetrics&) = delete;

    // Settings, assigned before Initialize.
    std::wstring mContentVersion;
    std::string mEventLogPath;
    std::wstring mGameName;
    std::wstring mGameVersion;
    std::wstring mLanguage;
    std::wstring mInstanceId;  // also the event log's key
    std::wstring mInstallTag;
    std::wstring mPostUrl;
    int mSizeThreshold = 0;  // events; 0: never by count
    int mTimeThreshold = 0;  // seconds; 0: never by age
    int mMaxEvents = 1024;   // 0: no cap
    int mVariant = 0;
    int64_t mFirstRunTime = 0;
    uint16_t mScrambleRegister = kDefaultScrambleRegister;
    uint8_t mScrambleFeedback = kDefaultScrambleFeedback;

    // Checks the settings and the metrics configuration, then takes over a saved event log.
    bool Initialize();
    // Keeps the event with its "time" (seconds since the first run); refuses a given "time"
    // and an event without "action".
    bool RecordEvent(const std::map<std::wstring, std::wstring>& attributes, const std::wstring& text);
    // Starts posting every listed event; true with nothing to post.
    bool Post();
    // The main-loop tick: polls the running post, else checks the thresholds.
    bool Update();
    // Writes the events still listed (those of an unfinished post included) to the event log.
    // The log is also rewritten after loading and after each change.
    void SaveEventLog();

    bool IsEnabled() const;
    std::deque<ClientEvent> GetEvents() const;
    int GetPostedCount() const;
    bool IsPosting() const;
    // Error lines of the last public operation that were not flushed.
    std::wstring GetErrorText() const;
    // The event document as posted and saved.
    std::wstring BuildEventDocument() const;
    static std::wstring ResultCodeToText(int status);

protected:
    virtual DynamicContent::IWebDownloader* CreateWebDownloader();
    virtual bool Compress(const std::string& input, std::string& output);
    virtual bool PostData(const std::string& base64);
    virtual int64_t GetCurrentTime();
    // Lines for the developer; the launcher's screen console discards them.
    virtual void WriteDebugText(const std::wstring& text);
    virtual void FlushErrors();
    virtual std::string GetConfigPath();
    virtual bool IsConfigUsable(const std::string& path);

    void AddError(const std::wstring& line);

private:
    class Lock;

    bool CheckPostThresholds();
    bool DropPostedEvents();
    bool LoadEventLog();
    bool ReadEventLog();
    // Replaces the event log with the events listed (none: the log goes); false when it cannot.
    bool WriteEventLog();
    bool PostLocked();

    bool mEnabled = false;
    int mPostedCount = 0;
    int64_t mFirstUnpostedTime = 0;
    std::deque<ClientEvent> mEvents;
    std::wstring mErrors;
    DynamicContent::IWebDownloader* mRunningPost = nullptr;
    mutable CRITICAL_SECTION mLock;
};
