// A GET of the server's HTTP API on this computer, for the tray launcher's
// status poll: one connection per request ("Connection: close"), bounded in
// time. Any thread; Windows sockets (the program starts them once,
// LocalHttpStartup).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ambrel::tray {

// Starts the system's sockets for the program; false when they cannot start.
bool LocalHttpStartup();

// GET of `path` at `address` ("127.0.0.1:11111"): the body of a 200 answer;
// none for any other answer, a refused or timed-out connection.
std::optional<std::string> HttpGet(const std::string& address, const std::string& path, uint32_t timeoutMs = 3000);

}  // namespace ambrel::tray
