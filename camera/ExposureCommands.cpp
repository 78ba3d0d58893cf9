// "InitExposure" and "AbortExposure": configuring the camera for one frame,
// starting the exposure with its TimerPose, and cancelling it.
#include "camera/CameraCommands.h"
#include "camera/CameraRecord.h"
#include "camera/ExposureTimer.h"
#include "platform/TextConversion.h"
#include "timing/JulianDate.h"

#include <exception>

namespace ambrel {

namespace {

// The vendor functions of an exposure, looked up together before the first
// call; the first one missing is named.
struct ExposureFunctions {
  explicit ExposureFunctions(const CameraDriver& driver)
      : setExposureTime(driver.LookUpFli<Fli::FLISetExposureTime>()),
        setFrameType(driver.LookUpFli<Fli::FLISetFrameType>()),
        setImageArea(driver.LookUpFli<Fli::FLISetImageArea>()),
        setHBin(driver.LookUpFli<Fli::FLISetHBin>()),
        setVBin(driver.LookUpFli<Fli::FLISetVBin>()),
        setNFlushes(driver.LookUpFli<Fli::FLISetNFlushes>()),
        exposeFrame(driver.LookUpFli<Fli::FLIExposeFrame>()) {}

  TFLISetExposureTime setExposureTime;
  TFLISetFrameType setFrameType;
  TFLISetImageArea setImageArea;
  TFLISetHBin setHBin;
  TFLISetVBin setVBin;
  TFLISetNFlushes setNFlushes;
  TFLIExposeFrame exposeFrame;

