// Client metrics: recording, the event document, the scrambled event log across runs, and posts
// to the local test server that accept, refuse, hold or never arrive.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/com_support.h"
#include "common/file_util.h"
#include "common/string_util.h"
#include "testsupport/local_server.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_paths.h"
#include "wrapper/client_metrics.h"
#include "wrapper/web_downloader.h"

namespace {

using Attributes = std::map<std::wstring, std::wstring>;

// Yields a string such as "4312-918273-1", used as the last part of a server path. The process id
// and tick count keep runs apart, and the counter keeps apart two calls made within one tick, so
// the posts the server recorded for one test do not mix with another's.
std::string Token()
{
    static int n = 0;
    return std::to_string(GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount()) + "-" + std::to_string(++n);
}

// A GET to the local server, run to its end; the body, or "<status N>".
std::string Fetch(const std::string& path)
{
    // The download is reference counted: the reference taken here is given back by Release at the
    // end, which is why there is no delete.
    WebDownloader* d = new WebDownloader();
    d->AddRef();
    ZestCommon::BStrHolder url(testsupport::LocalServerUrl() + path);
    d->Start(url);
    DWORD start = ::GetTickCount();
    // Update is called in the loop to drive the download from this thread. The tick difference is
    // unsigned, so the 20-second limit also holds when GetTickCount wraps to zero.
    while (d->GetStatus() == DynamicContent::STATUS_Pending && ::GetTickCount() - start < 20000) {
        Sleep(5);
        d->Update();
    }
    // A failed or timed-out fetch turns into a text like "<status N>", so a test comparing the
    // body fails with the status in its message instead of hanging or seeing an empty string.
    std::string out = d->GetStatus() == DynamicContent::STATUS_Done
                          ? ZestCommon::ToNarrow(ZestCommon::BStrToWString(d->GetResultText()))
                          : "<status " + std::to_string(d->GetStatus()) + ">";
    d->Release();
    return out;
}

// A port nothing listens on: bound once by the system's choice, then closed.
std::string DeadUrl()
{
    // Winsock calls fail until WSAStartup has run in the process, so this precedes the socket
    // call.
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The zeroed structure leaves the port at 0, which asks bind for any free port; getsockname
    // then reads back the one chosen.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    // The socket was bound but never set to listen, and closing it frees the port, so a later
    // connection to that number finds no listener. The port is stored in network byte order, hence
    // ntohs below.
    closesocket(s);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/metrics/accept/none";
}

// A recorder with a clock set by hand, a chosen configuration path and captured debug text. Just
// these three hooks are replaced: compression, the event log and the web download run as in the
// base class, so the tests exercise real files and real requests.
class TestMetrics : public ClientMetrics {
public:
    // Starts 100 seconds after the first run time set in the constructor, so an event recorded
    // without moving it gets the time "100". Tests advance it by hand to cross the age threshold
    // without waiting.
    int64_t now = 1700000100;
    std::string configPath;  // none by default
    // One entry for each WriteDebugText call, so tests can count flushes as well as read their
    // text.
    std::vector<std::wstring> debugText;

