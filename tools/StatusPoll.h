// One polling loop of "CCDStatus", as the capture session waits for an
// exposure and for a readout: each poll is sent, the one before it goes to
// the transcript as a comment, and the loop's end is written once, as the
// "@until" step that replays it with its final answer when the awaited
// status came, or as the last exchange as it is when the loop ended
// otherwise. Host's thread only.
#pragma once

#include "hostkit/Exchange.h"
#include "hostkit/PluginHost.h"
#include "hostkit/Transcript.h"

#include <chrono>
#include <optional>
#include <string>

namespace ambrel::tools {

class StatusPoll {
public:
  // `trace` may be null; `awaited` is the status text the loop waits for.
  StatusPoll(hostkit::PluginHost& plugin, hostkit::TranscriptWriter* trace, int ccd, std::u16string awaited);
  // A loop left by an exception ends as not reached.
  ~StatusPoll();
  StatusPoll(const StatusPoll&) = delete;
  StatusPoll& operator=(const StatusPoll&) = delete;

  // The next poll's answer; valid until the next call.
  const hostkit::Exchange& Next();
  // Writes the loop's end once; later calls do nothing.
  void End(bool reached);

private:
  hostkit::PluginHost& plugin_;
  hostkit::TranscriptWriter* trace_;
  int ccd_;
  std::u16string awaited_;
  std::chrono::steady_clock::time_point first_ = std::chrono::steady_clock::now();
  std::optional<hostkit::Exchange> last_;
  int polls_ = 0;
  bool ended_ = false;
};

}  // namespace ambrel::tools
