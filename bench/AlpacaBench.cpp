// The Alpaca server's figures, as ratios of contenders measured side by side
// in one run (scripts/bench.sh alpaca; docs/performance.md):
//   - an ImageBytes download of a 3072 x 2048 frame against the same number
//     of bytes sent over a plain loopback socket (goal: at most 1.5 x);
//   - the same frame as JSON against ImageBytes;
//   - a status poll's round trip (CameraState) against a static answer's,
//     from the server's own management API and from a plain socket;
//   - the time from the stand-in's last row to ImageReady as a client sees
//     it, against one poll period (goal: at most one period).
// The server runs in this process as in ambrel-alpaca: the main thread owns
// the plug-in, the measurements run on a thread of their own through HTTP.

#include "alpaca/AlpacaApi.h"
#include "alpaca/CameraOwner.h"
#include "alpaca/HttpServer.h"
#include "alpaca/PluginLink.h"
#include "hostkit/PluginHost.h"
#include "hostkit/ProgramDirectory.h"
#include "hostkit/JoinableThread.h"
#include "platform/Library.h"
#include "platform/TextConversion.h"
#include "support/SimLibrary.h"

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ambrel;
using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

namespace {

double Seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One keep-alive HTTP/1.1 connection, reading each answer whole into a
// reused buffer; the same code reads the server and the plain socket.
class BenchClient {
public:
  BenchClient(asio::io_context& io, uint16_t port) : socket_(io) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    socket_.set_option(tcp::no_delay(true));
  }

  // The body's size.
  std::size_t Get(const std::string& target, const char* accept = nullptr) {
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: bench\r\n";
    if (accept) request += std::string("Accept: ") + accept + "\r\n";
    request += "\r\n";
    asio::write(socket_, asio::buffer(request));
    return ReadAnswer();
  }

  std::size_t Put(const std::string& target, const std::string& form) {
    const std::string request = "PUT " + target + " HTTP/1.1\r\nHost: bench\r\nContent-Type: "
                                "application/x-www-form-urlencoded\r\nContent-Length: " +
                                std::to_string(form.size()) + "\r\n\r\n" + form;
    asio::write(socket_, asio::buffer(request));
    return ReadAnswer();
  }

  const std::string& Body() const { return body_; }

private:
  std::size_t ReadAnswer() {
    std::size_t end;
    while ((end = head_.find("\r\n\r\n")) == std::string::npos) {
      char chunk[4096];
      const std::size_t n = socket_.read_some(asio::buffer(chunk));
      head_.append(chunk, n);
    }
    const std::size_t at = head_.find("Content-Length: ");
    const std::size_t length = std::stoul(head_.substr(at + 16));
    body_.resize(length);
    const std::size_t already = std::min(length, head_.size() - end - 4);
    std::copy_n(head_.data() + end + 4, already, body_.data());
    const std::string rest = head_.substr(end + 4 + already);
    if (already < length) asio::read(socket_, asio::buffer(body_.data() + already, length - already));
    head_ = rest;
    return length;
  }

  tcp::socket socket_;
  std::string head_;
  std::string body_;
};

// The plain loopback floor: answers each request on its one connection with
// a fixed body, "/frame" the frame's bytes, anything else a short JSON text.
class PlainServer {
public:
  explicit PlainServer(std::size_t frameBytes) : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        frame_(frameBytes, '\x5A'), small_("{\"Value\":0,\"ErrorNumber\":0,\"ErrorMessage\":\"\"}") {
    thread_ = std::make_unique<hostkit::JoinableThread>([this] { Serve(); });
  }
  ~PlainServer() { thread_->Join(); }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }

private:
  void Serve() {
    tcp::socket socket(io_);
    acceptor_.accept(socket);
    socket.set_option(tcp::no_delay(true));
    std::string pending;
    for (;;) {
      std::size_t end;
      std::error_code error;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        char chunk[4096];
        const std::size_t n = socket.read_some(asio::buffer(chunk), error);
        if (error) return;
        pending.append(chunk, n);
      }
      const bool frame = pending.compare(0, 10, "GET /frame") == 0;
      pending.erase(0, end + 4);
      const std::string& body = frame ? frame_ : small_;
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n";
      const std::vector<asio::const_buffer> buffers{asio::buffer(head), asio::buffer(body)};
      asio::write(socket, buffers, error);
      if (error) return;
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::string frame_;
  std::string small_;
  std::unique_ptr<hostkit::JoinableThread> thread_;
};

constexpr const char* kDevice = "/api/v1/camera/0/";

bool ValueIsTrue(const std::string& body) { return body.find("\"Value\":true") != std::string::npos; }

void WaitImage(BenchClient& client) {
  do {
    client.Get(std::string(kDevice) + "imageready");
  } while (!ValueIsTrue(client.Body()));
}

