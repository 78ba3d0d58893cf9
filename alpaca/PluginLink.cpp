/*
 * Runs the plug-in in a worker process and speaks to it one order at a time. Start launches the
 * worker and waits for its first message; after that Run, ActivateLanguage and the readout block
 * calls go through Ask, which sends an order and lets Receive wait for the answer up to a limit. A
 * worker that dies, hangs or answers unreadably ends in Lose, which drops the process, keeps the
 * reason in loss_ and sets the time before which Start refuses. Watch finds a worker that ended
 * while no call was under way.
 */
#include "alpaca/PluginLink.h"

#include "alpaca/WorkerProtocol.h"
#include "platform/TextConversion.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace ambrel::alpaca {
namespace {

// A worker that lived this long before it was lost starts again at once.
constexpr std::chrono::seconds kSteadyLife{60};
constexpr std::chrono::seconds kLongestDelay{60};
// From the end of a worker's input to its end.
constexpr uint32_t kEndGraceMs = 2000;

// %g drops needless zeros: 1500 gives "1.5", 30000 gives "30".
std::string Seconds(uint32_t ms) {
  char text[16];
  std::snprintf(text, sizeof text, "%g", ms / 1000.0);
  return text;
}

// The crash guard's message: the code, where, and on which thread.
std::string CrashText(const hostkit::ChannelMessage& crash) {
  return crash.Field(1) + " at " + crash.Field(2) +
         (crash.Field(3) == "main" ? " on its main thread" : " on one of the plug-in's threads");
}

// Stands in for a call without a readable answer; the reason goes into `raised`, as if the call
// itself had failed.
hostkit::Exchange Unanswered(std::vector<std::u16string> lines, const std::string& why) {
  hostkit::Exchange exchange;
  exchange.command = std::move(lines);
  exchange.raised = FromUtf8(why);
  return exchange;
}

}  // namespace

PluginLink::PluginLink(Settings settings, ServerLog* log) : settings_(std::move(settings)), log_(log) {
  if (settings_.tracePath) {
    file_.open(std::filesystem::u8path(*settings_.tracePath), std::ios::trunc);
    if (!file_) throw std::runtime_error("--trace: " + *settings_.tracePath + " cannot be written");
    trace_.emplace(file_);
  }
}

PluginLink::~PluginLink() { Stop(kEndGraceMs); }

