// ambrel-alpaca: loads a camera plug-in of this host and serves its camera
// as an ASCOM Alpaca camera (HTTP, with discovery on UDP), until Ctrl-C or
// the console closes (hostkit/StopSignal: log-off, shutdown; SIGTERM, SIGHUP). The main thread is the camera's owner: it alone calls
// the plug-in.

#include "alpaca/AlpacaApi.h"
#include "alpaca/AlpacaOptions.h"
#include "alpaca/CameraOwner.h"
#include "alpaca/Discovery.h"
#include "alpaca/HttpServer.h"
#include "alpaca/PluginLink.h"
#include "alpaca/RequestLog.h"
#include "alpaca/ServerLog.h"
#include "hostkit/PluginHost.h"
#include "hostkit/StopSignal.h"
#include "alpaca/ImageMemory.h"
#include "platform/Library.h"
#include "platform/TextConversion.h"
#include "platform/Threads.h"

#include <asio/ip/host_name.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace ambrel;
using namespace ambrel::alpaca;
using ambrel::hostkit::StopReason;
using ambrel::hostkit::StopRequested;

namespace {

// From the first stop event to the end of the process, whatever clients and
// the plug-in do.
constexpr uint32_t kStopBoundMs = 4000;

std::atomic<bool> g_ended{false};  // claimed by whichever of main and the watch writes the stop line
// The log for the watch's stop line; alive while g_ended is unclaimed (main
// claims it before its locals go, and sleeps when the watch has it).
std::atomic<ServerLog*> g_log{nullptr};

int ExitStatusOf(StopReason reason) { return reason == StopReason::Interrupt ? 130 : 0; }

const char* StopWord(StopReason reason) { return reason == StopReason::Interrupt ? "interrupted" : "closed"; }

// A thread of its own that ends the process kStopBoundMs after a stop
// event when the process has not ended by then (a plug-in call that does
// not return, a connection that does not close); with the stop line when
// the main thread has not written it.
void StartStopWatch() {
  platform::DetachedThread* watch = platform::DetachedThread::CreateSuspended([] {
    while (StopRequested() == StopReason::None) platform::SleepMs(50);
    platform::SleepMs(kStopBoundMs);
    // Still here: the stop, or the end after it (the HTTP server's teardown
    // waits for writes to clients that stopped reading), has not finished.
    const StopReason reason = StopRequested();
    if (!g_ended.exchange(true)) {
      const std::string stopped = std::string("stopped (") + StopWord(reason) + "): the stop did not end within " +
                                  std::to_string(kStopBoundMs / 1000) + " s, the driver may not be closed";
      if (ServerLog* log = g_log.load()) log->Info(stopped);
      std::printf("ambrel-alpaca %s\n", stopped.c_str());
      hostkit::StopCompleted();
    }
    std::fflush(stdout);
    std::_Exit(ExitStatusOf(reason));
  });
  if (watch) watch->Start();
}

// The URL a client on this computer can use, and for every network the host's name too.
std::string ReadyUrls(const std::string& listen, uint16_t port) {
  const std::string suffix = ":" + std::to_string(port) + "/";
  if (listen != "0.0.0.0") return "http://" + listen + suffix;
  std::string urls = "http://127.0.0.1" + suffix;
  std::error_code error;
  const std::string host = asio::ip::host_name(error);
  if (!error && !host.empty()) urls += " and http://" + host + suffix;
  return urls;
}

// The log of --log, or the default one; none when the default cannot be
// written (said on stderr: the server still serves). Throws when --log's
// file cannot be written.
std::unique_ptr<ServerLog> OpenLog(const AlpacaOptions& options) {
  ServerLog::Settings settings;
  settings.level = options.logDebug ? LogLevel::Debug : LogLevel::Info;
  if (options.log) {
    settings.path = *options.log;
    return std::make_unique<ServerLog>(settings);
  }
  settings.path = ServerLog::DefaultPath();
  try {
    if (!settings.path.empty()) return std::make_unique<ServerLog>(settings);
    std::fprintf(stderr, "ambrel-alpaca: no log: no local application data folder is known\n");
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "ambrel-alpaca: no log: %s\n", failure.what());
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const ParsedOptions parsed = ParseAlpacaOptions(arguments);
  if (parsed.exitStatus) return *parsed.exitStatus;
  const AlpacaOptions& options = parsed.options;

  try {
    if (options.vendorDir) platform::SetLibrarySearchDirectory(FromUtf8(*options.vendorDir));
    const std::u16string pluginPath =
        options.plugin ? FromUtf8(*options.plugin) : hostkit::PluginHost::DefaultPluginPath();
    const std::unique_ptr<ServerLog> log = OpenLog(options);
    g_log = log.get();
    PluginLink link(pluginPath, options.trace, log.get());
    ImageMemory::SetLimit(std::size_t{options.imageMemoryMb} << 20);
    HttpServer::Settings settings;
    settings.address = options.listen;
    settings.port = options.port;
    CameraOwner::Timing timing;
    timing.warmRatePerMinute = options.warmRate;
    timing.maxWaiting = settings.threads / 2;  // the other half always answers reads
    CameraOwner owner(link, timing);
    owner.SetLog(log.get());
    hostkit::InstallStopHandler([&owner] { owner.Wake(); });
    if (options.stopOnInputEnd) hostkit::WatchInputEnd();
    StartStopWatch();
    owner.Start();
    const CameraView view = owner.View();
    const std::string plugin = ToUtf8(view.identity.name) + " " + ToUtf8(view.identity.version);

    ServerIdentity identity{UniqueIdFor(plugin, view.listedCamera), AMBREL_VERSION, {}, options.listen,
                            options.allowHosts};
    if (log) {
      identity.recentLog = [&log] { return log->Recent(); };
      settings.onConnection = [&log](const std::string& peer) { log->Info("a connection from " + peer); };
    }
    AlpacaApi api(owner, identity);
    settings.idleSeconds = options.idleTimeout;
    settings.requestSeconds = options.requestTimeout;
    settings.writeSeconds = options.writeTimeout;
    settings.maxConnections = options.maxConnections;
    HttpServer server(settings, [&api, &log](const HttpRequest& request) {
      HttpResponse response = api.Handle(request);
      if (log) LogExchange(*log, request, response);
      return response;
    });
    api.SetPort(server.Port());
    std::unique_ptr<DiscoveryResponder> discovery;
    if (options.discovery) {
      try {
        discovery = std::make_unique<DiscoveryResponder>(options.listen, server.Port());
      } catch (const std::exception& failure) {
        std::fprintf(stderr, "ambrel-alpaca: no discovery: %s\n", failure.what());
      }
    }
    const std::string camera =
        view.listedCamera.empty() ? "no camera (" + view.listingText + ")" : "camera " + view.listedCamera;
    const std::string ready = "ready at " + ReadyUrls(options.listen, server.Port()) + " plug-in " + plugin + " (" +
                              ToUtf8(view.identity.description) + "), " + camera;
    std::printf("ambrel-alpaca %s\n", ready.c_str());
    if (log) log->Info("ambrel-alpaca " AMBREL_VERSION " " + ready);
    std::fflush(stdout);

    owner.RunUntil([] { return StopRequested() != StopReason::None; });
    const StopReason reason = StopRequested();
    const std::string closed = owner.Shutdown();
    if (discovery) discovery->Stop();
    server.Stop();
    if (g_ended.exchange(true))
      for (;;) platform::SleepMs(1000);  // the watch is ending the process
    const std::string stopped = std::string("stopped (") + StopWord(reason) + "): " + closed;
    if (log) log->Info(stopped);
    std::printf("ambrel-alpaca %s\n", stopped.c_str());
    std::fflush(stdout);
    hostkit::StopCompleted();
    return ExitStatusOf(reason);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "ambrel-alpaca: %s\n", failure.what());
    return 1;
  }
}
