// A host's session with the camera, checked step by step: listing, opening
// with each setup value, description and readout modes, temperature and
// shutter, exposures (light, dark, aborted) with their status sequence and
// timing, a readout into a guarded buffer, and closing twice.
#include "conform/CheckContext.h"
#include "conform/PixelArena.h"
#include "hostkit/Commands.h"
#include "platform/Threads.h"
#include "conform/Text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

namespace ambrel::conform {
namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time during a session does not distort
// the timing checks.
double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", s);
  return text;
}

double JulianDateNow() {
  using namespace std::chrono;
  const double unixSeconds =
      duration<double>(system_clock::now().time_since_epoch()).count();
  // 2440587.5 is the Julian date of 1 January 1970, 0 h UTC, and a day has 86400 s. Noon of that
  // day, 43200 s, gives 2440588.0.
  return unixSeconds / 86400.0 + 2440587.5;
}

struct SetupParameter {
  std::string name, caption, type, value;
};

struct Mode {
  long long width = 0, height = 0, prescanX = 0, prescanY = 0, overscanX = 0, overscanY = 0;
};

// A window on the sensor, unbinned and counted from 1, with its binning.
struct Window {
  long long x1, x2, y1, y2, bx, by;
  // Both ends belong to the window, hence the + 1. Columns 473 to 600 are 128 pixels, or 64 at
  // binning 2.
  long long Width() const { return (x2 - x1 + 1) / bx; }
  long long Height() const { return (y2 - y1 + 1) / by; }
};

// Rows of one exposure request, in the protocol's order of reading.
std::vector<std::string> ExposureRequest(int ccd, long long ms, const Window& w, bool light) {
  hostkit::ExposureRequest request;
  request.ccd = ccd;
  request.milliseconds = ms;
  request.binning = hostkit::Binning{static_cast<int>(w.bx), static_cast<int>(w.by)};
  // The host kit's window takes x1, y1, x2, y2, while the local Window stores x1, x2, y1, y2.
  // Swapping the middle two would still compile and ask for another area.
  request.window = hostkit::Window{static_cast<int>(w.x1), static_cast<int>(w.y1), static_cast<int>(w.x2),
                                   static_cast<int>(w.y2)};
  request.shutterOpen = light;
  return Utf8Lines(hostkit::ExposureParameters(request));
}

// One line "name=#caption#type#value#".
std::optional<SetupParameter> ParseSetupLine(const std::string& line) {
  // For "Fan=#Use the fan#BOOL#TRUE#" the name is "Fan" and the fields are the caption, the type
  // BOOL and the value TRUE. The closing '#' is required because a field is stored only when its
  // '#' is reached. Empty fields are kept, and a '#' inside a caption makes a fourth field, which
  // rejects the line.
  const std::size_t eq = line.find("=#");
  if (eq == std::string::npos || eq == 0 || line.size() < eq + 2 || line.back() != '#')
    return std::nullopt;
  std::vector<std::string> fields;
  std::string field;
  for (std::size_t k = eq + 2; k < line.size(); ++k) {
    if (line[k] == '#') {
      fields.push_back(field);
      field.clear();
    } else {
      field.push_back(line[k]);
    }
  }
  if (fields.size() != 3) return std::nullopt;
  return SetupParameter{line.substr(0, eq), fields[0], fields[1], fields[2]};
}

// Holds what earlier steps learned for the later ones. Listing fills setup_, from which the
// opening parameters are built; Describe fills array_, modes_ and tdi_; DescribeModes uses those
// and fills modeList_, from which SmallWindow places the exposures. Run calls the steps in that
// order. Both the context and the plug-in session are held by reference and must outlive the
// object.
class Session {
public:
  Session(CheckContext& context, PluginSession& plugin)
      : c_(context), r_(context.report), p_(plugin), ccd_("CCD#=" + std::to_string(context.options.ccd)) {}

  void Run();

private:
  bool OutOfTime() const { return c_.clock.OverBudget(); }
  // A poll is a real command and can move the camera on: EXPOSURE_COMPLETED is expected only once,
  // so an extra call here would swallow it. A call that raised or crashed gives its description in
  // angle brackets, which matches no status word but still reads well in a report. Pass full when
  // the line count or a third line matters too.
  std::string Status(WatchedCall* full = nullptr) {
    const WatchedCall a = p_.Ask("CCDStatus", {ccd_});
    if (full) *full = a;
    return a.raised || a.unwound ? std::string("<") + a.Describe() + ">" : a.Line(2);
  }

  bool Listing(bool report);
  bool OpenWithEachSetupValue();
  bool Describe();
  void DescribeModes();
  void Tdi();
  void Temperature();
  void Shutter();
  // One exposure from InitExposure to its collection; true when it was
  // collected ("Idle"). The ids are those of the light or dark frame.
  bool Expose(const Window& w, double seconds, bool light);
  void Readout(const Window& w, double startJD);
  void Abort();
  void Close();
  void AbortLeftover();

