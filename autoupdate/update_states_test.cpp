#include <gtest/gtest.h>

#include "autoupdate/update_states.h"
#include "testsupport/temp_dir.h"

using namespace AutoUpdate;

namespace {

// Three records under ids 1, 2 and 3, of which two reach the file. Id 3 is inserted first, so the
// file's order shows that ids decide and not insertion.
std::map<int, UpdateInfo> SampleRecords()
{
    std::map<int, UpdateInfo> records;
    UpdateInfo game;
    game.mProdName = L"TestGame";
    game.mVersion = L"1.0";
    game.mLanguage = L"en";
    // Saved as plain "Available"; the fact that the user was asked is not kept.
    game.mState = AvailableAskedUser;
    game.mVersionInfo.mAutoDownload = true;
    game.mVersionInfo.mInstallTag = L"retail";
    game.mVersionInfo.mVersion = L"1.1";
    // The ampersand and the quotes must come out as entities.
    game.mVersionInfo.mSourceURI = L"http://h/a?x=1&y=\"2\"";
    game.mVersionInfo.mSourceHash = L"AB";
    // 2^31 - 1, the largest size the reader takes; 0x80000000 is refused in the table below.
    game.mVersionInfo.mFileSize = 2147483647;
    game.mVersionInfo.mFileHash = L"CD";
    // Outer spaces are written as "&#32;" so that they are still there after reading; the "<"
    // needs an entity.
    game.mVersionInfo.mDetails = L"  a<b ";
    // Not part of the file, so the expected bytes show no trace of it.
    game.mUIAlreadyShown = true;
    records[3] = game;

    UpdateInfo system;
    system.mProdName = L"!SYSTEM!";
    system.mVersion = L"3.0";
    system.mLanguage = L"en";
    system.mState = DownloadCompletedAskedUser;
    system.mSystemUpdate = true;
    system.mFilePath = L"C:\\ProgramData\\Shared\\update_7.exe";
    system.mVersionInfo.mCritical = true;
    system.mVersionInfo.mVersion = L"3.1";
    system.mVersionInfo.mSourceURI = L"http://h/s.exe";
    system.mVersionInfo.mSourceHash = L"01";
    system.mVersionInfo.mFileSize = 100000;
    system.mVersionInfo.mFileHash = L"02";
    // Covers a line break, apostrophes and characters of two and three UTF-8 bytes: U+00E9 becomes
    // C3 A9 and U+20AC becomes E2 82 AC.
    system.mVersionInfo.mDetails = L"line one\nline 'two' \x00E9\x20AC";
    records[1] = system;

    // Differs from the system record in its state alone; if it were written, a third block would
    // appear between the other two.
    UpdateInfo installing = system;
    installing.mState = Installing;
    records[2] = installing;
    return records;
}

// The whole file byte for byte, from the byte-order mark to the last line break. The system record
// comes first because its id is 1, and an empty text still gets its pair of tags.
const char kGolden[] =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<UpdateStates>\n"
    "\t<Update>\n"
    "\t\t<ProdName>!SYSTEM!</ProdName>\n"
    "\t\t<TargetVersion>3.0</TargetVersion>\n"
    "\t\t<Language>en</Language>\n"
    "\t\t<State>DownloadCompleted</State>\n"
    "\t\t<SystemUpdate>true</SystemUpdate>\n"
    "\t\t<FilePath>C:\\ProgramData\\Shared\\update_7.exe</FilePath>\n"
    "\t\t<Critical>true</Critical>\n"
    "\t\t<AutoDownload>false</AutoDownload>\n"
    "\t\t<InstallTag></InstallTag>\n"
    "\t\t<UpdateVersion>3.1</UpdateVersion>\n"
    "\t\t<SourceURI>http://h/s.exe</SourceURI>\n"
    "\t\t<SourceHash>01</SourceHash>\n"
    "\t\t<FileSize>100000</FileSize>\n"
    "\t\t<FileHash>02</FileHash>\n"
    "\t\t<Details>line one&#10;line &apos;two&apos; \xC3\xA9\xE2\x82\xAC</Details>\n"
    "\t</Update>\n"
    "\t<Update>\n"
    "\t\t<ProdName>TestGame</ProdName>\n"
    "\t\t<TargetVersion>1.0</TargetVersion>\n"
    "\t\t<Language>en</Language>\n"
    "\t\t<State>Available</State>\n"
    "\t\t<SystemUpdate>false</SystemUpdate>\n"
    "\t\t<FilePath></FilePath>\n"
    "\t\t<Critical>false</Critical>\n"
    "\t\t<AutoDownload>true</AutoDownload>\n"
    "\t\t<InstallTag>retail</InstallTag>\n"
    "\t\t<UpdateVersion>1.1</UpdateVersion>\n"
    "\t\t<SourceURI>http://h/a?x=1&amp;y=&quot;2&quot;</SourceURI>\n"
    "\t\t<SourceHash>AB</SourceHash>\n"
    "\t\t<FileSize>2147483647</FileSize>\n"
    "\t\t<FileHash>CD</FileHash>\n"
    "\t\t<Details>&#32;&#32;a&lt;b&#32;</Details>\n"
    "\t</Update>\n"
    "</UpdateStates>\n";

TEST(UpdateStates, WritesTheExactBytes)
{
    testsupport::TempDir dir;
    std::string path = dir / "updates.xml";
    ASSERT_TRUE(SaveStates(path, SampleRecords()));
    std::string bytes;
    ASSERT_TRUE(testsupport::ReadFileBytes(path, &bytes));
    EXPECT_EQ(bytes, kGolden);

    // With no records a file is still written, holding an empty UpdateStates element.
    ASSERT_TRUE(SaveStates(path, {}));
    ASSERT_TRUE(testsupport::ReadFileBytes(path, &bytes));
    EXPECT_EQ(bytes, "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<UpdateStates>\n</UpdateStates>\n");
    // The temporary file is the target's name plus ".tmp" and must be gone after a good save.
    EXPECT_EQ(GetFileAttributesA((path + ".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(UpdateStates, WhatIsWrittenReadsBack)
{
    testsupport::TempDir dir;
    std::string path = dir / "updates.xml";
    std::map<int, UpdateInfo> records = SampleRecords();
    ASSERT_TRUE(SaveStates(path, records));
    UpdateStatesParser parser;
    ASSERT_TRUE(parser.ParseFile(path)) << parser.GetErrorText();
    std::vector<UpdateStatesEntry> entries = parser.GetEntries();
    ASSERT_EQ(entries.size(), 2u);
    // Entries carry no id, so they are matched by position; id 2 is the Installing record that was
    // left out.
    const int ids[] = {1, 3};
    for (size_t i = 0; i < entries.size(); ++i) {
        const UpdateInfo& r = records[ids[i]];
        const UpdateStatesEntry& e = entries[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(e.ProdName, r.mProdName);
        EXPECT_EQ(e.TargetVersion, r.mVersion);
        EXPECT_EQ(e.Language, r.mLanguage);
        // Starts as a state that neither record expects, so a conversion that leaves it untouched
        // is noticed.
        UpdateState state = Installing;
        ASSERT_TRUE(StringToState(e.State, state));
        // The sample has just two saved states, both of the AskedUser kind, and each comes back as
        // its plain form.
        EXPECT_EQ(state, r.mState == AvailableAskedUser ? Available : DownloadCompleted);
        EXPECT_EQ(e.SystemUpdate, r.mSystemUpdate);
        EXPECT_EQ(e.FilePath, r.mFilePath);
        EXPECT_EQ(e.Critical, r.mVersionInfo.mCritical);
        EXPECT_EQ(e.AutoDownload, r.mVersionInfo.mAutoDownload);
        EXPECT_EQ(e.InstallTag, r.mVersionInfo.mInstallTag);
        EXPECT_EQ(e.UpdateVersion, r.mVersionInfo.mVersion);
        EXPECT_EQ(e.SourceURI, r.mVersionInfo.mSourceURI);
        EXPECT_EQ(e.SourceHash, r.mVersionInfo.mSourceHash);
        EXPECT_EQ(e.FileSize, r.mVersionInfo.mFileSize);
        EXPECT_EQ(e.FileHash, r.mVersionInfo.mFileHash);
        EXPECT_EQ(e.Details, r.mVersionInfo.mDetails);
    }
}

TEST(UpdateStates, AnInterruptedWriteLeavesThePreviousFile)
{
    testsupport::TempDir dir;
    std::string path = dir / "updates.xml";
    ASSERT_TRUE(SaveStates(path, SampleRecords()));
    FailNextStatesWriteForTesting();
    // The failing save is given an empty list. Had it replaced the file, the comparison with
    // kGolden below would show it.
    EXPECT_FALSE(SaveStates(path, {}));
    std::string bytes;
    ASSERT_TRUE(testsupport::ReadFileBytes(path, &bytes));
    EXPECT_EQ(bytes, kGolden);
    // The half-written temporary file has to be removed as well.
    EXPECT_EQ(GetFileAttributesA((path + ".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
    // A folder that cannot be written: false, nothing else happens.
    EXPECT_FALSE(SaveStates(dir / "missing\\updates.xml", {}));
}

// One Update element on one line: the 15 elements with these values, minus `omit`, plus `extra`.
std::wstring Update(const std::wstring& omit = L"", const std::wstring& extra = L"",
                    const std::map<std::wstring, std::wstring>& values = {})
{
    // Same names and order as BuildStatesText writes.
    static const wchar_t* const names[] = {L"ProdName", L"TargetVersion", L"Language", L"State", L"SystemUpdate",
                                           L"FilePath", L"Critical", L"AutoDownload", L"InstallTag",
                                           L"UpdateVersion", L"SourceURI", L"SourceHash", L"FileSize",
                                           L"FileHash", L"Details"};
    // Elements that need more than plain text get values here; the others are filled with "x". The
    // booleans use "no", "1" and "YES" and the size is in hex, so forms that the writer does not
    // produce are read too.
    std::map<std::wstring, std::wstring> v = {{L"SystemUpdate", L"no"}, {L"Critical", L"1"},
                                              {L"AutoDownload", L"YES"}, {L"FileSize", L"0x20"},
                                              {L"State", L"Downloading"}};
    for (const auto& kv : values)
        v[kv.first] = kv.second;
    std::wstring out = L"<Update>";
    for (const wchar_t* name : names) {
        // The default, an empty text, equals no name, so nothing is left out.
        if (omit == name)
            continue;
        out += L"<" + std::wstring(name) + L">" + (v.count(name) ? v[name] : std::wstring(L"x")) + L"</" + name + L">";
    }
    // Extra text follows the 15 elements, so a ProdName passed here is the second one and counts
    // as a duplicate.
    return out + extra + L"</Update>";
}

// Shows where the reader is lenient and where it is strict. Other root elements and a missing
// AutoDownload pass; an unknown child inside UpdateStates or Update, a duplicate element or any
// other missing one fails.
TEST(UpdateStates, ReaderTable)
{
    struct Case {
        const char* what;
        std::wstring text;
        // Empty means that the text must parse. In the size rows 4294967295 would become -1 and
        // 4294967296 would become 0 if cut to 32 bits; both must be refused, as must 0x80000000,
        // which is 2^31.
        std::wstring error;
        // Zero for each failing row, even where a good block came first, as in the "no Details"
        // row.
        size_t entries;
    } cases[] = {
        {"two records", L"<UpdateStates>" + Update() + Update() + L"</UpdateStates>", L"", 2},
        {"empty", L"<UpdateStates></UpdateStates>", L"", 0},
        {"other root", L"<Updates>" + Update() + L"</Updates>", L"", 0},
        {"other roots beside", L"<X/><UpdateStates>" + Update() + L"</UpdateStates><Y/>", L"", 1},
        {"no AutoDownload", L"<UpdateStates>" + Update(L"AutoDownload") + L"</UpdateStates>", L"", 1},
        {"no Details", L"<UpdateStates>" + Update() + Update(L"Details") + L"</UpdateStates>", L"Missing Section 'Details' on Line 1", 0},
        {"first missing in name order", L"<UpdateStates>" + Update(L"Language") + L"</UpdateStates>", L"Missing Section 'Language' on Line 1", 0},
        {"unknown child of Update", L"<UpdateStates>" + Update(L"", L"<Extra/>") + L"</UpdateStates>", L"Invalid Section 'Extra' on Line 1", 0},
        {"unknown child of UpdateStates", L"<UpdateStates>" + Update() + L"<Other/></UpdateStates>", L"Invalid Section 'Other' on Line 1", 0},
        {"two UpdateStates", L"<UpdateStates/><UpdateStates/>", L"Invalid Section 'UpdateStates' on Line 1", 0},
        {"element twice", L"<UpdateStates>" + Update(L"", L"<ProdName>y</ProdName>") + L"</UpdateStates>", L"Invalid Section 'ProdName' on Line 1", 0},
        {"size not a number", L"<UpdateStates>" + Update(L"", L"", {{L"FileSize", L"12k"}}) + L"</UpdateStates>", L"Invalid Section 'FileSize' on Line 1", 0},
        {"negative size", L"<UpdateStates>" + Update(L"", L"", {{L"FileSize", L"-5"}}) + L"</UpdateStates>", L"Invalid Section 'FileSize' on Line 1", 0},
        {"size that wraps to -1", L"<UpdateStates>" + Update(L"", L"", {{L"FileSize", L"4294967295"}}) + L"</UpdateStates>", L"Invalid Section 'FileSize' on Line 1", 0},
        {"size that wraps to 0", L"<UpdateStates>" + Update(L"", L"", {{L"FileSize", L"4294967296"}}) + L"</UpdateStates>", L"Invalid Section 'FileSize' on Line 1", 0},
        {"size past the top in hex", L"<UpdateStates>" + Update(L"", L"", {{L"FileSize", L"0x80000000"}}) + L"</UpdateStates>", L"Invalid Section 'FileSize' on Line 1", 0},
        {"critical not a boolean", L"<UpdateStates>" + Update(L"", L"", {{L"Critical", L"on"}}) + L"</UpdateStates>", L"Invalid Section 'Critical' on Line 1", 0},
        {"cut short", L"<UpdateStates>" + Update(), L"Unexpected End of File on Line 1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new parser per row, so entries cannot carry over from the row before.
        UpdateStatesParser parser;
        EXPECT_EQ(parser.ParseString(c.text), c.error.empty());
        EXPECT_EQ(parser.GetErrorText(), c.error);
        // Asked for after failures too, since a failed parse has to leave the list empty.
        EXPECT_EQ(parser.GetEntries().size(), c.entries);
    }
    // The table counts entries without looking inside; these checks cover the values.
    UpdateStatesParser parser;
    ASSERT_TRUE(parser.ParseString(L"<UpdateStates>" + Update(L"AutoDownload") + L"</UpdateStates>"));
    UpdateStatesEntry e = parser.GetEntries().at(0);
    // Left out of the text, so this is the entry's initial value.
    EXPECT_FALSE(e.AutoDownload);
    // From "no"; the "1" of Critical gives true.
    EXPECT_FALSE(e.SystemUpdate);
    EXPECT_TRUE(e.Critical);
    // 0x20 in the text.
    EXPECT_EQ(e.FileSize, 32);
    // The entry keeps the state as text; turning it into an UpdateState is a separate step through
    // StringToState.
    EXPECT_EQ(e.State, L"Downloading");
}

TEST(UpdateStates, FileErrorsNameTheFile)
{
    testsupport::TempDir dir;
    std::string path = dir / "updates.xml";
    ASSERT_TRUE(testsupport::WriteFileBytes(path, "<UpdateStates>\n<Bad/>\n</UpdateStates>\n"));
    UpdateStatesParser parser;
    EXPECT_FALSE(parser.ParseFile(path));
    // ParseFile adds the file's name to the message; the errors from ParseString in the table end
    // after the line number.
    EXPECT_EQ(parser.GetErrorText(), L"Invalid Section 'Bad' on Line 2 in File '" + std::wstring(path.begin(), path.end()) + L"'");
}

}  // namespace

// A manifest can name any character by reference; whatever a record holds must read back.
TEST(UpdateStates, NoncharactersInATextKeepTheFileReadable)
{
    testsupport::TempDir dir;
    std::string path = dir / "updates.xml";
    std::map<int, UpdateInfo> records = SampleRecords();
    // Split into two literals because a hex escape takes in every hex digit that follows, and "b"
    // is one.
    records[3].mVersionInfo.mDetails = L"a\xFFFE" L"b\xFFFF";
    // A text made of nothing but such a character.
    records[3].mVersionInfo.mInstallTag = L"\xFFFF";
    ASSERT_TRUE(SaveStates(path, records));
    UpdateStatesParser parser;
    // Written as they are, these characters would make the whole file unreadable, so the parse
    // itself is the main check.
    ASSERT_TRUE(parser.ParseFile(path)) << parser.GetErrorText();
    std::vector<UpdateStatesEntry> entries = parser.GetEntries();
    ASSERT_EQ(entries.size(), 2u);
    // Position 1 is the record with id 3, since id 2 is not written.
    EXPECT_EQ(entries[1].Details, records[3].mVersionInfo.mDetails);
    EXPECT_EQ(entries[1].InstallTag, records[3].mVersionInfo.mInstallTag);
}
