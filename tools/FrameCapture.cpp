/*
 * Drives one frame through the plug-in: Expose sends the settings, WaitForExposure polls until the
 * exposure is complete, and ReadOut has the plug-in fill a host buffer and copies the result into
 * the frame. They must run in that order, because the wait and the readout take CCD, binning and
 * time from the request that Expose stored. Exposure problems are thrown, whereas a failed readout
 * is recorded in the frame so that its rows survive. Buffers whose readout was not seen to
 * complete stay in buffers_ until the owner releases or keeps them.
 */
#include "tools/FrameCapture.h"

#include "hostkit/CalendarTime.h"
#include "hostkit/StopSignal.h"
#include "tools/CaptureFailure.h"
#include "tools/PixelRecord.h"
#include "tools/StatusPoll.h"
#include "tools/Text.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace ambrel::tools {

using hostkit::Exchange;

namespace {

using Clock = std::chrono::steady_clock;

// Buffers that a readout may still write after every close failed: kept
// until the program ends (a global's, so no leak check reports them).
std::vector<std::unique_ptr<PixelBuffer>>& KeptBuffers() {
  // The vector is allocated and never deleted: a plain static would be destroyed at exit and free
  // the buffers while a plug-in thread might still be writing them.
  static auto* kept = new std::vector<std::unique_ptr<PixelBuffer>>();
  return *kept;
}

// The guard matters because front() on an empty command is undefined.
std::string CommandName(const Exchange& exchange) {
  return exchange.command.empty() ? std::string() : ToUtf8(exchange.command.front());
}

[[noreturn]] void Fail(const Exchange& exchange) { throw CaptureFailure(exchange.FailureReport()); }

[[noreturn]] void FailWith(const Exchange& exchange, const std::string& reason) {
  throw CaptureFailure(CommandName(exchange) + ": " + reason);
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// "%g" drops trailing zeros, so 30.0 reads "30" and 1.5 reads "1.5".
std::string Shown(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

// Relies on the fill pattern in rows not yet written, so it has to run before Collect overwrites
// them with 0.
int RowsDelivered(const Image& image) { return hostkit::RowsWritten(image.pixels.data(), image.width, image.height); }

void FrameCapture::Expose(const hostkit::ExposureRequest& request) {
  request_ = request;
  connection_.Expect(hostkit::ExposureCommand(request_));
}

// The answer is not examined: both callers throw right afterwards, and their reason is the one to
// report.
void FrameCapture::AbortExposure(StatusPoll& poll) {
  progress_.EndBar();
  poll.End(false);
  connection_.Send({u"AbortExposure", hostkit::CcdParameter(request_.ccd)});
}

void FrameCapture::WaitForExposure(const FrameTiming& timing) {
  const Clock::time_point start = Clock::now();
  const std::chrono::milliseconds exposure(request_.milliseconds);
  // Counted from the entry into this wait: a 10 s exposure with a 30 s timeout gives up after 40
  // s.
  const Clock::time_point deadline = start + exposure + timing.timeout;
  const double total = Seconds(exposure);
  StatusPoll poll(connection_.Plugin(), connection_.Trace(), request_.ccd, u"EXPOSURE_COMPLETED");
  while (true) {
    const Exchange status = poll.Next();
    if (!status.Succeeded()) {
      poll.End(false);
      Fail(status);
    }
    const std::optional<hostkit::CameraStatus> reported = status.Status();
    // Tested before the stop and the deadline, so an exposure that completes in the same poll as a
    // Ctrl-C is not aborted here.
    if (reported == hostkit::CameraStatus::ExposureCompleted) break;
    if (reported != hostkit::CameraStatus::ExposurePending) {
      poll.End(false);
      FailWith(status, "unexpected status \"" + ToUtf8(status.Line(2)) + "\"");
    }
    // The remaining time comes from the host's clock, not the camera, and turns negative once the
    // wait runs past the exposure time.
    progress_.Exposure(total - Seconds(Clock::now() - start), total);
    if (stops_.Level(SessionPhase::Exposure) > 0) {
      AbortExposure(poll);
      throw SessionInterrupted("during the exposure; the exposure was aborted");
    }
    if (Clock::now() >= deadline) {
      AbortExposure(poll);
      FailWith(status, "the exposure has not completed " + Shown(Seconds(timing.timeout)) + " s after its time; aborted");
    }
    std::this_thread::sleep_for(timing.pollInterval);
  }
  poll.End(true);
  progress_.Exposure(0.0, total);
  progress_.EndBar();
}

// The buffer is held by pointer, so growing buffers_ does not move the PixelBuffer object. It is
// filled before the plug-in learns its address; filling it later could erase rows already
// delivered.
PixelBuffer& FrameCapture::NewBuffer(std::size_t pixels) {
  buffers_.push_back(std::make_unique<PixelBuffer>(pixels));
  PixelBuffer& buffer = *buffers_.back();
  hostkit::FillUnwritten(buffer.Data(), pixels);
  if (hostkit::TranscriptWriter* trace = connection_.Trace()) trace->Verbatim("@buffer " + std::to_string(pixels));
  return buffer;
}

void FrameCapture::ReadOut(Frame& frame, const FrameTiming& timing) {
  Image& image = frame.image;
  image.width = FrameWidth(frame.window, request_.binning.x);
  image.height = FrameHeight(frame.window, request_.binning.y);
  const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  PixelBuffer& buffer = NewBuffer(pixels);

  std::string& failure = frame.facts.failure;
  // Cleared before the command goes out, so that every early exit leaves the buffer in buffers_ as
  // possibly still in use.
  readoutEnded_ = false;
  const Exchange start = connection_.Send(hostkit::ReadoutCommand(request_.ccd, static_cast<uint64_t>(buffer.Address())));
  if (!start.Succeeded()) {
    // The plug-in may have begun before it failed: the close tells.
    failure = start.FailureReport();
    image.pixels.assign(pixels, 0);
    return;
  }
  const std::optional<std::u16string> stamp = start.Value(u"TimeStamp");
  // A missing or unreadable stamp becomes 0 here and is judged only after the readout, so the
  // pixels are collected all the same.
  const double julianDate = stamp ? ParseReal(*stamp).value_or(0.0) : 0.0;
  const std::optional<platform::UtcTime> instant = hostkit::UtcFromJulianDate(julianDate);

  int lastPercent = 0;
  failure = PollReadout(timing, lastPercent);
  // Runs after a failed poll too, so that a failed frame keeps the rows that arrived. A failure
  // found earlier is not replaced by the one about the time stamp.
  Collect(frame, buffer, pixels, lastPercent);
  if (failure.empty() && !instant)
    failure = "the time stamp \"" + ToUtf8(stamp.value_or(u"")) + "\" is no date";
  frame.facts.julianDate = julianDate;
  if (instant) frame.facts.dateObs = hostkit::IsoText(*instant);
  // Once the readout has ended the plug-in is done with the buffer.
  if (readoutEnded_) buffers_.back().reset();
}

std::string FrameCapture::PollReadout(const FrameTiming& timing, int& lastPercent) {
  // One limit for the whole readout; progress does not extend it.
  const Clock::time_point deadline = Clock::now() + timing.timeout;
  StatusPoll poll(connection_.Plugin(), connection_.Trace(), request_.ccd, u"READOUT_COMPLETED");
  std::string failure;
  bool interrupted = false;
  while (true) {
    const Exchange& status = poll.Next();
    if (!status.Succeeded()) {
      failure = "CCDStatus failed during the readout: " + ToUtf8(status.FailureText());
      break;
    }
    const std::optional<hostkit::CameraStatus> reported = status.Status();
    if (reported == hostkit::CameraStatus::ReadoutCompleted) {
      readoutEnded_ = true;
      break;
    }
    if (reported != hostkit::CameraStatus::ReadoutInProgress) {
      failure = "unexpected status \"" + ToUtf8(status.Line(2)) + "\" during the readout";
      break;
    }
    // An answer without this field leaves the last percentage as it was.
    if (const std::optional<int64_t> percent = status.Integer(u"ReadoutProgression")) {
      lastPercent = static_cast<int>(*percent);
      progress_.Readout(lastPercent);
    }
    const int interrupts = stops_.Level(SessionPhase::Readout);
    // Leaves by exception, so Collect is skipped and the buffer stays held, since the readout may
    // still be running.
    if (interrupts >= 2) {
      progress_.EndBar();
      poll.End(false);
      throw SessionInterrupted(hostkit::StopRequested() == hostkit::StopReason::Close
                                   ? "during the readout (it was not waited for)"
                                   : "during the readout (twice: the readout was not waited for)");
    }
    // The flag shows the note once, however many later polls still find one interrupt.
    if (interrupts == 1 && !interrupted) {
      interrupted = true;
      progress_.Note("Ctrl-C: waiting for the readout to end (Ctrl-C again to stop at once)");
    }
    if (Clock::now() >= deadline) {
      failure = "the readout has not completed within " + Shown(Seconds(timing.timeout)) + " s";
      break;
    }
    std::this_thread::sleep_for(timing.pollInterval);
  }
  poll.End(failure.empty());
  return failure;
}

void FrameCapture::Collect(Frame& frame, const PixelBuffer& buffer, std::size_t pixels, int lastPercent) {
  Image& image = frame.image;
  // A copy, so the frame does not depend on the buffer, which may be freed or still be written.
  image.pixels.assign(buffer.Data(), buffer.Data() + pixels);
  if (hostkit::TranscriptWriter* trace = connection_.Trace()) {
    // What came back, for a replay to compare.
    trace->Verbatim("@pixels " + std::to_string(image.width));
    trace->WriteAnswer(PixelRecord(image.pixels.data(), image.pixels.size(), image.width));
  }
  // With 4 of 6 rows received at width 10, the pixels from index 40 to 59 are cleared below. The
  // record above is written first, so it holds the pixels as they came.
  const int rows = RowsDelivered(image);
  frame.facts.rowsReceived = rows;
  // Rows never received hold the fill pattern: they become 0, which the
  // FITS file of a failed frame marks as BLANK.
  std::fill(image.pixels.begin() + static_cast<std::ptrdiff_t>(rows) * image.width, image.pixels.end(), 0);
  std::string& failure = frame.facts.failure;
  // A completed status is not enough: too few rows make the frame a failure. An earlier failure
  // keeps its own text.
  if (failure.empty()) {
    if (rows < image.height) {
      failure = "the readout ended after " + std::to_string(rows) + " of " + std::to_string(image.height) +
                " rows (the progress went from " + std::to_string(lastPercent) + " % to the end)";
    } else {
      progress_.Readout(100);
    }
  }
  progress_.EndBar();
}

// ReadOut resets the pointer of a finished readout but leaves its slot, so null entries are normal
// here and do not count.
bool FrameCapture::ReadoutMayRun() const {
  return std::any_of(buffers_.begin(), buffers_.end(), [](const auto& buffer) { return buffer != nullptr; });
}

// Frees the memory at once, so it may be called only when the plug-in no longer writes to it.
void FrameCapture::ReleaseBuffers() {
  buffers_.clear();
  readoutEnded_ = true;
}

void FrameCapture::KeepBuffersToTheEnd() {
  // Ownership moves to the global list, so the buffers also outlive this object; null slots are
  // dropped.
  for (auto& buffer : buffers_)
    if (buffer) KeptBuffers().push_back(std::move(buffer));
  buffers_.clear();
}

}  // namespace ambrel::tools
