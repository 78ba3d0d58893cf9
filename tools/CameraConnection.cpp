/*
 * Drives the camera through text commands: Send passes one to the plug-in and records the
 * exchange, and Expect turns a failed answer into an exception. Open keeps its two arguments in
 * the object, so Connect can later repeat the driver search, opening and description in that order
 * without them. The loaded_ flag links FindDriver to Close: it is set before the first driver
 * command and makes one close due, even when a later step throws.
 */
#include "tools/CameraConnection.h"

#include "hostkit/Commands.h"
#include "tools/CaptureFailure.h"
#include "tools/SessionStops.h"
#include "tools/Text.h"

namespace ambrel::tools {

namespace {

using hostkit::Exchange;
using hostkit::Parameter;

constexpr char16_t kSignatureLine[] = u"0x414D4252";
// "CLOSE_Driver" waits up to 10 s for a running readout; this many tries
// wait for a readout of a minute.
constexpr int kCloseAttempts = 7;

// Digits and the minus sign are ASCII, so widening char by char gives valid UTF-16.
std::u16string Number(int64_t value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

[[noreturn]] void FailWith(const Exchange& exchange, const std::string& reason) {
  const std::string name = exchange.command.empty() ? std::string() : ToUtf8(exchange.command.front());
  throw CaptureFailure(name + ": " + reason);
}

}  // namespace

Exchange CameraConnection::Send(std::vector<std::u16string> lines) {
  Exchange exchange = plugin_.Run(std::move(lines));
  // Written before anyone checks success, so failed answers reach the transcript too.
  if (trace_) trace_->Write(exchange);
  return exchange;
}

Exchange CameraConnection::Expect(std::vector<std::u16string> lines) {
  Exchange exchange = Send(std::move(lines));
  if (!exchange.Succeeded()) throw CaptureFailure(exchange.FailureReport());
  return exchange;
}

void CameraConnection::Open(int ccd, bool highSpeed) {
  ccd_ = ccd;
  highSpeed_ = highSpeed;
  Identify();
  Connect();
}

void CameraConnection::Connect() {
  FindDriver();
  OpenDriver();
  Describe();
}

void CameraConnection::Identify() {
  camera_.identity = plugin_.Identity();
  if (!trace_) return;
  // The identity comes from Identity() and not through Send, so its transcript entry is built by
  // hand here.
  Exchange record;
  record.lines = {u"DescriptionDLL=" + camera_.identity.description,
                  u"TypeDLL=" + Number(camera_.identity.type),
                  u"AuthorDLL=" + camera_.identity.author,
                  u"NameDLL=" + camera_.identity.name,
                  u"VersionDLL=" + camera_.identity.version,
                  u"DateDLL=" + camera_.identity.date};
  record.lineCount = static_cast<int32_t>(record.lines.size());
  trace_->Verbatim("@ReturnDLLinfos");
  trace_->WriteAnswer(record);
}

void CameraConnection::FindDriver() {
  // "GetDriverCCD_DLLinfos" loads the camera library, even when it then
  // fails: from here on "CLOSE_Driver" goes out on every way out.
  loaded_ = true;
  const Exchange driver = Expect({u"GetDriverCCD_DLLinfos"});
  if (driver.Line(2).rfind(u"Warning", 0) == 0) FailWith(driver, ToUtf8(driver.Line(2)));
  // A missing signature line compares unequal as well, so it is refused like a wrong one.
  if (driver.Value(u"SignatureDLL") != std::u16string(kSignatureLine)) {
    FailWith(driver, "not the Ambrel plug-in: its signature line reads \"" + ToUtf8(driver.Line(3)) + "\"");
  }
  camera_.systemName = driver.Value(u"SystemName").value_or(u"");
}

void CameraConnection::OpenDriver() {
  const Exchange open = Expect({u"OPEN_Driver", Parameter(u"ParamSetup1", highSpeed_ ? u"TRUE" : u"FALSE")});
  camera_.hardwareRevision = open.Value(u"Hardware revision").value_or(u"?");
  camera_.firmwareRevision = open.Value(u"Firmware revision").value_or(u"?");
}

void CameraConnection::Describe() {
  try {
    // The reader gets Send, not Expect: a failed answer returns to it instead of throwing
    // CaptureFailure from inside the callback.
    camera_.description = hostkit::ReadCameraDescription(
        [this](std::vector<std::u16string> lines) { return Send(std::move(lines)); }, ccd_,
        hostkit::ModesToRead::First);
  } catch (const hostkit::DescriptionError& error) {
    throw CaptureFailure(error.what());
  }
  // The files' pixel size comes from the camera: a description without it is refused.
  if (!camera_.description.pixelSizeXNm || !camera_.description.pixelSizeYNm)
    throw CaptureFailure("GetCCD_infos: the answer has no number InfoCCD_PixelsSizeX or InfoCCD_PixelsSizeY line");
}

std::optional<Exchange> CameraConnection::Close(const std::function<bool()>& readoutMayRun,
                                                std::vector<std::string>& notes) {
  if (!loaded_) return std::nullopt;
  // Cleared before sending, so a further Close sends nothing until FindDriver sets it again.
  loaded_ = false;
  Exchange close = Send({u"CLOSE_Driver"});
  int attempts = 1;
  // The first send counts as an attempt, so at most six repeats follow: 7 waits of 10 s cover 70
  // s. readoutMayRun is asked afresh after each failure, and a success ends the loop without
  // asking it.
  while (!close.Succeeded() && readoutMayRun() && !SessionStops::AtOnce() && attempts < kCloseAttempts) {
    notes.push_back(close.FailureReport() + "; sent again");
    close = Send({u"CLOSE_Driver"});
    ++attempts;
  }
  if (close.Succeeded()) return std::nullopt;
  return close;
}

}  // namespace ambrel::tools
