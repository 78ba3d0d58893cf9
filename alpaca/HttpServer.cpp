#include "alpaca/HttpServer.h"

#include "hostkit/JoinableThread.h"

#include <asio.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

namespace ambrel::alpaca {

using asio::ip::tcp;

struct HttpServer::Impl {
  Settings settings;
  Handler handler;
  // Before the io_context: sessions that Stop left pending end when it is
  // destroyed, and each one counts itself out here.
  std::atomic<int> connections{0};
  std::atomic<int> refusals{0};  // 503 answers under way past the limit
  // One thread does every socket's work and answers the reads, so that a
  // status poll wakes that one thread; the workers answer the rest.
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io};
  // The workers' own queue, after `io`: it goes first, with the answers it
  // still held for sessions.
  asio::io_context workers;
  asio::executor_work_guard<asio::io_context::executor_type> workersWork{workers.get_executor()};
  std::vector<std::unique_ptr<hostkit::JoinableThread>> threads;  // the I/O thread first
  bool stopped = false;
  uint16_t port = 0;

  void Accept();
};

namespace {

using Clock = std::chrono::steady_clock;

// One connection: reads, answers, reads again; every handler of it runs on
// its strand, one at a time. One timer bounds whatever the connection waits
// for: the next request (idle), the rest of a request under way, or the
// client taking the answer's bytes.
class Session : public std::enable_shared_from_this<Session> {
public:
  // The timer takes the socket's executor, which is the strand, so a deadline does not run at the
  // same time as the connection's other callbacks.
  Session(tcp::socket socket, HttpServer::Impl& server)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), server_(server),
        parser_(server.settings.limits) {}
  ~Session() { server_.connections.fetch_sub(1); }

  void Start() {
    // Lets a small answer be written at once (Send); asio's own waits work alike.
    std::error_code ignored;
    socket_.non_blocking(true, ignored);
    Read();
  }

private:
  // Sets the deadline `seconds` from now. The timer is left alone when it
  // already waits for a time no later (it then waits again, for the deadline
  // that holds); only a nearer deadline sets it again. A request and its
  // answer thus touch no timer, and no other thread is woken to run a
  // cancelled wait.
  void Arm(uint32_t seconds) {
    deadline_ = Clock::now() + std::chrono::seconds(seconds);
    if (timerWaiting_ && timer_.expiry() <= deadline_) return;
    WaitForDeadline();
  }

  void WaitForDeadline() {
    timer_.expires_at(deadline_);  // ends a wait under way, which then finds itself outdated
    timerWaiting_ = true;
    timer_.async_wait([self = shared_from_this(), wait = ++timerWaits_](const std::error_code& error) {
      if (wait != self->timerWaits_) return;
      self->timerWaiting_ = false;
      if (error) return;  // closed
      if (Clock::now() >= self->deadline_) return self->Close();
      self->WaitForDeadline();
    });
  }

  // Waits for more bytes: of the next request (the idle bound) or of one
  // under way, whose bound runs from its first byte, read now or buffered
  // behind the last request.
  void Read() {
    if (!started_) {
      if (parser_.HasPending()) {
        started_ = true;
        Arm(server_.settings.requestSeconds);
      } else {
        Arm(server_.settings.idleSeconds);
      }
    }
    socket_.async_read_some(asio::buffer(buffer_),
                            [self = shared_from_this()](const std::error_code& error, std::size_t bytes) {
                              if (error) return self->Close();
                              self->Process(std::string_view(self->buffer_.data(), bytes));
                            });
  }

  void Process(std::string_view bytes) {
    const HttpRequestParser::State state = parser_.Feed(bytes);
    if (state == HttpRequestParser::State::NeedMore) return Read();
    started_ = false;
    if (state == HttpRequestParser::State::Malformed) {
      response_ = HttpResponse::Text(parser_.ErrorStatus(), parser_.ErrorText());
      response_.close = true;
    } else {
      auto request = std::make_shared<const HttpRequest>(parser_.Take());
      // A read answers from the kept state at once, on this thread; anything
      // else may wait for the camera's owner, on a worker, and its answer is
      // sent from here again.
      if (request->method == "GET") {
        response_ = Answer(*request);
      } else {
        asio::post(server_.workers, [self = shared_from_this(), request] {
          HttpResponse response = self->Answer(*request);
          asio::post(self->socket_.get_executor(), [self, response = std::move(response)]() mutable {
            self->response_ = std::move(response);
            self->Write();
          });
        });
        return;
      }
    }
    Write();
  }

