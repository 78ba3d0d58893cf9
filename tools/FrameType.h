// The kinds of frame a calibration takes: a light frame of the sky, a dark
// frame (shutter closed, the light frame's exposure time), a bias frame
// (shutter closed, no exposure time) and a flat field (shutter open on an
// even light). No state; any thread.
#pragma once

#include <optional>
#include <string>

namespace ambrel::tools {

enum class FrameType { Light, Dark, Bias, Flat };

// "light", "dark", "bias", "flat": the command line's and file names' word.
std::string FrameTypeWord(FrameType type);
std::optional<FrameType> FrameTypeOfWord(const std::string& word);
// IMAGETYP: "Light Frame", "Dark Frame", "Bias Frame", "Flat Field".
std::string FrameTypeTitle(FrameType type);
// Whether the shutter opens during the exposure.
bool ShutterOpens(FrameType type);

}  // namespace ambrel::tools