  Window SmallWindow(long long width, long long height, long long binning) const;

  CheckContext& c_;
  CheckReport& r_;
  PluginSession& p_;
  // The ready-made parameter naming the camera, "CCD#=1" for camera 1.
  std::string ccd_;
  std::vector<SetupParameter> setup_;
  std::optional<Area> array_, visible_;
  // The number of modes the camera claims; modeList_ holds only those whose description could be
  // read.
  long long modes_ = 0;
  bool tdi_ = false;
  std::vector<Mode> modeList_;
  std::unique_ptr<PixelArena> arena_;  // kept to the end: a readout may still write
};

// Sends the listing command, collects the problems found in its answer, and on success replaces
// setup_ with the parameters offered. With report false nothing is entered in the report, so the
// step can be repeated between openings without doubling LST-01 and LST-02. On a problem it
// returns false and leaves setup_ as it was.
bool Session::Listing(bool report) {
  const WatchedCall a = p_.Ask("GetDriverCCD_DLLinfos");
  std::vector<std::string> problems;
  if (!a.Succeeded()) problems.push_back("not SUCCES");
  bool version = false, signature = false, id = false, system = false;
  std::optional<long long> count;
  std::size_t countLine = 0;
  // Starts at the second line, as the first is the status word. The lines may come in any order;
  // only the setup lines are tied to a place, right after the count.
  for (std::size_t k = 1; k < a.lines.size(); ++k) {
    const std::string& line = a.lines[k];
    if (line.rfind("Warning : No FLI system attached!", 0) == 0) problems.push_back("no camera attached");
    if (After(line, "VersionDLL=")) version = true;
    if (auto hex = After(line, "SignatureDLL=0x")) {
      // "0A1B2C3D" passes; "0a1b2c3d" and "A1B2C3D" do not.
      signature = hex->size() == 8 && std::all_of(hex->begin(), hex->end(), [](char ch) {
                    return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F');
                  });
      if (!signature) problems.push_back("SignatureDLL " + Quote(*hex) + " is not eight upper-case hex digits");
    }
    if (After(line, "Camera_ID=")) id = true;
    if (After(line, "SystemName=")) system = true;
    if (auto n = After(line, "NbreParamSetup=")) {
      count = ParseInteger(*n);
      countLine = k;
    }
  }
  if (!version) problems.push_back("no VersionDLL= line");
  // Added only when nothing else is wrong, so that a malformed signature is not also called
  // missing. The listing fails in either case.
  if (!signature && problems.empty()) problems.push_back("no SignatureDLL= line");
  if (!id) problems.push_back("no Camera_ID= line");
  if (!system) problems.push_back("no SystemName= line");
  if (!count) problems.push_back("no NbreParamSetup= line");
  if (report) {
    if (problems.empty()) r_.Pass("LST-01", a.Line(a.lineCount));
    else r_.Fail("LST-01", "a camera listed", problems.front() + ": " + a.Describe());
  }
  if (!problems.empty()) return false;

  setup_.clear();
  std::string fault;
  for (long long n = 0; n < *count; ++n) {
    // With NbreParamSetup=2 at index 5 the parameters are expected at indexes 6 and 7. A line past
    // the end of the answer counts as malformed.
    const std::size_t k = countLine + 1 + static_cast<std::size_t>(n);
    const auto parameter = k < a.lines.size() ? ParseSetupLine(a.lines[k]) : std::nullopt;
    if (!parameter) {
      fault = "setup line " + std::to_string(n + 1) + " " + Quote(k < a.lines.size() ? a.lines[k] : "");
      break;
    }
    setup_.push_back(*parameter);
  }
  if (report) {
    if (fault.empty()) r_.Pass("LST-02", std::to_string(setup_.size()) + " setup parameter(s)");
    else r_.Fail("LST-02", "name=#caption#type#value#", fault);
  }
  // A malformed setup line fails LST-02 but not the listing, and the parameters read before it
  // stay in setup_.
  return true;
}

