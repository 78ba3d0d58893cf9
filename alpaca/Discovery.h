// The Alpaca discovery responder: a UDP socket on port 32227 of the address
// the server listens on that answers each "alpacadiscovery1" datagram with
// {"AlpacaPort": PORT} sent back to its sender. Runs its own thread from
// construction to Stop (or destruction); construct and stop on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ambrel::alpaca {

inline constexpr uint16_t kDiscoveryPort = 32227;

class DiscoveryResponder {
public:
  // Throws std::runtime_error when the port cannot be bound.
  DiscoveryResponder(const std::string& address, uint16_t alpacaPort, uint16_t discoveryPort = kDiscoveryPort);
  ~DiscoveryResponder();
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  void Stop();

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

// What a discovery datagram is answered with, or nothing when it is not one.
std::string DiscoveryAnswer(const std::string& datagram, uint16_t alpacaPort);

}  // namespace ambrel::alpaca
