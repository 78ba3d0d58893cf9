// The server's one line to a plug-in: a worker process of its own
// (alpaca/PluginWorker.h) that loads the plug-in and is its one caller. Each
// command is handed to the worker as an order and its exchange read back;
// the transcript of every call goes to the --trace file through the host
// kit's transcript writer, and every failure the plug-in reports (its FAILED
// line or its raised message) to the server's log.
//
// The link watches every call: a worker that crashes (on any of its
// threads), ends, or does not answer within the call limit (the plug-in's
// own waits and a margin; it is then ended) is lost. The call that saw it
// fails with what happened, and the loss is told once (TakeLoss). A new
// worker is started by Start, which a repeated failure holds back for a
// growing delay. Readout blocks are shared memory that the worker maps and
// the plug-in reads out into; the server reads the pixels from its own
// mapping, which outlives the worker.
//
// Owner thread only (the device's CameraOwner thread).
#pragma once

#include "alpaca/ServerLog.h"
#include "hostkit/Exchange.h"
#include "hostkit/PluginHost.h"
#include "hostkit/SharedMemory.h"
#include "hostkit/Transcript.h"
#include "hostkit/WorkerChannel.h"
#include "hostkit/WorkerProcess.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::alpaca {

// A block the plug-in reads a frame out into.
struct ReadoutBlock {
  std::shared_ptr<hostkit::SharedMemory> memory;  // the server's mapping
  uint64_t workerAddress = 0;                     // the same bytes in the worker
  uint16_t* Pixels() const { return static_cast<uint16_t*>(memory->Data()); }
};

class PluginLink {
public:
  struct Settings {
    std::u16string program;                // the worker's program: this one
    std::string plugin;                    // the plug-in's file
    std::optional<std::string> vendorDir;  // where the plug-in finds libfli first
    int device = 0;                        // the device number, told to the worker in AMBREL_WORKER_DEVICE
    uint32_t callLimitMs = 25000;          // a call past it ends the worker
    uint32_t startLimitMs = 15000;         // from the start to the worker's "ready"
    std::optional<std::string> tracePath;  // the transcript file, written from the start
  };

  // Opens the transcript (throws std::runtime_error when it cannot be
  // written); no worker runs yet. `log` (may be null) must outlive the link.
  PluginLink(Settings settings, ServerLog* log = nullptr);
  ~PluginLink();
  PluginLink(const PluginLink&) = delete;
  PluginLink& operator=(const PluginLink&) = delete;

  // Starts a worker when none runs and no restart delay holds it back;
  // false with why not.
  bool Start(std::string& why);
  // Ends the worker: its input closed, then ended if it has not ended
  // within `graceMs`.
  void Stop(uint32_t graceMs);
  bool Alive() const { return process_ != nullptr; }
  // The last worker said that the plug-in cannot be loaded, and why.
  const std::optional<std::string>& Unloadable() const { return unloadable_; }
  // Time left before a lost worker may start again (zero: now).
  std::chrono::milliseconds RestartDelay() const;
  // What ended the last worker, once: nothing when nothing was lost since.
  std::optional<std::string> TakeLoss();
  // Between calls: notices a worker that has ended or crashed on its own.
  void Watch();

  // The identification record the worker's plug-in gave.
  const hostkit::DriverIdentity& Identity() const { return identity_; }
  // One command: its name, then its "Keyword=value" parameter lines. With
  // no worker, or when the worker is lost during it, the exchange carries a
  // raised failure that says so.
  hostkit::Exchange Run(const std::u16string& name, const std::vector<std::u16string>& parameters = {});
  // ActivateLang_DLL: the module handle, 0 when nothing was switched.
  uint32_t ActivateLanguage(uint32_t language);

  // A block of `bytes` mapped in the worker too; nothing (and why) when
  // either side cannot map it.
  std::optional<ReadoutBlock> MapReadoutBlock(std::size_t bytes, std::string& why);
  // The worker lets go of its mapping (the plug-in has stopped writing).
  void UnmapReadoutBlock(const ReadoutBlock& block);

private:
  using Clock = std::chrono::steady_clock;
  // Sends `order` and waits for the answer of kind `kind` at most
  // `limitMs`; nothing when the worker was lost (the loss is recorded).
  std::optional<hostkit::ChannelMessage> Ask(const std::vector<std::string>& order, const char* kind,
                                             const std::string& call, uint32_t limitMs);
  std::optional<hostkit::ChannelMessage> Receive(const char* kind, const std::string& call, uint32_t limitMs);
  void Lose(const std::string& what);
  std::string EndOf(const std::string& call, bool hung, uint32_t limitMs);
  void Note(const std::string& text) {
    if (log_) log_->Info(text);
  }

  const Settings settings_;
  ServerLog* log_;
  std::ofstream file_;
  std::optional<hostkit::TranscriptWriter> trace_;
  std::unique_ptr<hostkit::WorkerProcess> process_;
  hostkit::MessageReader reader_;
  std::string crash_;  // the crash message's text, when the worker sent one
  hostkit::DriverIdentity identity_;
  std::optional<std::string> loss_;
  std::optional<std::string> unloadable_;
  int failures_ = 0;  // workers lost in a row
  Clock::time_point restartAt_{};
  Clock::time_point startedAt_{};
};

}  // namespace ambrel::alpaca
