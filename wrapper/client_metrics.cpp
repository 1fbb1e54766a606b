/*
 * Queues game events, mirrors the queue in a scrambled log file and posts it compressed to a URL.
 * Initialize checks the settings and takes over the events of an existing log; RecordEvent appends
 * to the queue and rewrites the log. Repeated calls of Update carry a running post forward, or
 * start one once a size or time threshold is reached. mPostedCount says how many events at the
 * front of mEvents belong to the running post, and they leave the queue only when it is done.
 * Entry points take mLock, while helpers such as PostLocked and WriteEventLog count on their
 * caller holding it.
 */
#include "wrapper/client_metrics.h"

#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <new>

#include "common/com_support.h"
#include "common/compiled_xml.h"
#include "common/file_util.h"
#include "common/property_bag.h"
#include "common/signature.h"
#include "common/string_util.h"
#include "common/system_util.h"
#include "common/xml_parser.h"
#include "wrapper/web_downloader.h"

using ZestCommon::Format;
using ZestCommon::XMLElement;
using ZestCommon::XMLParser;

namespace {

// Built on first use: entry i is what byte i leaves after eight shifts with the polynomial 0x1021.
// Entry 1 starts as 0x0100, reaches 0x8000 after seven shifts and becomes 0x1021 with the eighth.
const uint16_t* CrcTable()
{
    static const struct Table {
        uint16_t entries[256];
        Table()
        {
            for (int i = 0; i < 256; ++i) {
                uint16_t crc = static_cast<uint16_t>(i << 8);
                for (int bit = 0; bit < 8; ++bit)
                    crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
                entries[i] = crc;
            }
        }
    } table;
    return table.entries;
}

// Takes one byte into the register; higher bits of value are masked off. A register of 0 and the
// value 1 give 0x1021.
inline uint16_t CrcStep(uint16_t reg, unsigned value)
{
    return static_cast<uint16_t>((reg << 8) ^ CrcTable()[((reg >> 8) ^ value) & 0xFF]);
}

// The order is that of the values array in BuildEventDocument, which pairs the two by index.
// ReadEventLog demands all eight names and no others, so a change here affects both, and their
// literal 8.
const wchar_t* const kGameAttributes[] = {L"contentversion", L"firstrun", L"installtag", L"instanceid",
                                          L"language",       L"name",     L"variant",    L"version"};

void AppendAttribute(std::wstring& out, const std::wstring& name, const std::wstring& value)
{
    out += L' ';
    out += ZestCommon::EscapeXMLAttribute(name);
    out += L"=\"";
    out += ZestCommon::EscapeXMLAttribute(value);
    out += L'"';
}

// Items of other types are passed over by the outer loop of ReadEventLog.
bool IsItem(int type)
{
    return type == XMLElement::TYPE_START || type == XMLElement::TYPE_END || type == XMLElement::TYPE_TEXT ||
           type == XMLElement::TYPE_CDATA;
}

// Names the event document can carry and the event log gives back.
bool IsPlainName(const std::wstring& name)
{
    // Recording and loading both ask this, so they agree on names. Only ASCII passes: a space, a
    // quote or an accented letter refuses the name.
    if (name.empty())
        return false;
    for (wchar_t c : name) {
        const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                           c == L'_' || c == L'-' || c == L'.' || c == L':';
        if (!plain)
            return false;
    }
    return true;
}

// A log the launcher writes holds at most the capped list of events; anything far larger is not
// one of its logs, and reading it whole would cost many times its size.
const size_t kMaxEventLogBytes = 8 * 1024 * 1024;

}  // namespace