// Never negative: a time already past, or less than a millisecond away, gives 0, which Start takes
// as leave to go on.
std::chrono::milliseconds PluginLink::RestartDelay() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(restartAt_ - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

// Blocks until the worker's first message or startLimitMs. On false `why` holds the reason; a loss
// made here is taken out of loss_ at once, so TakeLoss does not report it a second time.
bool PluginLink::Start(std::string& why) {
  if (Alive()) return true;
  // A refusal during the delay is no new failure: failures_ and restartAt_ stay as they are.
  if (const auto delay = RestartDelay(); delay.count() > 0) {
    why = "the plug-in's worker failed " + std::to_string(failures_) + " times in a row; it starts again in " +
          Seconds(static_cast<uint32_t>(delay.count())) + " s";
    return false;
  }
  std::vector<std::string> arguments{"--worker", "--plugin", settings_.plugin};
  if (settings_.vendorDir) {
    arguments.push_back("--vendor-dir");
    arguments.push_back(*settings_.vendorDir);
  }
  auto process = std::make_unique<hostkit::WorkerProcess>();
  std::string error;
  // Set before the launch, since Lose measures the worker's life from it; a failed launch measured
  // from an older start could pass for a steady life and skip the delay.
  startedAt_ = Clock::now();
  if (!process->Start(settings_.program, arguments, error, true,
                      {"AMBREL_WORKER_DEVICE=" + std::to_string(settings_.device)})) {
    Lose("the plug-in's worker cannot be started: " + error);
    why = *TakeLoss();
    return false;
  }
  process_ = std::move(process);
  // Nothing left over from the last worker, half a message or a crash text, may be taken for this
  // one's.
  reader_ = hostkit::MessageReader();
  crash_.clear();
  const std::optional<hostkit::ChannelMessage> ready =
      Receive(worker::kReady, "the plug-in's loading", settings_.startLimitMs);
  if (!ready) {
    why = *TakeLoss();
    return false;
  }
  const std::optional<hostkit::DriverIdentity> identity = worker::DecodeIdentity(ready->fields);
  if (!identity) {
    const std::string said = ready->Kind() == worker::kUnloadable ? ready->Field(1) : "an answer it cannot read";
    // Only the worker's own refusal is kept in unloadable_; an unreadable answer is not. Both
    // count as failures and delay the next start.
    if (ready->Kind() == worker::kUnloadable) unloadable_ = said;
    Lose("the plug-in cannot be loaded: " + said);
    why = *TakeLoss();
    return false;
  }
  identity_ = *identity;
  unloadable_.reset();
  Note("device " + std::to_string(settings_.device) + ": the plug-in's worker started (process " +
       std::to_string(process_->ProcessId()) + ")");
  return true;
}

// Closing the orders is the worker's sign to end by itself; it is stopped by force only after
// graceMs. No loss is recorded and the restart delay does not change.
void PluginLink::Stop(uint32_t graceMs) {
  if (!process_) return;
  process_->CloseOrders();
  hostkit::WorkerEnd end;
  if (!process_->WaitEnded(graceMs, end)) process_->Stop();
  process_.reset();
}

std::optional<std::string> PluginLink::TakeLoss() {
  std::optional<std::string> loss = std::move(loss_);
  // A moved-from optional still holds a value; without the reset the next call would hand out an
  // emptied loss.
  loss_.reset();
  return loss;
}

void PluginLink::Watch() {
  if (!process_) return;
  hostkit::WorkerEnd end;
  if (!process_->Ended(end)) return;
  // What the worker wrote before it ended is still read, for a crash message that names the cause;
  // other messages are dropped.
  std::string bytes;
  while (process_->ReadChannel(bytes) == hostkit::WorkerProcess::Read::Data) {
  }
  reader_.Feed(bytes.data(), bytes.size());
  hostkit::ChannelMessage message;
  while (reader_.Next(message))
    if (message.Kind() == worker::kCrash)
      crash_ = CrashText(message);
  Lose(crash_.empty() || !end.Crashed() ? "the plug-in's worker ended between calls with " + end.Describe()
                                        : "the plug-in's worker crashed between calls: " + crash_);
}

void PluginLink::Lose(const std::string& what) {
  const Clock::time_point now = Clock::now();
  // A steady life makes this a first failure again. Otherwise failure 2 waits 1 s, failure 3 waits
  // 2 s, failure 7 waits 32 s, and from failure 8 on 64 s is cut to 60; the bound of 6 keeps the
  // shift small however long the row.
  failures_ = now - startedAt_ >= kSteadyLife ? 1 : failures_ + 1;
  // The first loss starts again at once, each further one in a row waits twice as long.
  const auto delay = failures_ <= 1 ? std::chrono::seconds(0)
                                    : std::min<std::chrono::seconds>(kLongestDelay, std::chrono::seconds(1LL << std::min(failures_ - 2, 6)));
  restartAt_ = now + delay;
  loss_ = what;
  Note("device " + std::to_string(settings_.device) + ": " + what);
  if (process_) process_->Stop();
  process_.reset();
  crash_.clear();
}

// Needs process_ and crash_, so it must run before Lose clears them, as it does when it makes
// Lose's argument. A hung worker still runs here; Lose then stops it.
std::string PluginLink::EndOf(const std::string& call, bool hung, uint32_t limitMs) {
  if (hung) return call + " did not return within " + Seconds(limitMs) + " s: the plug-in's worker was ended";
  hostkit::WorkerEnd end;
  // The channel can close a little before the process ends, so its end is awaited to learn how it
  // ended.
  if (!process_->WaitEnded(kEndGraceMs, end)) {
    process_->Stop();
    return "the plug-in's worker closed its channel during " + call + " and was ended";
  }
  if (!crash_.empty()) return "the plug-in's worker crashed during " + call + ": " + crash_;
  if (end.Crashed()) return "the plug-in's worker crashed during " + call + ": " + end.Describe();
  return "the plug-in's worker ended during " + call + " with " + end.Describe();
}

// Returns nothing only after Lose, so loss_ then holds the reason. Crash messages are remembered,
// not returned; any other message is, so callers that care check its kind.
std::optional<hostkit::ChannelMessage> PluginLink::Receive(const char* kind, const std::string& call,
                                                           uint32_t limitMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    hostkit::ChannelMessage message;
    // Buffered messages come before the deadline check, so an answer already here counts even when
    // no time is left.
    while (reader_.Next(message)) {
      if (message.Kind() == worker::kCrash) {
        crash_ = CrashText(message);
        continue;
      }
      (void)kind;  // the answer to the one order outstanding, whatever its kind
      return message;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      Lose(EndOf(call, true, limitMs));
      return std::nullopt;
    }
    std::string bytes;
    // Waits in steps of at most a second: 2500 ms left gives 1000, 1000 and the rest.
    const hostkit::WorkerProcess::Read read =
        process_->WaitChannel(bytes, static_cast<uint32_t>(std::min<long long>(left, 1000)));
    reader_.Feed(bytes.data(), bytes.size());
    // Bytes that arrive together with the close are parsed on the next pass first, so a last
    // answer is not lost.
    if (read == hostkit::WorkerProcess::Read::Closed && bytes.empty()) {
      // Everything it wrote has been read: a crash message came before this.
      while (reader_.Next(message))
        if (message.Kind() == worker::kCrash)
          crash_ = CrashText(message);
      Lose(EndOf(call, false, limitMs));
      return std::nullopt;
    }
  }
}

