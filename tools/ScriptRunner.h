// Runs a script (tools/Script.h) against the plug-in and prints, as a
// transcript, every answer and every raised message. Where the script gives
// expected answers (a recorded transcript), each step's answer is compared
// with them and every difference is reported as a comment. Runs on the
// host's thread; the buffers it makes go to the caller's pool, which must
// outlive the plug-in's use of them.
#pragma once

#include "tools/PixelBuffer.h"
#include "hostkit/PluginHost.h"
#include "tools/Script.h"
#include "tools/Transcript.h"

#include <chrono>
#include <memory>
#include <ostream>
#include <vector>

namespace ambrel::tools {

using hostkit::Exchange;
using hostkit::PluginHost;

using BufferPool = std::vector<std::unique_ptr<PixelBuffer>>;

struct ScriptOutcome {
  int steps = 0;
  int compared = 0;    // steps with expected answers
  int mismatched = 0;  // of those, the ones that differ
};

class ScriptRunner {
public:
  ScriptRunner(PluginHost& plugin, BufferPool& buffers, std::ostream& out)
      : plugin_(plugin), buffers_(buffers), transcript_(out) {}

  // Throws ScriptError for a step that cannot be carried out.
  ScriptOutcome Run(const std::vector<ScriptStep>& steps);

  static constexpr std::chrono::milliseconds kUntilInterval{20};
  static constexpr std::chrono::milliseconds kUntilTimeout{60000};

private:
  Exchange RunCommand(const ScriptStep& step);
  Exchange RunUntil(const ScriptStep& step);
  Exchange Identify();
  // The record's lines with ImageAddress bound to the newest buffer.
  std::vector<std::u16string> Bound(const ScriptStep& step) const;
  // Reports each difference; true when there is none.
  bool Compare(const ScriptStep& step, const Exchange& exchange);

  PluginHost& plugin_;
  BufferPool& buffers_;
  TranscriptWriter transcript_;
};

}  // namespace ambrel::tools
