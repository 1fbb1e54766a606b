#pragma once
// Tests only: a launcher object for the game tests, with its own registry key (removed again)
// and the test game as its game, message boxes and the MonitorDelay wait captured.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/string_util.h"
#include "testsupport/test_paths.h"
#include "wrapper/wrapper_app.h"

class GameTestApp : public WrapperApp {
public:
    GameTestApp()
    {
        SetDefaultProperties();
        mProperties.mBooleans[L"AlwaysShowOutro"] = false;
        mProperties.mBooleans[L"HasHomeScreen"] = false;
        mProperties.mStrings[L"GameDataFile"] = L"testgame.exe";
        mExeFolder = TEST_BIN_DIR "\\";
        // A key of this test's own, so that tests running side by side do not meet.
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "none";
        mRegistryKey = ZestCommon::ToWide("Tarvel Games\\LauncherTests\\" + name + "." +
                                          std::to_string(GetCurrentProcessId()));
        mOwnKeyPath = KeyPath();
    }
    // Only the key made for this test: a test may change or empty the key it uses.
    ~GameTestApp() override { RegDeleteTreeA(HKEY_CURRENT_USER, mOwnKeyPath.c_str()); }

    int MessageBox(HWND, const std::wstring& text, const std::wstring&, UINT) override
    {
        boxes.push_back(text);
        return IDOK;
    }
    void DelayMainThread(DWORD ms) override { delays.push_back(ms); }

    std::string KeyPath() const { return "SOFTWARE\\" + ZestCommon::ToNarrow(mRegistryKey); }
    void SetRegistryKey(const std::wstring& key) { mRegistryKey = key; }
    void SetString(const std::wstring& key, const std::wstring& value) { mProperties.mStrings[key] = value; }
    void SetBool(const std::wstring& key, bool value) { mProperties.mBooleans[key] = value; }
    void SetInt(const std::wstring& key, int value) { mProperties.mIntegers[key] = value; }
    void SetExeFolder(const std::string& folder) { mExeFolder = folder; }
    void SetArguments(const std::wstring& arguments) { mCommandLineArgs = arguments; }
    void MakeFakeGameWindowRecord() { mFakeGameWindow.reset(new FakeGameWindow()); }
    void DropMonitor() { mGameMonitor.reset(); }

    std::vector<std::wstring> boxes;
    std::vector<DWORD> delays;

private:
    std::string mOwnKeyPath;
};
