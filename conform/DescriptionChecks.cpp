// DSC, MOD and TDI: the camera's description, its readout modes, and the
// TDI command of a camera without TDI.
#include "conform/CheckSteps.h"
#include "conform/StepRun.h"

#include <algorithm>

namespace ambrel::conform {

namespace {

// The description's lines 2 .. 18: each one's key, as the protocol writes
// it whatever the camera (the area keys name the FLI library's functions,
// but every plug-in writes them so), and what the line tells a host.
struct DescriptionLine {
  // Compared as a prefix, blanks included: the area keys have none around their '='.
  const char* key;
  // Used only in the text of a fault, to tell the reader what the misplaced line should carry.
  const char* meaning;
};
// The order is part of the check. Entry k is matched with line k + 2 of the answer and its value
// lands in values[k], so the fixed indexes in RunDescribeStep (1 for TDI, 3 for the modes, 15 and
// 16 for the areas) move if a row is inserted or reordered.
constexpr DescriptionLine kLines[] = {
    {"InfoCCD_NAME = ", "the camera's model"},
    {"InfoCCD_HasTDICaps = ", "whether the camera has TDI"},
    {"InfoCCD_HasRegulationTempCaps = ", "whether its cooler is regulated"},
    {"InfoCCD_ClockModes = ", "the number of readout modes"},
    {"InfoCCD_MaxExposureTime = ", "the longest exposure in ms"},
    {"InfoCCD_IsGuidingCCD = ", "whether it is a guiding sensor"},
    {"InfoCCD_HasEmbeddedShutter = ", "whether it has a shutter"},
    {"InfoCCD_IsColorCCD = ", "whether the sensor is a colour one"},
    {"InfoCCD_IsFrameTransferCCD = ", "whether it is a frame-transfer sensor"},
    {"InfoCCD_PixelsSizeX = ", "the pixel width in nm"},
    {"InfoCCD_PixelsSizeY = ", "the pixel height in nm"},
    {"InfoCCD_Shutter_standalone_drivableCaps = ", "whether the shutter can be driven alone"},
    {"InfoCCD_HasVideoCaps = ", "whether it has video"},
    {"InfoCCD_HasGPSDatation = ", "whether it dates frames by GPS"},
    {"InfoCCD_DontSwapPixelWordData = ", "the pixels' byte order"},
    {"FLIGetArrayArea=", "the sensor array's area"},
    {"FLIGetVisibleArea=", "the visible area"},
};

}  // namespace

// Fills the session's TDI flag, areas and mode count, which RunModesStep and RunTdiStep read
// later. A wrong layout or a count below one mode ends the step as lost; bad areas, pixel sizes or
// times are reported and the step goes on.
StepEnd RunDescribeStep(StepRun& run) {
  CheckReport& r = run.report;
  SessionState& s = run.session;
  const WatchedCall a = run.Plugin().Ask("GetCCD_infos", {run.ccd});
  std::string fault;
  if (!a.Succeeded()) fault = "not SUCCES";
  else if (a.lineCount != 18) fault = "LineCount " + std::to_string(a.lineCount);
  std::vector<std::string> values;
  // The first fault stops the loop, and a fault found above keeps it from starting. Past the
  // return below, values therefore holds exactly 17 entries and can be indexed freely.
  for (int k = 0; fault.empty() && k < 17; ++k) {
    const std::string line = std::to_string(k + 2);
    const auto value = After(a.Line(k + 2), kLines[k].key);
    if (!value)
      fault = "line " + line + " " + Quote(a.Line(k + 2)) + " where " + Quote(kLines[k].key) + " was due (line " +
              line + " is " + kLines[k].meaning + ": a host finds it by this key, the protocol's whatever the camera, " +
              "or by its place)";
    else values.push_back(*value);
  }
  if (!fault.empty()) {
    r.Fail(CheckId::DSC_01, "the 18 description lines", fault + "; " + a.Describe());
    return StepEnd::Lost("the camera cannot be described (DSC-01)");
  }
  r.Pass(CheckId::DSC_01, values[0]);
  // The entries left out are not booleans: the name (0), the mode count and longest time (3, 4),
  // the pixel sizes (9, 10) and the areas (15, 16).
  for (std::size_t k : {1, 2, 5, 6, 7, 8, 11, 12, 13, 14}) {
    if (values[k] != "TRUE" && values[k] != "FALSE")
      r.Fail(CheckId::DSC_01, "TRUE or FALSE after " + Quote(kLines[k].key), Quote(values[k]));
  }
  // Anything but an exact "TRUE" counts as no TDI, and RunTdiStep then sends its command.
  s.tdi = values[1] == "TRUE";

  s.array = ParseArea(values[15]);
  s.visible = ParseArea(values[16]);
  if (!s.array || !s.visible) {
    r.Fail(CheckId::DSC_02, "two areas \"  X1:a Y1:b X2:c Y2:d\"", Quote(values[15]) + ", " + Quote(values[16]));
  } else {
    const Area& array = *s.array;
    const Area& visible = *s.visible;
    // Shared edges are allowed, an empty visible area is not. In an array of 0,0 to 100,80 a
    // visible area of 10,0 to 90,80 passes, while one reaching x2 = 110 fails.
    const bool inside = visible.x1 >= array.x1 && visible.y1 >= array.y1 && visible.x2 <= array.x2 &&
                        visible.y2 <= array.y2 && visible.x1 < visible.x2 && visible.y1 < visible.y2;
    r.Expect(CheckId::DSC_02, inside, "the visible area inside the array",
             Quote(values[16]) + " in " + Quote(values[15]));
  }
  const auto px = ParseInteger(values[9]);
  const auto py = ParseInteger(values[10]);
  r.Expect(CheckId::DSC_03, px && py && *px > 0 && *py > 0, "two positive sizes",
           Quote(values[9]) + " x " + Quote(values[10]));
  const auto modes = ParseInteger(values[3]);
  const auto longest = ParseInteger(values[4]);
  r.Expect(CheckId::DSC_04, modes && longest && *modes >= 1 && *longest > 0,
           "at least 1 mode, a positive time", Quote(values[3]) + ", " + Quote(values[4]));
  // A count that is no integer becomes 0 and so ends the step on the next line, after DSC-04 has
  // failed.
  s.modes = modes.value_or(0);
  if (s.modes < 1) return StepEnd::Lost("the description counts no readout mode (DSC-04)");
  return StepEnd::Built();
}

namespace {

// Mode m's answer in 14 + NumberPorts lines, read into `mode`; what is
// wrong with it, or "".
std::string ReadMode(const WatchedCall& a, Mode& mode) {
  static const char* const kHead[] = {"ModeName = ",        "WidthPixels = ",    "HeightPixels = ",
                                      "PixelsPrescanX = ",  "PixelsPrescanY = ", "PixelsOverscanX = ",
                                      "PixelsOverscanY = ", "SpeedReadout = ",   "NumberPorts = "};
  static const char* const kTail[] = {"BitPerPixels = ", "HasWindowingCaps = ", "HasBinningCaps = ",
                                      "AllBinningPossible = "};
  // Line numbers are kept as long long since the port count, which comes from the plug-in, enters
  // into them.
  const auto line = [&](long long k) { return a.Line(static_cast<int>(k)); };
  const auto at = [&](long long k) { return "line " + std::to_string(k) + " " + Quote(line(k)); };
  if (!a.Succeeded()) return "not SUCCES";
  std::vector<long long> numbers;
  for (int k = 0; k < 9; ++k) {
    const auto value = After(line(k + 2), kHead[k]);
    if (!value) return at(k + 2);
    // The mode's name is text and is not stored, so numbers runs one behind kHead: width is
    // numbers[0] and NumberPorts, the ninth key, is numbers[7].
    if (k == 0) continue;
    const auto n = ParseInteger(*value);
    if (!n) return at(k + 2) + " is no integer";
    numbers.push_back(*n);
  }
  const long long ports = std::max<long long>(numbers[7], 0);
  for (long long k = 1; k <= ports; ++k)
    if (!After(line(10 + k), "GainPort" + std::to_string(k) + " = ")) return at(10 + k);
  for (int k = 0; k < 4; ++k)
    if (!After(line(11 + ports + k), kTail[k])) return at(11 + ports + k);
  if (a.lineCount != 14 + ports)
    return "LineCount " + std::to_string(a.lineCount) + " with " + std::to_string(ports) + " port(s)";
  // Assigned only once every line has matched, so a faulty answer leaves the caller's mode as it
  // was. The readout speed and the ports are checked but not kept.
  mode = Mode{numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]};
  return "";
}

// What makes a mode inconsistent in itself or with the array, or "".
std::string Inconsistency(const Mode& mode, const std::optional<Area>& array) {
  if (mode.width <= 0 || mode.height <= 0 || mode.prescanX < 0 || mode.prescanY < 0 || mode.overscanX < 0 ||
      mode.overscanY < 0)
    return "width " + std::to_string(mode.width) + ", height " + std::to_string(mode.height);
  // A width of 3300 with a prescan of 40 and an overscan of 18 must meet an array x2 of 3358.
  // Without a parsed array, only the signs checked above count.
  const long long across = mode.width + mode.prescanX + mode.overscanX;
  const long long down = mode.height + mode.prescanY + mode.overscanY;
  if (array && (across != array->x2 || down != array->y2))
    return "width + prescan + overscan " + std::to_string(across) + " x " + std::to_string(down) +
           " against the array's " + std::to_string(array->x2) + " x " + std::to_string(array->y2);
  return "";
}

}  // namespace

