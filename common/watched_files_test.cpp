// Answers kept for a watched folder tree over real folders and the platform's real change
// notifications: every kind of change an installation makes drops them at once, and they stay
// within their bounds.
#include "common/watched_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/file_util.h"
#include "testsupport/temp_dir.h"

using namespace ZestCommon;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// An installed content folder: content\Game\Pack\f.xml with its ".sig", and room beside it.
struct Installed {
    Installed()
    {
        ForgetWatchedFiles();
        MakeDirectories(package);
        MakeDirectories(dir / "staging");
        WriteFileBytes(file, "<Old/>");
        WriteFileBytes(file + ".sig", "1234\n");
    }
    ~Installed() { ForgetWatchedFiles(); }

    // Asks about the file and keeps what was read; true when that was answered from the kept one.
    bool Ask(std::string* answer = nullptr)
    {
        WatchedQuestion question(tree, 'B', file);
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
// question, with no wait: the change was made before it.
TEST(WatchedFiles, EveryKindOfChangeDropsTheKeptAnswersAtOnce)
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
             return WriteFileBytes(in.package + "\\f.tmp", "<New/>") &&
                    Move(in.package + "\\f.tmp", in.file, MOVEFILE_REPLACE_EXISTING);
         }},
        {"its .sig rewritten", [](Installed& in) { return WriteFileBytes(in.file + ".sig", "5678\n"); }},
        {"its .sig removed", [](Installed& in) { return DeleteFileA((in.file + ".sig").c_str()) != FALSE; }},
        {"made read-only", [](Installed& in) {
             return SetFileAttributesA(in.file.c_str(), FILE_ATTRIBUTE_READONLY) != FALSE;
         }},
        {"a file added beside it", [](Installed& in) { return WriteFileBytes(in.package + "\\g.xml", "<G/>"); }},
        {"the package folder moved aside and a staged one renamed into place",
         [](Installed& in) {
             const std::string staged = in.dir / "staging\\Pack";
             MakeDirectories(staged);
             return WriteFileBytes(staged + "\\f.xml", "<New/>") && Move(in.package, in.dir / "staging\\old") &&
                    Move(staged, in.package);
         }},
        {"the content folder moved aside and another renamed into place",
         [](Installed& in) {
             const std::string staged = in.dir / "staging\\Game";
             MakeDirectories(staged + "\\Pack");
             return WriteFileBytes(staged + "\\Pack\\f.xml", "<New/>") &&
                    Move(in.tree + "\\Game", in.dir / "staging\\oldGame") && Move(staged, in.tree + "\\Game");
         }},
        {"the tree itself replaced",
         [](Installed& in) {
             const std::string other = in.dir / "staging\\content";
             MakeDirectories(other + "\\Game\\Pack");
             return WriteFileBytes(other + "\\Game\\Pack\\f.xml", "<New/>") && Move(in.tree, in.dir / "gone") &&
                    Move(other, in.tree);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installed in;
        EXPECT_FALSE(in.Ask());
        std::string answer;
        ASSERT_TRUE(in.Ask(&answer));
        EXPECT_EQ(answer, "read");
        const uint64_t invalidations = GetWatchedFileStats().invalidations;
        ASSERT_TRUE(c.change(in));
        EXPECT_FALSE(in.Ask());
        EXPECT_EQ(GetWatchedFileStats().invalidations, invalidations + 1);
        EXPECT_TRUE(in.Ask());
    }
}

// Reading the files is no change: otherwise nothing would ever be kept.
TEST(WatchedFiles, ReadingTheFilesKeepsTheAnswers)
{
    Installed in;
    in.Ask();
    std::string bytes;
    ASSERT_TRUE(testsupport::ReadFileBytes(in.file, &bytes));
    ASSERT_TRUE(testsupport::ReadFileBytes(in.file + ".sig", &bytes));
    EXPECT_TRUE(in.Ask());
    EXPECT_FALSE(WaitForWatchedChange(in.tree, in.package, 0));
}

// A change while the file is read (after the question, before the answer) keeps that answer
// from being used.
TEST(WatchedFiles, AChangeDuringTheReadIsNotKept)
{
    Installed in;
    WatchedQuestion question(in.tree, 'B', in.file);
    std::string held;
    ASSERT_FALSE(question.Find(held));
    ASSERT_TRUE(WriteFileBytes(in.file, "<Changed/>"));
    question.Answer("read before the change");
    EXPECT_FALSE(in.Ask());
    EXPECT_TRUE(in.Ask());
}