    explicit TestMetrics(const std::string& logPath, const std::wstring& instanceId = L"00112233445566778899AABBCCDDEEFF")
    {
        // A complete set of settings that Initialize accepts. Tests then change single values,
        // which has to happen before Initialize reads them.
        mContentVersion = L"7";
        mEventLogPath = logPath;
        mGameName = L"Test Game";
        mGameVersion = L"1.2";
        mLanguage = L"en";
        mInstanceId = instanceId;
        mInstallTag = L"tag";
        // Not empty, because an empty post URL disables the recorder. Tests that really post
        // replace it first.
        mPostUrl = L"http://127.0.0.1:1/unused";
        mVariant = 321;
        mFirstRunTime = 1700000000;
    }
    void UseServer(const std::string& route, const std::string& token)
    {
        // The route picks how the server answers (accept, refuse or hold) and the token names the
        // record that Received reads back.
        mPostUrl = ZestCommon::ToWide(testsupport::LocalServerUrl() + "/metrics/" + route + "/" + token);
    }
    // Ticks until no post runs (or 20 s); the last Update's result.
    bool RunPost()
    {
        // Stays true if no post is running on entry, as Update is then not called. When a post
        // fails, the tick that ends it returns false and also ends the loop, so that false is what
        // the caller gets.
        bool result = true;
        DWORD start = ::GetTickCount();
        while (IsPosting() && ::GetTickCount() - start < 20000) {
            Sleep(5);
            result = Update();
        }
        return result;
    }
    bool Record(const std::wstring& action, const std::wstring& text = L"")
    {
        // No "time" is passed, since RecordEvent sets it from the clock and refuses one given by
        // the caller.
        return RecordEvent({{L"action", action}}, text);
    }
    std::wstring Errors() const
    {
        std::wstring all;
        for (const auto& text : debugText)
            all += text + L"|";
        return all;
    }

protected:
    int64_t GetCurrentTime() override { return now; }
    std::string GetConfigPath() override { return configPath; }
    void WriteDebugText(const std::wstring& text) override { debugText.push_back(text); }
};

// Returns what the server noted for the token, one line for each post. A posted document stays on
// one line because line breaks in event text are written as "&#10;", so counting lines counts
// posts.
std::string Received(const std::string& token)
{
    return Fetch("/metrics/received/" + token);
}

}  // namespace

