// The content metadata file: what a run writes, what the next run reads back, and what a
// damaged or hostile file leaves of the installation's state.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/file_util.h"
#include "testsupport/temp_dir.h"
#include "wrapper/content_metadata.h"

namespace {

// A clock the test moves.
class ClockedMetadata : public ContentMetadata {
public:
    // Read when Load or RecordShow asks for the time. The base constructor has already taken its
    // first-run date from the real clock by then, so setting this affects later calls alone.
    int64_t now = 1700000000;

protected:
    int64_t Now() const override { return now; }
};

std::string ReadText(const std::string& path)
{
    std::string bytes;
    testsupport::ReadFileBytes(path, &bytes);
    return bytes;
}

std::string Between(const std::string& text, const std::string& open, const std::string& close)
{
    // Finds the first match. The marker returned for a missing tag is neither 32 characters long
    // nor hexadecimal, so the checks on ids and vectors fail on it instead of passing on an empty
    // string.
    size_t a = text.find(open);
    if (a == std::string::npos)
        return "<missing>";
    a += open.size();
    size_t b = text.find(close, a);
    return b == std::string::npos ? "<missing>" : text.substr(a, b - a);
}

bool IsUpperHex(const std::string& text)
{
    // An empty text passes, which is why the tests check the length as well.
    return text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// Has the 32 digits Parse asks for, already in upper case, so it comes back unchanged.
const char kId[] = "0123456789ABCDEF0123456789ABCDEF";

std::string MetadataFile(const std::string& body)
{
    // The closing tag and its line break are 12 characters, the number the cut-short case removes.
    return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Metadata>\n" + body + "</Metadata>\n";
}

// A complete, valid file with one show entry, in which one line can be replaced.
std::string ValidBody(const std::string& variant = "\t<Variant>4321</Variant>\n",
                      const std::string& id = std::string("\t<InstanceID>") + kId + "</InstanceID>\n")
{
    // DamagedFiles looks for exactly these values when it expects the file to be kept. There is no
    // Rand element, so the generator stays as the constructor seeded it, and a case can add a Rand
    // of its own.
    return variant + id + "\t<OriginalDB>1.0</OriginalDB>\n\t<FirstRunDate>6553F100</FirstRunDate>\n" +
           "\t<ShowData><ContentID>GAME1</ContentID><ShowCount>3</ShowCount><First>100</First><Last>200</Last>"
           "</ShowData>\n";
}

}  // namespace

TEST(ContentMetadata, FirstRunWritesAFreshReadOnlyFileThatTheNextRunKeeps)
{
    testsupport::TempDir dir;
    const std::string path = dir / "content_meta.xml";
    ContentMetadata first;
    // A missing file makes Load return false, yet it still counts as loaded, so the Save below
    // writes the new state.
    EXPECT_FALSE(first.Load(path));
    EXPECT_EQ(first.GetInstanceID().size(), 32u);
    ASSERT_TRUE(first.Save(path));
    EXPECT_FALSE(ZestCommon::FileExists(path + ".tmp"));
    EXPECT_NE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);

    const std::string text = ReadText(path);
    EXPECT_EQ(text.compare(0, 3, "\xEF\xBB\xBF"), 0);
    const std::string id = Between(text, "<InstanceID>", "</InstanceID>");
    EXPECT_EQ(id.size(), 32u);
    EXPECT_TRUE(IsUpperHex(id)) << id;
    const std::string vector = Between(text, "<Vector>", "</Vector>");
    // Two digits a byte, so the generator's state is 2496 bytes long.
    EXPECT_EQ(vector.size(), 4992u);
    EXPECT_TRUE(IsUpperHex(vector));

