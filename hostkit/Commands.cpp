/*
 * Builds the UTF-16 lines of the commands a host sends. Parameter joins a key and a value, the
 * functions ending in Parameters collect such lines, and Named puts the command name in front of
 * them. Nothing is kept between calls and nothing is checked here, so values go out as the caller
 * gave them.
 */
#include "hostkit/Commands.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace ambrel::hostkit {

namespace {

std::u16string Decimal(int64_t value) {
  const std::string text = std::to_string(value);
  // Digits and the minus sign are ASCII, so widening each char by itself gives valid UTF-16.
  return std::u16string(text.begin(), text.end());
}

// Separate from Decimal because an address of 2^63 or more would turn negative as int64_t.
std::u16string UnsignedDecimal(uint64_t value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

std::vector<std::u16string> Named(std::u16string name, std::vector<std::u16string> parameters) {
  parameters.insert(parameters.begin(), std::move(name));
  return parameters;
}

}  // namespace

std::u16string Parameter(std::u16string_view key, std::u16string_view value) {
  std::u16string line(key);
  line += u'=';
  line += value;
  return line;
}

std::u16string Parameter(std::u16string_view key, int64_t value) { return Parameter(key, Decimal(value)); }

std::u16string CcdParameter(int ccd) { return Parameter(u"CCD#", ccd); }

std::vector<std::u16string> ExposureParameters(const ExposureRequest& request) {
  return {CcdParameter(request.ccd),
          Parameter(u"ClockMode", request.clockMode),
          Parameter(u"Exposure", request.milliseconds),
          Parameter(u"BinningX", request.binning.x),
          Parameter(u"BinningY", request.binning.y),
          Parameter(u"X2", request.window.x2),
          Parameter(u"X1", request.window.x1),
          Parameter(u"Y2", request.window.y2),
          Parameter(u"Y1", request.window.y1),
          Parameter(u"ShutterOpen", request.shutterOpen ? 1 : 0)};
}

std::vector<std::u16string> ExposureCommand(const ExposureRequest& request) {
  return Named(u"InitExposure", ExposureParameters(request));
}

std::vector<std::u16string> ReadoutParameters(int ccd, uint64_t address) {
  return {CcdParameter(ccd), Parameter(u"ImageAddress", UnsignedDecimal(address))};
}

std::vector<std::u16string> ReadoutCommand(int ccd, uint64_t address) {
  return Named(u"StartReadoutCCD", ReadoutParameters(ccd, address));
}

std::vector<std::u16string> ReadoutCommand(int ccd, const void* buffer) {
  // Going through uintptr_t keeps the widening unsigned, so a 32-bit address such as 0x80000000 is
  // not sign-extended.
  return ReadoutCommand(ccd, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buffer)));
}

std::vector<std::u16string> StatusCommand(int ccd) { return {u"CCDStatus", CcdParameter(ccd)}; }

std::u16string SetPointText(double celsius) {
  char text[48] = "";
  // Fixed notation with the fewest decimals that give the same double back.
  bool exact = false;
  // Each text is read back and compared: 12.5 with no decimals gives a whole number, which
  // differs, and with one decimal gives "12.5", which matches and ends the loop.
  for (int decimals = 0; decimals <= 15 && !exact; ++decimals) {
    std::snprintf(text, sizeof text, "%.*f", decimals, celsius);
    exact = std::strtod(text, nullptr) == celsius;
  }
  // Reached by 1e-20, which 15 decimals show as zero, and by 1e300, whose fixed text is cut to fit
  // the buffer. Seventeen significant digits identify any finite double.
  if (!exact) std::snprintf(text, sizeof text, "%.17g", celsius);
  const std::string narrow(text);
  return std::u16string(narrow.begin(), narrow.end());
}

std::vector<std::u16string> SetPointParameters(int ccd, double celsius) {
  return {CcdParameter(ccd), Parameter(u"Temperature", SetPointText(celsius))};
}

std::vector<std::u16string> SetPointCommand(int ccd, double celsius) {
  return Named(u"SetCCD_tempe", SetPointParameters(ccd, celsius));
}

std::vector<std::u16string> TemperatureCommand(int ccd) { return {u"GetCCD_tempe", CcdParameter(ccd)}; }

}  // namespace ambrel::hostkit
