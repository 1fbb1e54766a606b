#pragma once
// Tests only: a launcher installation in a folder of its own, built from the demo's screens with
// a configuration of the test's (signed by the local server), and the real launcher run there.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "autoupdate/update_test_host.h"
#include "testsupport/process.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_paths.h"

namespace installtest {

// The demo's screens and signed files, the launcher, its libraries and both game stand-ins; the
// product (its data folder and registry key) is the test's own.
class Installation {
public:
    explicit Installation(const std::string& product) : mProduct(product) { Clean(); }
    ~Installation() { Clean(); }

    // `extra` goes into drm.xml as it stands (property elements).
    void Stage(const std::string& game, const std::string& extra)
    {
        ASSERT_TRUE(testsupport::CopyTree(TEST_SOURCE_DIR "\\tests\\demo", mDir.Path()));
        for (const char* name : {"launcher.exe", "Pallon.dll", "Ferrow.dll", "j2k-codec.dll", "fakegame.exe",
                                 "testgame.exe"})
            ASSERT_TRUE(CopyFileA((std::string(TEST_BIN_DIR "\\") + name).c_str(), (mDir / name).c_str(), FALSE))
                << name;
        std::string drm = "<Properties>\n"
                          "  <String id=\"Offering\">demo</String>\n"
                          "  <String id=\"ProdName\">" + mProduct + "</String>\n"
                          "  <String id=\"RegistryKey\">Tarvel Games\\" + mProduct + "</String>\n"
                          "  <String id=\"GameDataFile\">" + game + "</String>\n"
                          "  <Boolean id=\"HasHomeScreen\">true</Boolean>\n"
                          "  <Boolean id=\"AlwaysShowOutro\">false</Boolean>\n" +
                          extra + "</Properties>\n";
        std::string signature;
        ASSERT_TRUE(updatetest::HttpRequest("POST", "/signed-update/sign", drm, &signature));
        ASSERT_TRUE(testsupport::WriteFileBytes(mDir / "drm.xml", drm));
        ASSERT_TRUE(testsupport::WriteFileBytes(mDir / "drm.xml.sig", signature + "\n"));
    }
    bool Start(testsupport::ChildProcess* launcher, const std::string& arguments = std::string())
    {
        std::string command = testsupport::Quote(mDir / "launcher.exe");
        if (!arguments.empty())
            command += " " + arguments;
        return launcher->Start(command, TEST_BIN_DIR);
    }
    const testsupport::TempDir& Dir() const { return mDir; }
    // The game the launcher recorded as started (0 until then), waiting up to timeoutMs.
    DWORD WaitForGameProcess(DWORD timeoutMs) const
    {
        const std::string key = "SOFTWARE\\Tarvel Games\\" + mProduct;
        for (DWORD start = GetTickCount();; Sleep(50)) {
            DWORD id = 0, size = sizeof(id);
            HKEY handle = nullptr;
            if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle) == ERROR_SUCCESS) {
                if (RegQueryValueExA(handle, "LastGamePID", nullptr, nullptr, reinterpret_cast<BYTE*>(&id), &size) !=
                    ERROR_SUCCESS)
                    id = 0;
                RegCloseKey(handle);
            }
            if (id || GetTickCount() - start > timeoutMs)
                return id;
        }
    }

private:
    void Clean()
    {
        testsupport::RemoveTree("C:\\ProgramData\\Tarvel Games\\" + mProduct);
        RegDeleteTreeA(HKEY_CURRENT_USER, ("SOFTWARE\\Tarvel Games\\" + mProduct).c_str());
    }

    std::string mProduct;
    testsupport::TempDir mDir;
};

}  // namespace installtest
