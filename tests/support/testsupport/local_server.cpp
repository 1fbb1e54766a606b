/*
 * Builds the test server's base URL from the port number in a file, or gives an empty string when
 * that file can't be read or holds no positive number.
 */
#include "testsupport/local_server.h"

#include "testsupport/temp_dir.h"
#include "testsupport/test_paths.h"

#include <cstdlib>

namespace testsupport {

std::string LocalServerUrl()
{
    std::string port;
    if (!ReadFileBytes(TEST_BINARY_DIR "\\servers\\http_server.port", &port))
        return std::string();
    // Trailing line ends and spaces would otherwise end up inside the URL.
    while (!port.empty() && (port.back() == '\n' || port.back() == '\r' || port.back() == ' '))
        port.pop_back();
    if (port.empty() || std::atoi(port.c_str()) <= 0)
        return std::string();
    return "http://127.0.0.1:" + port;
}

}  // namespace testsupport
