// hostkit_test_worker: the worker that the worker tests start through
// WorkerProcess. Its first argument names what it does; it talks back on
// the channel it was given (--worker-channel) with the host kit's
// ChannelWriter. Main thread only, besides the thread it crashes on.
#include "WorkerProbe.h"
#include "hostkit/JoinableThread.h"
#include "hostkit/SharedMemory.h"
#include "hostkit/WorkerChannel.h"
#include "hostkit/WorkerGuard.h"
#include "hostkit/WorkerProcess.h"
#include "platform/Threads.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace ambrel::hostkit::test {
namespace {

// The longest a hung worker waits before it gives up by itself, so that a
// test that fails to stop it leaves nothing behind for long.
constexpr uint32_t kHangMs = 30000;

struct Orders {
  std::vector<std::string> arguments;  // before the worker options
  std::uintptr_t channel = 0;
  uint32_t supervisor = 0;
  const std::string& Argument(std::size_t k) const {
    static const std::string none;
    return k < arguments.size() ? arguments[k] : none;
  }
};

Orders Parse(int argc, char** argv) {
  Orders orders;
  for (int k = 1; k < argc; ++k) {
    const std::string argument = argv[k];
    if (argument == "--worker-channel" && k + 1 < argc)
      orders.channel = static_cast<std::uintptr_t>(std::strtoull(argv[++k], nullptr, 10));
    else if (argument == "--worker-parent" && k + 1 < argc)
      orders.supervisor = static_cast<uint32_t>(std::strtoul(argv[++k], nullptr, 10));
    else
      orders.arguments.push_back(argument);
  }
  return orders;
}

void Hang() { platform::SleepMs(kHangMs); }

// A write to an address nothing is mapped at.
void Crash() {
  volatile std::uintptr_t address = 0x10;
  *reinterpret_cast<volatile int*>(address) = 1;
}

// Answers each order "echo FIELDS..." with "echo FIELDS...", ends with
// "exit N"; says "input-ended" at the end of its input.
int Answer(ChannelWriter& out) {
  MessageReader reader;
  std::string bytes;
  while (ReadStandardInput(bytes)) {
    reader.Feed(bytes.data(), bytes.size());
    bytes.clear();
    ChannelMessage order;
    while (reader.Next(order)) {
      if (order.Kind() == "exit") return std::atoi(order.Field(1).c_str());
      if (order.Kind() == "echo") out.Send(order.fields);
    }
  }
  out.Send({"input-ended"});
  return 0;
}

// Starts a worker of its own that ends with this one, tells its process id
// once that worker is guarded, and hangs.
int Middle(ChannelWriter& out) {
  WorkerProcess orphan;
  std::string error;
  if (!orphan.Start(OwnProgramPath(), {"orphan"}, error)) {
    out.Send({"error", error});
    return 1;
  }
  MessageReader reader;
  std::string bytes;
  ChannelMessage message;
  while (!reader.Next(message)) {
    if (orphan.WaitChannel(bytes, kHangMs) != WorkerProcess::Read::Data) return 1;
    reader.Feed(bytes.data(), bytes.size());
    bytes.clear();
  }
  out.Send({"orphan", std::to_string(orphan.ProcessId())});
  Hang();
  return 0;
}

// Checks the supervisor's pattern in the shared block, writes its own.
int Shared(ChannelWriter& out, const std::string& name, std::size_t bytes) {
  std::string error;
  std::unique_ptr<SharedMemory> block = SharedMemory::Open(name, bytes, error);
  if (!block) {
    out.Send({"error", error});
    return 1;
  }
  auto* data = static_cast<unsigned char*>(block->Data());
  std::string seen = "pattern";
  for (std::size_t k = 0; k < bytes; ++k)
    if (data[k] != static_cast<unsigned char>(k * 7 + 1)) {
      seen = "byte " + std::to_string(k) + " is " + std::to_string(data[k]);
      break;
    }
  for (std::size_t k = 0; k < bytes; ++k) data[k] = static_cast<unsigned char>(k * 13 + 5);
  out.Send({"seen", seen});
  return 0;
}

int Run(const Orders& orders) {
  ChannelWriter out(orders.channel);
  const std::string& mode = orders.Argument(0);
  if (mode == "answer") return Answer(out);
  if (mode == "exit") return std::atoi(orders.Argument(1).c_str());
  if (mode == "environment") {
    const char* value = std::getenv(orders.Argument(1).c_str());
    out.Send({"environment", value ? value : "(none)"});
    return 0;
  }
  if (mode == "holds") {
    const bool holds = HoldsFile(static_cast<std::uintptr_t>(std::strtoull(orders.Argument(1).c_str(), nullptr, 10)),
                                 orders.Argument(2));
    out.Send({"holds", holds ? "yes" : "no"});
    return 0;
  }
  if (mode == "crash-main" || mode == "crash-other") {
    InstallCrashGuard(orders.channel);
    out.Send({"guarded"});
    if (mode == "crash-main") Crash();
    else JoinableThread(Crash).Join();
    return 0;
  }
  if (mode == "hang") {
    out.Send({"hanging"});
    Hang();
    return 0;
  }
  if (mode == "middle") return Middle(out);
  if (mode == "orphan") {
    EndWithSupervisor(orders.supervisor);
    out.Send({"guarded"});
    Hang();
    return 0;
  }
  if (mode == "shared")
    return Shared(out, orders.Argument(1), std::strtoull(orders.Argument(2).c_str(), nullptr, 10));
  out.Send({"error", "no such mode: " + mode});
  return 2;
}

}  // namespace
}  // namespace ambrel::hostkit::test

int main(int argc, char** argv) {
  return ambrel::hostkit::test::Run(ambrel::hostkit::test::Parse(argc, argv));
}
