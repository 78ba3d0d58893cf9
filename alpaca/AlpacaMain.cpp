// ambrel-alpaca: serves the cameras of plug-ins of this host as ASCOM Alpaca
// cameras (HTTP, with discovery on UDP), until Ctrl-C or the console closes
// (hostkit/StopSignal: log-off, shutdown; SIGTERM, SIGHUP). It never loads a
// plug-in itself: each device's plug-in runs in a worker process, this same
// program started with "--worker" (alpaca/PluginWorker.h), and each device has
// an owner thread of its own (alpaca/CameraOwner.h) that alone talks to that
// worker. The main thread starts them, serves, and waits for the stop.

#include "alpaca/AlpacaApi.h"
#include "alpaca/AlpacaOptions.h"
#include "alpaca/CameraOwner.h"
#include "alpaca/Discovery.h"
#include "alpaca/HttpServer.h"
#include "alpaca/PluginLink.h"
#include "alpaca/PluginWorker.h"
#include "alpaca/RequestLog.h"
#include "alpaca/ServerLog.h"
#include "hostkit/JoinableThread.h"
#include "hostkit/PluginHost.h"
#include "hostkit/WorkerGuard.h"
#include "hostkit/WorkerProcess.h"
#include "hostkit/StopSignal.h"
#include "alpaca/ImageMemory.h"
#include "platform/Library.h"
#include "platform/TextConversion.h"
#include "platform/Threads.h"

#include <asio/ip/host_name.hpp>

#include <atomic>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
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
// Main is returning: the watch has nothing left to guard and ends, so that
// the exit does not wait for it.
std::atomic<bool> g_leaving{false};
// The watch's way to wake the owners, held under its lock; emptied before
// the owners go.
platform::Mutex g_wakeLock;
std::function<void()> g_wake;

void WakeOwners() {
  std::lock_guard<platform::Mutex> lock(g_wakeLock);
  if (g_wake) g_wake();
}

void SetOwnersWake(std::function<void()> wake) {
  std::lock_guard<platform::Mutex> lock(g_wakeLock);
  g_wake = std::move(wake);
}

int ExitStatusOf(StopReason reason) { return reason == StopReason::Interrupt ? 130 : 0; }

const char* StopWord(StopReason reason) { return reason == StopReason::Interrupt ? "interrupted" : "closed"; }

