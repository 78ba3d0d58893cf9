// Which Host and Origin values the request guard lets through.
#include "alpaca/RequestGuard.h"

#include <gtest/gtest.h>

namespace ambrel::alpaca {
namespace {

// One row: a guard that listens on this address is asked about this Host value; the label only
// shows up in a failure message.
struct HostCase {
  const char* label;
  const char* listen;
  const char* host;
  bool allowed;
};

TEST(RequestGuard, HostNames) {
  const HostCase cases[] = {
      {"the loopback address", "127.0.0.1", "127.0.0.1:11111", true},
      {"no port", "127.0.0.1", "127.0.0.1", true},
      {"localhost", "127.0.0.1", "localhost:11111", true},
      {"localhost in capitals with a final dot", "127.0.0.1", "LOCALHOST.", true},
      {"a .localhost name", "127.0.0.1", "camera.localhost", true},
      {"the IPv6 loopback", "127.0.0.1", "[::1]:11111", true},
      {"a name given", "127.0.0.1", "Observatory.Example:11111", true},
      {"another name", "127.0.0.1", "attacker.example:11111", false},
      {"a name only beginning with localhost", "127.0.0.1", "localhost.attacker.example", false},
      {"an address not served", "127.0.0.1", "192.168.1.9:11111", false},
      {"the address served", "192.168.1.9", "192.168.1.9:11111", true},
      {"any address when every one is served", "0.0.0.0", "10.0.0.7:11111", true},
      {"a name when every address is served", "0.0.0.0", "attacker.example", false},
      {"empty", "127.0.0.1", "", false},
      {"an unclosed bracket", "127.0.0.1", "[::1:11111", false},
      {"a port that is not a number", "127.0.0.1", "localhost:http", false},
  };
  for (const HostCase& c : cases) {
    // The given name is in lower case and the row says Observatory.Example:11111, so the match
    // must ignore case and the port.
    const RequestGuard guard(c.listen, {"observatory.example"});
    EXPECT_EQ(guard.HostAllowed(c.host), c.allowed) << c.label << ": " << c.host;
  }
}

struct OriginCase {
  const char* label;
  const char* origin;
  bool allowed;
};

TEST(RequestGuard, Origins) {
  const OriginCase cases[] = {
      {"this server", "http://127.0.0.1:11111", true},
      {"this server by name", "http://localhost:11111", true},
      {"another port", "http://127.0.0.1:8080", false},
      {"the default port", "http://127.0.0.1", false},
      {"another site", "http://attacker.example:11111", false},
      {"another scheme", "https://127.0.0.1:11111", false},
      {"an opaque origin", "null", false},
      {"a path after it", "http://127.0.0.1:11111/x", false},
  };
  RequestGuard guard("127.0.0.1", {});
  // An origin must match scheme, host and port, so the port has to be set first. An http origin
  // without a port means 80, which is not 11111.
  guard.SetPort(11111);
  for (const OriginCase& c : cases) EXPECT_EQ(guard.OriginAllowed(c.origin), c.allowed) << c.label << ": " << c.origin;
}

TEST(RequestGuard, RefusesChangesFromOtherSitesOnly) {
  RequestGuard guard("127.0.0.1", {});
  guard.SetPort(11111);
  HttpRequest request;
  request.method = "PUT";
  request.headers = {{"host", "127.0.0.1:11111"}, {"origin", "http://attacker.example"}};
  // The Host is a good one here, so the refusal can only come from the foreign Origin on a PUT.
  EXPECT_TRUE(guard.Refusal(request).has_value());
  // The headers stay as they were; only the method decides now.
  request.method = "GET";
  EXPECT_FALSE(guard.Refusal(request).has_value()) << "a read from another site's page";
  // This replaces both headers, so the refusal below rests on the Host alone.
  request.headers = {{"host", "attacker.example:11111"}};
  EXPECT_TRUE(guard.Refusal(request).has_value()) << "a rebound name, even for a read";
  request.headers = {};
  EXPECT_FALSE(guard.Refusal(request).has_value()) << "no Host: no browser";
}

}  // namespace
}  // namespace ambrel::alpaca