// XORs each byte with the low byte of a running CRC register, so the length stays the same. The
// byte fed back is the plain one in both directions, which gives both the same register sequence.
// With a low register byte of 0x21, 0x41 becomes 0x60, and 0x60 turns back into 0x41.
std::string ScrambleEventLog(const std::string& data, const std::wstring& key, bool unscramble,
                             uint16_t registerStart, uint8_t feedbackStart)
{
    uint16_t reg = registerStart;
    // The key sets the starting register, low byte of each unit first: L'A' feeds 0x41, then 0x00.
    for (wchar_t unit : key) {
        reg = CrcStep(reg, static_cast<unsigned>(unit) & 0xFF);
        reg = CrcStep(reg, (static_cast<unsigned>(unit) >> 8) & 0xFF);
    }
    unsigned feedback = feedbackStart;
    std::string out(data.size(), '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        reg = CrcStep(reg, feedback);
        const unsigned char in = static_cast<unsigned char>(data[i]);
        const unsigned char result = static_cast<unsigned char>(in ^ (reg & 0xFF));
        out[i] = static_cast<char>(result);
        // The plain byte is the output when unscrambling and the input otherwise. Feeding back the
        // other one would garble everything after the first byte.
        feedback = unscramble ? result : in;
    }
    return out;
}