StepEnd RunModesStep(StepRun& run) {
  CheckReport& r = run.report;
  SessionState& s = run.session;
  // Modes are numbered from 1, and no more than 20 are asked for however many the description
  // counts.
  for (long long m = 1; m <= std::min<long long>(s.modes, 20); ++m) {
    const std::string name = "mode " + std::to_string(m);
    const WatchedCall a = run.Plugin().Ask("GetClockModes", {run.ccd, "ClockMode=" + std::to_string(m)});
    Mode mode;
    const std::string fault = ReadMode(a, mode);
    if (!fault.empty()) {
      r.Fail(CheckId::MOD_01, name + " in 14 + NumberPorts lines", fault + "; " + a.Describe());
      continue;
    }
    r.Pass(CheckId::MOD_01, name + ": " + a.Line(3) + ", " + a.Line(4));
    // Unreadable modes are skipped, so a place in modeList is not a mode number: if mode 1 failed,
    // mode 2 sits at index 0. A mode with inconsistent geometry is kept.
    s.modeList.push_back(mode);
    const std::string geometry = Inconsistency(mode, s.array);
    r.Expect(CheckId::MOD_02, geometry.empty(), "a consistent " + name, geometry);
  }
  // Asks past the described count, not past the limit of 20: a camera with 25 modes is asked for
  // mode 26.
  const WatchedCall past = run.Plugin().Ask("GetClockModes", {run.ccd, "ClockMode=" + std::to_string(s.modes + 1)});
  r.Expect(CheckId::MOD_03, past.raised, "the host failure raised", past.Describe());
  if (s.modeList.empty()) return StepEnd::Lost("no readout mode could be read (MOD-01)");
  return StepEnd::Built();
}

// A camera without TDI has to give the protocol's answer for a command not implemented, line for
// line, and not raise a failure. No outcome here ends the session.
StepEnd RunTdiStep(StepRun& run) {
  if (run.session.tdi) {
    run.report.Skip(CheckId::TDI_01, "the camera has TDI");
    return StepEnd::Built();
  }
  const WatchedCall a = run.Plugin().Ask("INIT_TDIMode", {run.ccd});
  const std::vector<std::string> expected = {"FAILED", "FAILED Command not implemented", "0"};
  run.report.Expect(CheckId::TDI_01, !a.raised && a.lineCount == 3 && a.lines == expected, JoinQuoted(expected),
                    a.Describe());
  return StepEnd::Built();
}

}  // namespace ambrel::conform