    // The next run reads it all back, and its random choices continue the same sequence.
    ContentMetadata second;
    ASSERT_TRUE(second.Load(path));
    EXPECT_EQ(second.GetInstanceID(), first.GetInstanceID());
    EXPECT_EQ(second.Variant, first.Variant);
    EXPECT_EQ(second.FirstRunDate, first.FirstRunDate);
    // Both generators start from the saved state: Save reads the state of the first without
    // drawing from it, and a successful Load draws nothing after restoring the second.
    for (int i = 0; i < 700; ++i)
        ASSERT_EQ(second.Generator.Next(), first.Generator.Next()) << i;
    // Saving over the read-only file works.
    EXPECT_TRUE(second.Save(path));
    EXPECT_NE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

// Uses values at the edges of the format: the largest variant, a date wider than 32 bits, times
// that do not fit a signed int, and text that needs XML escaping.
TEST(ContentMetadata, RoundTripOfEveryField)
{
    testsupport::TempDir dir;
    const std::string path = dir / "content_meta.xml";
    ClockedMetadata written;
    ASSERT_FALSE(written.Load(path));
    written.Variant = 65535;
    written.OriginalDB = L"2.5 beta <x&y>";
    written.FirstRunDate = (int64_t(0x1) << 32) | 0x5;  // high part, then eight digits
    written.now = 0xFFFFFFF0;                          // beyond the signed 32-bit range
    written.RecordShow(L"Game1");
    written.RecordShow(L"  odd id/");  // spaces and a final '/' the reader would otherwise eat
    written.RecordShow(L"a<b&c\"d");
    ASSERT_TRUE(written.Save(path));
    EXPECT_NE(ReadText(path).find("\t<FirstRunDate>100000005</FirstRunDate>\n"), std::string::npos);

    // The real clock does no harm here, because a successful Load takes the date from the file.
    ContentMetadata read;
    ASSERT_TRUE(read.Load(path));
    EXPECT_EQ(read.Variant, 65535);
    EXPECT_EQ(read.GetOriginalDB(), L"2.5 beta <x&y>");
    EXPECT_EQ(read.FirstRunDate, written.FirstRunDate);
    EXPECT_EQ(read.GetInstanceID(), written.GetInstanceID());
    ASSERT_EQ(read.GetShowDataMap().size(), 3u);
    // The ids are spelled in another case than they were recorded in; both spellings meet in the
    // upper-cased key.
    for (const wchar_t* id : {L"game1", L"  ODD ID/", L"A<B&C\"D"}) {
        EXPECT_EQ(read.GetShowCount(id), 1);
        EXPECT_EQ(read.GetFirstShown(id), 0xFFFFFFF0u);
        EXPECT_EQ(read.GetLastShown(id), 0xFFFFFFF0u);
    }
    // What is read back writes the same file again.
    EXPECT_EQ(read.BuildText(), written.BuildText());
}

// Follows one content through two runs. The first show at 1700000000 sets the count to 1, a repeat
// 50 seconds later moves Last alone, and a show in the next run raises the count to 2 while First
// stays.
TEST(ContentMetadata, ShowStatisticsCountRunsAndMoveLast)
{
    testsupport::TempDir dir;
    const std::string path = dir / "content_meta.xml";
    ClockedMetadata run1;
    run1.Load(path);
    EXPECT_EQ(run1.GetShowCount(L"promo"), 0);
    EXPECT_EQ(run1.GetFirstShown(L"promo"), 0xFFFFFFFFu);
    EXPECT_EQ(run1.GetLastShown(L"promo"), 0xFFFFFFFFu);
    EXPECT_TRUE(run1.RecordShow(L"promo"));
    run1.now += 50;
    EXPECT_FALSE(run1.RecordShow(L"PROMO"));  // once per run, matched without case
    EXPECT_EQ(run1.GetShowCount(L"Promo"), 1);
    EXPECT_EQ(run1.GetFirstShown(L"promo"), 1700000000u);
    EXPECT_EQ(run1.GetLastShown(L"promo"), 1700000050u);
    ASSERT_TRUE(run1.Save(path));

    // A new object stands for a new run: ShownThisRun is not in the file, so the entry comes back
    // ready to be counted once more.
    ClockedMetadata run2;
    run2.now = 1700001000;
    ASSERT_TRUE(run2.Load(path));
    EXPECT_TRUE(run2.RecordShow(L"promo"));
    EXPECT_EQ(run2.GetShowCount(L"promo"), 2);
    EXPECT_EQ(run2.GetFirstShown(L"promo"), 1700000000u);
    EXPECT_EQ(run2.GetLastShown(L"promo"), 1700001000u);
}

// Each case writes its bytes, loads them and checks which state survives. Whatever the result, the
// object must then save a file that loads and gives the same text.
TEST(ContentMetadata, DamagedFiles)
{
    enum Outcome { kKept, kFresh };
    struct Case {
        const char* name;
        std::string bytes;
        bool loads;
        Outcome outcome;
        // Kept apart from the outcome because a malformed id is replaced while the rest of the
        // file still counts.
        bool idKept;
    };
    const std::string id = std::string("\t<InstanceID>") + kId + "</InstanceID>\n";
    const std::string shortId = "\t<InstanceID>0123456789ABCDEF0123456789ABCDE</InstanceID>\n";
    const std::string lowerId = "\t<InstanceID>0123456789abcdef0123456789abcdef</InstanceID>\n";
    // The oversized numbers are chosen to look valid if they wrapped at 32 bits: 4294967296 would
    // become 0, 4294967299 would become 3 and 4294967396 would become 100. The binary case gives
    // its length because its first byte is zero, where a plain C string would end.
    const Case cases[] = {
        {"valid", MetadataFile(ValidBody()), true, kKept, true},
        {"lower-case id is taken upper-cased", MetadataFile(ValidBody("\t<Variant>4321</Variant>\n", lowerId)), true, kKept, true},
        {"31-digit id is ignored, the rest kept", MetadataFile(ValidBody("\t<Variant>4321</Variant>\n", shortId)), true, kKept, false},
        {"variant 65536", MetadataFile(ValidBody("\t<Variant>65536</Variant>\n")), false, kFresh, false},
        {"negative variant", MetadataFile(ValidBody("\t<Variant>-1</Variant>\n")), false, kFresh, false},
        {"variant not a number", MetadataFile(ValidBody("\t<Variant>ten</Variant>\n")), false, kFresh, false},
        {"variant wrapping to a small one", MetadataFile(ValidBody("\t<Variant>4294967296</Variant>\n")), false,
         kFresh, false},
        {"show count beyond 32 bits",
         MetadataFile(ValidBody() +
                      "\t<ShowData><ContentID>B</ContentID><ShowCount>4294967299</ShowCount></ShowData>\n"),
         false, kFresh, false},
        {"show times beyond 32 bits",
         MetadataFile(ValidBody() +
                      "\t<ShowData><ContentID>B</ContentID><ShowCount>1</ShowCount><First>4294967396</First>"
                      "</ShowData>\n"),
         false, kFresh, false},
        {"element inside a value", MetadataFile(ValidBody("\t<Variant><b>1</b></Variant>\n")), false, kFresh, false},
        {"text after the end", MetadataFile(ValidBody()) + "junk", false, kFresh, false},
        {"second root", MetadataFile(ValidBody()) + "<Metadata></Metadata>", false, kFresh, false},
        {"other root", "<Other>" + ValidBody() + "</Other>", false, kFresh, false},
        {"text before the root", "x<Metadata>" + ValidBody() + "</Metadata>", false, kFresh, false},
        {"unknown element", MetadataFile(ValidBody() + "\t<Extra>1</Extra>\n"), false, kFresh, false},
        {"text in the root", MetadataFile(ValidBody() + "loose text\n"), false, kFresh, false},
        {"bad date digit", MetadataFile(ValidBody() + "\t<FirstRunDate>12G4</FirstRunDate>\n"), false, kFresh, false},
        {"show count missing",
         MetadataFile(ValidBody() + "\t<ShowData><ContentID>B</ContentID></ShowData>\n"), false, kFresh, false},
        {"negative show count",
         MetadataFile(ValidBody() + "\t<ShowData><ContentID>B</ContentID><ShowCount>-2</ShowCount></ShowData>\n"),
         false, kFresh, false},
        {"show field twice",
         MetadataFile(ValidBody() +
                      "\t<ShowData><ContentID>B</ContentID><ShowCount>1</ShowCount><ShowCount>1</ShowCount>"
                      "</ShowData>\n"),
         false, kFresh, false},
        {"rand without vector", MetadataFile(ValidBody() + "\t<Rand><Index>3</Index></Rand>\n"), false, kFresh,
         false},
        {"rand with a stranger",
         MetadataFile(ValidBody() + "\t<Rand><Index>3</Index><Vector>00</Vector><Seed>1</Seed></Rand>\n"), false,
         kFresh, false},
        // A state of the wrong size re-seeds the generator and is not an error.
        {"short rand vector", MetadataFile(ValidBody() + "\t<Rand><Index>3</Index><Vector>0A0B0</Vector></Rand>\n"),
         true, kKept, true},
        // A file cut short keeps everything read before the cut.
        {"cut short", MetadataFile(ValidBody()).substr(0, MetadataFile(ValidBody()).size() - 12), true, kKept, true},
        {"binary junk", std::string("\x00\xFF\x13\x37<\x01\x02", 7), false, kFresh, false},
        {"empty file", "", true, kFresh, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string path = dir / "content_meta.xml";
        ASSERT_TRUE(testsupport::WriteFileBytes(path, c.bytes));
        ClockedMetadata metadata;
        // Differs from the 1700000000 stored in the valid body, so the date shows whether it came
        // from the file or from Load's fresh start.
        metadata.now = 1800000000;
        EXPECT_EQ(metadata.Load(path), c.loads);
        // A refused file and the parse error go together; the empty file counts as loaded and
        // reports none.
        EXPECT_EQ(metadata.HasParseError(), !c.loads);
        EXPECT_EQ(metadata.GetInstanceID() == L"0123456789ABCDEF0123456789ABCDEF", c.idKept);
        // Holds even where the file's id was ignored, since the id made by the constructor
        // remains.
        EXPECT_EQ(metadata.GetInstanceID().size(), 32u);
        if (c.outcome == kKept) {
            EXPECT_EQ(metadata.Variant, 4321);
            EXPECT_EQ(metadata.FirstRunDate, 0x6553F100);
            EXPECT_EQ(metadata.GetShowCount(L"game1"), 3);
            EXPECT_EQ(metadata.GetFirstShown(L"game1"), 100u);
            EXPECT_EQ(metadata.GetLastShown(L"game1"), 200u);
        } else {
            EXPECT_EQ(metadata.GetShowDataMap().size(), 0u);
            // The empty file loads without error, so its date is still the constructor's, taken
            // from the real clock and not from the test's.
            if (!c.loads) {
                EXPECT_EQ(metadata.FirstRunDate, 1800000000);
            }
        }
        // Whatever was read, the next save writes a file that reads back whole.
        ASSERT_TRUE(metadata.Save(path));
        ContentMetadata again;
        EXPECT_TRUE(again.Load(path));
        EXPECT_EQ(again.GetInstanceID(), metadata.GetInstanceID());
        EXPECT_EQ(again.BuildText(), metadata.BuildText());
    }
}

// A folder in the way of the temporary file makes every write fail: a save that still succeeds
// wrote nothing.
TEST(ContentMetadata, ASaveOfWhatTheFileAlreadyHoldsWritesNothing)
{
    testsupport::TempDir dir;
    const std::string path = dir / "content_meta.xml";
    // This is the name the replacing write uses for its temporary file.
    const std::string blocker = path + ".tmp";
    ContentMetadata first;
    first.Load(path);
    ASSERT_TRUE(first.Save(path));
    const std::string written = ReadText(path);
    ASSERT_TRUE(CreateDirectoryA(blocker.c_str(), nullptr));
    // Succeeds with the blocker in place, because the bytes on disk already match and no temporary
    // file is needed.
    EXPECT_TRUE(first.Save(path));
    // The next screen's reload, or the next run, reads it back and would save the same.
    ContentMetadata reloaded;
    ASSERT_TRUE(reloaded.Load(path));
    EXPECT_TRUE(reloaded.Save(path));
    EXPECT_EQ(ReadText(path), written);

    // A writable file that holds the same is made read-only again.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    // Changing the attribute needs no temporary file either, so the blocker does not matter.
    EXPECT_TRUE(reloaded.Save(path));
    EXPECT_NE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);

    // A change, and a file that holds anything else, are written.
    reloaded.RecordShow(L"x");
    // The new entry changes the text, so a write is tried and fails on the blocker. The file keeps
    // its first content for the cases below.
    EXPECT_FALSE(reloaded.Save(path));
    // One way of changing the file behind the object's back, after which Save has to notice the
    // difference and write.
    struct Touch {
        const char* what;
        void (*apply)(const std::string& path);
    };
    const Touch touches[] = {
        {"rewritten", [](const std::string& p) {
             SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL);
             // Clearing the read-only attribute comes first, as Windows refuses to open such a
             // file for writing.
             testsupport::WriteFileBytes(p, MetadataFile(ValidBody()));
             SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_READONLY);
         }},
        {"same size", [](const std::string& p) {
             std::string bytes = ReadText(p);
             // Flipping the lowest bit keeps the length: the closing '>' (0x3E) becomes '?'
             // (0x3F). The size check passes, so only the comparison of the bytes can find the
             // change.
             bytes[bytes.size() - 2] ^= 1;
             SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL);
             testsupport::WriteFileBytes(p, bytes);
         }},
        {"deleted", [](const std::string& p) {
             SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL);
             // With no file left there is nothing to compare, and the failed save has no old file
             // to make read-only.
             DeleteFileA(p.c_str());
         }},
    };
    // Each round starts and ends with the blocker in place. The blocked save must fail, which
    // proves that a write was tried; the second save, with the way clear, must restore the earlier
    // bytes and the attribute.
    for (const Touch& touch : touches) {
        SCOPED_TRACE(touch.what);
        ASSERT_TRUE(RemoveDirectoryA(blocker.c_str()));
        ContentMetadata metadata;
        metadata.Load(path);
        // Done with the blocker gone, so the file and the object agree before the change is
        // applied.
        ASSERT_TRUE(metadata.Save(path));
        const std::string before = ReadText(path);
        touch.apply(path);
        ASSERT_TRUE(CreateDirectoryA(blocker.c_str(), nullptr));
        EXPECT_FALSE(metadata.Save(path));
        ASSERT_TRUE(RemoveDirectoryA(blocker.c_str()));
        ASSERT_TRUE(metadata.Save(path));
        EXPECT_EQ(ReadText(path), before);
        EXPECT_NE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
        ASSERT_TRUE(CreateDirectoryA(blocker.c_str(), nullptr));
    }
    RemoveDirectoryA(blocker.c_str());
}

TEST(ContentMetadata, SaveOnlyAfterLoadAndAFailedWriteKeepsTheOldFile)
{
    testsupport::TempDir dir;
    const std::string path = dir / "content_meta.xml";
    ContentMetadata unloaded;
    // Success here means there was nothing to do: the constructor's values are not written over an
    // installation that was not read.
    EXPECT_TRUE(unloaded.Save(path));
    EXPECT_FALSE(ZestCommon::FileExists(path));

    ContentMetadata metadata;
    metadata.Load(path);
    ASSERT_TRUE(metadata.Save(path));
    const std::string before = ReadText(path);
    // The temporary file cannot be created: the old file stays whole and read-only.
    ASSERT_TRUE(CreateDirectoryA((path + ".tmp").c_str(), nullptr));
    // Needed to make the text differ; otherwise Save would find its bytes already on disk and
    // return true despite the blocker.
    metadata.RecordShow(L"x");
    EXPECT_FALSE(metadata.Save(path));
    EXPECT_EQ(ReadText(path), before);
    // Save clears the attribute before it tries to write, so this checks that it is set again on
    // the failure path.
    EXPECT_NE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    // No folder to write in.
    EXPECT_FALSE(metadata.Save(dir / "missing\\content_meta.xml"));
}
