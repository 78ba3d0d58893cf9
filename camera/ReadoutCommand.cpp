// "StartReadoutCCD": taking the host's pixel buffer and starting the
// readout of the record's frame into it. Host thread only.
#include "camera/CameraCommands.h"
#include "camera/CameraRecord.h"
#include "camera/ExposureTimer.h"
#include "camera/ReadoutThread.h"
#include "protocol/NumberText.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace ambrel {

namespace {

// Where pointers are 64-bit (the native build) the buffer address does not
// fit the protocol's 32-bit value: there, and only there, "ImageAddress" is
// read as a 64-bit unsigned decimal number. Digits only, at most the value
// of the largest address.
uint64_t ReadAddress64(const TCCDCommandStruc& command) {
  const std::optional<TFieldView> text = FindKeywordValue(command, u"ImageAddress");
  if (!text) throw EDetectorError(u"DLL Error : Keyword \"ImageAddress\" not found");
  uint64_t value = 0;
  bool valid = !text->empty();
  for (const char16_t c : text->Units()) {
    const uint64_t digit = static_cast<uint64_t>(c - u'0');
    if (c < u'0' || c > u'9' || value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      valid = false;
      break;
    }
    value = value * 10 + digit;
  }
  if (!valid)
    throw EDetectorError(u"DLL Error : Keyword \"ImageAddress\", vartype LongWord conversion error : " +
                         text->ToString());
  return value;
}

}  // namespace

PBufferPixels ReadImageAddress(const TCCDCommandStruc& command) {
  if constexpr (sizeof(PBufferPixels) > sizeof(uint32_t)) {
    return reinterpret_cast<PBufferPixels>(static_cast<uintptr_t>(ReadAddress64(command)));
  } else {
    // The full 32-bit value is the address.
    const uint32_t address = ReadLongWord(command, u"ImageAddress", 0, 4294967295.0);
    return reinterpret_cast<PBufferPixels>(static_cast<uintptr_t>(address));
  }
}

// The only guard is a readout in progress on the record: it is left alone
// and the default answer stays.
void StartReadoutCCD(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer) {
  const int32_t index = ReadInteger(command, u"CCD#", 1, 2);
  TCCDStruc& record = driver.CCDRecord(index);
  if (record.CCDStatus.Status() == TCCDStatus::ReadoutInProgress) return;
  PBufferPixels const pixels = ReadImageAddress(command);
  TNumberText timeStamp;
  const std::u16string_view timeStampText = FloatToText(record.TimeStampStart, timeStamp);
  record.ABufferPixels = pixels;

  TThreadLectureCCD* const thread = new TThreadLectureCCD(driver, index);
  // Only this thread starts readouts, and none runs: the readout is
  // accepted. Its ticket is never 0.
  const TCCDStatusMachine::Ticket readout = record.CCDStatus.ReadoutStarted().value_or(0);
  // The readout takes the frame from here on: an exposure not yet collected
  // is not polled any more. A timer whose worker is still in a tick after
  // the wait's limit stays held, stopped, until a later release.
  static_cast<void>(ReleaseTimerPose(record));
  SetAnswerLine(answer, 2, {u"TimeStamp=", timeStampText});
  thread->Start(readout);
  answer.LineCount = 2;
  SetAnswerLine(answer, 1, u"SUCCES");
}

}  // namespace ambrel