  // The handler's answer; any thread.
  HttpResponse Answer(const HttpRequest& request) const {
    HttpResponse response;
    try {
      response = server_.handler(request);
    } catch (const std::exception& failure) {
      response = HttpResponse::Text(500, std::string("the server failed: ") + failure.what());
    }
    if (!request.KeepAlive()) response.close = true;
    return response;
  }

  // Sends the answer in `response_`: the one place every answer leaves by.
  // The head, the body and the shared bytes go first; a producer's pieces
  // follow one after the other, each made when the last has gone; the
  // trailer ends it. The write bound is set again whenever the client has
  // taken more bytes.
  void Write() {
    head_ = response_.HeaderText();
    std::vector<asio::const_buffer> buffers{asio::buffer(head_), asio::buffer(response_.body)};
    if (response_.sharedTail) buffers.push_back(asio::buffer(*response_.sharedTail));
    if (response_.producer) {
      Send(buffers, [](Session& self) { self.WriteProduced(); });
      return;
    }
    if (!response_.trailer.empty()) buffers.push_back(asio::buffer(response_.trailer));
    Send(buffers, [](Session& self) { self.Answered(); });
  }

  // The producer's next piece, or the trailer once it has none left.
  void WriteProduced() {
    const std::string_view piece = response_.producer->Next();
    if (piece.empty()) {
      Send({asio::buffer(response_.trailer)}, [](Session& self) { self.Answered(); });
      return;
    }
    Send({asio::buffer(piece.data(), piece.size())}, [](Session& self) { self.WriteProduced(); });
  }

  // Writes `buffers` whole within the write bound, then runs `next`. A small
  // answer that the socket takes at once (the usual status answer) is
  // written here and then, with no wait and no other thread woken.
  void Send(std::vector<asio::const_buffer> buffers, void (*next)(Session&)) {
    if (asio::buffer_size(buffers) <= kWriteStep) {
      std::error_code error;
      const std::size_t sent = asio::write(socket_, buffers, error);
      if (!error) return next(*this);
      if (error != asio::error::would_block && error != asio::error::try_again) return Close();
      buffers = Rest(buffers, sent);
    }
    Arm(server_.settings.writeSeconds);
    written_ = 0;
    auto progress = [self = shared_from_this()](const std::error_code& error, std::size_t transferred) -> std::size_t {
      if (error) return 0;
      if (transferred != self->written_) {
        self->written_ = transferred;
        self->Arm(self->server_.settings.writeSeconds);
      }
      return kWriteStep;
    };
    writing_ = true;
    asio::async_write(socket_, buffers, progress,
                      [self = shared_from_this(), next](const std::error_code& error, std::size_t) {
                        self->writing_ = false;
                        if (error) return self->Close();
                        next(*self);
                      });
  }

  // `buffers` less their first `sent` bytes.
  static std::vector<asio::const_buffer> Rest(const std::vector<asio::const_buffer>& buffers, std::size_t sent) {
    std::vector<asio::const_buffer> rest;
    for (const asio::const_buffer& buffer : buffers) {
      if (sent >= buffer.size()) {
        sent -= buffer.size();
        continue;
      }
      rest.push_back(buffer + sent);
      sent = 0;
    }
    return rest;
  }

  // The whole answer has gone: the next request, or the end of the connection.
  void Answered() {
    if (response_.close) return Close();
    response_ = HttpResponse{};
    // A request that came right behind the last one is already buffered;
    // it is handled afresh, not inside this answer's call chain, which an
    // answer written at once would otherwise deepen request by request.
    if (parser_.HasPending())
      return asio::post(socket_.get_executor(), [self = shared_from_this()] { self->Process({}); });
    Read();
  }

  void Close() {
    std::error_code ignored;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    // The answer's bytes (an image shared with other clients) go at once,
    // not when the last handler of the connection has run.
    if (!writing_) response_ = HttpResponse{};
  }

  // Each write hands the socket at most this much (asio's own step): under
  // Windows a larger overlapped send stays pending as a whole, and a stopped
  // server then waits for it.
  static constexpr std::size_t kWriteStep = 65536;

