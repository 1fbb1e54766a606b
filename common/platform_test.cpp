// The platform the library relies on, as the tests see it under Wine: files and the registry.
#include <windows.h>

#include <gtest/gtest.h>

#include "testsupport/temp_dir.h"

using testsupport::TempDir;

TEST(Platform, FileRoundTripInTemporaryFolder)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    // The explicit length makes this exactly 25 bytes. A Windows text-mode stream would translate
    // CR LF and could take 0x1A as the end of the file, so the comparison holds only if both
    // helpers work in binary mode.
    std::string bytes("line one\r\nline two\n\x1a tail", 25);
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / "round.bin", bytes));
    std::string back;
    ASSERT_TRUE(testsupport::ReadFileBytes(dir / "round.bin", &back));
    EXPECT_EQ(back, bytes);
}

TEST(Platform, RegistryValueRoundTrip)
{
    const char* keyPath = "SOFTWARE\\LauncherTests\\Platform";
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD value = 0x12345678;
    ASSERT_EQ(RegSetValueExA(key, "Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
              ERROR_SUCCESS);
    RegCloseKey(key);

    // A new handle with read access looks the value up by its path again.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, &key), ERROR_SUCCESS);
    // size goes in as the room in back and comes out as the number of bytes stored.
    DWORD type = 0, back = 0, size = sizeof back;
    ASSERT_EQ(RegQueryValueExA(key, "Value", nullptr, &type, reinterpret_cast<BYTE*>(&back), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, (DWORD)REG_DWORD);
    EXPECT_EQ(back, value);
    RegDeleteKeyA(HKEY_CURRENT_USER, keyPath);
}
