// The launcher executable started as a real second process.
#include <windows.h>

#include <gtest/gtest.h>

#include "testsupport/process.h"
#include "testsupport/test_paths.h"
#include "testsupport/windows.h"

TEST(LauncherProcess, CarriesItsIconGroup)
{
    HMODULE exe = LoadLibraryExA(TEST_BIN_DIR "\\launcher.exe", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(exe, nullptr);
    EXPECT_NE(FindResourceA(exe, MAKEINTRESOURCEA(1), (LPCSTR)RT_GROUP_ICON), nullptr);
    FreeLibrary(exe);
}

TEST(LauncherProcess, OpensItsWindowAndEndsWhenClosed)
{
    testsupport::ChildProcess launcher;
    ASSERT_TRUE(launcher.Start(testsupport::Quote(TEST_BIN_DIR "\\launcher.exe"), TEST_BIN_DIR));
    HWND window = testsupport::WaitForWindow(launcher.Id(), "Launcher", "", 20000);
    ASSERT_NE(window, nullptr);
    PostMessageA(window, WM_CLOSE, 0, 0);
    DWORD code = 1;
    ASSERT_TRUE(launcher.Wait(20000, &code));
    EXPECT_EQ(code, 0u);
}