  tcp::socket socket_;
  asio::steady_timer timer_;
  HttpServer::Impl& server_;
  HttpRequestParser parser_;
  std::array<char, 16384> buffer_{};
  HttpResponse response_;
  std::string head_;
  std::size_t written_ = 0;
  bool writing_ = false;
  bool started_ = false;
  Clock::time_point deadline_{};
  bool timerWaiting_ = false;
  uint64_t timerWaits_ = 0;  // the wait under way is the last one started
};

// A connection past the limit: told 503 with Retry-After, then closed once
// the client has sent what it had (closing with its request unread would
// reset the connection before the answer is read). Bounded by its own
// short timer; beyond a few at once, a connection is closed without one.
class Refusal : public std::enable_shared_from_this<Refusal> {
public:
  static constexpr int kAtOnce = 64;

  Refusal(tcp::socket socket, std::atomic<int>& count)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), count_(count) {}
  ~Refusal() { count_.fetch_sub(1); }

  void Start() {
    timer_.expires_after(std::chrono::seconds(kSeconds));
    timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
      if (!error) self->Close();
    });
    HttpResponse response = HttpResponse::Text(503, "the server has too many connections: try again shortly");
    response.extraHeaders.emplace_back("Retry-After", "1");
    response.close = true;
    text_ = response.HeaderText() + response.body;
    asio::async_write(socket_, asio::buffer(text_), [self = shared_from_this()](const std::error_code& error, std::size_t) {
      if (error) return self->Close();
      std::error_code ignored;
      self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
      self->Drain();
    });
  }

private:
  void Drain() {
    socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](const std::error_code& error, std::size_t) {
      if (error) return self->Close();
      self->Drain();
    });
  }
  void Close() {
    std::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
  }

  static constexpr int kSeconds = 2;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::atomic<int>& count_;
  std::string text_;
  std::array<char, 4096> buffer_{};
};

}  // namespace

void HttpServer::Impl::Accept() {
  acceptor.async_accept(asio::make_strand(io), [this](const std::error_code& error, tcp::socket socket) {
    if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (!error) {
      if (connections.fetch_add(1) >= settings.maxConnections) {
        connections.fetch_sub(1);
        if (refusals.fetch_add(1) < Refusal::kAtOnce) {
          std::make_shared<Refusal>(std::move(socket), refusals)->Start();
        } else {
          refusals.fetch_sub(1);
          std::error_code ignored;
          socket.close(ignored);
        }
      } else {
        // Answers go out whole at once; an image in few large writes.
        std::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        socket.set_option(asio::socket_base::send_buffer_size(4 << 20), ignored);
        if (settings.onConnection) {
          const tcp::endpoint peer = socket.remote_endpoint(ignored);
          if (!ignored) settings.onConnection(peer.address().to_string() + ":" + std::to_string(peer.port()));
        }
        std::make_shared<Session>(std::move(socket), *this)->Start();
      }
    }
    Accept();
  });
}

HttpServer::HttpServer(const Settings& settings, Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->settings = settings;
  impl_->handler = std::move(handler);
  std::error_code error;
  const asio::ip::address address = asio::ip::make_address(settings.address, error);
  if (error) throw std::runtime_error("--listen: " + settings.address + " is not an IP address");
  const tcp::endpoint endpoint(address, settings.port);
  impl_->acceptor.open(endpoint.protocol(), error);
#ifndef _WIN32
  // Under Windows the same option would let a second server take the port.
  if (!error) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
#endif
  if (!error) impl_->acceptor.bind(endpoint, error);
  if (!error) impl_->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error)
    throw std::runtime_error("cannot listen on " + settings.address + ":" + std::to_string(settings.port) + ": " +
                             error.message());
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->Accept();
  impl_->threads.push_back(std::make_unique<hostkit::JoinableThread>([this] { impl_->io.run(); }));
  for (int i = 1; i < std::max(2, settings.threads); ++i)
    impl_->threads.push_back(std::make_unique<hostkit::JoinableThread>([this] { impl_->workers.run(); }));
}

HttpServer::~HttpServer() { Stop(); }

uint16_t HttpServer::Port() const { return impl_->port; }

void HttpServer::Stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  asio::post(impl_->io, [this] {
    std::error_code ignored;
    impl_->acceptor.close(ignored);
  });
  impl_->work.reset();
  impl_->io.stop();
  impl_->workersWork.reset();
  impl_->workers.stop();
  for (auto& thread : impl_->threads) thread->Join();
  impl_->threads.clear();
}

}  // namespace ambrel::alpaca