  // False with the first missing one answered.
  bool AllPresent(TCCDAnswerStruc& answer) const {
    return AllFliPresent(
        answer, {{setExposureTime != nullptr, Fli::FLISetExposureTime}, {setFrameType != nullptr, Fli::FLISetFrameType},
                 {setImageArea != nullptr, Fli::FLISetImageArea},       {setHBin != nullptr, Fli::FLISetHBin},
                 {setVBin != nullptr, Fli::FLISetVBin},                 {setNFlushes != nullptr, Fli::FLISetNFlushes},
                 {exposeFrame != nullptr, Fli::FLIExposeFrame}});
  }
};

// A failed call of an exposure's set-up: false, with its failure answered.
bool Succeeded(TCCDAnswerStruc& answer, int32_t result, Fli function) {
  if (result == 0) return true;
  AnswerFliFailure(answer, function, FliFailure::Failed);
  return false;
}

// A command that stops an exposure timer whose worker is still inside its
// tick after the wait's limit.
const char16_t kTimerRunningText[] = u" -> exposure timer still running !";
// An "InitExposure" while the other record's readout runs, or whose own
// record's readout, asked to stop, still runs after the wait's limit.
const char16_t kReadoutRunningText[] = u" -> readout still running, exposure not started !";

// The readout area of a mode, prescan and overscan included: the largest
// X2 and Y2.
double ReadoutColumns(const TClockModeStruc& mode) {
  return static_cast<double>(mode.WidthPixels) + mode.PixelsPrescanX + mode.PixelsOverscanX;
}
double ReadoutRows(const TClockModeStruc& mode) {
  return static_cast<double>(mode.HeightPixels) + mode.PixelsPrescanY + mode.PixelsOverscanY;
}

// Every parameter after "ClockMode", read and checked in the command's order
// without a camera call in between: the first bad one raises its error.
void CheckExposureParameters(const TCCDCommandStruc& command, const TClockModeStruc& mode) {
  const double columns = ReadoutColumns(mode);
  const double rows = ReadoutRows(mode);
  ReadInteger(command, u"Exposure", 0, 3600000);
  ReadInteger(command, u"BinningX", 1, mode.WidthPixels);
  ReadInteger(command, u"BinningY", 1, mode.HeightPixels);
  ReadInteger(command, u"X2", 1, columns);
  ReadInteger(command, u"X1", 1, columns);
  ReadInteger(command, u"Y2", 1, rows);
  ReadInteger(command, u"Y1", 1, rows);
  ReadInteger(command, u"ShutterOpen", 0, 1);
}

}  // namespace

void InitExposure(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer) {
  const int32_t index = ReadInteger(command, u"CCD#", 1, 2);
  TCCDStruc& record = driver.CCDRecord(index);
  const int32_t m = ReadInteger(command, u"ClockMode", 1, record.ClockModes);
  const TClockModeStruc& mode = record.ClockMode(m);
  answer.LineCount = 1;

  const ExposureFunctions fli(driver);
  if (!fli.AllPresent(answer)) return;
  // Every parameter is read and checked before the camera is touched. While
  // a readout runs, a bad one raises at once and the readout goes on. With
  // none running, the command goes its usual way: the parameters are read
  // again between the camera calls that use them, and a bad one stops it
  // with what came before it already sent.
  std::exception_ptr badParameter;
  try {
    CheckExposureParameters(command, mode);
  } catch (...) {
    badParameter = std::current_exception();
  }
  if (badParameter && driver.Readouts->Running()) std::rethrow_exception(badParameter);
  // The camera is free for the new exposure only once no readout uses it
  // (CameraDriver::FreeCameraFor).
  if (!badParameter && !driver.FreeCameraFor(index)) {
    AnswerFailure(answer, kReadoutRunningText);
    return;
  }
  const flidev_t device = driver.DevFLI.load();

  record.ExposureRequestMs = ReadInteger(command, u"Exposure", 0, 3600000);
  if (!Succeeded(answer, fli.setExposureTime(device, record.ExposureRequestMs), Fli::FLISetExposureTime)) return;

  const int32_t bx = ReadInteger(command, u"BinningX", 1, mode.WidthPixels);
  const int32_t by = ReadInteger(command, u"BinningY", 1, mode.HeightPixels);
  if (!Succeeded(answer, fli.setHBin(device, bx), Fli::FLISetHBin)) return;
  if (!Succeeded(answer, fli.setVBin(device, by), Fli::FLISetVBin)) return;

  const double columns = ReadoutColumns(mode);
  const double rows = ReadoutRows(mode);
  const int32_t x2 = ReadInteger(command, u"X2", 1, columns);
  const int32_t x1 = ReadInteger(command, u"X1", 1, columns);
  const int32_t y2 = ReadInteger(command, u"Y2", 1, rows);
  const int32_t y1 = ReadInteger(command, u"Y1", 1, rows);

  record.CSx = (x2 - x1 + 1) / bx;
  record.CSY = (y2 - y1 + 1) / by;
  // The upper-left corner 0-based and unbinned; the lower-right corner is
  // that corner plus the binned size.
  if (!Succeeded(answer, fli.setImageArea(device, x1 - 1, y1 - 1, x1 + (x2 - x1) / bx, y1 + (y2 - y1) / by),
                 Fli::FLISetImageArea))
    return;
  if (!Succeeded(answer, fli.setNFlushes(device, 2), Fli::FLISetNFlushes)) return;

  const int32_t shutterOpen = ReadInteger(command, u"ShutterOpen", 0, 1);
  if (!Succeeded(answer, fli.setFrameType(device, shutterOpen == 0 ? kFliFrameDark : kFliFrameNormal),
                 Fli::FLISetFrameType))
    return;
  if (!Succeeded(answer, fli.exposeFrame(device), Fli::FLIExposeFrame)) return;

  // A record holds one exposure timer: an earlier one is stopped first. One
  // whose worker still runs is kept, and the new exposure gets no timer.
  if (!ReleaseTimerPose(record)) {
    AnswerFailure(answer, kTimerRunningText);
    return;
  }
  record.TimerExp = std::make_unique<TimerPose>(driver, record.ExposureRequestMs, index);
  record.TimeStampStart = DayNumberToJD(UTCNowDayNumber());
  SetAnswerLine(answer, 1, u"SUCCES");
}

void AbortExposure(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer) {
  TCCDStruc& record = driver.CCDRecord(ReadInteger(command, u"CCD#", 1, 2));
  const auto cancelExposure = driver.LookUpFli<Fli::FLICancelExposure>();
  answer.LineCount = 2;
  // An exposure that "CLOSE_Driver" ended is no longer pending either: no
  // cancel is attempted.
  if (record.CCDStatus.Status() != TCCDStatus::ExposurePending) {
    AnswerFailure(answer, u" no exposures pending");
    return;
  }
  // From here on no tick moves the exposure. While a tick still runs (in the
  // camera's status query) nothing is cancelled: the exposure stays
  // pending, its timer stopped, for a later abort.
  if (record.TimerExp && !record.TimerExp->Stop()) {
    AnswerFailure(answer, kTimerRunningText);
    return;
  }

  if (!cancelExposure) {
    record.CCDStatus.Aborted(false);
    AnswerFliFailure(answer, Fli::FLICancelExposure, FliFailure::NotImplemented);
    return;
  }
  if (cancelExposure(driver.DevFLI.load()) != 0) {
    record.CCDStatus.Aborted(false);
    AnswerFliFailure(answer, Fli::FLICancelExposure, FliFailure::Failed);
    return;
  }
  // Without a TimerPose (its timer never started) no tick was counted. The
  // timer is stopped and its worker gone: the release does not wait.
  const int32_t done = record.TimerExp ? record.TimerExp->TimeDone() : 0;
  SetAnswerLine(answer, 2, u"TimeDone = " + IntToStr(done));
  ReleaseTimerPose(record);
  SetAnswerLine(answer, 1, u"SUCCES");
  record.CCDStatus.Aborted(true);
}

}  // namespace ambrel
