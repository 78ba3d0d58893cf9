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
#include "hostkit/PluginHost.h"
#include "hostkit/StopSignal.h"
#include "platform/Library.h"
#include "platform/TextConversion.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace ambrel;
using namespace ambrel::alpaca;
using ambrel::hostkit::StopReason;
using ambrel::hostkit::StopRequested;

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const ParsedOptions parsed = ParseAlpacaOptions(arguments);
  if (parsed.exitStatus) return *parsed.exitStatus;
  const AlpacaOptions& options = parsed.options;

  try {
    if (options.vendorDir) platform::SetLibrarySearchDirectory(FromUtf8(*options.vendorDir));
    const std::u16string pluginPath =
        options.plugin ? FromUtf8(*options.plugin) : hostkit::PluginHost::DefaultPluginPath();
    PluginLink link(pluginPath, options.trace);
    CameraOwner::Timing timing;
    timing.warmRatePerMinute = options.warmRate;
    CameraOwner owner(link, timing);
    hostkit::InstallStopHandler([&owner] { owner.Wake(); });
    owner.Start();
    const CameraView view = owner.View();
    const std::string plugin = ToUtf8(view.identity.name) + " " + ToUtf8(view.identity.version);

    AlpacaApi api(owner, ServerIdentity{UniqueIdFor(plugin, view.listedCamera), AMBREL_VERSION, options.listen,
                                        options.allowHosts});
    HttpServer::Settings settings;
    settings.address = options.listen;
    settings.port = options.port;
    settings.idleSeconds = options.idleTimeout;
    settings.requestSeconds = options.requestTimeout;
    settings.writeSeconds = options.writeTimeout;
    settings.maxConnections = options.maxConnections;
    HttpServer server(settings, [&api](const HttpRequest& request) { return api.Handle(request); });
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
    std::printf("ambrel-alpaca ready at http://%s:%u/ plug-in %s (%s), %s\n", options.listen.c_str(),
                static_cast<unsigned>(server.Port()), plugin.c_str(), ToUtf8(view.identity.description).c_str(),
                camera.c_str());
    std::fflush(stdout);

    owner.RunUntil([] { return StopRequested() != StopReason::None; });
    const StopReason reason = StopRequested();
    owner.Shutdown();
    if (discovery) discovery->Stop();
    server.Stop();
    std::printf("ambrel-alpaca stopped (%s): the driver is closed\n",
                reason == StopReason::Interrupt ? "interrupted" : "closed");
    std::fflush(stdout);
    hostkit::StopCompleted();
    return reason == StopReason::Interrupt ? 130 : 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "ambrel-alpaca: %s\n", failure.what());
    return 1;
  }
}