std::string EncodeBase64(const std::string& bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes reserve 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Adding to i instead of subtracting from size() avoids unsigned wraparound on inputs under
    // two bytes. The uint8_t casts keep bytes from 0x80 up from spreading their sign bit over the
    // others.
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                           uint8_t(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One byte left over gives two characters and "==", two give three and "=". The single byte
    // "M" becomes "TQ==".
    if (i < bytes.size()) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Holds the owner's critical section for a scope, so early returns and exceptions release it too.
// The same thread may enter it again while holding it.
class ClientMetrics::Lock {
public:
    explicit Lock(const ClientMetrics& owner) : mSection(&owner.mLock) { EnterCriticalSection(mSection); }
    ~Lock() { LeaveCriticalSection(mSection); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    CRITICAL_SECTION* mSection;
};

ClientMetrics::ClientMetrics()
{
    InitializeCriticalSection(&mLock);
}

// Drops a running post without waiting for its answer. Its events are not removed from the log
// here, so the next Initialize can load them.
ClientMetrics::~ClientMetrics()
{
    if (mRunningPost) {
        mRunningPost->Release();
        mRunningPost = nullptr;
    }
    DeleteCriticalSection(&mLock);
}

bool ClientMetrics::IsEnabled() const
{
    Lock lock(*this);
    return mEnabled;
}

// Returns a copy, which the caller can walk without holding the lock.
std::deque<ClientEvent> ClientMetrics::GetEvents() const
{
    Lock lock(*this);
    return mEvents;
}

int ClientMetrics::GetPostedCount() const
{
    Lock lock(*this);
    return mPostedCount;
}

bool ClientMetrics::IsPosting() const
{
    Lock lock(*this);
    // Stays true after the answer has arrived, until Update or SaveEventLog collects it.
    return mRunningPost != nullptr;
}

std::wstring ClientMetrics::GetErrorText() const
{
    Lock lock(*this);
    return mErrors;
}

void ClientMetrics::AddError(const std::wstring& line)
{
    if (!mErrors.empty())
        mErrors += L'\n';
    mErrors += line;
}

// Empties the list, so GetErrorText no longer returns lines that were flushed. Lines from a
// refused RecordEvent are not flushed there and remain readable until a later call clears them.
void ClientMetrics::FlushErrors()
{
    if (mErrors.empty())
        return;
    WriteDebugText(L"Errors:\n" + mErrors);
    mErrors.clear();
}

void ClientMetrics::WriteDebugText(const std::wstring&)
{
    // The screen handler's console takes these lines and discards them; nothing else listens.
}

int64_t ClientMetrics::GetCurrentTime()
{
    return static_cast<int64_t>(time(nullptr));
}

std::string ClientMetrics::GetConfigPath()
{
    return ZestCommon::ResolveXMLPath(
        ZestCommon::ResolveRelativePath("ClientMetrics\\config.xml", ZestCommon::GetContentDir()));
}

// A config that is missing or fails the signature check is ignored, and Initialize then goes by
// its own checks alone.
bool ClientMetrics::IsConfigUsable(const std::string& path)
{
    return !path.empty() && ZestCommon::FileExists(path) && VerifySignedFile(path);
}

// The reference added here belongs to the caller: PostData keeps it in mRunningPost, and whoever
// collects the result releases it.
DynamicContent::IWebDownloader* ClientMetrics::CreateWebDownloader()
{
    WebDownloader* downloader = new WebDownloader();
    downloader->AddRef();
    return downloader;
}

bool ClientMetrics::Initialize()
{
    Lock lock(*this);
    mErrors.clear();
    const struct {
        bool empty;
        const wchar_t* line;
    } checks[] = {
        {mContentVersion.empty(), L"Content version is empty."},
        {mGameName.empty(), L"Game name is empty."},
        {mLanguage.empty(), L"Game language is empty."},
        {mGameVersion.empty(), L"Game version is empty."},
        {mEventLogPath.empty(), L"Client event log filename is empty."},
        {mInstanceId.empty(), L"IID is empty."},
        {mPostUrl.empty(), L"Post URL is empty."},
    };
    // Reports every missing setting, not just the first.
    for (const auto& check : checks)
        if (check.empty)
            AddError(check.line);
    bool result;
    if (mFirstRunTime == 0) {
        AddError(L"FirstRunTime has not been set.");
        result = false;
    } else {
        // The config is consulted only when no setting is missing, so it can switch a complete
        // setup off but not an incomplete one on.
        result = mErrors.empty();
        if (result) {
            const std::string config = GetConfigPath();
            if (IsConfigUsable(config)) {
                ZestCommon::PropertyBag bag;
                if (bag.ParseFile(config)) {
                    // Without an "enabled" entry the metrics stay on.
                    auto it = bag.mBooleans.find(L"enabled");
                    if (it != bag.mBooleans.end())
                        result = it->second;
                }
            }
        }
    }
    // Settled before the log is read: a log that fails to load makes the return value false but
    // does not disable recording.
    mEnabled = result;
    if (!mEventLogPath.empty() && ZestCommon::FileExists(mEventLogPath)) {
        const bool loaded = LoadEventLog();
        // When loaded events were first queued is not known here, so their age for the time
        // threshold counts from now.
        mFirstUnpostedTime = GetCurrentTime();
        // The log stays as the copy of what memory holds: a damaged one is replaced by what read.
        WriteEventLog();
        if (!loaded)
            result = false;
    }
    return result;
}

bool ClientMetrics::RecordEvent(const std::map<std::wstring, std::wstring>& attributes, const std::wstring& text)
{
    Lock lock(*this);
    mErrors.clear();
    if (!mEnabled)
        return false;
    // The time is filled in below, so a caller may not supply its own.
    if (attributes.count(L"time")) {
        AddError(L"\t'time' attribute cannot be specified in attributes");
        return false;
    }
    if (!attributes.count(L"action")) {
        AddError(L"\tMissing required attribute 'action'");
        return false;
    }
    // One name the document cannot hold would make the whole post and the saved log unreadable.
    for (const auto& attribute : attributes) {
        if (!IsPlainName(attribute.first)) {
            AddError(L"\tInvalid attribute name '" + attribute.first + L"'");
            return false;
        }
    }
    const int64_t now = GetCurrentTime();
    // True when the queue is empty or all of it belongs to the running post. The new event is then
    // the oldest unposted one, and the time threshold counts from it.
    if (mEvents.size() == static_cast<size_t>(mPostedCount))
        mFirstUnpostedTime = now;
    ClientEvent event{text, attributes};
    // A clock set back before the first run gives 0: the event log refuses negative times.
    int32_t seconds = static_cast<int32_t>(static_cast<uint32_t>(now - mFirstRunTime));
    if (seconds < 0)
        seconds = 0;
    // Seconds since the first run: a first run at 1000 and a clock at 1060 give "60".
    event.attributes[L"time"] = Format(L"%d", static_cast<int>(seconds));
    // A cap of 0 means no limit. At the cap the oldest event goes, and if it was part of the
    // running post the count has to drop with it, or DropPostedEvents would later remove an event
    // that was not sent. With a cap of 3 and 2 posted, 1 posted event remains.
    if (mMaxEvents != 0 && mEvents.size() >= static_cast<size_t>(mMaxEvents)) {
        mEvents.pop_front();
        if (mPostedCount > 0)
            --mPostedCount;
    }
    mEvents.push_back(std::move(event));
    // On disk at once: a run that is killed loses nothing already recorded.
    WriteEventLog();
    // Also true when the log could not be written, as the event is queued in memory.
    return true;
}

// The same document is posted and saved, so a change to its form must still get through
// ReadEventLog.
std::wstring ClientMetrics::BuildEventDocument() const
{
    // The first run time is cut to 32 bits and written as a signed number, since ReadEventLog
    // parses it as an int.
    const std::wstring values[] = {mContentVersion,
                                   Format(L"%d", static_cast<int32_t>(static_cast<uint32_t>(mFirstRunTime))),
                                   mInstallTag,
                                   mInstanceId,
                                   mLanguage,
                                   mGameName,
                                   Format(L"%d", mVariant),
                                   mGameVersion};
    std::wstring out = L"<Update version=\"1\"><Game";
    for (size_t i = 0; i < 8; ++i)
        AppendAttribute(out, kGameAttributes[i], values[i]);
    out += L'>';
    for (const ClientEvent& event : mEvents) {
        out += L"<Event";
        for (const auto& attribute : event.attributes)
            AppendAttribute(out, attribute.first, attribute.second);
        out += L'>';
        out += ZestCommon::EscapeXMLAttribute(event.text);
        out += L"</Event>";
    }
    out += L"</Game></Update>";
    return out;
}

bool ClientMetrics::Post()
{
    Lock lock(*this);
    mErrors.clear();
    return PostLocked();
}

// Leaves mErrors as it is and expects the lock to be held, so that Update can use it as well as
// Post. An empty queue counts as success, and otherwise true means only that the post was started.
bool ClientMetrics::PostLocked()
{
    if (!mEnabled)
        return false;
    if (mEvents.empty())
        return true;
    std::string compressed;
    if (!Compress(ZestCommon::WStringToUTF8(BuildEventDocument()), compressed)) {
        AddError(L"Failed to compress payload.");
        FlushErrors();
        return false;
    }
    if (!PostData(EncodeBase64(compressed))) {
        FlushErrors();
        return false;
    }
    return true;
}

bool ClientMetrics::Compress(const std::string& input, std::string& output)
{
    output.clear();
    // Fails without a line of its own; PostLocked adds the general one.
    if (input.empty())
        return false;
    // Zeroed allocator fields make zlib use its default memory functions.
    z_stream stream{};
    int result = deflateInit(&stream, 9);
    if (result != Z_OK) {
        AddError(Format(L"Failed to initialize compression.  result=%d", result));
        return false;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    unsigned char buffer[16384];
    int flush = Z_NO_FLUSH;
    for (;;) {
        // All input is handed over at once, so finishing starts as soon as deflate has consumed
        // it.
        if (stream.avail_in == 0)
            flush = Z_FINISH;
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        result = deflate(&stream, flush);
        if (result == Z_STREAM_ERROR)
            break;
        output.append(reinterpret_cast<char*>(buffer), sizeof buffer - stream.avail_out);
        // Room left in the buffer while finishing means that deflate has nothing more to give.
        // Ending there without Z_STREAM_END counts as a failure below.
        if (result == Z_STREAM_END || (flush == Z_FINISH && stream.avail_out != 0))
            break;
    }
    if (result != Z_STREAM_END) {
        // Frees the zlib state on this path too; the partial output is then discarded, so a caller
        // sees either a whole stream or an empty string.
        deflateEnd(&stream);
        AddError(Format(L"Failed to compress data.\tresult = %d", result));
        output.clear();
        return false;
    }
    result = deflateEnd(&stream);
    if (result != Z_OK) {
        AddError(Format(L"Failed to compress data.\tdeflateEnd() result = %d", result));
        output.clear();
        return false;
    }
    return true;
}

bool ClientMetrics::PostData(const std::string& base64)
{
    // One post at a time, because mPostedCount can describe only one.
    if (mRunningPost) {
        AddError(L"Data post is already in progress");
        return false;
    }
    DynamicContent::IWebDownloader* downloader = CreateWebDownloader();
    if (!downloader)
        return false;
    mRunningPost = downloader;
    std::string body = "clientEventData=";
    body.reserve(body.size() + base64.size() + base64.size() / 8);
    // A plus sign in form data reads as a space, so "a+b" is sent as "a%2bb". It is the only
    // character escaped here.
    for (char c : base64) {
        if (c == '+')
            body += "%2b";
        else
            body += c;
    }
    downloader->SetPostMode(TRUE);
    ZestCommon::BStrHolder data(body);
    downloader->SetPostData(data);
    ZestCommon::BStrHolder url(mPostUrl);
    downloader->Start(url);
    // The body was built from the whole queue under the same lock, so all its events count as
    // posted. Later ones line up behind them.
    mPostedCount = static_cast<int>(mEvents.size());
    return true;
}

// Moves things one step without waiting for the network, so it has to be called repeatedly. With
// no post running, the result says whether events are queued.
bool ClientMetrics::Update()
{
    Lock lock(*this);
    mErrors.clear();
    if (!mRunningPost)
        return CheckPostThresholds();
    mRunningPost->Update();
    const int status = mRunningPost->GetStatus();
    if (status == DynamicContent::STATUS_NotStarted || status == DynamicContent::STATUS_Pending)
        return true;
    mRunningPost->Release();
    mRunningPost = nullptr;
    if (status == DynamicContent::STATUS_Done) {
        // The log is rewritten straight after the drop, or the next Initialize would load the
        // delivered events again.
        DropPostedEvents();
        WriteEventLog();
        return true;
    }
    // Every other status (a local output failure too) ends the post, so none hangs for ever.
    mPostedCount = 0;
    AddError(L"POST returned error: " + ResultCodeToText(status));
    // The queue is still as full as before, so an active size threshold would start another post
    // on the next Update. It stays off from here, while the time threshold starts a fresh period:
    // with 300, the next try comes 300 seconds later.
    mSizeThreshold = 0;
    if (mTimeThreshold != 0)
        mFirstUnpostedTime = GetCurrentTime();
    FlushErrors();
    return false;
}

bool ClientMetrics::CheckPostThresholds()
{
    if (mEvents.empty())
        return false;
    // A threshold of 0 is off. A post that cannot be started switches this one off too, so the
    // same failure is not repeated on every Update.
    if (mSizeThreshold > 0 && mEvents.size() >= static_cast<size_t>(mSizeThreshold)) {
        if (!PostLocked())
            mSizeThreshold = 0;
    }
    if (mTimeThreshold > 0) {
        const int64_t age = GetCurrentTime() - mFirstUnpostedTime;
        // A clock set back makes the age negative, which starts nothing.
        if (age >= 0 && age >= mTimeThreshold) {
            if (!PostLocked())
                mFirstUnpostedTime = GetCurrentTime();
        }
    }
    return true;
}

// Removes the posted events from the front: of 5 events with 3 posted, the last 2 stay. Callers
// write the log afterwards.
bool ClientMetrics::DropPostedEvents()
{
    if (mPostedCount == 0)
        return false;
    size_t count = static_cast<size_t>(mPostedCount);
    if (count > mEvents.size())
        count = mEvents.size();
    mEvents.erase(mEvents.begin(), mEvents.begin() + static_cast<std::ptrdiff_t>(count));
    mPostedCount = 0;
    return true;
}

std::wstring ClientMetrics::ResultCodeToText(int status)
{
    static const wchar_t* const kTexts[] = {L"Done",         L"Not started",    L"Not completed", L"Not found",
                                            L"HTTP Error",   L"Aborted",        L"Socket Error",  L"Invalid Address",
                                            L"Connect fail", L"Disconnected",   L"Internal error"};
    // The status is the index into kTexts, so the texts must keep the order of the codes. The last
    // index is 10; 11 gives "Unknown result code: 11".
    if (status >= 0 && status <= 10)
        return kTexts[status];
    return Format(L"Unknown result code: %d", status);
}

// Asks a running post for its state once and does not wait. Events of a post that is still pending
// are saved with the rest, and a failed post is left for Update to handle.
void ClientMetrics::SaveEventLog()
{
    Lock lock(*this);
    mErrors.clear();
    // A post that has already been answered takes its events with it.
    if (mRunningPost) {
        mRunningPost->Update();
        if (mRunningPost->GetStatus() == DynamicContent::STATUS_Done) {
            mRunningPost->Release();
            mRunningPost = nullptr;
            DropPostedEvents();
        }
    }
    WriteEventLog();
}

bool ClientMetrics::WriteEventLog()
{
    if (mEventLogPath.empty())
        return false;
    if (mEvents.empty()) {
        // Every event has been taken: a log left behind would send them a second time.
        if (!ZestCommon::FileExists(mEventLogPath) || ZestCommon::DeleteFileWithRetry(mEventLogPath))
            return true;
        AddError(L"Failed to delete the client event log");
        FlushErrors();
        return false;
    }
    // The key and both start values must match those used in ReadEventLog, or the saved log cannot
    // be read back.
    const std::string bytes = ScrambleEventLog(ZestCommon::WStringToUTF8(BuildEventDocument()), mInstanceId, false,
                                               mScrambleRegister, mScrambleFeedback);
    // A short write makes the callback return false, which marks the whole write as failed.
    const bool written = ZestCommon::WriteFileReplacing(
        mEventLogPath, [&](FILE* file) { return fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(); });
    if (!written) {
        AddError(L"Failed to write the client event log");
        FlushErrors();
    }
    return written;
}

// Running out of memory counts as a failed load instead of leaving Initialize by exception. Events
// completed before that stay in the queue.
bool ClientMetrics::LoadEventLog()
{
    try {
        return ReadEventLog();
    } catch (const std::bad_alloc&) {
        AddError(L"Out of memory reading " + ZestCommon::ToWide(mEventLogPath));
        FlushErrors();
        return false;
    }
}

// Walks the document with nested readers that share one parser and one current item: Update holds
// Game elements, and Game holds Event elements. Each event joins the queue at its end tag, so
// those ahead of a damaged spot are kept even when the result is false.
bool ClientMetrics::ReadEventLog()
{
    // Initialize may have left lines about settings in mErrors, so failure is judged by growth and
    // not by whether the list is empty.
    const size_t errorsBefore = mErrors.size();
    std::string bytes;
    if (!ZestCommon::ReadFileCapped(mEventLogPath, kMaxEventLogBytes, &bytes)) {
        AddError(L"Failed to parse XML file: " + ZestCommon::ToWide(mEventLogPath));
        FlushErrors();
        return false;
    }
    XMLParser parser;
    parser.SetEncoding(ZestCommon::EncodingParser::ENCODING_UTF8);
    parser.SetStringSource(ScrambleEventLog(bytes, mInstanceId, true, mScrambleRegister, mScrambleFeedback));
    XMLElement item;
    bool failed = false;
    // Returns false so that a reader can report and leave in one statement; the flag stops the
    // outer loop.
    auto fail = [&](const std::wstring& line) {
        AddError(line);
        failed = true;
        return false;
    };

    auto readEvent = [&]() -> bool {
        // These pointers refer to the current item and are used up before NextElement overwrites
        // it.
        const std::wstring* action = item.FindAttribute(L"action");
        const std::wstring* time = item.FindAttribute(L"time");
        if (!action)
            return fail(L"Missing required attribute 'action'");
        if (!time)
            return fail(L"Missing required attribute 'time'");
        int seconds = 0;
        if (!ZestCommon::ParseInt(*time, seconds) || seconds < 0)
            return fail(L"Invalid value specified for attribute 'time'");
        for (const auto& attribute : item.mAttributes) {
            if (!IsPlainName(attribute.first))
                return fail(L"Invalid attribute name '" + attribute.first + L"'");
        }
        ClientEvent event;
        // Copied before the loop below reuses item for the event's content.
        event.attributes.insert(item.mAttributes.begin(), item.mAttributes.end());
        while (parser.NextElement(item)) {
            switch (item.mType) {
            case XMLElement::TYPE_START: return fail(Format(L"Unexpected section '%ls' encountered", item.mValue.c_str()));
            case XMLElement::TYPE_CDATA: return fail(L"Unexpected CDATA section encountered");
            case XMLElement::TYPE_TEXT: event.text = item.mValue; break;
            case XMLElement::TYPE_END:
                // The list's own cap holds while loading too: the newest events stay.
                if (mMaxEvents != 0 && mEvents.size() >= static_cast<size_t>(mMaxEvents))
                    mEvents.pop_front();
                mEvents.push_back(std::move(event));
                return true;
            default: break;
            }
        }
        // The input ended inside the event, which is therefore not kept. An error is added further
        // down if the parser reports one.
        return false;
    };

    // Elements named `child`, each read by `reader`, up to the end of the element being read.
    auto readChildren = [&](const wchar_t* child, const std::function<bool()>& reader) -> bool {
        while (parser.NextElement(item)) {
            if (item.mType == XMLElement::TYPE_START) {
                if (item.mValue != child)
                    return fail(Format(L"Unexpected section '%ls' encountered", item.mValue.c_str()));
                if (!reader())
                    return false;
            } else if (item.mType == XMLElement::TYPE_TEXT) {
                return fail(Format(L"Unexpected element '%ls' encountered", item.mValue.c_str()));
            } else if (item.mType == XMLElement::TYPE_END) {
                // Each reader consumes its own end tag, so an end seen here closes the parent.
                return true;
            }
        }
        return false;
    };

    auto readGame = [&]() -> bool {
        for (const wchar_t* name : kGameAttributes)
            if (!item.FindAttribute(name))
                return fail(Format(L"Missing required attribute '%ls'", name));
        for (const wchar_t* name : {L"firstrun", L"variant"}) {
            int value = 0;
            // Only the presence and number form of the game attributes matter here; their values
            // are neither stored nor compared with the current game.
            if (!ZestCommon::ParseInt(*item.FindAttribute(name), value))
                return fail(Format(L"Invalid value specified for attribute '%ls'", name));
        }
        // All eight names were found above, so any other count means additional ones.
        if (item.mAttributes.size() != 8)
            return fail(L"Extra game attributes found.");
        return readChildren(L"Event", readEvent);
    };

    auto readUpdate = [&]() -> bool { return readChildren(L"Game", readGame); };

    while (!failed && parser.NextElement(item)) {
        if (!IsItem(item.mType))
            continue;
        if (item.mType == XMLElement::TYPE_START) {
            if (item.mValue == L"Update")
                readUpdate();
            else
                fail(Format(L"Unrecognized section '%ls' encountered", item.mValue.c_str()));
        } else if (item.mType == XMLElement::TYPE_END) {
            fail(Format(L"Unexpected end section '%ls' encountered", item.mValue.c_str()));
        } else if (item.mType == XMLElement::TYPE_TEXT) {
            fail(Format(L"Unexpected element '%ls' encountered", item.mValue.c_str()));
        }
    }
    // The readers return false without a line when the parser stops early, so its own error is
    // picked up here.
    if (parser.HasFailed())
        AddError(L"XML Parsing failed: " + parser.GetErrorText());
    if (mErrors.size() != errorsBefore) {
        FlushErrors();
        return false;
    }
    return true;
}