TEST(WatchedFiles, NothingIsKeptOutsideAWatchableTree)
{
    Installed in;
    const std::string outside = in.dir / "staging\\f.xml";
    struct Case {
        std::string tree, path;
    } cases[] = {
        {in.tree, outside},                                    // beside the tree
        {in.tree, in.tree + "\\Game\\..\\..\\staging\\f.xml"},  // leaves it through ".."
        {in.tree, in.tree},                                    // the tree itself
        {in.tree + "\\Missing", in.tree + "\\Missing\\f.xml"},  // no folder to watch
        {in.tree, in.tree + "\\NoFolder\\f.xml"},
        {in.tree, in.file + ":stream"},
        {"", in.file},
        {"\\\\server\\share", "\\\\server\\share\\f.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        for (int i = 0; i < 2; ++i) {
            WatchedQuestion question(c.tree, 'B', c.path);
            std::string held;
            EXPECT_FALSE(question.Find(held));
            question.Answer("read");
        }
    }
    EXPECT_EQ(GetWatchedFileStats().entries, 0u);
}

TEST(WatchedFiles, KeptAnswersStayWithinTheirBoundsAndTheHandlesClose)
{
    Installed in;
    for (size_t i = 0; i < kMaxWatchedEntries + 10; ++i) {
        WatchedQuestion question(in.tree, 'B', in.package + "\\f" + std::to_string(i) + ".xml");
        std::string held;
        ASSERT_FALSE(question.Find(held));
        question.Answer("x");
    }
    WatchedFileStats stats = GetWatchedFileStats();
    EXPECT_EQ(stats.entries, kMaxWatchedEntries);
    // The most recent stays, the oldest went.
    std::string held;
    EXPECT_TRUE(WatchedQuestion(in.tree, 'B', in.package + "\\f" + std::to_string(kMaxWatchedEntries + 9) + ".xml")
                    .Find(held));
    EXPECT_FALSE(WatchedQuestion(in.tree, 'B', in.package + "\\f0.xml").Find(held));

    const std::string big(kMaxWatchedBytes / 3, 'b');
    for (int i = 0; i < 4; ++i) {
        WatchedQuestion question(in.tree, 'B', in.package + "\\big" + std::to_string(i) + ".xml");
        question.Find(held);
        question.Answer(big);
    }
    EXPECT_LE(GetWatchedFileStats().bytes, kMaxWatchedBytes);
    WatchedQuestion huge(in.tree, 'B', in.package + "\\huge.xml");
    EXPECT_FALSE(huge.Find(held));
    huge.Answer(std::string(kMaxWatchedBytes + 1, 'h'));
    EXPECT_FALSE(WatchedQuestion(in.tree, 'B', in.package + "\\huge.xml").Find(held));

    // Each tree's folders are watched once, however many of its files are asked about.
    EXPECT_EQ(GetWatchedFileStats().trees, 1u);
    ForgetWatchedFiles();
    stats = GetWatchedFileStats();
    EXPECT_EQ(stats.trees, 0u);
    EXPECT_EQ(stats.entries, 0u);
    EXPECT_EQ(stats.bytes, 0u);
    // The folders are no longer held open: the tree can go at once.
    testsupport::RemoveTree(in.tree);
    EXPECT_FALSE(FileExists(in.tree));
}

// Within a scope a tree is polled once; a change made before the next scope is seen by it.
TEST(WatchedFiles, AScopePollsEachTreeOnce)
{
    Installed in;
    in.Ask();
    const uint64_t polls = GetWatchedFileStats().polls;
    {
        WatchedScope scope;
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(in.Ask());
    }
    EXPECT_EQ(GetWatchedFileStats().polls, polls + 1);
    ASSERT_TRUE(WriteFileBytes(in.file, "<New/>"));
    WatchedScope scope;
    EXPECT_FALSE(in.Ask());
    EXPECT_TRUE(in.Ask());
}

// The content library moves an old package aside and removes it: the watch holds that folder
// only until the tree's next poll, which closes every watch of a changed tree.
TEST(WatchedFiles, AWatchedFolderRemovedGoesAtTheNextPoll)
{
    Installed in;
    in.Ask();
    const std::string aside = in.dir / "staging\\old";
    ASSERT_TRUE(Move(in.package, aside));
    testsupport::RemoveTree(aside);
    EXPECT_FALSE(in.Ask());
    EXPECT_FALSE(FileExists(aside));
    EXPECT_TRUE(RemoveDirectoryA((in.dir / "staging").c_str()));
}
