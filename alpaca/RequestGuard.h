// Who may drive the server from a web browser: the Host header must name
// this server (a localhost name, the address it listens on, this computer's
// own name or a name given with --allow-host), so that a page whose DNS name
// was rebound to this computer is refused; and a request that changes
// something (any method but GET) carrying an Origin must come from a page of
// this server itself. Alpaca has no authentication: this keeps foreign web
// pages out, not people who can reach the port. Immutable after
// construction but for the port; any thread.
#pragma once

#include "alpaca/HttpMessage.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::alpaca {

class RequestGuard {
public:
  // `listen`: the address served (0.0.0.0 or :: for every one); `names`: DNS
  // names allowed besides the local ones.
  RequestGuard(std::string listen, std::vector<std::string> names);

  // The port the server listens on, once it is known (Origin checks need it).
  void SetPort(uint16_t port) { port_.store(port); }

  // Why the request is refused (it is then answered 403), or nothing.
  std::optional<std::string> Refusal(const HttpRequest& request) const;

  bool HostAllowed(std::string_view host) const;
  bool OriginAllowed(std::string_view origin) const;

private:
  std::string listen_;
  bool listensEverywhere_ = false;
  std::vector<std::string> names_;  // lower case, without a final dot
  std::atomic<uint16_t> port_{0};
};

}  // namespace ambrel::alpaca