// A thread of its own that ends the process kStopBoundMs after a stop
// event when the process has not ended by then (a plug-in call that does
// not return, a connection that does not close); with the stop line when
// the main thread has not written it.
// It is also what tells the owners of a stop natively (a signal handler may
// wake nobody): it wakes them once it sees one.
void StartStopWatch() {
  constexpr uint32_t kLookMs = 250;  // how often it looks; the bound counts from its look's start
  platform::DetachedThread* watch = platform::DetachedThread::CreateSuspended([] {
    while (StopRequested() == StopReason::None && !g_leaving) platform::SleepMs(kLookMs);
    if (g_leaving) return;
    WakeOwners();
    for (uint32_t waited = kLookMs; waited < kStopBoundMs && !g_leaving; waited += 50) platform::SleepMs(50);
    if (g_leaving) return;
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

// One device: its worker's line, its owner, and the owner's thread, which
// starts the worker, serves until the stop and closes the driver.
struct ServedCamera {
  std::unique_ptr<PluginLink> link;
  std::unique_ptr<CameraOwner> owner;
  std::atomic<bool> started{false};
  std::string closed;  // the owner's Shutdown text, written by its thread before it ends
  std::unique_ptr<hostkit::JoinableThread> thread;  // last: joined before the rest goes
};

std::string PluginText(const CameraView& view) {
  return ToUtf8(view.identity.name) + " " + ToUtf8(view.identity.version);
}

std::string CameraText(const CameraView& view) {
  return view.listedCamera.empty() ? "no camera (" + view.listingText + ")" : "camera " + view.listedCamera;
}

// What the ready line says of the devices: for one, "plug-in NAME VERSION
// (DESCRIPTION), camera X"; for several, each after its number.
std::string DevicesText(const std::vector<std::unique_ptr<ServedCamera>>& cameras) {
  std::string text;
  for (std::size_t k = 0; k < cameras.size(); ++k) {
    const CameraView view = cameras[k]->owner->View();
    if (k) text += "; ";
    if (cameras.size() > 1) text += "device " + std::to_string(k) + ": ";
    text += "plug-in " + PluginText(view) + " (" + ToUtf8(view.identity.description) + "), " + CameraText(view);
  }
  return text;
}

// Each device's UniqueID (alpaca/AlpacaApi.h): devices of the same plug-in,
// camera and record are told apart by their place among themselves.
std::vector<ServedDevice> ServedDevices(const std::vector<std::unique_ptr<ServedCamera>>& cameras,
                                        const std::vector<DeviceOptions>& devices) {
  std::vector<ServedDevice> served;
  std::map<std::string, int> seen;
  for (std::size_t k = 0; k < cameras.size(); ++k) {
    const CameraView view = cameras[k]->owner->View();
    const int ccd = devices[k].ccd;
    const std::string key = PluginText(view) + "\n" + view.listedCamera + "\n" + std::to_string(ccd);
    served.push_back({cameras[k]->owner.get(), UniqueIdFor(PluginText(view), view.listedCamera, ccd, seen[key]++)});
  }
  return served;
}

// The worker mode: Ctrl-C and the console's hang-up go to the server, which
// closes the driver through the worker and then ends it.
int RunWorkerMode(int argc, char** argv) {
  hostkit::HoldConsoleStops();
  const std::optional<WorkerSettings> settings = ParseWorkerArguments(argc, argv);
  if (!settings) {
    std::fprintf(stderr, "ambrel-alpaca: --worker is started by the server itself, with the arguments it gives\n");
    return 2;
  }
  return RunPluginWorker(*settings);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--worker") return RunWorkerMode(argc, argv);
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const ParsedOptions parsed = ParseAlpacaOptions(arguments);
  if (parsed.exitStatus) return *parsed.exitStatus;
  const AlpacaOptions& options = parsed.options;

  try {
    const std::unique_ptr<ServerLog> log = OpenLog(options);
    g_log = log.get();
    ImageMemory::SetLimit(std::size_t{options.imageMemoryMb} << 20);
    HttpServer::Settings settings;
    settings.address = options.listen;
    settings.port = options.port;
    CameraOwner::Timing timing;
    timing.warmRatePerMinute = options.warmRate;
    timing.maxWaiting = settings.threads / 2;  // workers are left for other changes; reads never wait

    std::vector<std::unique_ptr<ServedCamera>> cameras;
    for (std::size_t k = 0; k < options.devices.size(); ++k) {
      const DeviceOptions& device = options.devices[k];
      PluginLink::Settings link;
      link.program = hostkit::OwnProgramPath();
      link.plugin = device.plugin ? *device.plugin : ToUtf8(hostkit::PluginHost::DefaultPluginPath());
      link.vendorDir = options.vendorDir;
      link.device = static_cast<int>(k);
      link.callLimitMs = options.callLimit * 1000;
      link.tracePath = device.trace;
      auto camera = std::make_unique<ServedCamera>();
      camera->link = std::make_unique<PluginLink>(link, log.get());
      camera->owner = std::make_unique<CameraOwner>(*camera->link, timing, device.ccd);
      camera->owner->SetLog(log.get());
      cameras.push_back(std::move(camera));
    }
    const auto wakeOwners = [&cameras] {
      for (const auto& camera : cameras) camera->owner->Wake();
    };
    hostkit::InstallStopHandler(wakeOwners);
    if (options.stopOnInputEnd) hostkit::WatchInputEnd();
    SetOwnersWake(wakeOwners);
    StartStopWatch();
    std::atomic<bool> quit{false};  // a plug-in that cannot be loaded, or a failure here, ends the server at once
    const auto stopping = [&quit] { return quit || StopRequested() != StopReason::None; };
    // Whichever way main leaves, the owners stop before their threads are joined.
    struct QuitOnLeaving {
      std::atomic<bool>& quit;
      const std::vector<std::unique_ptr<ServedCamera>>& cameras;
      ~QuitOnLeaving() {
        g_leaving = true;
        quit = true;
        for (const auto& camera : cameras) camera->owner->Wake();
        SetOwnersWake(nullptr);
      }
    } quitOnLeaving{quit, cameras};
    for (const auto& camera : cameras) {
      ServedCamera* served = camera.get();
      served->thread = std::make_unique<hostkit::JoinableThread>([served, stopping] {
        served->owner->Start();
        served->started = true;
        served->owner->RunUntil(stopping);
        served->closed = served->owner->Shutdown();
        served->link->Stop(2000);  // the driver is closed: the worker may go
      });
    }
    for (const auto& camera : cameras)
      while (!camera->started && !stopping()) platform::SleepMs(10);
    for (const auto& camera : cameras) {
      if (const auto& why = camera->link->Unloadable(); why && !quit) {
        std::fprintf(stderr, "ambrel-alpaca: %s\n", why->c_str());
        quit = true;
      }
    }
    if (quit) return 1;

    ServerIdentity identity{AMBREL_VERSION, {}, options.listen, options.allowHosts};
    if (log) {
      identity.recentLog = [&log] { return log->Recent(); };
      settings.onConnection = [&log](const std::string& peer) { log->Info("a connection from " + peer); };
    }
    AlpacaApi api(ServedDevices(cameras, options.devices), identity);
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
    const std::string ready = "ready at " + ReadyUrls(options.listen, server.Port()) + " " + DevicesText(cameras);
    std::printf("ambrel-alpaca %s\n", ready.c_str());
    if (log) log->Info("ambrel-alpaca " AMBREL_VERSION " " + ready);
    std::fflush(stdout);

    for (const auto& camera : cameras) camera->thread->Join();
    const StopReason reason = StopRequested();
    if (discovery) discovery->Stop();
    server.Stop();
    if (g_ended.exchange(true))
      for (;;) platform::SleepMs(1000);  // the watch is ending the process
    std::string closed;
    for (std::size_t k = 0; k < cameras.size(); ++k) {
      if (k) closed += "; ";
      if (cameras.size() > 1) closed += "device " + std::to_string(k) + ": ";
      closed += cameras[k]->closed;
    }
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