// Runs one recorder per row through Initialize. The rows show that all missing settings are
// reported together, joined by a line break with none at the end, and that a configuration can
// switch off a recorder with good settings but cannot switch on one with bad settings.
TEST(ClientMetrics, SettingsAndConfigurationDecideWhetherItIsEnabled)
{
    testsupport::TempDir dir;
    // The change is a plain function pointer, so the lambdas in the table must not capture
    // anything. A null config leaves the path empty, as for a run without a configuration.
    struct Case {
        const char* name;
        void (*change)(TestMetrics&);
        const char* config;
        bool enabled;
        const wchar_t* error;
    };
    const Case cases[] = {
        {"all set", [](TestMetrics&) {}, nullptr, true, L""},
        {"content version", [](TestMetrics& m) { m.mContentVersion.clear(); }, nullptr, false,
         L"Content version is empty."},
        {"two missing", [](TestMetrics& m) { m.mLanguage.clear(); m.mPostUrl.clear(); }, nullptr, false,
         L"Game language is empty.\nPost URL is empty."},
        {"instance id", [](TestMetrics& m) { m.mInstanceId.clear(); }, nullptr, false, L"IID is empty."},
        {"no first run", [](TestMetrics& m) { m.mFirstRunTime = 0; }, nullptr, false, L"FirstRunTime has not been set."},
        {"install tag may be empty", [](TestMetrics& m) { m.mInstallTag.clear(); }, nullptr, true, L""},
        {"signed, disabled", [](TestMetrics&) {}, "disabled.xml", false, L""},
        {"signed, enabled", [](TestMetrics&) {}, "enabled.xml", true, L""},
        {"signed, no flag", [](TestMetrics&) {}, "no_flag.xml", true, L""},
        {"unsigned is ignored", [](TestMetrics&) {}, "unsigned.xml", true, L""},
        {"tampered is ignored", [](TestMetrics&) {}, "tampered.xml", true, L""},
        {"enabled cannot mend bad settings", [](TestMetrics& m) { m.mGameName.clear(); }, "enabled.xml", false,
         L"Game name is empty."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A log of its own: a recorded event is on disk at once.
        TestMetrics metrics(dir / ("clientEvents" + std::to_string(++n) + ".bin"));
        c.change(metrics);
        if (c.config)
            metrics.configPath = std::string(TEST_FIXTURES_DIR "\\metrics\\") + c.config;
        // No saved log exists here, so the result equals the enabled state. The two part when a
        // log is damaged: Initialize then returns false while the recorder stays enabled.
        EXPECT_EQ(metrics.Initialize(), c.enabled);
        EXPECT_EQ(metrics.IsEnabled(), c.enabled);
        // Settings errors stay in the error text; nothing reached the console.
        EXPECT_EQ(metrics.GetErrorText(), c.error);
        EXPECT_TRUE(metrics.debugText.empty());
        // Recording comes last because the error text belongs to the last public operation and
        // this call would replace what was checked above.
        EXPECT_EQ(metrics.Record(L"a"), c.enabled);
    }
}

TEST(ClientMetrics, RecordingAndTheEventDocument)
{
    testsupport::TempDir dir;
    TestMetrics metrics(dir / "clientEvents.bin");
    ASSERT_TRUE(metrics.Initialize());
    // The recorder owns "time", so an event that brings its own is refused even though its action
    // is valid.
    EXPECT_FALSE(metrics.RecordEvent({{L"action", L"x"}, {L"time", L"5"}}, L""));
    EXPECT_FALSE(metrics.RecordEvent({{L"what", L"x"}}, L""));
    // Holds the line of the second refusal alone: the error text starts afresh with each public
    // operation.
    EXPECT_EQ(metrics.GetErrorText(), L"\tMissing required attribute 'action'");
    // Attribute names go into the document as they are, without escaping, so a name with a space,
    // quote or equals sign would make it unreadable and is refused at recording.
    EXPECT_FALSE(metrics.RecordEvent({{L"action", L"x"}, {L"a b", L"1"}}, L""));
    EXPECT_FALSE(metrics.RecordEvent({{L"action", L"x"}, {L"a\"=", L"1"}}, L""));
    EXPECT_TRUE(metrics.GetEvents().empty());

    metrics.now = 1700000100;
    // The attributes come from a sorted map, so "Z" precedes "action" in the document. Spaces at
    // either end of a value, and a space following another, are written as "&#32;": of the two
    // between the words, the first stays plain and the second is escaped.
    EXPECT_TRUE(metrics.RecordEvent({{L"action", L"Play"}, {L"b", L"1"}, {L"Z", L"  two  spaces "}}, L"a<b>&\"c\"\n"));
    // The difference would be -5 seconds. It is raised to 0, because a negative time is rejected
    // when the log is loaded.
    metrics.now = 1700000000 - 5;  // a clock set back before the first run
    EXPECT_TRUE(metrics.Record(L"Back"));
    ASSERT_EQ(metrics.GetEvents().size(), 2u);
    EXPECT_EQ(metrics.GetEvents()[0].attributes.at(L"time"), L"100");
    EXPECT_EQ(metrics.GetEvents()[1].attributes.at(L"time"), L"0");

    // Compared in full because the same text is both posted and saved. An event without text still
    // gets a separate end tag.
    EXPECT_EQ(metrics.BuildEventDocument(),
              L"<Update version=\"1\"><Game contentversion=\"7\" firstrun=\"1700000000\" installtag=\"tag\" "
              L"instanceid=\"00112233445566778899AABBCCDDEEFF\" language=\"en\" name=\"Test Game\" variant=\"321\" "
              L"version=\"1.2\"><Event Z=\"&#32;&#32;two &#32;spaces&#32;\" action=\"Play\" b=\"1\" time=\"100\">"
              L"a&lt;b&gt;&amp;&quot;c&quot;&#10;</Event><Event action=\"Back\" time=\"0\"></Event></Game></Update>");

    // A disabled recorder keeps nothing and posts nothing.
    TestMetrics off(dir / "other.bin");
    // A zero first run time counts as not set and disables the recorder. Post then returns false,
    // unlike an enabled recorder with an empty list, which returns true.
    off.mFirstRunTime = 0;
    off.Initialize();
    EXPECT_FALSE(off.Record(L"a"));
    EXPECT_FALSE(off.Post());
}

TEST(ClientMetrics, Base64AndScrambler)
{
    // Input lengths 0 to 3 cover each padding case: one leftover byte gives two "=", two give one,
    // and a full group gives none.
    EXPECT_EQ(EncodeBase64(""), "");
    EXPECT_EQ(EncodeBase64("f"), "Zg==");
    EXPECT_EQ(EncodeBase64("fo"), "Zm8=");
    EXPECT_EQ(EncodeBase64("foo"), "Zm9v");
    // These 24 bits split into the six-bit values 62, 63, 62, 63, which checks the last two
    // characters of the alphabet.
    EXPECT_EQ(EncodeBase64("\xFB\xFF\xBF"), "+/+/");

    // The two bytes above 0x7F are a UTF-8 letter; they check that high bytes survive the round
    // trip.
    const std::string plain = "<Update version=\"1\">\xC3\xA9</Update>";
    const std::string scrambled = ScrambleEventLog(plain, L"ABC", false, 0xFFFF, 0x5A);
    EXPECT_EQ(scrambled.size(), plain.size());
    EXPECT_NE(scrambled, plain);
    EXPECT_EQ(ScrambleEventLog(scrambled, L"ABC", true, 0xFFFF, 0x5A), plain);
    // The key and the register start value must both match to get the text back; one different key
    // letter is enough to spoil it.
    EXPECT_NE(ScrambleEventLog(scrambled, L"ABD", true, 0xFFFF, 0x5A), plain);
    EXPECT_NE(ScrambleEventLog(scrambled, L"ABC", true, 0x0000, 0x5A), plain);
    // Every byte feeds the next: changing one changes all that follow.
    std::string changed = plain;
    // Bytes 0 to 2 come before the change and must scramble the same. The rest is compared as a
    // whole from byte 4 on, since single bytes could still agree by chance.
    changed[3] ^= 1;
    const std::string other = ScrambleEventLog(changed, L"ABC", false, 0xFFFF, 0x5A);
    EXPECT_EQ(other.compare(0, 3, scrambled, 0, 3), 0);
    EXPECT_NE(other.substr(4), scrambled.substr(4));
}

// Follows one log through three runs: one that ends without saving, one that loads and saves
// unchanged, and one disabled by its configuration. The events must come through all three.
TEST(ClientMetrics, EventLogCarriesUnpostedEventsToTheNextRun)
{
    testsupport::TempDir dir;
    const std::string log = dir / "clientEvents.bin";
    std::wstring document;
    {
        // Never saved, as in a run that is killed: each event is on disk once recorded.
        TestMetrics metrics(log);
        ASSERT_TRUE(metrics.Initialize());
        metrics.Record(L"one", L"first \x00E9\x4E2D");
        metrics.RecordEvent({{L"action", L"two"}, {L"detail", L"a\"b<c"}}, L"");
        // Far before the first run time, so the third event is stored with time "0". Its text is
        // nothing but whitespace, which must survive loading rather than be trimmed.
        metrics.now = 1;  // before the first run
        metrics.Record(L"three", L"  \t\r\n ");
        document = metrics.BuildEventDocument();
        EXPECT_FALSE(ZestCommon::FileExists(log + ".tmp"));
    }
    std::string bytes;
    ASSERT_TRUE(testsupport::ReadFileBytes(log, &bytes));
    EXPECT_EQ(bytes.find("Update"), std::string::npos);  // scrambled
    // The log is the event document in UTF-8, scrambled with the instance id. A run with another
    // instance id therefore cannot read it.
    EXPECT_EQ(ScrambleEventLog(bytes, L"00112233445566778899AABBCCDDEEFF", true, 0xFFFF, 0x5A),
              ZestCommon::WStringToUTF8(document));
    {
        TestMetrics metrics(log);
        ASSERT_TRUE(metrics.Initialize());
        // Kept while the run lasts, holding what memory holds.
        std::string again;
        ASSERT_TRUE(testsupport::ReadFileBytes(log, &again));
        // The same settings, events and start values give the same bytes, so rewriting the log
        // after loading leaves it unchanged.
        EXPECT_EQ(again, bytes);
        EXPECT_EQ(metrics.BuildEventDocument(), document);
        // With nothing recorded and nothing posted they are written again.
        metrics.SaveEventLog();
    }
    {
        // Disabled by its configuration, a run still keeps the saved events.
        TestMetrics metrics(log);
        metrics.configPath = TEST_FIXTURES_DIR "\\metrics\\disabled.xml";
        EXPECT_FALSE(metrics.Initialize());
        // The log is read even though the configuration disables the recorder; otherwise the save
        // below would have an empty list and the log would be lost.
        EXPECT_EQ(metrics.GetEvents().size(), 3u);
        metrics.SaveEventLog();
    }
    EXPECT_TRUE(ZestCommon::FileExists(log));
    // An empty list writes nothing.
    TestMetrics empty(dir / "empty.bin");
    ASSERT_TRUE(empty.Initialize());
    empty.SaveEventLog();
    EXPECT_FALSE(ZestCommon::FileExists(dir / "empty.bin"));
    // A log that cannot be written is told, and the event is still kept for the post.
    TestMetrics unwritable(dir / "missing\\clientEvents.bin");
    ASSERT_TRUE(unwritable.Initialize());
    EXPECT_TRUE(unwritable.Record(L"kept"));
    EXPECT_EQ(unwritable.GetEvents().size(), 1u);
    EXPECT_NE(unwritable.Errors().find(L"Failed to write the client event log"), std::wstring::npos)
        << ZestCommon::ToNarrow(unwritable.Errors());
}

// Each row writes a log and starts a recorder on it. Events read before the damage are kept, the
// error is reported once, and the log is rewritten or removed so that the next run starts from a
// readable state.
TEST(ClientMetrics, DamagedEventLogs)
{
    const std::wstring key = L"00112233445566778899AABBCCDDEEFF";
    // The first run time and instance id differ from the recorder's own settings, and the "whole"
    // row still loads: these attributes must be present but need not match.
    const std::string game =
        "<Game contentversion=\"7\" firstrun=\"1\" installtag=\"\" instanceid=\"x\" language=\"en\" name=\"n\" "
        "variant=\"3\" version=\"1\">";
    auto scrambled = [&](const std::string& text) { return ScrambleEventLog(text, key, false, 0xFFFF, 0x5A); };
    // The error is searched for within the debug text. An empty one matches any text, so such rows
    // check just that something was reported.
    struct Case {
        const char* name;
        std::string bytes;
        bool loads;
        size_t events;
        const wchar_t* error;
    };
    // Leaves Game and Update open, so that rows can append a bad event after the good one and
    // close the document themselves.
    const std::string good = "<Update version=\"1\">" + game + "<Event action=\"a\" time=\"1\">t</Event>";
    // Where the damage follows the good event, one event remains. The row over the size cap keeps
    // none although it begins with the same good event: 8 MiB of spaces plus the rest exceeds the
    // cap, and the log is refused whole.
    const Case cases[] = {
        {"whole", scrambled(good + "</Game></Update>"), true, 1, L""},
        {"other key", ScrambleEventLog(good + "</Game></Update>", L"FFEEDDCCBBAA99887766554433221100", false, 0xFFFF,
                                       0x5A),
         false, 0, L""},
        {"plain text", good + "</Game></Update>", false, 0, L""},
        {"empty", "", true, 0, L""},
        {"other root", scrambled("<Events/>"), false, 0, L"Unrecognized section 'Events' encountered"},
        {"stray end", scrambled("</Update>"), false, 0, L""},
        {"missing game attribute", scrambled("<Update><Game name=\"n\"></Game></Update>"), false, 0,
         L"Missing required attribute 'contentversion'"},
        {"extra game attribute",
         scrambled("<Update>" + game.substr(0, game.size() - 1) + " more=\"1\"></Game></Update>"), false, 0,
         L"Extra game attributes found."},
        {"bad variant", scrambled("<Update>" + std::string(game).replace(game.find("\"3\""), 3, "\"x\"") +
                                  "</Game></Update>"),
         false, 0, L"Invalid value specified for attribute 'variant'"},
        {"negative time, after a good event",
         scrambled(good + "<Event action=\"b\" time=\"-1\"></Event></Game></Update>"), false, 1,
         L"Invalid value specified for attribute 'time'"},
        {"event without action", scrambled(good + "<Event time=\"1\"></Event></Game></Update>"), false, 1,
         L"Missing required attribute 'action'"},
        {"nested section", scrambled(good + "<Event action=\"b\" time=\"2\"><x/></Event></Game></Update>"), false, 1,
         L"Unexpected section 'x' encountered"},
        {"cut short", scrambled(good + "<Event action=\"b\" ti"), false, 1, L""},
        {"attribute name the document cannot carry",
         scrambled(good + "<Event action=\"b\" time=\"2\" x&#32;y=\"1\"></Event></Game></Update>"), false, 1,
         L"Invalid attribute name 'x y'"},
        {"over the size cap", scrambled(good + std::string(8 * 1024 * 1024, ' ') + "</Game></Update>"), false, 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string log = dir / "clientEvents.bin";
        ASSERT_TRUE(testsupport::WriteFileBytes(log, c.bytes));
        TestMetrics metrics(log, key);
        // False reports that the log could not be read in full, not that the recorder is unusable.
        // An empty log counts as read.
        EXPECT_EQ(metrics.Initialize(), c.loads);
        EXPECT_TRUE(metrics.IsEnabled());  // a bad log never switches metrics off
        EXPECT_EQ(metrics.GetEvents().size(), c.events);
        // Rewritten with the events that read, so the damage is not met again.
        EXPECT_EQ(ZestCommon::FileExists(log), c.events > 0);
        if (c.events > 0) {
            TestMetrics again(log, key);
            EXPECT_TRUE(again.Initialize());
            EXPECT_EQ(again.GetEvents().size(), c.events);
        }
        if (!c.loads) {
            // Everything that went wrong while loading arrives in a single debug text under one
            // "Errors:" heading.
            ASSERT_EQ(metrics.debugText.size(), 1u);
            EXPECT_EQ(metrics.debugText[0].compare(0, 7, L"Errors:"), 0);
            EXPECT_NE(metrics.debugText[0].find(c.error), std::wstring::npos) << ZestCommon::ToNarrow(metrics.debugText[0]);
        }
    }
}

// With 30 saved events and a cap of 10, the first 20 are dropped and e20 to e29 remain in order.
// The events here use the short form without an end tag, which the reader takes as well.
TEST(ClientMetrics, LoadingKeepsTheNewestEventsWithinTheCap)
{
    testsupport::TempDir dir;
    const std::string log = dir / "clientEvents.bin";
    const std::wstring key = L"00112233445566778899AABBCCDDEEFF";
    std::string text = "<Update version=\"1\"><Game contentversion=\"7\" firstrun=\"1\" installtag=\"\" "
                       "instanceid=\"x\" language=\"en\" name=\"n\" variant=\"3\" version=\"1\">";
    for (int i = 0; i < 30; ++i)
        text += "<Event action=\"e" + std::to_string(i) + "\" time=\"1\"/>";
    ASSERT_TRUE(testsupport::WriteFileBytes(log, ScrambleEventLog(text + "</Game></Update>", key, false, 0xFFFF, 0x5A)));
    TestMetrics metrics(log, key);
    // Set before Initialize, because the cap is applied while the log is loaded.
    metrics.mMaxEvents = 10;
    ASSERT_TRUE(metrics.Initialize()) << ZestCommon::ToNarrow(metrics.Errors());
    const auto events = metrics.GetEvents();
    ASSERT_EQ(events.size(), 10u);
    EXPECT_EQ(events.front().attributes.at(L"action"), L"e20");
    EXPECT_EQ(events.back().attributes.at(L"action"), L"e29");
}

TEST(ClientMetrics, AcceptedPostTakesTheEventsOnce)
{
    testsupport::TempDir dir;
    const std::string log = dir / "clientEvents.bin";
    // Both recorders in this test post under the same token, so the server's record would show it
    // if the second one sent anything again.
    const std::string token = Token();
    TestMetrics metrics(log);
    metrics.UseServer("accept", token);
    ASSERT_TRUE(metrics.Initialize());
    EXPECT_TRUE(metrics.Post());  // nothing to send
    EXPECT_FALSE(metrics.IsPosting());
    // Enough text that the Base64 holds '+' (sent as "%2b") as well as '/' and '='.
    for (int i = 0; i < 40; ++i)
        metrics.Record(L"event" + std::to_wstring(i), ZestCommon::Format(L"payload %d \x00E9 %08X", i, i * 2654435761u));
    // Taken before the post, as the document would later include the event recorded while the post
    // runs.
    const std::wstring document = metrics.BuildEventDocument();
    ASSERT_TRUE(metrics.Post());
    EXPECT_TRUE(metrics.IsPosting());
    EXPECT_EQ(metrics.GetPostedCount(), 40);
    EXPECT_FALSE(metrics.Post());  // one post at a time
    ASSERT_EQ(metrics.debugText.size(), 1u);
    EXPECT_EQ(metrics.debugText[0], L"Errors:\nData post is already in progress");
    // An event recorded while the post runs stays for the next one.
    metrics.Record(L"late");
    EXPECT_TRUE(metrics.RunPost());
    ASSERT_EQ(metrics.GetEvents().size(), 1u);
    EXPECT_EQ(metrics.GetEvents()[0].attributes.at(L"action"), L"late");
    EXPECT_EQ(metrics.GetPostedCount(), 0);
    // Equality with the one document shows that the server got a single post, undamaged by
    // compression, Base64 and form encoding, and without the late event.
    EXPECT_EQ(Received(token), ZestCommon::WStringToUTF8(document));

    ASSERT_TRUE(metrics.Post());
    EXPECT_TRUE(metrics.RunPost());
    EXPECT_TRUE(metrics.GetEvents().empty());
    EXPECT_FALSE(ZestCommon::FileExists(log));  // the answer took them off the disk too
    // The next run has nothing to send again.
    TestMetrics next(log);
    next.UseServer("accept", token);
    ASSERT_TRUE(next.Initialize());
    EXPECT_TRUE(next.Post());
    EXPECT_FALSE(next.IsPosting());
    // Two lines for the two posts with content; the last recorder's Post succeeded without sending
    // anything.
    EXPECT_EQ(ZestCommon::SplitString(Received(token), '\n').size(), 2u);
}

// Runs the same failure path for an HTTP error and for a failed connection: the events stay
// listed, retries slow down, and the next run delivers them once.
TEST(ClientMetrics, RefusedOrUnreachablePostsKeepTheEventsForTheNextRun)
{
    struct Case {
        const char* name;
        bool refuse;
        const wchar_t* error;
    };
    const Case cases[] = {
        {"server refuses", true, L"Errors:\nPOST returned error: HTTP Error"},
        {"server down", false, L"Errors:\nPOST returned error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string log = dir / "clientEvents.bin";
        const std::string token = Token();
        {
            TestMetrics metrics(log);
            if (c.refuse)
                metrics.UseServer("refuse", token);
            else
                metrics.mPostUrl = ZestCommon::ToWide(DeadUrl());
            // A post starts at two events or at an age of 600 seconds, whichever comes first. The
            // steps below test the count, then the age after a failure.
            metrics.mSizeThreshold = 2;
            metrics.mTimeThreshold = 600;
            ASSERT_TRUE(metrics.Initialize());
            metrics.Record(L"a");
            metrics.Update();  // one event: below the size threshold
            EXPECT_FALSE(metrics.IsPosting());
            metrics.Record(L"b");
            metrics.Update();  // the second starts a post
            EXPECT_TRUE(metrics.IsPosting());
            // Moves the clock between recording and failure, so the checks below can tell from
            // which of the two the age is measured.
            metrics.now += 10;
            EXPECT_FALSE(metrics.RunPost());
            ASSERT_FALSE(metrics.debugText.empty());
            // Compares just the beginning, since the rest of the message depends on the failure.
            EXPECT_EQ(metrics.debugText.back().compare(0, wcslen(c.error), c.error), 0)
                << ZestCommon::ToNarrow(metrics.debugText.back());
            EXPECT_EQ(metrics.GetEvents().size(), 2u);
            EXPECT_EQ(metrics.GetPostedCount(), 0);
            // Posting by count is off for the run; by age it waits a full period from the failure.
            metrics.Record(L"c");
            metrics.Update();
            EXPECT_FALSE(metrics.IsPosting());
            // This is 609 seconds after the first event but 599 after the failure, so no post may
            // start. One more second completes the 600 and starts the second attempt.
            metrics.now += 599;
            metrics.Update();
            EXPECT_FALSE(metrics.IsPosting());
            metrics.now += 1;
            metrics.Update();
            EXPECT_TRUE(metrics.IsPosting());
            EXPECT_FALSE(metrics.RunPost());
            EXPECT_EQ(metrics.GetEvents().size(), 3u);
            metrics.SaveEventLog();
        }
        if (c.refuse) {
            // Two lines for two attempts, which confirms that the ticks in between sent nothing.
            EXPECT_EQ(Received(token), "refused\nrefused");
        }
        // The next run finds the server accepting and sends them once.
        TestMetrics next(log);
        // A token of its own keeps this run's post apart from the refused ones, so the record must
        // equal exactly one document.
        next.UseServer("accept", token + "-next");
        ASSERT_TRUE(next.Initialize());
        EXPECT_EQ(next.GetEvents().size(), 3u);
        const std::wstring document = next.BuildEventDocument();
        ASSERT_TRUE(next.Post());
        EXPECT_TRUE(next.RunPost());
        EXPECT_TRUE(next.GetEvents().empty());
        next.SaveEventLog();
        EXPECT_FALSE(ZestCommon::FileExists(log));
        EXPECT_EQ(Received(token + "-next"), ZestCommon::WStringToUTF8(document));
    }
}

// The posted count says how many events at the front of the list the running post carries. An
// accepted post removes that many from the front, so the count has to shrink whenever the cap
// drops one of them.
TEST(ClientMetrics, CapDropsTheOldestAndAPostInFlightCountsDown)
{
    testsupport::TempDir dir;
    const std::string log = dir / "clientEvents.bin";
    const std::string token = Token();
    TestMetrics metrics(log);
    // The server holds back its answer until the release request below, which keeps the post
    // running while events are dropped and saved.
    metrics.UseServer("hold", token);
    metrics.mMaxEvents = 4;
    ASSERT_TRUE(metrics.Initialize());
    for (int i = 0; i < 5; ++i)
        metrics.Record(L"e" + std::to_wstring(i));
    ASSERT_EQ(metrics.GetEvents().size(), 4u);
    EXPECT_EQ(metrics.GetEvents()[0].attributes.at(L"action"), L"e1");
    ASSERT_TRUE(metrics.Post());
    EXPECT_EQ(metrics.GetPostedCount(), 4);
    metrics.Record(L"e5");  // drops e1, which the post carries
    // The list is now e2, e3, e4, e5 and the post covers the first three. Had the count stayed at
    // 4, the accepted post would also remove e5, which was never sent.
    EXPECT_EQ(metrics.GetPostedCount(), 3);
    metrics.Update();
    EXPECT_TRUE(metrics.IsPosting());

    // Shut down while the post is held: every listed event is saved.
    metrics.SaveEventLog();
    EXPECT_TRUE(ZestCommon::FileExists(log));
    // Released after the save, so the log on disk holds all four events first and shrinks once the
    // answer is in.
    EXPECT_EQ(Fetch("/metrics/release/" + token), "released");
    EXPECT_TRUE(metrics.RunPost());
    ASSERT_EQ(metrics.GetEvents().size(), 1u);
    EXPECT_EQ(metrics.GetEvents()[0].attributes.at(L"action"), L"e5");
    // Once the answer is in, saving leaves only what the post did not carry.
    metrics.SaveEventLog();
    // Reads the log back to show that the accepted events left the disk as well as memory and
    // would not be sent again.
    TestMetrics next(log);
    ASSERT_TRUE(next.Initialize());
    ASSERT_EQ(next.GetEvents().size(), 1u);
    EXPECT_EQ(next.GetEvents()[0].attributes.at(L"action"), L"e5");
}
