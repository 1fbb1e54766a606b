#pragma once
#include <string>

namespace testsupport {

// Base URL ("http://127.0.0.1:PORT") of the local test server that ctest starts for the run
// (tests/servers/http_server.py); empty when it is not running.
std::string LocalServerUrl();

}  // namespace testsupport
