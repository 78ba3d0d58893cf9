/*
 * Sends the plug-in its text commands and strings them into an imaging session. Expect and
 * PollUntil go through Ask and share answer_, so each call replaces the answer before it.
 * OpenAndDescribe comes before the first exposure, and ExposeAndCollect before a readout.
 */
#include "bench/BenchHost.h"

#include "bench/BenchSystem.h"
#include "hostkit/Commands.h"

#include <stdexcept>
#include <thread>

namespace ambrel::bench {

BenchHost::BenchHost() : host_(hostkit::PluginHost::DefaultPluginPath()) {}

BenchHost::~BenchHost() = default;

bool BenchHost::Ask(const CommandRecord& command, AnswerRecord& answer) {
  return !host_.Ask(command, answer).has_value();
}

void BenchHost::Expect(const CommandRecord& command, const char* what) {
  if (!Ask(command, answer_) || answer_.Line(1) != u"SUCCES")
    throw std::runtime_error(std::string(what) + " did not succeed");
}

void BenchHost::OpenAndDescribe() {
  Expect(CommandRecord(u"GetDriverCCD_DLLinfos", {}), "GetDriverCCD_DLLinfos");
  Expect(CommandRecord(u"OPEN_Driver", {u"ParamSetup1=FALSE"}), "OPEN_Driver");
  Expect(CommandRecord(u"GetCCD_infos", {u"CCD#=1"}), "GetCCD_infos");
}

// Uses Ask, not Expect, so that a refused close raises nothing: ~CameraBench calls this, and an
// exception leaving a destructor ends the program.
void BenchHost::Close() { Ask(CommandRecord(u"CLOSE_Driver", {}), answer_); }

CommandRecord BenchHost::ExposureCommand(const FrameSize& frame, int32_t milliseconds) {
  hostkit::ExposureRequest request;
  request.milliseconds = milliseconds;
  // Pixels are numbered from 1: a 1024 x 256 frame gives {1, 1, 1024, 256}.
  request.window = hostkit::Window{1, 1, frame.width, frame.height};
  return CommandRecord(u"InitExposure", hostkit::ExposureParameters(request));
}

// The record holds the bare address, so it must be rebuilt whenever the buffer moves, as
// CameraBench::UseFrame does.
CommandRecord BenchHost::ReadoutCommand(uint16_t* buffer) {
  return CommandRecord(u"StartReadoutCCD",
                       hostkit::ReadoutParameters(1, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buffer))));
}

const CommandRecord& BenchHost::StatusCommand() {
  static const CommandRecord status(u"CCDStatus", {u"CCD#=1"});
  return status;
}

Clock::time_point BenchHost::PollUntil(std::u16string_view status, double limitSeconds) {
  const Clock::time_point start = Clock::now();
  const CommandRecord& poll = StatusCommand();
  for (;;) {
    Ask(poll, answer_);
    const Clock::time_point now = Clock::now();
    // Tested before the limit, so a status first read by a late poll still counts.
    if (answer_.Line(2) == status) return now;
    if (SecondsBetween(start, now) > limitSeconds)
      throw std::runtime_error("the camera never reached the awaited status");
    std::this_thread::yield();
  }
}

void BenchHost::ExposeAndCollect(const CommandRecord& exposure) {
  Expect(exposure, "InitExposure");
  PollUntil(u"EXPOSURE_COMPLETED");
  PollUntil(u"Idle");
}

}  // namespace ambrel::bench