// Opens the camera once for each BOOL parameter flipped and a last time with the current values,
// closing and listing again between runs. On true the camera is left open for the steps that
// follow. The first opening that fails ends the step.
bool Session::OpenWithEachSetupValue() {
  if (!setup_.empty()) {
    // When there are parameters to give, opening without them must be refused by raising the host
    // failure.
    const WatchedCall bare = p_.Ask("OPEN_Driver");
    r_.Expect("OPN-02", bare.raised, "the host failure raised", bare.Describe());
    // An opening that went through by mistake is undone, so that the runs below start from a
    // closed and freshly listed camera.
    if (bare.Succeeded()) p_.Ask("CLOSE_Driver"), Listing(false);
  } else {
    r_.Skip("OPN-02", "the plug-in offers no setup parameter");
  }

  // Each value that is not the current one first, then the current values,
  // so that the camera stays open with the choice the user had stored.
  std::vector<std::vector<std::string>> runs;
  const auto current = [&]() {
    std::vector<std::string> values;
    for (const SetupParameter& s : setup_) values.push_back(s.name + "=" + s.value);
    return values;
  };
  // With A=TRUE and B=FALSE, both BOOL, the runs are A=FALSE B=FALSE, then A=TRUE B=TRUE, then the
  // current A=TRUE B=FALSE. Parameters of another type keep their value throughout. With no
  // parameters one run with an empty list remains.
  for (std::size_t k = 0; k < setup_.size(); ++k) {
    if (setup_[k].type != "BOOL") continue;
    std::vector<std::string> values = current();
    values[k] = setup_[k].name + "=" + (setup_[k].value == "TRUE" ? "FALSE" : "TRUE");
    runs.push_back(values);
  }
  runs.push_back(current());

  // The runs were all built beforehand because Listing(false) replaces setup_ inside this loop.
  for (std::size_t run = 0; run < runs.size(); ++run) {
    const WatchedCall a = p_.Ask("OPEN_Driver", runs[run]);
    // The last two of the five lines are counted but their content is not looked at.
    const bool ok = a.Succeeded() && a.lineCount == 5 && After(a.Line(2), "CCDDrivenAmount = ") &&
                    After(a.Line(3), "SystemName = ");
    std::string values;
    for (const std::string& v : runs[run]) values += (values.empty() ? "" : " ") + v;
    if (!ok) {
      r_.Fail("OPN-01", "SUCCES, CCDDrivenAmount = , SystemName = , two revisions (5 lines)",
              (values.empty() ? "" : values + ": ") + a.Describe());
      return false;
    }
    r_.Pass("OPN-01", values.empty() ? "no setup parameter" : values);
    // The final opening is not closed here; Run closes it at the end.
    if (run + 1 == runs.size()) break;
    const WatchedCall close = p_.Ask("CLOSE_Driver");
    r_.Expect("CLS-01", close.Succeeded() && close.lineCount == 1, "SUCCES, LineCount 1",
              close.Describe());
    if (!Listing(false)) {
      r_.Fail("OPN-01", "a camera listed again after CLOSE_Driver", "no camera listed");
      return false;
    }
  }
  return true;
}

// Reads the camera's description and checks it field by field. False means the later steps have
// nothing to work on, either because the answer could not be read or because no mode is offered; a
// wrong value in another field is reported without stopping the session.
bool Session::Describe() {
  static const char* const kKeys[] = {
      "InfoCCD_NAME = ", "InfoCCD_HasTDICaps = ", "InfoCCD_HasRegulationTempCaps = ",
      "InfoCCD_ClockModes = ", "InfoCCD_MaxExposureTime = ", "InfoCCD_IsGuidingCCD = ",
      "InfoCCD_HasEmbeddedShutter = ", "InfoCCD_IsColorCCD = ", "InfoCCD_IsFrameTransferCCD = ",
      "InfoCCD_PixelsSizeX = ", "InfoCCD_PixelsSizeY = ",
      "InfoCCD_Shutter_standalone_drivableCaps = ", "InfoCCD_HasVideoCaps = ",
      "InfoCCD_HasGPSDatation = ", "InfoCCD_DontSwapPixelWordData = ", "FLIGetArrayArea=",
      "FLIGetVisibleArea="};
  const WatchedCall a = p_.Ask("GetCCD_infos", {ccd_});
  std::string fault;
  if (!a.Succeeded()) fault = "not SUCCES";
  else if (a.lineCount != 18) fault = "LineCount " + std::to_string(a.lineCount);
  std::vector<std::string> values;
  for (int k = 0; fault.empty() && k < 17; ++k) {
    const auto value = After(a.Line(k + 2), kKeys[k]);
    if (!value) fault = "line " + std::to_string(k + 2) + " " + Quote(a.Line(k + 2)) +
                        " where " + Quote(kKeys[k]) + " was due";
    else values.push_back(*value);
  }
  if (!fault.empty()) {
    r_.Fail("DSC-01", "the 18 description lines", fault + "; " + a.Describe());
    r_.SkipRemaining("session", "the camera cannot be described (DSC-01)");
    return false;
  }
  r_.Pass("DSC-01", values[0]);
  // These are the positions of the yes-or-no fields. The name, the numbers at 3, 4, 9 and 10 and
  // the areas at 15 and 16 have checks of their own.
  for (int k : {1, 2, 5, 6, 7, 8, 11, 12, 13, 14}) {
    if (values[static_cast<std::size_t>(k)] != "TRUE" && values[static_cast<std::size_t>(k)] != "FALSE")
      r_.Fail("DSC-01", "TRUE or FALSE after " + Quote(kKeys[k]), Quote(values[static_cast<std::size_t>(k)]));
  }
  tdi_ = values[1] == "TRUE";

  array_ = ParseArea(values[15]);
  visible_ = ParseArea(values[16]);
  if (!array_ || !visible_) {
    r_.Fail("DSC-02", "two areas \"  X1:a Y1:b X2:c Y2:d\"", Quote(values[15]) + ", " + Quote(values[16]));
  } else {
    // Touching the array's edge is allowed, but the visible area must have x1 < x2 and y1 < y2, so
    // an empty or reversed one fails.
    const bool inside = visible_->x1 >= array_->x1 && visible_->y1 >= array_->y1 &&
                        visible_->x2 <= array_->x2 && visible_->y2 <= array_->y2 &&
                        visible_->x1 < visible_->x2 && visible_->y1 < visible_->y2;
    r_.Expect("DSC-02", inside, "the visible area inside the array", Quote(values[16]) + " in " + Quote(values[15]));
  }
  const auto px = ParseInteger(values[9]);
  const auto py = ParseInteger(values[10]);
  r_.Expect("DSC-03", px && py && *px > 0 && *py > 0, "two positive sizes",
            Quote(values[9]) + " x " + Quote(values[10]));
  const auto modes = ParseInteger(values[3]);
  const auto longest = ParseInteger(values[4]);
  r_.Expect("DSC-04", modes && longest && *modes >= 1 && *longest > 0,
            "at least 1 mode, a positive time", Quote(values[3]) + ", " + Quote(values[4]));
  // An unreadable count becomes 0, which makes this step return false.
  modes_ = modes.value_or(0);
  return modes_ >= 1;
}

