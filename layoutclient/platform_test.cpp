// The stand-in libraries load as real DLLs with their exports under the expected names.
#include <windows.h>

#include <gtest/gtest.h>

#include "testsupport/test_paths.h"

TEST(Platform, StandInDllsExportTheirEntryPoints)
{
    struct Case {
        const char* dll;
        const char* entry;
    } cases[] = {
        {"Pallon.dll", "CreateLayoutSystem"},
        {"Ferrow.dll", "CreateDynamicContentSystem"},
        {"j2k-codec.dll", "_J2K_getVersion@0"},
    };
    for (const Case& c : cases) {
        HMODULE dll = LoadLibraryA((std::string(TEST_BIN_DIR) + "\\" + c.dll).c_str());
        ASSERT_NE(dll, nullptr) << c.dll;
        EXPECT_NE(GetProcAddress(dll, c.entry), nullptr) << c.dll << " " << c.entry;
        FreeLibrary(dll);
    }
}