// Nothing means either that no worker was running, with loss_ untouched, or that it was lost
// during this order, with loss_ set.
std::optional<hostkit::ChannelMessage> PluginLink::Ask(const std::vector<std::string>& order, const char* kind,
                                                       const std::string& call, uint32_t limitMs) {
  if (!process_) return std::nullopt;
  if (!process_->SendOrders(hostkit::EncodeMessage(order))) {
    Lose(EndOf(call, false, limitMs));
    return std::nullopt;
  }
  return Receive(kind, call, limitMs);
}

// Gives an exchange in each case, the plug-in's own or one from Unanswered; both kinds reach the
// trace.
hostkit::Exchange PluginLink::Run(const std::u16string& name, const std::vector<std::u16string>& parameters) {
  std::vector<std::u16string> lines;
  lines.reserve(parameters.size() + 1);
  lines.push_back(name);
  lines.insert(lines.end(), parameters.begin(), parameters.end());
  hostkit::Exchange exchange;
  if (!process_) {
    exchange = Unanswered(lines, "the plug-in's worker is not running");
  } else if (const auto answer = Ask(worker::RunOrder(lines), worker::kAnswer, "\"" + ToUtf8(name) + "\"",
                                     settings_.callLimitMs)) {
    if (auto decoded = worker::DecodeExchange(answer->fields, lines)) {
      exchange = std::move(*decoded);
    } else {
      Lose("the plug-in's worker answered \"" + ToUtf8(name) + "\" with a message it cannot read");
      exchange = Unanswered(lines, loss_.value_or(""));
    }
  } else {
    // The text is copied, not taken, so TakeLoss can still report the loss.
    exchange = Unanswered(lines, loss_.value_or("the plug-in's worker was lost"));
  }
  if (trace_) trace_->Write(exchange);
  if (log_ && !exchange.Succeeded())
    log_->Info(std::string("plug-in: ") + (exchange.raised ? "raised: " : "") + exchange.FailureReport());
  return exchange;
}

// Returns 0 when no answer came. The order carries the language in decimal, the trace in hex: 1031
// is written as 0x0407.
uint32_t PluginLink::ActivateLanguage(uint32_t language) {
  uint32_t handle = 0;
  if (const auto answer = Ask({worker::kLanguage, std::to_string(language)}, worker::kLanguage,
                              "ActivateLang_DLL", settings_.callLimitMs))
    handle = static_cast<uint32_t>(std::strtoul(answer->Field(1).c_str(), nullptr, 10));
  if (trace_) {
    char text[64];
    std::snprintf(text, sizeof text, "# ActivateLang_DLL(0x%04X) = %u", language, handle);
    trace_->Verbatim(text);
  }
  return handle;
}

std::optional<ReadoutBlock> PluginLink::MapReadoutBlock(std::size_t bytes, std::string& why) {
  std::unique_ptr<hostkit::SharedMemory> memory = hostkit::SharedMemory::Create(bytes, why);
  if (!memory) return std::nullopt;
  const auto answer = Ask({worker::kMap, memory->Name(), std::to_string(bytes)}, worker::kMapped,
                          "the readout block's mapping", settings_.callLimitMs);
  if (!answer) {
    why = loss_.value_or("the plug-in's worker is not running");
    return std::nullopt;
  }
  // A refused mapping leaves the worker running; the block made here is released on return.
  if (answer->Kind() != worker::kMapped) {
    why = "the plug-in's worker cannot map the readout block: " + answer->Field(1);
    return std::nullopt;
  }
  memory->RemoveName();  // both sides have it: the memory lives while mapped
  ReadoutBlock block;
  // An address in the worker's process, not valid in this one, which reaches the same bytes
  // through block.memory.
  block.workerAddress = std::strtoull(answer->Field(1).c_str(), nullptr, 10);
  block.memory = std::move(memory);
  return block;
}

// Releases the worker's mapping only; this side's stays with the block. Without a process there is
// nothing to ask.
void PluginLink::UnmapReadoutBlock(const ReadoutBlock& block) {
  if (process_ && block.memory)
    Ask({worker::kUnmap, block.memory->Name()}, worker::kUnmapped, "the readout block's release",
        settings_.callLimitMs);
}

}  // namespace ambrel::alpaca