void Measure(uint16_t port, const alpaca::CameraOwner::Timing& timing) {
  asio::io_context io;
  BenchClient client(io, port);
  client.Put(std::string(kDevice) + "connected", "Connected=true");
  if (client.Body().find("\"ErrorNumber\":0") == std::string::npos)
    throw std::runtime_error("cannot connect: " + client.Body());
  client.Put(std::string(kDevice) + "startexposure", "Duration=0.05&Light=true");
  WaitImage(client);
  const std::size_t frameBytes = client.Get(std::string(kDevice) + "imagearray", "application/imagebytes");
  std::printf("frame: %zu bytes of ImageBytes (3072 x 2048 x 2 + 44)\n", frameBytes);

  // Downloads: ImageBytes against the plain socket, alternating.
  PlainServer plain(frameBytes);
  BenchClient floor(io, plain.Port());
  std::vector<double> bytes, raw, json;
  for (int round = 0; round < 11; ++round) {
    Clock::time_point t0 = Clock::now();
    client.Get(std::string(kDevice) + "imagearray", "application/imagebytes");
    Clock::time_point t1 = Clock::now();
    floor.Get("/frame");
    Clock::time_point t2 = Clock::now();
    bytes.push_back(Seconds(t0, t1));
    raw.push_back(Seconds(t1, t2));
  }
  std::size_t jsonBytes = 0;
  for (int round = 0; round < 3; ++round) {
    const Clock::time_point t0 = Clock::now();
    jsonBytes = client.Get(std::string(kDevice) + "imagearray", "application/json");
    json.push_back(Seconds(t0, Clock::now()));
  }
  const double mb = Median(bytes), mr = Median(raw), mj = Median(json);
  std::printf("ImageBytes download          %8.1f ms   plain loopback socket %8.1f ms   ratio %.2f (goal <= 1.5)\n",
              mb * 1e3, mr * 1e3, mb / mr);
  std::printf("JSON download (%zu bytes) %8.1f ms   ImageBytes            %8.1f ms   ratio %.1f\n", jsonBytes,
              mj * 1e3, mb * 1e3, mj / mb);

  // Round trips: a status poll against static answers.
  std::vector<double> status, management, fixed;
  for (int round = 0; round < 2000; ++round) {
    Clock::time_point t0 = Clock::now();
    client.Get(std::string(kDevice) + "camerastate?ClientTransactionID=1");
    Clock::time_point t1 = Clock::now();
    client.Get("/management/apiversions");
    Clock::time_point t2 = Clock::now();
    floor.Get("/static");
    Clock::time_point t3 = Clock::now();
    status.push_back(Seconds(t0, t1));
    management.push_back(Seconds(t1, t2));
    fixed.push_back(Seconds(t2, t3));
  }
  const double ms = Median(status), mm = Median(management), mf = Median(fixed);
  std::printf("CameraState round trip       %8.1f us   /management/apiversions %6.1f us   ratio %.2f\n", ms * 1e6,
              mm * 1e6, ms / mm);
  std::printf("CameraState round trip       %8.1f us   plain static answer   %8.1f us   ratio %.2f\n", ms * 1e6,
              mf * 1e6, ms / mf);

  // The exposure's nominal end to ImageReady: the plug-in's timer, the
  // readout of the whole frame in the worker and the first poll that reads
  // ImageReady true.
  std::vector<double> lag;
  for (int round = 0; round < 7; ++round) {
    client.Put(std::string(kDevice) + "startexposure", "Duration=0.05&Light=true");
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(50);
    WaitImage(client);
    lag.push_back(Seconds(end, Clock::now()));
  }
  const double ml = Median(lag);
  std::printf("exposure end to ImageReady   %8.1f ms   poll period           %8.1f ms   ratio %.2f\n",
              ml * 1e3, timing.pollMs * 1.0, ml * 1e3 / timing.pollMs);
  client.Put(std::string(kDevice) + "connected", "Connected=false");
}

}  // namespace

int main() {
  try {
    // The plug-in runs in a worker of the server's program beside this one, as in ambrel-alpaca.
    alpaca::PluginLink::Settings linkSettings;
#ifdef _WIN32
    linkSettings.program = hostkit::ProgramDirectory() + u"\\ambrel-alpaca.exe";
#else
    linkSettings.program = hostkit::ProgramDirectory() + u"/ambrel-alpaca";
#endif
    linkSettings.plugin = ToUtf8(hostkit::PluginHost::DefaultPluginPath());
    linkSettings.vendorDir = test::SimLibrary::Directory("full");
    alpaca::PluginLink link(linkSettings);
    const alpaca::CameraOwner::Timing timing{};
    alpaca::CameraOwner owner(link, timing);
    owner.Start();
    alpaca::AlpacaApi api({{&owner, "bench"}}, alpaca::ServerIdentity{"bench", {}, "127.0.0.1", {"bench"}});
    alpaca::HttpServer::Settings settings;
    settings.port = 0;
    alpaca::HttpServer server(settings, [&api](const alpaca::HttpRequest& request) { return api.Handle(request); });
    std::atomic<bool> done{false};
    std::string failure;
    hostkit::JoinableThread bench([&] {
      try {
        Measure(server.Port(), timing);
      } catch (const std::exception& error) {
        failure = error.what();
      }
      done = true;
      owner.Wake();
    });
    owner.RunUntil([&] { return done.load(); });
    bench.Join();
    owner.Shutdown();
    server.Stop();
    if (!failure.empty()) {
      std::fprintf(stderr, "alpaca bench: %s\n", failure.c_str());
      return 1;
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "alpaca bench: %s\n", error.what());
    return 1;
  }
}
