#include "camera/ReadoutThread.h"

#include "camera/CameraDriver.h"
#include "camera/CameraRecord.h"
#include "camera/RunningReadouts.h"
#include "camera/VendorFaults.h"
#include "platform/CrashShield.h"
#include "platform/TextConversion.h"
#include "platform/Threads.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

namespace ambrel {

namespace {

// Every byte of an aborted frame's rows.
constexpr int kAbortedFrameByte = 2;

}  // namespace

int32_t ReadoutProgression(int32_t row, int32_t rows) {
  if (rows <= 0) return 100;
  const int64_t scaled = int64_t{100} * row;
  int64_t quotient = scaled / rows;
  const int64_t twiceRemainder = 2 * (scaled % rows);
  if (twiceRemainder > rows || (twiceRemainder == rows && quotient % 2 != 0)) ++quotient;
  return static_cast<int32_t>(quotient);
}

TThreadLectureCCD::TThreadLectureCCD(CameraDriver& driver, int32_t Index)
    : driver_(driver),
      index_(Index),
      readouts_(driver.Readouts),
      thread_(platform::DetachedThread::CreateSuspended([this] { Run(); })) {
  if (!thread_) throw Exception(u"Thread creation error : the readout thread cannot be created");
  const TCCDStruc& record = driver_.CCDRecord(index_);
  grabRow_ = driver_.LookUpFli<Fli::FLIGrabRow>();
  frame_.width = record.CSx;
  frame_.height = record.CSY;
  frame_.pixels = record.ABufferPixels;
  frame_.device = driver_.DevFLI.load();
}

void TThreadLectureCCD::Start(TCCDStatusMachine::Ticket readout) {
  readout_ = readout;
  platform::DetachedThread* const thread = thread_;
  pass_ = readouts_->Begin(index_);
  thread->Start();
}

void TThreadLectureCCD::Run() {
  Execute();
  const std::shared_ptr<RunningReadouts> readouts = std::move(readouts_);
  const RunningReadouts::Pass pass = pass_;
  delete this;
  // The last use of the plug-in's state and of the host's buffer: from here
  // on "CLOSE_Driver" may close the camera and release the vendor library,
  // and a superseding "InitExposure" answers.
  readouts->End(pass);
}

void TThreadLectureCCD::Execute() {
  TCCDStruc& record = driver_.CCDRecord(index_);
  bool stopped = false;
  try {
    stopped = ReadFrame(record);
  } catch (...) {
    // A failed row, allocation or call ends the readout like its last row.
  }
  if (stopped)
    record.CCDStatus.ReadoutStopped(readout_);
  else
    record.CCDStatus.ReadoutEnded(readout_);
}

bool TThreadLectureCCD::ReadFrame(TCCDStruc& record) {
  const size_t width = frame_.width > 0 ? static_cast<size_t>(frame_.width) : 0;
  const std::unique_ptr<uint16_t[]> rowBuffer(new (std::nothrow) uint16_t[width]);
  if (!rowBuffer) return false;
  // The status machine hears of a row only when the figure moves (it starts
  // at 0): at most 100 times whatever the height, so that the rows of a
  // large frame do not each take the lock that the host's polls take too.
  int32_t sent = 0;
  for (int32_t row = 1; row <= frame_.height; ++row) {
    const RowOutcome outcome = ReadRow(record, row, rowBuffer.get());
    if (outcome != RowOutcome::Read) return outcome == RowOutcome::Stopped;
    const int32_t progression = ReadoutProgression(row, frame_.height);
    if (progression == sent) continue;
    record.CCDStatus.RowRead(readout_, progression);
    sent = progression;
  }
  return false;
}

// Row r (from 1) of the host's buffer starts at pixel (r - 1) * CSx. A frame
// without columns writes nothing and asks the camera for nothing; a buffer
// at address 0 ends the readout before its first row.
TThreadLectureCCD::RowOutcome TThreadLectureCCD::ReadRow(TCCDStruc& record, int32_t row, uint16_t* rowBuffer) {
  if (frame_.width <= 0) return RowOutcome::Read;
  if (readouts_->Stopping(pass_)) return RowOutcome::Stopped;
  if (!frame_.pixels) return RowOutcome::Failed;
  const size_t width = static_cast<size_t>(frame_.width);
  TBufferPixels* const target = frame_.pixels + static_cast<size_t>(row - 1) * width;
  if (record.CCDStatus.ExposureHasBeenAborted()) {
    std::memset(target, kAbortedFrameByte, width * sizeof(TBufferPixels));
    return RowOutcome::Read;
  }
  if (!grabRow_) return RowOutcome::Failed;
  int32_t result = 0;
  // A crash inside the grab is absorbed: the readout ends with the rows it
  // had, and the fault is noted.
  if (const uint32_t crash = platform::AbsorbCrashes(
          [&] { result = grabRow_(frame_.device, rowBuffer, static_cast<uint32_t>(width)); })) {
    NoteVendorFault(Fli::FLIGrabRow, crash, u"readout of CCD#" + IntToStr(index_) + u", row " + IntToStr(row));
    return RowOutcome::Failed;
  }
  if (result != 0) return RowOutcome::Failed;
  std::memcpy(target, rowBuffer, width * sizeof(TBufferPixels));
  return RowOutcome::Read;
}

}  // namespace ambrel
