// The benchmark's host: loads the plug-in once and calls its command export
// with records built beforehand, so that a timed call costs what the plug-in
// costs and nothing of the host's own bookkeeping. It also drives the camera
// the way an imaging host does (open, describe, expose, collect, read out).
// One BenchHost per program, used on the benchmark's thread only.
#pragma once

#include "ambrel/Ambrel.h"
#include "hostkit/PluginHost.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ambrel::bench {

using Clock = std::chrono::steady_clock;

inline double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The host kit's records: built once before a timed call.
using CommandRecord = hostkit::CommandRecord;
using AnswerRecord = hostkit::AnswerRecord;

// The plug-in's frame geometry for a benchmark: the camera's sensor is set to
// exactly this many visible pixels, and the window of "InitExposure" covers
// it at binning 1.
struct FrameSize {
  int32_t width = 0;
  int32_t height = 0;
  size_t Pixels() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
  size_t Bytes() const { return Pixels() * sizeof(uint16_t); }
};

class BenchHost {
public:
  BenchHost();
  ~BenchHost();
  BenchHost(const BenchHost&) = delete;
  BenchHost& operator=(const BenchHost&) = delete;

  void* Library() const { return host_.Library(); }

  // One call of AskForExecuteCCDCommand; false when a failure left it.
  bool Ask(const CommandRecord& command, AnswerRecord& answer);
  // A command that must answer "SUCCES"; throws std::runtime_error otherwise.
  void Expect(const CommandRecord& command, const char* what);

  // "GetDriverCCD_DLLinfos", "OPEN_Driver", then "GetCCD_infos".
  void OpenAndDescribe();
  void Close();

  // "InitExposure" of the whole frame with the given time, normal frame.
  static CommandRecord ExposureCommand(const FrameSize& frame, int32_t milliseconds);
  static CommandRecord ReadoutCommand(uint16_t* buffer);
  static const CommandRecord& StatusCommand();

  // Polls "CCDStatus" until it reads `status`; throws after `limitSeconds`.
  // Returns the instant of the first poll that read it.
  Clock::time_point PollUntil(std::u16string_view status, double limitSeconds = 60);
  // "InitExposure", then polls until the exposure is collected.
  void ExposeAndCollect(const CommandRecord& exposure);

private:
  hostkit::PluginHost host_;
  AnswerRecord answer_{24};
};

}  // namespace ambrel::bench
