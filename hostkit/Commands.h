// The command builders of the host side: the parameter lines of the
// commands that every host sends, in the order the hosts of this project
// send them. Each builder gives the record's lines with the command name
// first (what PluginHost::Run takes); the *Parameters forms leave the name
// out (what CommandRecord(name, parameters) takes). Pure functions, any
// thread.
#pragma once

#include "hostkit/FrameWindow.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::hostkit {

// "key=value".
std::u16string Parameter(std::u16string_view key, std::u16string_view value);
std::u16string Parameter(std::u16string_view key, int64_t value);
// "CCD#=n".
std::u16string CcdParameter(int ccd);

// What "InitExposure" asks for: a window on the readout area in unbinned
// pixels from 1 (hostkit/FrameWindow.h maps a visible-area window onto it),
// the binning, the exposure time and the shutter.
struct ExposureRequest {
  int ccd = 1;
  int clockMode = 1;
  int64_t milliseconds = 0;
  Binning binning;
  Window window;
  bool shutterOpen = true;
};

// CCD#, ClockMode, Exposure, BinningX, BinningY, X2, X1, Y2, Y1, ShutterOpen.
std::vector<std::u16string> ExposureParameters(const ExposureRequest& request);
std::vector<std::u16string> ExposureCommand(const ExposureRequest& request);

// "StartReadoutCCD" into the host's pixel buffer at `address` (the native
// build reads a 64-bit address).
std::vector<std::u16string> ReadoutParameters(int ccd, uint64_t address);
std::vector<std::u16string> ReadoutCommand(int ccd, uint64_t address);
std::vector<std::u16string> ReadoutCommand(int ccd, const void* buffer);

// "CCDStatus CCD#=n".
std::vector<std::u16string> StatusCommand(int ccd);

// A set point in degrees Celsius as every host sends it: the decimal text
// with the fewest decimals that reads back as the same number ("-10",
// "12.5", "0.35").
std::u16string SetPointText(double celsius);
// "SetCCD_tempe CCD#=n Temperature=t".
std::vector<std::u16string> SetPointParameters(int ccd, double celsius);
std::vector<std::u16string> SetPointCommand(int ccd, double celsius);
// "GetCCD_tempe CCD#=n".
std::vector<std::u16string> TemperatureCommand(int ccd);

}  // namespace ambrel::hostkit