// Asks for each mode, checks that its lines stand in the due order, and stores its geometry. A
// mode that cannot be read is reported and passed over, so modeList_ may be shorter than modes_ or
// even empty. The loop stops at 20 modes, whatever number the camera gives.
void Session::DescribeModes() {
  static const char* const kHead[] = {"ModeName = ",        "WidthPixels = ",    "HeightPixels = ",
                                      "PixelsPrescanX = ",  "PixelsPrescanY = ", "PixelsOverscanX = ",
                                      "PixelsOverscanY = ", "SpeedReadout = ",   "NumberPorts = "};
  static const char* const kTail[] = {"BitPerPixels = ", "HasWindowingCaps = ", "HasBinningCaps = ",
                                      "AllBinningPossible = "};
  for (long long m = 1; m <= std::min<long long>(modes_, 20); ++m) {
    const WatchedCall a = p_.Ask("GetClockModes", {ccd_, "ClockMode=" + std::to_string(m)});
    std::string fault;
    std::vector<long long> numbers;
    if (!a.Succeeded()) fault = "not SUCCES";
    for (int k = 0; fault.empty() && k < 9; ++k) {
      const auto value = After(a.Line(k + 2), kHead[k]);
      if (!value) {
        fault = "line " + std::to_string(k + 2) + " " + Quote(a.Line(k + 2));
        break;
      }
      if (k >= 1) {
        const auto n = ParseInteger(*value);
        if (!n) fault = "line " + std::to_string(k + 2) + " " + Quote(a.Line(k + 2)) + " is no integer";
        numbers.push_back(n.value_or(0));
      }
    }
    const long long ports = numbers.size() == 8 ? std::max<long long>(numbers[7], 0) : 0;
    for (long long k = 1; fault.empty() && k <= ports; ++k)
      if (!After(a.Line(static_cast<int>(10 + k)), "GainPort" + std::to_string(k) + " = "))
        fault = "line " + std::to_string(10 + k) + " " + Quote(a.Line(static_cast<int>(10 + k)));
    for (int k = 0; fault.empty() && k < 4; ++k)
      if (!After(a.Line(static_cast<int>(11 + ports + k)), kTail[k]))
        fault = "line " + std::to_string(11 + ports + k) + " " + Quote(a.Line(static_cast<int>(11 + ports + k)));
    if (fault.empty() && a.lineCount != 14 + ports)
      fault = "LineCount " + std::to_string(a.lineCount) + " with " + std::to_string(ports) + " port(s)";
    if (!fault.empty()) {
      r_.Fail("MOD-01", "mode " + std::to_string(m) + " in 14 + NumberPorts lines", fault + "; " + a.Describe());
      continue;
    }
    r_.Pass("MOD-01", "mode " + std::to_string(m) + ": " + a.Line(3) + ", " + a.Line(4));
    // Filled by position, so the first six numbers in kHead and the fields of Mode must keep the
    // same order.
    Mode mode{numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]};
    // Stored before the geometry is judged, so a mode that fails MOD-02 can still be used for the
    // exposures.
    modeList_.push_back(mode);
    std::string geometry;
    if (mode.width <= 0 || mode.height <= 0 || mode.prescanX < 0 || mode.prescanY < 0 ||
        mode.overscanX < 0 || mode.overscanY < 0)
      geometry = "width " + std::to_string(mode.width) + ", height " + std::to_string(mode.height);
    else if (array_ && (mode.width + mode.prescanX + mode.overscanX != array_->x2 ||
                        mode.height + mode.prescanY + mode.overscanY != array_->y2))
      geometry = "width + prescan + overscan " +
                 std::to_string(mode.width + mode.prescanX + mode.overscanX) + " x " +
                 std::to_string(mode.height + mode.prescanY + mode.overscanY) + " against the array's " +
                 std::to_string(array_->x2) + " x " + std::to_string(array_->y2);
    r_.Expect("MOD-02", geometry.empty(), "a consistent mode " + std::to_string(m), geometry);
  }
  // One number past the last mode must be refused by raising the host failure, not by a FAILED
  // answer.
  const WatchedCall past = p_.Ask("GetClockModes", {ccd_, "ClockMode=" + std::to_string(modes_ + 1)});
  r_.Expect("MOD-03", past.raised, "the host failure raised", past.Describe());
}

