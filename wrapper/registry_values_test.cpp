// The launcher's registry values against the real (Wine) registry, each test under a key of its
// own.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "wrapper/game_test_app.h"
#include "wrapper/registry_values.h"

namespace {

// Sets a raw value as another writer (the game, an older launcher) would.
void SetRaw(const std::string& keyPath, const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    // The ASSERT macros need a void function, and a failure leaves only this helper, not the test
    // that called it.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

}  // namespace

// RegistryKeyPath works on its arguments alone, so this test needs no application object and
// touches no registry.
TEST(RegistryValues, KeyPathDropsTheTrailingSeparatorAndSplitsTheSubkey)
{
    std::string name;
    EXPECT_EQ(RegistryKeyPath(L"Tarvel Games\\Demo\\", "LastGamePID", &name), "SOFTWARE\\Tarvel Games\\Demo");
    EXPECT_EQ(name, "LastGamePID");
    EXPECT_EQ(RegistryKeyPath(L"Tarvel Games\\Demo", "Test3D\\FailureReason", &name),
              "SOFTWARE\\Tarvel Games\\Demo\\Test3D");
    EXPECT_EQ(name, "FailureReason");
    EXPECT_EQ(RegistryKeyPath(L"", "LastGamePID", &name), "");
}

TEST(RegistryValues, EachTypeRoundTripsUnderTheProductKey)
{
    // An application object has to exist first, since each access asks WrapperApp::GetInstance()
    // for the RegistryKey.
    GameTestApp app;
    EXPECT_TRUE(WriteRegistryDword(kRegNextUpdateCheck, 1800000000u));
    EXPECT_TRUE(WriteRegistryDword(kRegNextContentCheck, 7));
    EXPECT_TRUE(WriteRegistryString(kRegLastGameExecuted, "Game.exe"));
    // Only a bit pattern to store and compare; it is never used as a window.
    HWND window = reinterpret_cast<HWND>(0x00012345);
    EXPECT_TRUE(WriteRegistryValue(kRegLastGameHWND, REG_BINARY, &window, sizeof(window)));
    // The subkey does not exist on a fresh key, so this write also goes through the creating
    // branch.
    EXPECT_TRUE(WriteRegistryString("Test3D\\FailureReason", "no device"));

    DWORD value = 0;
    EXPECT_TRUE(ReadRegistryDword(kRegNextUpdateCheck, &value));
    EXPECT_EQ(value, 1800000000u);
    EXPECT_TRUE(ReadRegistryDword(kRegNextContentCheck, &value));
    EXPECT_EQ(value, 7u);
    std::string text;
    EXPECT_TRUE(ReadRegistryString(kRegLastGameExecuted, &text));
    EXPECT_EQ(text, "Game.exe");
    EXPECT_TRUE(ReadRegistryString("Test3D\\FailureReason", &text));
    EXPECT_EQ(text, "no device");

    // The handle is stored as exactly 4 bytes.
    DWORD type = 0;
    // Starts as null, so the comparison below holds only if the read filled it.
    HWND back = nullptr;
    DWORD size = sizeof(back);
    ASSERT_TRUE(ReadRegistryValue(&back, &size, kRegLastGameHWND, &type));
    EXPECT_EQ(type, (DWORD)REG_BINARY);
    // Holds where a handle is 4 bytes wide, as in a 32-bit build.
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(back, window);

    // A string stored by another writer with its zero reads the same.
    SetRaw(app.KeyPath(), "GameName", REG_SZ, "Game.exe", 9);
    // Nine bytes were stored, eight characters and the zero. The reader stops at the first zero,
    // so the result equals that of the 8-byte value written without one.
    EXPECT_TRUE(ReadRegistryString("GameName", &text));
    EXPECT_EQ(text, "Game.exe");
}

TEST(RegistryValues, WrongTypesAndSizesAreNotRead)
{
    GameTestApp app;
    const std::string key = app.KeyPath();
    // Read as a little-endian DWORD, the first four bytes give 0x04030201, the value expected
    // further down.
    const unsigned char eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const unsigned char two[2] = {0x34, 0x12};
    // Each of these values fails at its own check. "Long" is larger than the 4-byte buffer, so the
    // query itself fails; "Short" passes the query and fails on its size of 2; "Binary" has the
    // right size but the wrong type; "Text" fits the buffer and fails on type.
    SetRaw(key, "Long", REG_DWORD, eight, sizeof(eight));
    SetRaw(key, "Short", REG_DWORD, two, sizeof(two));
    SetRaw(key, "Binary", REG_BINARY, eight, 4);
    SetRaw(key, "Text", REG_SZ, "5", 2);
    // A valid DWORD, here to be refused by the string reader.
    SetRaw(key, "Number", REG_DWORD, eight, 4);
    std::string big(5000, 'x');
    // 5001 bytes with the zero, more than the 4095 the string reader offers.
    SetRaw(key, "Big", REG_SZ, big.c_str(), static_cast<DWORD>(big.size() + 1));

    // A marker value: the check after the five reads shows that a failed read leaves the caller's
    // variable alone.
    DWORD value = 0xCAFE;
    EXPECT_FALSE(ReadRegistryDword("Long", &value));
    EXPECT_FALSE(ReadRegistryDword("Short", &value));
    EXPECT_FALSE(ReadRegistryDword("Binary", &value));
    EXPECT_FALSE(ReadRegistryDword("Text", &value));
    EXPECT_FALSE(ReadRegistryDword("Missing", &value));
    EXPECT_EQ(value, 0xCAFEu);
    std::string text = "unchanged";
    EXPECT_FALSE(ReadRegistryString("Number", &text));
    EXPECT_FALSE(ReadRegistryString("Big", &text));
    EXPECT_EQ(text, "unchanged");

    // A short LastGameHWND is no record of a game.
    SetRaw(key, kRegLastGameHWND, REG_BINARY, two, sizeof(two));
    // Twelve bytes are the name without its zero. This value and the process id are valid, so only
    // the 2-byte handle can make the first ReadLastGame fail.
    SetRaw(key, kRegLastGameExecuted, REG_SZ, "testgame.exe", 12);
    SetRaw(key, kRegLastGamePID, REG_DWORD, eight, 4);
    std::string name;
    DWORD id = 0;
    HWND window = nullptr;
    EXPECT_FALSE(app.ReadLastGame(&name, &id, &window));
    // Replacing just the handle with a 4-byte one makes the record complete.
    SetRaw(key, kRegLastGameHWND, REG_BINARY, eight, 4);
    EXPECT_TRUE(app.ReadLastGame(&name, &id, &window));
    EXPECT_EQ(name, "testgame.exe");
    EXPECT_EQ(id, 0x04030201u);
    EXPECT_EQ(window, reinterpret_cast<HWND>(0x04030201));
    // A PID of 8 bytes is ignored.
    SetRaw(key, kRegLastGamePID, REG_DWORD, eight, 8);
    // Name and handle are still good: one bad value is enough to void the whole record.
    EXPECT_FALSE(app.ReadLastGame(&name, &id, &window));
}

TEST(RegistryValues, NoRegistryKeyWritesAndReadsNothing)
{
    GameTestApp app;
    // With an empty key the path comes out empty, and both calls return before opening anything.
    // Otherwise the value would land directly under SOFTWARE.
    app.SetRegistryKey(L"");
    EXPECT_FALSE(WriteRegistryDword(kRegNextUpdateCheck, 1));
    DWORD value = 0;
    EXPECT_FALSE(ReadRegistryDword(kRegNextUpdateCheck, &value));
}
