// Answers kept with the stamps of real files: every kind of change an installation makes drops
// them at the next question, files written too recently are not kept, and they stay within their
// bounds.
#include "common/kept_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/file_util.h"
#include "testsupport/file_times.h"
#include "testsupport/temp_dir.h"

using namespace ZestCommon;
using testsupport::AgeFiles;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// An installed content folder: content\Game\Pack\f.xml with its ".sig", aged so it is kept, and
// room beside it.
struct Installed {
    Installed()
    {
        ForgetKeptFiles();
        MakeDirectories(package);
        MakeDirectories(dir / "staging");
        WriteFileBytes(file, "<Old/>");
        WriteFileBytes(file + ".sig", "1234\n");
        AgeFiles(tree);
    }
    ~Installed() { ForgetKeptFiles(); }

    // Asks about the file's bytes and keeps what was read; true when answered from the kept one.
    bool Ask(std::string* answer = nullptr) { return AskAbout(file, answer); }
    static bool AskAbout(const std::string& path, std::string* answer = nullptr)
    {
        KeptQuestion question('B', path, {path, path + ".sig"});
        std::string held;
        if (question.Find(held)) {
            if (answer)
                *answer = held;
            return true;
        }
        question.Answer("read");
        return false;
    }

    TempDir dir;
    const std::string tree = dir / "content";
    const std::string package = tree + "\\Game\\Pack";
    const std::string file = package + "\\f.xml";
};

bool Move(const std::string& from, const std::string& to, DWORD flags = 0)
{
    return MoveFileExA(from.c_str(), to.c_str(), flags) != FALSE;
}

}  // namespace