void Session::Tdi() {
  if (tdi_) {
    r_.Skip("TDI-01", "the camera has TDI");
    return;
  }
  const WatchedCall a = p_.Ask("INIT_TDIMode", {ccd_});
  const std::vector<std::string> expected = {"FAILED", "FAILED Command not implemented", "0"};
  // A command that is not offered must still answer with exactly these three lines, without
  // raising.
  r_.Expect("TDI-01", !a.raised && a.lineCount == 3 && a.lines == expected,
            JoinQuoted(expected), a.Describe());
}

void Session::Temperature() {
  const WatchedCall a = p_.Ask("GetCCD_tempe", {ccd_});
  // Far out of range unless the line carries a number.
  const double value = ParseReal(After(a.Line(2), "Temperature=").value_or("")).value_or(1e9);
  // The fallback of 1e9 lies above the upper bound, so a missing or unreadable number fails here
  // too.
  r_.Expect("TMP-01",
            a.Succeeded() && a.lineCount == 3 && value > -150 && value < 100 &&
                a.Line(3) == "Copied=False",
            "SUCCES, Temperature=<degrees>, Copied=False", a.Describe());
  // Only the reading is checked then; no target temperature is sent to the camera.
  if (c_.options.noCooling) {
    r_.Skip("TMP-03", "--no-cooling");
    r_.Skip("TMP-02", "--no-cooling");
    return;
  }
  // Half a degree past either end of -100 to 50 must be refused, while the loop below sends the
  // two ends themselves, which must be accepted.
  for (const char* refused : {"50.5", "-100.5"}) {
    const WatchedCall b = p_.Ask("SetCCD_tempe", {ccd_, std::string("Temperature=") + refused});
    r_.Expect("TMP-03", b.raised, "the host failure raised for " + std::string(refused), b.Describe());
  }
  // 50 last: the cooler is left without work.
  for (const char* accepted : {"-100", "50"}) {
    const WatchedCall b = p_.Ask("SetCCD_tempe", {ccd_, std::string("Temperature=") + accepted});
    r_.Expect("TMP-02", b.Succeeded() && b.lineCount == 1,
              "SUCCES, LineCount 1 for " + std::string(accepted), b.Describe());
  }
}

void Session::Shutter() {
  for (const char* command : {"TRUE", "FALSE"}) {
    const WatchedCall a = p_.Ask("Control_OPENCLOSE_Shutter", {std::string("ShutterCommand=") + command});
    r_.Expect("SHT-01", a.Succeeded() && a.lineCount == 1,
              "SUCCES, LineCount 1 for " + std::string(command), a.Describe());
  }
}

// Gives a window of at most width x height binned pixels, centred in the image area of the first
// mode. For a width of 1024, a prescan of 24 and 64 pixels at binning 2, x1 is 24 + 1 + (1024 -
// 128) / 2 = 473 and x2 is 600. A small sensor shrinks the window, but to no less than one pixel.
// modeList_ must not be empty, which Run checks first.
Window Session::SmallWindow(long long width, long long height, long long binning) const {
  const Mode& m = modeList_.front();
  const long long w = std::max<long long>(1, std::min(width, m.width / binning));
  const long long h = std::max<long long>(1, std::min(height, m.height / binning));
  const long long x1 = m.prescanX + 1 + (m.width - w * binning) / 2;
  const long long y1 = m.prescanY + 1 + (m.height - h * binning) / 2;
  return {x1, x1 + w * binning - 1, y1, y1 + h * binning - 1, binning, binning};
}

