/*
 * Supplies the update tests with prepared signatures looked up by name, the URLs they belong to
 * and a reproducible installer body. The pieces only work as a set: a signature verifies only with
 * the exact URL or bytes it was made for.
 */
#pragma once
// Test-only: the signatures tests/tools/make_update_fixtures.py wrote with the development key.
#include <fstream>
#include <map>
#include <string>

#include "testsupport/test_paths.h"

namespace updatetest {

inline std::wstring Signature(const std::string& name)
{
    // Read once, on the first call, and kept for the whole process. A file that can't be opened
    // leaves the table empty, so each lookup then gives an empty string.
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> t;
        std::ifstream in(TEST_FIXTURES_DIR "\\update\\signatures.txt");
        std::string line;
        while (std::getline(in, line)) {
            size_t eq = line.find(" = ");
            // A line "game_url = AB" has its separator at 8, so the name is characters 0 to 7 and
            // the value starts at 11. A repeated name keeps its last value.
            if (line.empty() || line[0] == '#' || eq == std::string::npos)
                continue;
            t[line.substr(0, eq)] = line.substr(eq + 3);
        }
        return t;
    }();
    auto it = table.find(name);
    return it == table.end() ? std::wstring() : std::wstring(it->second.begin(), it->second.end());
}

// What the generator signed and the local server's installer route serves.
constexpr const wchar_t* kGameUrl = L"https://updates.example.com/TestGame/setup-1.1.exe";
constexpr const wchar_t* kGameUrl2 = L"https://updates.example.com/TestGame/setup-1.2.exe";
constexpr const wchar_t* kSystemUrl = L"https://updates.example.com/SYSTEM/launcher-3.1.exe";
constexpr int kBodySize = 100000;

inline std::string Body(int size = kBodySize)
{
    std::string body(size, '\0');
    // Position 256 holds 5 and the last byte, 99999, holds 101. Changing the pattern or the
    // default size breaks the stored "body" signature.
    for (int i = 0; i < size; ++i)
        body[i] = (char)(i % 251);
    return body;
}

}  // namespace updatetest
