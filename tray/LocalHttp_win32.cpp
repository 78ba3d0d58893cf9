/*
 * Fetches one resource over a plain IPv4 socket and returns the body of a 200 answer. HttpGet
 * parses the address, connects, sends the request through SendAll and reads until the server
 * closes the connection. Each failure on the way gives none, and Socket closes the handle on every
 * return path. LocalHttpStartup must have succeeded first.
 */
#include "tray/LocalHttp.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace ambrel::tray {

namespace {

// One socket, closed with its owner.
class Socket {
public:
  Socket() : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
  ~Socket() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return socket_; }

private:
  SOCKET socket_;
};

// send may take only part of the data, so the rest is offered again until all of it is gone.
bool SendAll(SOCKET socket, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const int n = send(socket, data.data() + sent, static_cast<int>(data.size() - sent), 0);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool LocalHttpStartup() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

std::optional<std::string> HttpGet(const std::string& address, const std::string& path, uint32_t timeoutMs) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<u_short>(std::stoi(address.substr(colon + 1))));
  if (inet_pton(AF_INET, address.substr(0, colon).c_str(), &target.sin_addr) != 1) return std::nullopt;

  Socket socket;
  if (socket.get() == INVALID_SOCKET) return std::nullopt;
  const DWORD timeout = timeoutMs;
  setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) return std::nullopt;
  // The query is appended here, so `path` must not carry one of its own.
  const std::string request = "GET " + path + "?ClientID=1 HTTP/1.1\r\nHost: " + address +
                              "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
  if (!SendAll(socket.get(), request)) return std::nullopt;

  std::string answer;
  char buffer[4096];
  for (;;) {
    const int n = recv(socket.get(), buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    // The server's close marks the end of the body, which is why the request asks for "Connection:
    // close".
    if (n == 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
    if (answer.size() > (1u << 20)) return std::nullopt;  // not an answer of the members polled
  }
  const std::size_t headEnd = answer.find("\r\n\r\n");
  // "HTTP/1.1 " is 9 characters long, so the status code stands at 9 to 11.
  if (headEnd == std::string::npos || answer.compare(0, 9, "HTTP/1.1 ") != 0 || answer.compare(9, 3, "200") != 0)
    return std::nullopt;
  return answer.substr(headEnd + 4);
}

}  // namespace ambrel::tray