bool Session::Expose(const Window& w, double seconds, bool light) {
  // A light frame has an id for each stage, while a dark frame reports all of its stages under
  // EXP-05.
  const char* start = light ? "EXP-01" : "EXP-05";
  const char* pending = light ? "EXP-02" : "EXP-05";
  const char* timing = light ? "EXP-03" : "EXP-05";
  const char* collected = light ? "EXP-04" : "EXP-05";
  const long long ms = std::llround(seconds * 1000);
  const WatchedCall a = p_.Ask("InitExposure", ExposureRequest(c_.options.ccd, ms, w, light));
  if (!(a.Succeeded() && a.lineCount == 1)) {
    r_.Fail(start, "SUCCES, LineCount 1", a.Describe());
    return false;
  }
  // Timing starts when InitExposure has returned, so the duration of that call is not counted.
  const auto begin = Clock::now();
  r_.Pass(start, std::to_string(ms) + " ms, " + std::to_string(w.Width()) + " x " + std::to_string(w.Height()));

  const std::string first = Status();
  // A very short exposure may already be over at the first poll.
  const bool firstOk = first == "EXPOSURE_PENDING" || (seconds < 0.2 && first == "EXPOSURE_COMPLETED");
  r_.Expect(pending, firstOk, "EXPOSURE_PENDING", Quote(first));

  std::string status = first;
  std::vector<std::string> seen = {first};
  const double limit = seconds + c_.options.tolerance;
  // Polls up to a second beyond the limit, so that an exposure finishing late is reported with its
  // time instead of as one that did not finish.
  while (status == "EXPOSURE_PENDING" && Since(begin) < limit + 1.0) {
    platform::SleepMs(20);
    status = Status();
    // Only changes are kept, so the report shows the sequence of statuses and not every poll.
    if (status != seen.back()) seen.push_back(status);
  }
  const double done = Since(begin);
  if (status != "EXPOSURE_COMPLETED") {
    r_.Fail(timing, "EXPOSURE_COMPLETED within " + Seconds(limit),
            "statuses " + JoinQuoted(seen) + " after " + Seconds(done));
    // The exposure may still be running, and the steps that follow need a camera without one.
    AbortLeftover();
    return false;
  }
  // Completion may come 50 ms early or as late as the tolerance allows: a 1 s exposure must take
  // at least 0.95 s.
  if (done < seconds - 0.05 || done > limit)
    r_.Fail(timing, "EXPOSURE_COMPLETED between " + Seconds(seconds) + " and " + Seconds(limit),
            "after " + Seconds(done));
  else
    r_.Pass(timing, "completed after " + Seconds(done) + " of " + Seconds(seconds));

  WatchedCall next;
  // The poll that ended the loop has used up EXPOSURE_COMPLETED, so this one must say Idle, and so
  // must another 300 ms later.
  const std::string after = Status(&next);
  platform::SleepMs(300);
  const std::string later = Status();
  r_.Expect(collected, after == "Idle" && next.lineCount == 2 && later == "Idle",
            "EXPOSURE_COMPLETED once, then Idle, Idle",
            "then " + Quote(after) + " (LineCount " + std::to_string(next.lineCount) + "), " + Quote(later));
  // A plug-in that repeats EXPOSURE_COMPLETED has failed the check above, but the frame counts as
  // collected so that its readout can still be tried.
  return after == "Idle" || after == "EXPOSURE_COMPLETED";
}

