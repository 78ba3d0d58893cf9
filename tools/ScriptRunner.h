// Runs a script (tools/Script.h) against the plug-in and prints, as a
// transcript, every answer and every raised message. Where the script gives
// expected answers (a recorded transcript), each step's answer is compared
// with them and every difference is reported as a comment; answer lines
// whose key is one of the ignored keys (time stamps, say) are compared by
// key only. Steps with recorded times run at those times after the start,
// so a recorded session replays with its own waits. Runs on the
// host's thread; the buffers it makes go to the caller's pool, which must
// outlive the plug-in's use of them.
#pragma once

#include "tools/PixelBuffer.h"
#include "hostkit/PluginHost.h"
#include "tools/Script.h"
#include "hostkit/Transcript.h"

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace ambrel::tools {

// The transcript is the host kit's.
using hostkit::JoinCommandLine;
using hostkit::LineTime;
using hostkit::SplitCommandLine;
using hostkit::TranscriptWriter;

using hostkit::Exchange;
using hostkit::PluginHost;

using BufferPool = std::vector<std::unique_ptr<PixelBuffer>>;

struct ScriptOutcome {
  int steps = 0;
  int compared = 0;    // steps with expected answers
  int mismatched = 0;  // of those, the ones that differ
  int failed = 0;      // commands answered with a failure that no expectation foresaw
};

class ScriptRunner {
public:
  ScriptRunner(PluginHost& plugin, BufferPool& buffers, std::ostream& out,
               std::vector<std::string> ignoredKeys = {})
      : plugin_(plugin), buffers_(buffers), transcript_(out), ignoredKeys_(std::move(ignoredKeys)) {}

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
  // Lines alike, or both "key=..." lines of an ignored key.
  bool Alike(const std::u16string& expected, const std::u16string& got) const;

  PluginHost& plugin_;
  BufferPool& buffers_;
  TranscriptWriter transcript_;
  std::vector<std::string> ignoredKeys_;
};

}  // namespace ambrel::tools
