/*
 * Answers discovery datagrams over UDP on a thread of its own. The constructor binds the socket
 * and starts the thread; a completed receive checks the datagram, sends the answer to its sender
 * and queues the next receive. Buffer, sender and answer are shared by those callbacks without a
 * lock, since one thread runs them in turn.
 */
#include "alpaca/Discovery.h"

#include "hostkit/JoinableThread.h"

#include <asio.hpp>

#include <array>
#include <stdexcept>

namespace ambrel::alpaca {

using asio::ip::udp;

// Only the prefix is compared, so bytes after it do not matter. A shorter datagram gives an empty
// string, which Receive takes as nothing to send.
std::string DiscoveryAnswer(const std::string& datagram, uint16_t alpacaPort) {
  static const std::string kRequest = "alpacadiscovery1";
  if (datagram.compare(0, kRequest.size(), kRequest) != 0) return {};
  return "{\"AlpacaPort\":" + std::to_string(alpacaPort) + "}";
}

struct DiscoveryResponder::Impl {
  asio::io_context io;
  udp::socket socket{io};
  udp::endpoint sender;
  std::array<char, 512> buffer{};
  std::string answer;
  uint16_t alpacaPort = 0;
  std::unique_ptr<hostkit::JoinableThread> thread;
  bool stopped = false;

  void Receive() {
    socket.async_receive_from(asio::buffer(buffer), sender, [this](const std::error_code& error, std::size_t n) {
      if (error == asio::error::operation_aborted) return;
      if (!error) {
        answer = DiscoveryAnswer(std::string(buffer.data(), n), alpacaPort);
        if (!answer.empty()) {
          std::error_code ignored;
          socket.send_to(asio::buffer(answer), sender, 0, ignored);
        }
      }
      // Queued again after a failed receive too, so one error does not end the responder.
      Receive();
    });
  }
};

DiscoveryResponder::DiscoveryResponder(const std::string& address, uint16_t alpacaPort, uint16_t discoveryPort)
    : impl_(std::make_unique<Impl>()) {
  impl_->alpacaPort = alpacaPort;
  std::error_code error;
  const asio::ip::address ip = asio::ip::make_address(address, error);
  if (error) throw std::runtime_error("discovery: " + address + " is not an IP address");
  const udp::endpoint endpoint(ip, discoveryPort);
  impl_->socket.open(endpoint.protocol(), error);
  // Other Alpaca servers of this machine answer on the same port.
  if (!error) impl_->socket.set_option(udp::socket::reuse_address(true), error);
  if (!error) impl_->socket.set_option(asio::socket_base::broadcast(true), error);
  if (!error) impl_->socket.bind(endpoint, error);
  if (error)
    throw std::runtime_error("discovery: cannot bind UDP " + address + ":" + std::to_string(discoveryPort) + ": " +
                             error.message());
  // Queued before the thread starts, because run() returns at once when it has no work.
  impl_->Receive();
  impl_->thread = std::make_unique<hostkit::JoinableThread>([this] { impl_->io.run(); });
}

DiscoveryResponder::~DiscoveryResponder() { Stop(); }

void DiscoveryResponder::Stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->io.stop();
  impl_->thread->Join();
  std::error_code ignored;
  // Closed after the join, so no callback is using the socket at the same time.
  impl_->socket.close(ignored);
}

}  // namespace ambrel::alpaca
