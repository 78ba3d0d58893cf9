#include "bench/BenchHost.h"

#include "bench/BenchSystem.h"

#include <stdexcept>
#include <thread>

namespace ambrel::bench {

namespace {

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::u16string Parameter(const char* keyword, long long value) {
  return Wide(std::string(keyword) + "=" + std::to_string(value));
}

std::vector<std::u16string> Joined(std::u16string name, std::vector<std::u16string> parameters) {
  parameters.insert(parameters.begin(), std::move(name));
  return parameters;
}

}  // namespace

CommandRecord::CommandRecord(std::u16string name, std::vector<std::u16string> parameters)
    : CommandRecord(Joined(std::move(name), std::move(parameters))) {}

CommandRecord::CommandRecord(std::vector<std::u16string> texts)
    : texts_(std::move(texts)), storage_(texts_.size() + 1) {
  // Under Win32 the count and the pointers are 32-bit: one slot each. In the
  // native build the count sits in the first 8-byte slot, as the record's
  // padding puts it.
  auto* record = reinterpret_cast<TCCDCommandStruc*>(storage_.data());
  record->LineCount = static_cast<int32_t>(texts_.size());
  for (size_t k = 0; k < texts_.size(); ++k) (&record->Lines[0])[k] = texts_[k].c_str();
}

AnswerRecord::AnswerRecord()
    : text_(static_cast<size_t>(kLines) * kCapacity), storage_(static_cast<size_t>(kLines) + 1) {
  auto* record = Get();
  record->LineCount = 0;
  for (int k = 0; k < kLines; ++k)
    (&record->Lines[0])[k] = text_.data() + static_cast<size_t>(k) * kCapacity;
}

std::u16string_view AnswerRecord::Line(int k) const {
  return std::u16string_view(text_.data() + static_cast<size_t>(k - 1) * kCapacity);
}

BenchHost::BenchHost() {
  library_ = LoadLibraryFile(PluginPath());
  if (!library_) throw std::runtime_error("cannot load the plug-in " + PluginPath());
  ask_ = reinterpret_cast<AskFunction>(FindSymbol(library_, "AskForExecuteCCDCommand"));
  if (!ask_) throw std::runtime_error("the plug-in lacks AskForExecuteCCDCommand");
}

BenchHost::~BenchHost() { UnloadLibraryFile(library_); }

bool BenchHost::Ask(const CommandRecord& command, AnswerRecord& answer) {
  return CallCommandExport(ask_, command.Get(), answer.Get());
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

void BenchHost::Close() { Ask(CommandRecord(u"CLOSE_Driver", {}), answer_); }

CommandRecord BenchHost::ExposureCommand(const FrameSize& frame, int32_t milliseconds) {
  return CommandRecord(u"InitExposure",
                       {u"CCD#=1", u"ClockMode=1", Parameter("Exposure", milliseconds),
                        u"BinningX=1", u"BinningY=1", Parameter("X2", frame.width), u"X1=1",
                        Parameter("Y2", frame.height), u"Y1=1", u"ShutterOpen=1"});
}

CommandRecord BenchHost::ReadoutCommand(uint16_t* buffer) {
  const auto address = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(buffer));
  return CommandRecord(u"StartReadoutCCD",
                       {u"CCD#=1", Wide("ImageAddress=" + std::to_string(address))});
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