// What the content library and an installer do to installed files. Each is seen by the next
// question, with no wait. Staged files are aged too: their times still differ from the old ones.
TEST(KeptFiles, EveryKindOfChangeDropsTheKeptAnswerAtTheNextQuestion)
{
    struct Case {
        const char* name;
        std::function<bool(Installed&)> change;
    } cases[] = {
        {"rewritten in place, same size", [](Installed& in) { return WriteFileBytes(in.file, "<New/>"); }},
        {"grown", [](Installed& in) { return WriteFileBytes(in.file, "<Newer/>"); }},
        {"cut to another size",
         [](Installed& in) {
             HANDLE h = CreateFileA(in.file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
             LARGE_INTEGER at = {};
             at.QuadPart = 2;
             const bool ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
             CloseHandle(h);
             return ok;
         }},
        {"replaced by rename",
         [](Installed& in) {
             return WriteFileBytes(in.package + "\\f.tmp", "<New/>") && AgeFiles(in.package + "\\f.tmp") &&
                    Move(in.package + "\\f.tmp", in.file, MOVEFILE_REPLACE_EXISTING);
         }},
        {"its .sig rewritten", [](Installed& in) { return WriteFileBytes(in.file + ".sig", "5678\n"); }},
        {"its .sig removed", [](Installed& in) { return DeleteFileA((in.file + ".sig").c_str()) != FALSE; }},
        {"made read-only", [](Installed& in) {
             return SetFileAttributesA(in.file.c_str(), FILE_ATTRIBUTE_READONLY) != FALSE;
         }},
        {"the package folder moved aside and a staged one renamed into place",
         [](Installed& in) {
             const std::string staged = in.dir / "staging\\Pack";
             MakeDirectories(staged);
             return WriteFileBytes(staged + "\\f.xml", "<New/>") && WriteFileBytes(staged + "\\f.xml.sig", "1234\n") &&
                    AgeFiles(staged) && Move(in.package, in.dir / "staging\\old") && Move(staged, in.package);
         }},
        {"the content folder moved aside and another renamed into place",
         [](Installed& in) {
             const std::string other = in.dir / "staging\\content";
             MakeDirectories(other + "\\Game\\Pack");
             return WriteFileBytes(other + "\\Game\\Pack\\f.xml", "<New/>") &&
                    WriteFileBytes(other + "\\Game\\Pack\\f.xml.sig", "1234\n") && AgeFiles(other) &&
                    Move(in.tree, in.dir / "gone") && Move(other, in.tree);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installed in;
        EXPECT_FALSE(in.Ask());
        std::string answer;
        ASSERT_TRUE(in.Ask(&answer));
        EXPECT_EQ(answer, "read");
        const uint64_t invalidations = GetKeptFileStats().invalidations;
        ASSERT_TRUE(c.change(in));
        EXPECT_FALSE(in.Ask());
        EXPECT_EQ(GetKeptFileStats().invalidations, invalidations + 1);
    }
}

// Timestamps are coarse: a file written within the window, or dated in the future, may be
// rewritten with the same size and time, so what was read of it is not kept.
TEST(KeptFiles, AFileWrittenTooRecentlyIsNotKept)
{
    Installed in;
    struct Case {
        const char* name;
        std::function<bool()> change;
    } cases[] = {
        {"just written", [&] { return WriteFileBytes(in.file, "<New/>"); }},
        {"its .sig just written", [&] { return AgeFiles(in.file) && WriteFileBytes(in.file + ".sig", "5678\n"); }},
        {"dated in the future",
         [&] { return testsupport::SetFileTimes(in.file, 3600) && AgeFiles(in.file + ".sig"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.change());
        const uint64_t racy = GetKeptFileStats().racy;
        EXPECT_FALSE(in.Ask());
        EXPECT_FALSE(in.Ask());
        EXPECT_EQ(GetKeptFileStats().racy, racy + 2);
    }
    ASSERT_TRUE(AgeFiles(in.package));
    EXPECT_FALSE(in.Ask());
    EXPECT_TRUE(in.Ask());
}

// Reading the files is no change: otherwise nothing would ever be kept.
TEST(KeptFiles, ReadingTheFilesKeepsTheAnswers)
{
    Installed in;
    in.Ask();
    std::string bytes;
    ASSERT_TRUE(testsupport::ReadFileBytes(in.file, &bytes));
    ASSERT_TRUE(testsupport::ReadFileBytes(in.file + ".sig", &bytes));
    EXPECT_TRUE(in.Ask());
}

// The stamps are taken before the caller reads: a change during the read (after the question,
// before the answer) is seen by the next question.
TEST(KeptFiles, AChangeDuringTheReadIsSeenByTheNextQuestion)
{
    Installed in;
    KeptQuestion question('B', in.file, {in.file, in.file + ".sig"});
    std::string held;
    ASSERT_FALSE(question.Find(held));
    ASSERT_TRUE(WriteFileBytes(in.file, "<Changed/>"));
    ASSERT_TRUE(AgeFiles(in.file));
    question.Answer("read before the change");
    EXPECT_FALSE(in.Ask());
    EXPECT_TRUE(in.Ask());
}

TEST(KeptFiles, NothingIsKeptForOtherThanALocalDrivePath)
{
    Installed in;
    for (const std::string& path : {in.file + ":stream", std::string(), std::string("\\\\server\\share\\f.xml"),
                                    std::string("NUL"), std::string("\\\\.\\C:"), in.package + "\\"}) {
        SCOPED_TRACE(path);
        for (int i = 0; i < 2; ++i)
            EXPECT_FALSE(Installed::AskAbout(path));
    }
    // Nor when a file the answer depends on has such a name.
    for (int i = 0; i < 2; ++i) {
        KeptQuestion question('B', in.file, {in.file, "\\\\server\\share\\f.xml.sig"});
        std::string held;
        EXPECT_FALSE(question.Find(held));
        question.Answer("read");
    }
    EXPECT_EQ(GetKeptFileStats().entries, 0u);
}

TEST(KeptFiles, KeptAnswersStayWithinTheirBoundsAndHoldNoHandle)
{
    Installed in;
    // Files that are not there are not too recent: their answers are kept.
    auto name = [&](size_t i) { return in.package + "\\f" + std::to_string(i) + ".xml"; };
    for (size_t i = 0; i < kMaxKeptEntries + 10; ++i)
        ASSERT_FALSE(Installed::AskAbout(name(i)));
    KeptFileStats stats = GetKeptFileStats();
    EXPECT_EQ(stats.entries, kMaxKeptEntries);
    // The most recent stays, the oldest went.
    EXPECT_TRUE(Installed::AskAbout(name(kMaxKeptEntries + 9)));
    EXPECT_FALSE(Installed::AskAbout(name(0)));

    std::string held;
    const std::string big(kMaxKeptBytes / 3, 'b');
    for (int i = 0; i < 4; ++i) {
        KeptQuestion question('B', name(i), {name(i)});
        question.Find(held);
        question.Answer(big);
    }
    EXPECT_LE(GetKeptFileStats().bytes, kMaxKeptBytes);
    KeptQuestion huge('B', in.package + "\\huge.xml", {});
    EXPECT_FALSE(huge.Find(held));
    huge.Answer(std::string(kMaxKeptBytes + 1, 'h'));
    EXPECT_FALSE(KeptQuestion('B', in.package + "\\huge.xml", {}).Find(held));

    // The content library can move and remove a package folder whose answers are kept.
    ASSERT_TRUE(in.Ask() || in.Ask());
    ASSERT_TRUE(Move(in.package, in.dir / "staging\\old"));
    testsupport::RemoveTree(in.dir / "staging\\old");
    EXPECT_FALSE(FileExists(in.dir / "staging\\old"));

    ForgetKeptFiles();
    stats = GetKeptFileStats();
    EXPECT_EQ(stats.entries, 0u);
    EXPECT_EQ(stats.bytes, 0u);
}

// Within a scope each file is stamped once; a change made before the next scope is seen by it.
TEST(KeptFiles, AScopeStampsEachFileOnce)
{
    Installed in;
    in.Ask();
    const uint64_t stamps = GetKeptFileStats().stamps;
    {
        KeptScope scope;
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(in.Ask());
    }
    EXPECT_EQ(GetKeptFileStats().stamps, stamps + 2);
    ASSERT_TRUE(WriteFileBytes(in.file, "<New/>"));
    ASSERT_TRUE(AgeFiles(in.file));
    KeptScope scope;
    EXPECT_FALSE(in.Ask());
    EXPECT_TRUE(in.Ask());
}

// A name that is not there is vouched for by its folder's times (an aged folder: one written
// just now may take an entry without a new time): a reload takes the folder's stamp alone, and
// any way the name comes to be there is seen at the next question.
TEST(KeptFiles, ANameNotThereIsVouchedForByItsFolder)
{
    struct Case {
        const char* name;
        std::function<bool(Installed&, const std::string& absent)> change;
    } cases[] = {
        {"written", [](Installed&, const std::string& absent) { return WriteFileBytes(absent, "x"); }},
        {"written and aged, the folder aged again",
         [](Installed& in, const std::string& absent) { return WriteFileBytes(absent, "x") && AgeFiles(in.tree); }},
        {"renamed into place",
         [](Installed& in, const std::string& absent) {
             return WriteFileBytes(in.dir / "staging\\g", "x") && AgeFiles(in.dir / "staging\\g") &&
                    Move(in.dir / "staging\\g", absent);
         }},
        {"written in another case",
         [](Installed& in, const std::string&) { return WriteFileBytes(in.package + "\\F.XML.BIN", "x"); }},
        {"the folder replaced by one holding it",
         [](Installed& in, const std::string& absent) {
             const std::string staged = in.dir / "staging\\Pack";
             MakeDirectories(staged);
             return WriteFileBytes(staged + "\\f.xml.bin", "x") && AgeFiles(staged) &&
                    Move(in.package, in.dir / "staging\\old") && Move(staged, in.package) && FileExists(absent);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installed in;
        const std::string absent = in.package + "\\f.xml.bin", other = in.package + "\\g.xml.bin";
        auto ask = [&] {
            KeptQuestion question('R', in.file, {in.file, absent, other});
            std::string held;
            if (question.Find(held))
                return true;
            question.Answer("resolved");
            return false;
        };
        ASSERT_FALSE(ask());
        const uint64_t stamps = GetKeptFileStats().stamps;
        ASSERT_TRUE(ask());
        EXPECT_EQ(GetKeptFileStats().stamps, stamps + 2);  // the file and the folder
        ASSERT_TRUE(c.change(in, absent));
        EXPECT_FALSE(ask());
    }

    // A folder written just now does not vouch: the names are looked at.
    Installed in;
    ASSERT_TRUE(WriteFileBytes(in.package + "\\new", "x"));
    const std::string absent = in.package + "\\f.xml.bin";
    KeptQuestion first('R', in.file, {absent});
    std::string held;
    ASSERT_FALSE(first.Find(held));
    first.Answer("resolved");
    const uint64_t stamps = GetKeptFileStats().stamps;
    EXPECT_TRUE(KeptQuestion('R', in.file, {absent}).Find(held));
    EXPECT_EQ(GetKeptFileStats().stamps, stamps + 1);
    ASSERT_TRUE(WriteFileBytes(absent, "x"));
    EXPECT_FALSE(KeptQuestion('R', in.file, {absent}).Find(held));
}
