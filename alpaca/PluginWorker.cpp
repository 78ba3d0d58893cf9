/*
 * Serves one plug-in from a process of its own. A detached thread appends standard input to the
 * shared Inbox and signals its event; the main thread wakes, dispatches its messages, feeds the
 * bytes to a MessageReader and hands complete orders to Worker::Carry, which calls the plug-in
 * host or maps memory and answers on the channel. The crash guard is installed before the plug-in
 * loads, and its identity goes out before the first order is read.
 */
#include "alpaca/PluginWorker.h"

#include "alpaca/WorkerProtocol.h"
#include "hostkit/PluginHost.h"
#include "hostkit/SharedMemory.h"
#include "hostkit/WorkerChannel.h"
#include "hostkit/WorkerGuard.h"
#include "platform/Library.h"
#include "platform/Mutex.h"
#include "platform/TextConversion.h"
#include "platform/Threads.h"

#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace ambrel::alpaca {
namespace {

// The bytes of the worker's standard input, read by a thread of its own so
// that the main thread goes on dispatching messages between orders.
struct Inbox {
  platform::Mutex mutex;
  std::string bytes;
  bool ended = false;
  std::unique_ptr<platform::AutoResetEvent> arrived = platform::AutoResetEvent::Create();
};

// The thread shares ownership of the inbox because it still calls Set after `ended` is visible,
// when RunPluginWorker may already have returned and dropped its own reference.
bool StartReader(const std::shared_ptr<Inbox>& inbox) {
  platform::DetachedThread* reader = platform::DetachedThread::CreateSuspended([inbox] {
    for (;;) {
      std::string chunk;
      const bool more = hostkit::ReadStandardInput(chunk);
      {
        std::lock_guard<platform::Mutex> lock(inbox->mutex);
        // Bytes and end mark change under one lock, so the main thread cannot see the end without
        // the last bytes.
        inbox->bytes += chunk;
        if (!more) inbox->ended = true;
      }
      inbox->arrived->Set();
      if (!more) return;
    }
  });
  if (!reader) return false;
  reader->Start();
  return true;
}

// The whole text must be decimal digits that fit: "12" gives 12, while "", "12x", "-1" and an
// overflow give nothing.
std::optional<unsigned long long> Number(const std::string& text) {
  unsigned long long value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// One worker: the plug-in and the blocks it reads out into.
class Worker {
public:
  Worker(hostkit::PluginHost& host, hostkit::ChannelWriter& channel) : host_(host), channel_(channel) {}

  // Each branch sends one answer, even for an unknown order, because the server waits for one.
  void Carry(const hostkit::ChannelMessage& order) {
    const std::string& kind = order.Kind();
    if (kind == worker::kRun) {
      const hostkit::Exchange exchange = host_.Run(worker::CommandLines(order.fields));
      hostkit::RenewCrashGuard();  // a plug-in may have put its own in its place
      channel_.Send(worker::EncodeExchange(exchange));
    } else if (kind == worker::kLanguage) {
      const uint32_t handle = host_.ActivateLang(static_cast<uint32_t>(Number(order.Field(1)).value_or(0)));
      channel_.Send({worker::kLanguage, std::to_string(handle)});
    } else if (kind == worker::kMap) {
      Map(order.Field(1), Number(order.Field(2)).value_or(0));
    } else if (kind == worker::kUnmap) {
      blocks_.erase(order.Field(1));
      channel_.Send({worker::kUnmapped});
    } else {
      channel_.Send({worker::kRefused, "unknown order \"" + kind + "\""});
    }
  }

private:
  void Map(const std::string& name, unsigned long long bytes) {
    std::string error;
    std::unique_ptr<hostkit::SharedMemory> block = hostkit::SharedMemory::Open(name, bytes, error);
    if (!block) {
      channel_.Send({worker::kRefused, error});
      return;
    }
    // Read before the move empties `block`. The address is valid in this process alone, and
    // blocks_ keeps it mapped until an unmap order, a new block of that name or the Worker's end.
    const auto address = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(block->Data()));
    blocks_[name] = std::move(block);
    channel_.Send({worker::kMapped, std::to_string(address)});
  }

  hostkit::PluginHost& host_;
  hostkit::ChannelWriter& channel_;
  std::map<std::string, std::unique_ptr<hostkit::SharedMemory>> blocks_;
};

}  // namespace

std::optional<WorkerSettings> ParseWorkerArguments(int argc, char** argv) {
  WorkerSettings settings;
  bool channel = false;
  bool server = false;
  for (int k = 2; k + 1 < argc; k += 2) {
    const std::string name = argv[k];
    const std::string value = argv[k + 1];
    if (name == "--plugin") {
      settings.plugin = value;
    } else if (name == "--vendor-dir") {
      settings.vendorDir = value;
    } else if (name == "--worker-channel") {
      const auto handle = Number(value);
      if (!handle) return std::nullopt;
      settings.channel = static_cast<std::uintptr_t>(*handle);
      channel = true;
    } else if (name == "--worker-parent") {
      const auto id = Number(value);
      if (!id) return std::nullopt;
      settings.server = static_cast<uint32_t>(*id);
      server = true;
    } else {
      return std::nullopt;
    }
  }
  // Program name, mode word and pairs make an even count: three pairs give argc 8, read at k = 2,
  // 4 and 6. With argc 7 the loop would pass over the last name unseen.
  if (!channel || !server || settings.plugin.empty() || argc % 2 != 0) return std::nullopt;
  return settings;
}

int RunPluginWorker(const WorkerSettings& settings) {
  hostkit::InstallCrashGuard(settings.channel);
  hostkit::EndWithSupervisor(settings.server);
  hostkit::ChannelWriter channel(settings.channel);
  // Set before the host is built, since loading the plug-in is what searches for its libraries.
  if (settings.vendorDir) platform::SetLibrarySearchDirectory(FromUtf8(*settings.vendorDir));
  std::unique_ptr<hostkit::PluginHost> host;
  try {
    host = std::make_unique<hostkit::PluginHost>(FromUtf8(settings.plugin));
  } catch (const std::exception& failure) {
    channel.Send({worker::kUnloadable, failure.what()});
    return 3;
  }
  // Loading has already run plug-in code, which may have replaced the guard.
  hostkit::RenewCrashGuard();
  channel.Send(worker::EncodeIdentity(host->Identity()));

  const auto inbox = std::make_shared<Inbox>();
  if (!inbox->arrived || !StartReader(inbox)) {
    channel.Send({worker::kUnloadable, "the system refused the worker a thread"});
    return 3;
  }
  Worker worker(*host, channel);
  // Kept across passes, so an order that arrives in two chunks can be completed later.
  hostkit::MessageReader reader;
  for (;;) {
    // The timeout keeps messages flowing while no order comes.
    inbox->arrived->Wait(1000);  // an order wakes it at once
    platform::ProcessMessages();
    bool ended = false;
    {
      std::lock_guard<platform::Mutex> lock(inbox->mutex);
      reader.Feed(inbox->bytes.data(), inbox->bytes.size());
      inbox->bytes.clear();
      ended = inbox->ended;
    }
    hostkit::ChannelMessage order;
    while (reader.Next(order)) worker.Carry(order);
    // Tested after the orders are carried out, so those sent just before the input closed are
    // still answered.
    if (ended) return 0;
  }
}

}  // namespace ambrel::alpaca
