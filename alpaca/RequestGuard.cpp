/*
 * Decides from the Host and Origin headers whether a request may go on. Refusal is the entry: it
 * checks Host whatever the method, and Origin just for methods other than GET and HEAD. Both
 * checks split the header with SplitAuthority, and OriginAllowed reuses HostAllowed before it
 * compares ports. The name list is built once in the constructor; the port comes later through
 * SetPort.
 */
#include "alpaca/RequestGuard.h"

#include <asio/ip/address.hpp>
#include <asio/ip/host_name.hpp>

#include <charconv>

namespace ambrel::alpaca {

namespace {

// The host of an authority "name", "name:port", "[v6]" or "[v6]:port", and
// its port (nothing when absent; 0 when unreadable).
struct Authority {
  std::string host;
  std::optional<uint16_t> port;
};

// "[::1]:11111" gives host "::1" and port 11111; "Cam.:80" gives "cam" and 80; "cam:" gives no
// port. A port with other characters or above 65535 makes the whole authority unreadable.
std::optional<Authority> SplitAuthority(std::string_view text) {
  Authority authority;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    authority.host = std::string(text.substr(1, close - 1));
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    const std::size_t colon = text.rfind(':');
    authority.host = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) port = text.substr(colon + 1);
  }
  if (authority.host.empty()) return std::nullopt;
  if (!port.empty()) {
    uint16_t value = 0;
    const auto [ptr, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || ptr != port.data() + port.size()) return std::nullopt;
    authority.port = value;
  }
  authority.host = ToLowerAscii(authority.host);
  if (authority.host.back() == '.') authority.host.pop_back();
  return authority;
}

std::optional<asio::ip::address> IpLiteral(const std::string& host) {
  std::error_code error;
  const asio::ip::address address = asio::ip::make_address(host, error);
  if (error) return std::nullopt;
  return address;
}

}  // namespace

RequestGuard::RequestGuard(std::string listen, std::vector<std::string> names) : listen_(std::move(listen)) {
  if (const auto address = IpLiteral(listen_)) listensEverywhere_ = address->is_unspecified();
  names.push_back("localhost");
  std::error_code error;
  const std::string own = asio::ip::host_name(error);
  if (!error && !own.empty()) names.push_back(own);
  // Brought to the form SplitAuthority gives, so HostAllowed can compare with plain ==: "Obs-PC."
  // is kept as "obs-pc".
  for (std::string& name : names) {
    name = ToLowerAscii(name);
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (!name.empty()) names_.push_back(name);
  }
}

bool RequestGuard::HostAllowed(std::string_view host) const {
  const auto authority = SplitAuthority(host);
  if (!authority) return false;
  const std::string& name = authority->host;
  if (const auto address = IpLiteral(name)) {
    // An address cannot be rebound: the loopback ones, the one served, and
    // any when every address is served.
    if (listensEverywhere_ || address->is_loopback()) return true;
    const auto served = IpLiteral(listen_);
    return served && *served == *address;
  }
  // Names under localhost are reserved for loopback. The size test demands something before the
  // dot and keeps the subtraction from wrapping: "cam.localhost" has 13 characters, the suffix 10,
  // so the comparison starts at 3. Plain "localhost" is matched through names_.
  const std::string localhost = ".localhost";
  if (name.size() > localhost.size() && name.compare(name.size() - localhost.size(), localhost.size(), localhost) == 0)
    return true;
  for (const std::string& allowed : names_)
    if (name == allowed) return true;
  return false;
}

bool RequestGuard::OriginAllowed(std::string_view origin) const {
  const std::string_view scheme = "http://";
  if (origin.compare(0, scheme.size(), scheme) != 0) return false;
  const std::string_view rest = origin.substr(scheme.size());
  if (rest.find('/') != std::string_view::npos) return false;
  const auto authority = SplitAuthority(rest);
  if (!authority || !HostAllowed(rest)) return false;
  return authority->port.value_or(80) == port_.load();
}

std::optional<std::string> RequestGuard::Refusal(const HttpRequest& request) const {
  // A request without Host (HTTP/1.0, a plain program) comes from no web page.
  if (const auto host = request.Header("host"); host && !HostAllowed(*host))
    return "the Host " + *host + " is not a name of this server (a page of another site?); start it with "
           "--allow-host NAME to use that name";
  // A change without an Origin header passes, as programs other than browsers seldom send one.
  if (request.method != "GET" && request.method != "HEAD") {
    if (const auto origin = request.Header("origin"); origin && !OriginAllowed(*origin))
      return "a page of another site (" + *origin + ") may not change this server";
  }
  return std::nullopt;
}

}  // namespace ambrel::alpaca
