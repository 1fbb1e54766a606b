/*
 * Checks BuildGameDataMessage by writing registry values and dating a folder, then unpacking the
 * returned text bit by bit. The app object sets the folder from which the minutes are counted, so
 * it has to exist before the message is built. Decoded hands out bits in sequence, so a test must
 * take the fields as they were written: 10, 2, 1, 1 and 32 bits, then the data bytes.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/message.h"
#include "layoutclient/game_data.h"
#include "testsupport/temp_dir.h"
#include "wrapper/game_test_app.h"
#include "wrapper/registry_values.h"

namespace {

// The message's bits read back from its text, independently of the writer.
class Decoded {
public:
    explicit Decoded(const std::string& text)
    {
        if (text.empty())
            return;
        // The first letter gives the number of bits used in the last group, with 'A' for a full
        // one. Each further character holds six bits, lowest first.
        const int remainder = text[0] - 'A';
        for (size_t i = 1; i < text.size(); ++i) {
            const char* at = std::strchr(ZestCommon::Message::kAlphabet, text[i]);
            const int value = at ? static_cast<int>(at - ZestCommon::Message::kAlphabet) : 0;
            for (int j = 0; j < 6; ++j)
                mBits.push_back((value >> j) & 1);
        }
        // The last group is padded to six bits.
        const size_t count = remainder == 0 ? mBits.size() : mBits.size() - 6 + remainder;
        // With 46 bits the text has 8 groups, or 48 bits, and remainder 4: 48 - 6 + 4 = 46.
        mBits.resize(count);
    }
    size_t Count() const { return mBits.size(); }
    uint32_t Take(int n)
    {
        // Bits past the end read as 0, so a message cut short shows up in Count rather than here.
        uint32_t value = 0;
        for (int i = 0; i < n && mPos < mBits.size(); ++i)
            value |= static_cast<uint32_t>(mBits[mPos++]) << i;
        return value;
    }

private:
    std::vector<int> mBits;
    size_t mPos = 0;
};

// A launcher whose folder holds a "properties" folder written `ageSeconds` ago.
class GameDataApp : public GameTestApp {
public:
    explicit GameDataApp(int ageSeconds)
    {
        const std::string properties = mDir / "properties";
        CreateDirectoryA(properties.c_str(), nullptr);
        // CreateFile opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
        HANDLE folder = CreateFileA(properties.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ULARGE_INTEGER when;
        // FILETIME counts 100-nanosecond steps from 1601, so the Unix time is moved by the seconds
        // between 1601 and 1970 and then scaled. A negative age gives a time in the future.
        when.QuadPart = (static_cast<ULONGLONG>(time(nullptr) - ageSeconds) + 11644473600ULL) * 10000000ULL;
        FILETIME written{when.LowPart, when.HighPart};
        SetFileTime(folder, nullptr, nullptr, &written);
        CloseHandle(folder);
        SetExeFolder(mDir.Path() + "\\");
    }

private:
    testsupport::TempDir mDir;
};

}  // namespace

TEST(GameData, NothingRecordedGivesTheFixedFields)
{
    GameDataApp app(61);
    const std::string text = BuildGameDataMessage();
    // One letter for the remainder and 8 groups of six for 46 bits.
    EXPECT_EQ(text.size(), 9u);
    Decoded message(text);
    ASSERT_EQ(message.Count(), 46u);
    EXPECT_EQ(message.Take(10), 1u);
    EXPECT_EQ(message.Take(2), 0u);
    EXPECT_EQ(message.Take(1), 0u);
    EXPECT_EQ(message.Take(1), 0u);
    // 61 seconds are two started minutes.
    EXPECT_EQ(message.Take(32), 2u);
}

TEST(GameData, RegistryValuesAndTheGamesOwnData)
{
    // The first case has both texts, and the failure outranks the warning. The numbers 2 and 3
    // show that only the lowest bit of a setting counts: 3 gives 1 and 2 gives 0.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> strings;  // value path, text
        DWORD cursors, screenMode;
        uint32_t outcome;
    } cases[] = {
        {"failure", {{"Test3D\\FailureReason", "no shaders"}, {"Test3D\\Warning", "slow"}}, 1, 3, 1},
        {"warning", {{"Test3D\\FailureReason", ""}, {"Test3D\\Warning", "slow"}}, 0, 1, 2},
        {"passed", {{"Test3D\\FailureReason", ""}, {"Test3D\\Warning", ""}}, 3, 0, 3},
        {"no warning value", {{"Test3D\\FailureReason", ""}}, 2, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh start: the last one expects no warning value, though the cases
        // before it wrote one.
        GameDataApp app(0);
        for (const auto& value : c.strings)
            ASSERT_TRUE(WriteRegistryString(value.first, value.second));
        ASSERT_TRUE(WriteRegistryDword("CustomCursors", c.cursors));
        ASSERT_TRUE(WriteRegistryDword("ScreenMode", c.screenMode));
        const unsigned char data[] = {0x01, 0xFF, 0x80};
        ASSERT_TRUE(WriteRegistryValue("GameData", REG_BINARY, data, sizeof data));

        Decoded message(BuildGameDataMessage());
        ASSERT_EQ(message.Count(), 46u + 24u);
        EXPECT_EQ(message.Take(10), 1u);
        EXPECT_EQ(message.Take(2), c.outcome);
        EXPECT_EQ(message.Take(1), c.cursors & 1);
        EXPECT_EQ(message.Take(1), c.screenMode & 1);
        // The folder is dated now, so the result is 0, or 1 if the clock moves on before the
        // message is built.
        EXPECT_LE(message.Take(32), 1u);
        for (unsigned char byte : data)
            EXPECT_EQ(message.Take(8), byte);
    }
}

TEST(GameData, GameDataUpToItsLimitAndValuesOfOtherTypes)
{
    GameDataApp app(0);
    std::vector<unsigned char> data(1024);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7);
    ASSERT_TRUE(WriteRegistryValue("GameData", REG_BINARY, data.data(), static_cast<DWORD>(data.size())));
    // A display setting stored as text counts as 0.
    ASSERT_TRUE(WriteRegistryString("ScreenMode", "1"));
    Decoded whole(BuildGameDataMessage());
    ASSERT_EQ(whole.Count(), 46u + 8u * 1024u);
    // Skips version, outcome and cursor bit, 10 + 2 + 1, to reach the screen mode.
    whole.Take(13);
    EXPECT_EQ(whole.Take(1), 0u);
    whole.Take(32);
    for (unsigned char byte : data)
        ASSERT_EQ(whole.Take(8), byte);

    // At 1025 bytes the data is left out whole, not cut to the limit, and only the header remains.
    data.push_back(1);
    ASSERT_TRUE(WriteRegistryValue("GameData", REG_BINARY, data.data(), static_cast<DWORD>(data.size())));
    EXPECT_EQ(Decoded(BuildGameDataMessage()).Count(), 46u);
}

TEST(GameData, NoPropertiesFolderGivesZeroMinutes)
{
    GameTestApp app;
    testsupport::TempDir empty;
    app.SetExeFolder(empty.Path() + "\\");
    Decoded message(BuildGameDataMessage());
    // The four fields before the minutes take 10 + 2 + 1 + 1 bits.
    message.Take(14);
    EXPECT_EQ(message.Take(32), 0u);
}

// A folder dated in the future (a clock set back since) gives 0, not a wrapped count.
TEST(GameData, AFolderFromTheFutureGivesZeroMinutes)
{
    GameDataApp app(-3600);
    Decoded message(BuildGameDataMessage());
    message.Take(14);
    EXPECT_EQ(message.Take(32), 0u);
}