// Reads the collected frame into an arena and checks the time stamp, the progress, the rows
// written and the pixels around them. w must be the window that was exposed, since its binned size
// sets the arena's size. startJD is the time just before that exposure was started.
void Session::Readout(const Window& w, double startJD) {
  arena_ = std::make_unique<PixelArena>(static_cast<std::size_t>(w.Width()),
                                        static_cast<std::size_t>(w.Height()));
  const WatchedCall a =
      p_.Ask("StartReadoutCCD", Utf8Lines(hostkit::ReadoutParameters(c_.options.ccd, arena_->Address())));
  const auto stamp = After(a.Line(2), "TimeStamp=");
  // The stamp is a Julian date in days, hence 10 s as 10 / 86400. It has to match the start of the
  // exposure, not of the readout.
  const auto jd = stamp ? ParseReal(*stamp) : std::nullopt;
  const bool started = a.Succeeded() && a.lineCount == 2;
  r_.Expect("RDO-01", started && jd && std::fabs(*jd - startJD) < 10.0 / 86400,
            "SUCCES, TimeStamp=" + RealText(startJD) + " within 10 s", a.Describe());
  if (!started) {
    r_.SkipRemaining("session", "the readout did not start (RDO-01)");
    return;
  }

  const auto begin = Clock::now();
  long long progress = -1;
  std::string fault;
  std::string status;
  int progressSeen = 0;
  while (Since(begin) < 60) {
    WatchedCall s;
    status = Status(&s);
    if (status == "READOUT_COMPLETED") {
      if (s.lineCount != 2) fault = "READOUT_COMPLETED with LineCount " + std::to_string(s.lineCount);
      break;
    }
    if (status != "READOUT_in_PROGRESS") {
      fault = "status " + Quote(status);
      break;
    }
    const auto text = After(s.Line(3), "ReadoutProgression = ");
    const auto n = text ? ParseInteger(*text) : std::nullopt;
    // Progress may repeat but not fall: 0, 40, 40, 100 passes, while 30 after 40 fails. Starting
    // from -1 lets 0 be the first value.
    if (s.lineCount != 3 || !n || *n < 0 || *n > 100 || *n < progress) {
      fault = "after " + std::to_string(progress) + ": " + s.Describe();
      break;
    }
    progress = *n;
    ++progressSeen;
    platform::SleepMs(10);
  }
  // Reached without a fault but still in progress means the 60 seconds ran out.
  if (fault.empty() && status != "READOUT_COMPLETED") fault = "no READOUT_COMPLETED within 60 s";
  if (!fault.empty()) {
    r_.Fail("RDO-02", "READOUT_in_PROGRESS 0..100 rising, then READOUT_COMPLETED", fault);
    r_.SkipRemaining("session", "the readout did not complete (RDO-02)");
    return;
  }
  r_.Pass("RDO-02", std::to_string(progressSeen) + " progress report(s), " + Seconds(Since(begin)));

  // The arena is examined only after READOUT_COMPLETED; before that, rows not yet written would
  // look like missing ones.
  const std::vector<std::size_t> rows = arena_->UnwrittenRows();
  r_.Expect("RDO-03", rows.empty(), "all " + std::to_string(w.Height()) + " rows written",
            std::to_string(rows.size()) + " row(s) left unwritten" +
                (rows.empty() ? "" : ", first row " + std::to_string(rows.front())));
  const std::size_t before = arena_->ChangedBefore();
  const std::size_t after = arena_->ChangedAfter();
  r_.Expect("RDO-04", before == 0 && after == 0,
            "nothing outside " + std::to_string(w.Width()) + " x " + std::to_string(w.Height()) + " pixels",
            std::to_string(before) + " pixel(s) before the buffer, " + std::to_string(after) +
                " after it, " + arena_->DescribeAfter());
  // Unlike the end of an exposure, the end of a readout must still be reported when asked again
  // later.
  platform::SleepMs(200);
  WatchedCall again;
  const std::string still = Status(&again);
  r_.Expect("RDO-05", still == "READOUT_COMPLETED" && again.lineCount == 2,
            "READOUT_COMPLETED, LineCount 2", again.Describe());
}

// Starts an exposure of up to 3 s, aborts it about a third of the way through, and checks the time
// reported and the statuses that follow. Below 0.3 s there is too little time to abort reliably,
// so both checks are skipped.
void Session::Abort() {
  const double request = std::min(3.0, c_.options.maxExposure);
  if (request < 0.3) {
    r_.Skip("ABT-02", "--max-exposure leaves no time to abort");
    r_.Skip("ABT-03", "--max-exposure leaves no time to abort");
    return;
  }
  const Window w = SmallWindow(16, 16, 1);
  const WatchedCall a = p_.Ask("InitExposure", ExposureRequest(c_.options.ccd, std::llround(request * 1000), w, true));
  if (!a.Succeeded()) {
    r_.Fail("ABT-02", "an exposure to abort", "InitExposure: " + a.Describe());
    r_.Skip("ABT-03", "no exposure to abort");
    return;
  }
  const auto begin = Clock::now();
  // A 3 s exposure is left to run for 1 s, one of 0.6 s for 200 ms.
  platform::SleepMs(static_cast<uint32_t>(std::min(1.0, request / 3) * 1000));
  const double before = Since(begin);
  const WatchedCall abort = p_.Ask("AbortExposure", {ccd_});
  // The abort took effect somewhere between the two readings, so the lower bound uses the earlier
  // one and the upper bound the later.
  const double after = Since(begin);
  const long long done = ParseInteger(After(abort.Line(2), "TimeDone = ").value_or("")).value_or(-1);
  // For an abort after 1000 ms the bounds are 1000 * 0.4 - 150 = 250 and 1000 + 250 = 1250 ms. A
  // missing or unreadable TimeDone becomes -1, which fails because the lower bound is not allowed
  // below 0.
  const long long low = std::llround(before * 1000 * 0.4) - 150;
  const long long high = std::llround(after * 1000) + 250;
  r_.Expect("ABT-02",
            abort.Succeeded() && abort.lineCount == 2 && done >= std::max(0LL, low) && done <= high,
            "SUCCES, TimeDone = " + std::to_string(std::max(0LL, low)) + ".." + std::to_string(high),
            abort.Describe());
  WatchedCall first;
  const std::string one = Status(&first);
  const std::string two = Status();
  r_.Expect("ABT-03", one == "EXPOSURE_COMPLETED" && two == "Idle", "EXPOSURE_COMPLETED, then Idle",
            Quote(one) + ", " + Quote(two));
  // An exposure still running after the abort is cancelled again before the camera is closed.
  if (one == "EXPOSURE_PENDING") AbortLeftover();
}

