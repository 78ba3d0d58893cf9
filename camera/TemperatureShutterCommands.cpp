// "GetCCD_tempe", "SetCCD_tempe" and "Control_OPENCLOSE_Shutter": the
// sensor temperature, the cooler's set point and the shutter.
#include "camera/CameraCommands.h"
#include "camera/CameraRecord.h"
#include "protocol/NumberText.h"

#include <cmath>
#include <string>

namespace ambrel {

void GetCCD_tempe(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer) {
  TCCDStruc& record = driver.CCDRecord(ReadInteger(command, u"CCD#", 1, 2));
  // During a readout the camera is left alone: the last value is reported.
  if (record.CCDStatus.Status() == TCCDStatus::ReadoutInProgress) {
    TNumberText temperature;
    SetAnswerLine(answer, 2, {u"Temperature=", FloatToText(record.Temperature, temperature)});
    SetAnswerLine(answer, 3, u"Copied=True");
    answer.LineCount = 3;
    SetAnswerLine(answer, 1, u"SUCCES");
    return;
  }
  const auto getTemperature = driver.LookUpFli<Fli::FLIGetTemperature>();
  if (!getTemperature) {
    AnswerFliFailure(answer, Fli::FLIGetTemperature, FliFailure::NotImplemented);
    return;
  }
  double temperature = 0.0;
  if (getTemperature(driver.DevFLI.load(), &temperature) != 0) {
    AnswerFliFailure(answer, Fli::FLIGetTemperature, FliFailure::Failed);
    return;
  }
  // A temperature that is no number (NaN, infinite) is refused like a
  // pixel size that has none: a host's own text-to-number conversion would
  // refuse it with an exception of its own. The record keeps the last
  // temperature, which a readout reports.
  if (!std::isfinite(temperature)) {
    TNumberText value;
    AnswerFailure(answer, std::u16string(u" FLIGetTemperature gave no temperature : ") +
                              std::u16string(FloatToText(temperature, value)) + u" !");
    return;
  }
  record.Temperature = temperature;
  TNumberText text;
  SetAnswerLine(answer, 2, {u"Temperature=", FloatToText(record.Temperature, text)});
  SetAnswerLine(answer, 3, u"Copied=False");
  answer.LineCount = 3;
  SetAnswerLine(answer, 1, u"SUCCES");
}

void SetCCD_tempe(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer) {
  const auto setTemperature = driver.LookUpFli<Fli::FLISetTemperature>();
  TCCDStruc& record = driver.CCDRecord(ReadInteger(command, u"CCD#", 1, 2));
  record.SetPointTemperature = ReadDouble(command, u"Temperature", -100, 50);
  if (!setTemperature) {
    AnswerFliFailure(answer, Fli::FLISetTemperature, FliFailure::NotImplemented);
    return;
  }
  if (setTemperature(driver.DevFLI.load(), record.SetPointTemperature) != 0) {
    AnswerFliFailure(answer, Fli::FLISetTemperature, FliFailure::Failed);
    return;
  }
  answer.LineCount = 1;
  SetAnswerLine(answer, 1, u"SUCCES");
}

void Control_OPENCLOSE_Shutter(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer) {
  const auto controlShutter = driver.LookUpFli<Fli::FLIControlShutter>();
  const bool open = ReadBoolean(command, u"ShutterCommand");
  if (!controlShutter) {
    AnswerFliFailure(answer, Fli::FLIControlShutter, FliFailure::NotImplemented);
    return;
  }
  if (controlShutter(driver.DevFLI.load(), open ? kFliShutterOpen : kFliShutterClose) != 0) {
    AnswerFliFailure(answer, Fli::FLIControlShutter, FliFailure::Failed);
    return;
  }
  answer.LineCount = 1;
  SetAnswerLine(answer, 1, u"SUCCES");
}

}  // namespace ambrel
