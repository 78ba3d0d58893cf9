// The HTTP listener: an acceptor on one address and port, one I/O thread
// that reads the requests of many connections at once (keep-alive,
// pipelining, slow readers), answers each GET through the handler itself and
// hands any other request to one of `threads - 1` workers (a change may wait
// for the camera), and writes every answer; a small one is written at once.
// Every connection is bounded in time: a kept-alive one with no request is
// closed after `idleSeconds`, a request must arrive whole within
// `requestSeconds` of its first byte (also when that byte was already
// buffered behind the last request), and an answer that the client takes no
// byte of for `writeSeconds` is abandoned (the connection closed, the bytes
// it held released). Past `maxConnections` a client gets 503 with
// Retry-After. A malformed request is answered with its 4xx status and the
// connection closed.
// Construct and Stop on one thread; the handler runs on the I/O thread and
// the workers, several at once.
#pragma once

#include "alpaca/HttpMessage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ambrel::alpaca {

class HttpServer {
public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  struct Settings {
    std::string address = "127.0.0.1";
    uint16_t port = 11111;  // 0: any free port
    int threads = 8;
    int maxConnections = 512;
    uint32_t idleSeconds = 60;     // a kept-alive connection with no request
    uint32_t requestSeconds = 15;  // from a request's first byte to its last
    uint32_t writeSeconds = 30;    // an answer with no byte taken by the client
    HttpLimits limits;
    // Told each accepted connection's peer ("address:port"), on a server thread.
    std::function<void(const std::string& peer)> onConnection;
  };

  // Listens at once; throws std::runtime_error when it cannot.
  HttpServer(const Settings& settings, Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t Port() const;
  // Stops accepting, closes every connection and joins the threads.
  void Stop();

  struct Impl;

private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ambrel::alpaca