void Session::AbortLeftover() {
  // An exposure that would not end: cancelled, so the camera can be closed.
  p_.Ask("AbortExposure", {ccd_});
  // The answers are dropped on purpose: the first poll takes up an EXPOSURE_COMPLETED left by the
  // abort, and the second is the one expected to find Idle.
  Status();
  Status();
}

// The first close must succeed. The second may answer SUCCES or FAILED, but it must answer:
// raising, crashing or a LineCount outside 1 to 18 fails CLS-02.
void Session::Close() {
  const WatchedCall a = p_.Ask("CLOSE_Driver");
  r_.Expect("CLS-01", a.Succeeded() && a.lineCount == 1, "SUCCES, LineCount 1", a.Describe());
  const WatchedCall b = p_.Ask("CLOSE_Driver");
  const bool answered = !b.raised && !b.unwound && b.lineCount >= 1 && b.lineCount <= kHostAnswerLines &&
                        (b.Line(1) == "SUCCES" || b.Line(1) == "FAILED");
  r_.Expect("CLS-02", answered, "an answer", b.Describe());
}

// Runs the steps in order and stops early only when no camera is listed or none can be opened.
// From then on each path leads to Close, and a step that cannot run has its checks entered as
// skipped with the reason.
void Session::Run() {
  if (!Listing(true)) {
    r_.SkipRemaining("session", "no camera listed (LST-01)");
    return;
  }
  if (!OpenWithEachSetupValue()) {
    r_.SkipRemaining("session", "the camera does not open (OPN-01)");
    // The failed opening may have left something behind, so a close is sent, and its answer is not
    // checked.
    p_.Ask("CLOSE_Driver");
    return;
  }
  // True means stop: the time is used up, and the remaining checks have been marked as skipped.
  const auto budget = [&]() {
    if (!OutOfTime()) return false;
    r_.SkipRemaining("session", "the time budget is used up");
    return true;
  };
  if (Describe() && !budget()) {
    DescribeModes();
    Tdi();
    if (!budget()) Temperature();
    if (!budget()) Shutter();
    if (!budget()) {
      // Has to come before the first exposure, as it checks that aborting with nothing pending
      // answers FAILED without raising.
      const WatchedCall a = p_.Ask("AbortExposure", {ccd_});
      r_.Expect("ABT-01",
                !a.raised && a.lineCount == 2 && a.Line(1) == "FAILED" && a.Line(2) == "FAILED no exposures pending",
                "FAILED, \"FAILED no exposures pending\"", a.Describe());
    }
    if (modeList_.empty()) {
      r_.SkipRemaining("session", "no readout mode could be read (MOD-01)");
    } else if (!budget()) {
      const Window light = SmallWindow(64, 48, 2);
      // Taken before InitExposure is sent, for the comparison with the readout's time stamp.
      const double startJD = JulianDateNow();
      if (Expose(light, std::min(1.0, c_.options.maxExposure), true)) {
        if (!budget()) Readout(light, startJD);
      } else {
        r_.Skip("RDO-01", "the exposure was not collected");
        r_.SkipRemaining("session", "the exposure was not collected");
      }
      // The dark frame follows even when the light frame was not collected. It is not read out, so
      // its result is not needed.
      if (!budget()) Expose(SmallWindow(40, 30, 1), std::min(0.5, c_.options.maxExposure), false);
      if (!budget()) Abort();
    }
  }
  // The camera is closed whatever came before.
  Close();
}

}  // namespace

// The session object lives for this one statement, so its pixel arena is released only after Run
// has closed the camera. The second line enters a reason for checks that no step got to.
void RunSessionChecks(CheckContext& context, PluginSession& session) {
  Session(context, session).Run();
  context.report.SkipRemaining("session", "not reached");
}

}  // namespace ambrel::conform
