/*
 * Turns the argument list into a ParsedCommandLine in two stages. CLI11 first writes what was
 * typed into the fields of the options or, where a value needs converting or may be absent, into
 * locals. The checks that follow take the values group by group, refuse what is out of range,
 * convert seconds to milliseconds and texts to numbers, and store the results in the plan. A
 * refusal leaves as a UsageError that names the option, and a request for help or the version
 * returns before any check runs. The helpers at the top keep no state between calls.
 */
#include "tools/CaptureOptions.h"

#include "tools/FileNames.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ambrel::tools {

namespace {

// Used both for CLI11's version flag and for the text returned in printOnly, so the two cannot
// differ.
const std::string kVersion = std::string("Ambrel capture ") + AMBREL_VERSION;

// Being noreturn, it lets the callers go on without an else: after a refusal of an empty optional,
// the next line may dereference it.
[[noreturn]] void Refuse(const std::string& option, const std::string& what) {
  throw UsageError(option + ": " + what);
}

// %g gives six significant digits and drops trailing zeros, so the limits read as a user would
// type them: 3600.0 becomes "3600" and 0.1 stays "0.1". The longest such text is far below 40
// characters.
std::string Shown(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A value within [low, high] in `unit`, or a refusal that gives the range.
void InRange(const std::string& option, double value, double low, double high, const std::string& unit) {
  // Both ends belong to the range. NaN fails the comparisons, so it ends in the refusal like a
  // number that is too large.
  if (value >= low && value <= high && std::isfinite(value)) return;
  Refuse(option, Shown(value) + unit + " is out of range: " + Shown(low) + unit + " to " +
                     Shown(high) + unit);
}

// Rounds to the nearest millisecond: 1.5 gives 1500 and 0.0004 gives 0. The callers check the
// range first, at most 86400 s, so the product stays far inside what llround can return.
std::chrono::milliseconds Milliseconds(double seconds) {
  return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

// Accepts digits and nothing else, so a sign, a space, a decimal point or a trailing letter makes
// it false. On false, value keeps what it held before.
bool WholeInteger(const std::string& text, int& value) {
  // Nine digits give at most 999999999, which fits a 32-bit int; with ten, atoi could overflow.
  if (text.empty() || text.size() > 9) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  value = std::atoi(text.c_str());
  return true;
}

// Keeps empty fields and returns at least one part: "" gives one empty text, "2x" gives "2" and
// "". Callers rely on this when they take the first and last part without testing for an empty
// list.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    // For the last field, end is npos and the length is huge; substr cuts it to what is left.
    // After a trailing separator, start equals the size, which substr still allows and answers
    // with an empty text.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// One number serves both axes: "2" splits into a single part that is first and last at once,
// giving 2x2, while "2x3" gives 2 across and 3 down. "2x" is refused because its second part is
// empty.
void ParseBinning(const std::string& text, CapturePlan& plan) {
  const std::vector<std::string> parts = Split(text, 'x');
  if (parts.size() > 2 || !WholeInteger(parts[0], plan.binX) ||
      !WholeInteger(parts.back(), plan.binY))
    Refuse("--bin", "takes N or NxM, got \"" + text + "\"");
  // Digits alone still let through 0 and large numbers, so the range is tested after the parsing.
  InRange("--bin", plan.binX, 1, 64, "");
  InRange("--bin", plan.binY, 1, 64, "");
}

// The corners are inclusive, so "1,1,1,1" is a window of one pixel. How far the window may reach
// depends on the camera's readout mode, so that is validated later, in
// CaptureSession::ChooseWindow().
Window ParseWindow(const std::string& text) {
  const std::vector<std::string> parts = Split(text, ',');
  Window window;
  // The count is tested first; the short circuit keeps the indexing below it within the four
  // parts.
  if (parts.size() != 4 || !WholeInteger(parts[0], window.x1) || !WholeInteger(parts[1], window.y1) ||
      !WholeInteger(parts[2], window.x2) || !WholeInteger(parts[3], window.y2))
    Refuse("--window", "takes X1,Y1,X2,Y2 in pixels from 1, got \"" + text + "\"");
  if (window.x1 < 1 || window.y1 < 1 || window.x2 < window.x1 || window.y2 < window.y1)
    Refuse("--window", "needs 1 <= X1 <= X2 and 1 <= Y1 <= Y2, got \"" + text + "\"");
  return window;
}

// "HH:MM:SS.s", "HH MM SS.s" or a decimal number: its value in the unit of
// the first field.
std::optional<double> Sexagesimal(const std::string& text) {
  // Colons become spaces so that both spellings go through one loop. "12:30:36" reads as 12, 30
  // and 36 and gives 12 + 0.5 + 0.01 = 12.51; a plain "12.51" fills just the first field and gives
  // the same.
  std::string normal = text;
  std::replace(normal.begin(), normal.end(), ':', ' ');
  double fields[3] = {0, 0, 0};
  int count = 0;
  const char* p = normal.c_str();
  bool negative = false;
  while (*p == ' ') ++p;
  // The sign is taken off before the fields are read and applied to the sum at the end. Left on
  // the first field it would be lost for "-0:30:00", since minus zero plus 0.5 is positive; this
  // way the result is -0.5.
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  while (*p != '\0' && count < 3) {
    char* end = nullptr;
    const double value = std::strtod(p, &end);
    // Refuses text that is no number, a minus sign on a later field as in "5 -3", and the "inf"
    // and "nan" that strtod would accept.
    if (end == p || value < 0 || !std::isfinite(value)) return std::nullopt;
    fields[count++] = value;
    p = end;
    while (*p == ' ') ++p;
  }
  // An empty or blank text leaves count at 0; a fourth field or trailing letters leave p short of
  // the end.
  if (count == 0 || *p != '\0') return std::nullopt;
  // Minutes and seconds must stay below 60. The range of the first field is left to the caller, as
  // hours and degrees differ.
  if (count > 1 && (fields[1] >= 60 || fields[2] >= 60)) return std::nullopt;
  const double value = fields[0] + fields[1] / 60.0 + fields[2] / 3600.0;
  return negative ? -value : value;
}

// Works in whole units of the last decimal and rounds once, before splitting, so a carry runs
// through all fields: 1.9999999 with two decimals is 720000 hundredths of a second and prints as
// "02 00 00.00", not with 60 seconds. Traced for 12.51: 4503600 hundredths, less 12 times 360000
// leaves 183600, less 30 times 6000 leaves 3600, so "12 30 36.00".
std::string SexagesimalText(double value, bool sign, int decimals) {
  const bool negative = value < 0;
  const double scale = std::pow(10.0, decimals);
  long long total = std::llround(std::fabs(value) * 3600.0 * scale);
  const long long whole = total / static_cast<long long>(3600 * scale);
  total -= whole * static_cast<long long>(3600 * scale);
  const long long minutes = total / static_cast<long long>(60 * scale);
  total -= minutes * static_cast<long long>(60 * scale);
  char text[48];
  // The width of decimals + 3 covers two digits, the point and the decimals, padded with zeros: 6
  // seconds with two decimals print as "06.00". With sign false a minus is dropped too, so such a
  // caller must rule out negative values itself, as --ra does.
  std::snprintf(text, sizeof text, "%s%02lld %02lld %0*.*f", sign ? (negative ? "-" : "+") : "", whole,
                minutes, decimals + 3, decimals, static_cast<double>(total) / scale);
  return text;
}

// "auto" takes the last return. Other words do not get this far, because the option's IsMember
// check refuses them during parsing.
ProgressChoice ProgressOf(const std::string& text) {
  if (text == "bar") return ProgressChoice::Bar;
  if (text == "lines") return ProgressChoice::Lines;
  if (text == "none") return ProgressChoice::None;
  return ProgressChoice::Automatic;
}

}  // namespace

// The help text of --ignore-volatile lists the same names by hand, so a change here needs one
// there.
std::vector<std::string> VolatileKeys() {
  return {"TimeStamp", "Temperature", "TimeDone", "ReadoutProgression"};
}

ParsedCommandLine ParseCaptureOptions(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  // These references all lead into parsed, so whatever CLI11 writes through them is already in the
  // returned value.
  CaptureOptions& options = parsed.options;
  CapturePlan& plan = options.plan;
  CoolingPlan& cooling = plan.cooling;
  ObservationFacts& facts = plan.observation;

  CLI::App app{
      "A host of the Ambrel camera plug-in: takes a sequence of frames and writes FITS files\n"
      "with PNG previews, or runs raw commands against the plug-in (--script).",
      "ambrel-capture"};
  app.set_version_flag("--version", kVersion);
  app.get_formatter()->column_width(34);
  app.footer(
      "File names: --name takes a template of {object} (or \"frame\"), {type} (light, dark,\n"
      "bias, flat), {exp} (seconds), {filter}, {bin} (e.g. 2x2) and {n} or {n:04} (the\n"
      "counter, zero-padded). The counter takes the next number whose files do not\n"
      "exist; a template without {n} gets \"_{n:04}\" when its name is taken or more\n"
      "than one frame is taken. Nothing is overwritten without --overwrite.\n\n"
      "Exit status: 0 done, 1 a failure (the plug-in's text is shown), a failed frame or\n"
      "answers that differ, 2 a bad command line or script, 130 interrupted (Ctrl-C),\n"
      "143 stopped by a console close, log-off or shutdown (natively SIGTERM, SIGHUP).\n\n"
      "The manual: capture.md, beside this program in the package (docs/capture.md of the\n"
      "sources); its last section says what to try when no camera is found.");

  // These locals overwrite the plan's fields after the checks, whether or not the option was
  // given. Their initial values are therefore the effective defaults: changing the 60000 ms of
  // CapturePlan::timeout alone would have no effect, as 60.0 here replaces it. The cooling,
  // settling and warm-up times work the same way.
  double exposure = 1.0;
  std::string type = "light";
  bool dark = false;
  double delay = 0.0;
  std::string binning;
  std::string window;
  double timeout = 60.0;
  const std::string kExposure = "Exposure";
  app.add_option("-e,--exposure", exposure, "exposure time in seconds, 0 to 3600 (default 1)")
      ->group(kExposure);
  app.add_option("-t,--type", type, "light, dark, bias (0 s, shutter closed) or flat (default light)")
      ->group(kExposure);
  app.add_flag("--dark", dark, "the same as --type dark")->group(kExposure);
  app.add_option("-n,--count", plan.count, "frames in the sequence, 1 to 100000 (default 1)")->group(kExposure);
  app.add_option("-d,--delay", delay, "seconds between the frames of a sequence (default 0)")->group(kExposure);
  app.add_flag("--keep-going", plan.keepGoing, "a failed frame does not end the sequence")->group(kExposure);
  app.add_option("--plan", options.planFile,
                 "a night in one run: a file of sets, one a line, such as \"flat exposure=2 count=5 bin=2 "
                 "target=25000\" (capture.md); other options are the sets' defaults")
      ->group(kExposure);
  app.add_option("-b,--bin", binning, "binning N or NxM, 1 to 64 (default 1)")->group(kExposure);
  app.add_option("-w,--window", window,
                 "X1,Y1,X2,Y2: unbinned pixels from 1, counted from the first visible pixel "
                 "(default: the whole visible area)")
      ->group(kExposure);
  app.add_flag("--readout-origin", plan.readoutOrigin,
               "--window counts from the first pixel of the readout area (prescan included), and "
               "XORGSUBF/YORGSUBF with it")
      ->group(kExposure);
  app.add_flag("--high-speed", plan.highSpeed, "the camera's high-speed readout (ParamSetup1=TRUE)")
      ->group(kExposure);
  app.add_option("--ccd", plan.ccd, "the camera record, \"CCD#\", 1 or 2 (default 1)")->group(kExposure);
  app.add_option("--timeout", timeout,
                 "seconds the camera may take past the exposure time, and the readout (default 60)")
      ->group(kExposure);

  const std::string kCooling = "Cooling";
  double setPoint = 0.0, settle = 0.0, coolTimeout = 600.0, warmTo = 0.0, warmTimeout = 1800.0;
  // The option is kept because 0 C is a valid set point: its count, not the value, tells "--cool
  // 0" from no --cool.
  CLI::Option* coolOption =
      app.add_option("-c,--cool", setPoint, "cool to this set point first, -100 to 50 C")->group(kCooling);
  app.add_option("--cool-rate", cooling.rate,
                 "move the set point by at most this many C per minute (default 0: at once)")
      ->group(kCooling);
  app.add_option("--tolerance", cooling.tolerance, "how close to the set point is close enough, C (default 1)")
      ->group(kCooling);
  app.add_option("--settle", settle, "seconds the sensor must stay that close before the first frame (default 0)")
      ->group(kCooling);
  app.add_option("--cool-timeout", coolTimeout, "seconds cooling may take (default 600); then the set point "
                                                "goes back to the temperature read before")
      ->group(kCooling);
  app.add_flag("--warm-up", cooling.warmUp, "at the end, bring the sensor back to ambient at a gentle rate")
      ->group(kCooling);
  CLI::Option* warmToOption =
      app.add_option("--warm-to", warmTo, "the warm-up's target, C (default: the temperature read before cooling)")
          ->group(kCooling);
  app.add_option("--warm-rate", cooling.warmRate, "C per minute of the warm-up (default 3)")->group(kCooling);
  app.add_option("--warm-timeout", warmTimeout, "seconds the warm-up may take (default 1800)")->group(kCooling);

  const std::string kHeader = "Observation (FITS header)";
  std::string ra, dec;
  // Zero is just a placeholder. The numeric facts are stored when their option was counted, so an
  // absent one stays out of the header instead of appearing as 0.
  double focal = 0, aperture = 0, latitude = 0, longitude = 0, egain = 0;
  app.add_option("-O,--object", facts.object, "OBJECT")->group(kHeader);
  app.add_option("-f,--filter", facts.filter, "FILTER")->group(kHeader);
  app.add_option("--telescope", facts.telescope, "TELESCOP")->group(kHeader);
  app.add_option("--observer", facts.observer, "OBSERVER")->group(kHeader);
  CLI::Option* focalOption = app.add_option("--focal-length", focal, "FOCALLEN, mm")->group(kHeader);
  CLI::Option* apertureOption = app.add_option("--aperture", aperture, "APTDIA, mm")->group(kHeader);
  CLI::Option* latitudeOption =
      app.add_option("--site-lat", latitude, "SITELAT, degrees, north positive")->group(kHeader);
  CLI::Option* longitudeOption =
      app.add_option("--site-long", longitude, "SITELONG, degrees, east positive")->group(kHeader);
  app.add_option("--ra", ra, "OBJCTRA, hours: HH:MM:SS.s or decimal")->group(kHeader);
  app.add_option("--dec", dec, "OBJCTDEC, degrees: +DD:MM:SS or decimal")->group(kHeader);
  CLI::Option* egainOption = app.add_option("--egain", egain, "EGAIN, electrons per ADU")->group(kHeader);

  const std::string kOutput = "Output";
  std::string progress = "auto";
  app.add_option("-o,--out", options.outputDir, "folder for the files (default: the current folder)")
      ->group(kOutput);
  CLI::Option* nameOption = app.add_option("-N,--name", options.nameTemplate,
                 "file name template (default {object}_{type}_{exp}s_{n:04}; a plan's sets of\n"
                 "another binning or filter add {bin}, {filter})")
      ->group(kOutput);
  app.add_option("--flat-tolerance", options.flatTolerance,
                 "percent of a flat set's target= that its flats' median may miss (default 10)")
      ->group(kOutput);
  app.add_option("--saturation", options.saturatedShare,
                 "percent of pixels at full scale that flags a frame saturated (default 0.1)")
      ->group(kOutput);
  app.add_flag("--overwrite", options.overwrite, "replace files of the same name")->group(kOutput);
  // A callback rather than a bound bool, since the flag means the opposite of the field: png
  // starts true and the flag clears it.
  app.add_flag("--no-png", [&](std::int64_t) { options.png = false; }, "no preview")->group(kOutput);
  app.add_flag("--raw", options.raw, "also NAME.raw: the host buffer as received, 16-bit little-endian")
      ->group(kOutput);
  app.add_option("--trace", options.trace, "the protocol transcript, every line with its time in ms")
      ->group(kOutput);
  // Checked during the parse, so a wrong word arrives as a ParseError and ends as a UsageError
  // like the rest.
  app.add_option("--progress", progress, "auto, bar, lines or none (default auto: a bar on a terminal)")
      ->check(CLI::IsMember({"auto", "bar", "lines", "none"}))
      ->group(kOutput);

  const std::string kPlugin = "Plug-in and script mode";
  app.add_option("--plugin", options.plugin, "the plug-in file (default: Ambrel.dll beside the tool)")
      ->group(kPlugin);
  app.add_option("--vendor-dir", options.vendorDir,
                 "a folder the plug-in searches for libfli.dll before the system's folders and the PATH")
      ->group(kPlugin);
  app.add_option("-s,--script", options.script,
                 "run the raw commands of FILE, or replay a transcript with its waits and compare")
      ->group(kPlugin);
  bool ignoreVolatile = false;
  app.add_option("--ignore-key", options.ignoredKeys, "script mode: an answer key not to compare (repeatable)")
      ->group(kPlugin);
  app.add_flag("--ignore-volatile", ignoreVolatile,
               "script mode: do not compare TimeStamp, Temperature, TimeDone, ReadoutProgression")
      ->group(kPlugin);

  // CLI11 reports help and version requests as exceptions derived from ParseError. Their handlers
  // must stand before the general one, or --help would end as a bad command line.
  try {
    // This overload of parse() takes its arguments from the back of the vector, so they must be
    // handed over in reverse order.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    parsed.printOnly = app.help();
    return parsed;
  } catch (const CLI::CallForAllHelp&) {
    parsed.printOnly = app.help("", CLI::AppFormatMode::All);
    return parsed;
  } catch (const CLI::CallForVersion&) {
    parsed.printOnly = kVersion + "\n";
    return parsed;
  } catch (const CLI::ParseError& error) {
    throw UsageError(error.what());
  }

  // Exposure and sequence.
  if (dark) type = "dark";
  // By now --dark has replaced whatever --type said, so the two together mean dark.
  const std::optional<FrameType> frameType = FrameTypeOfWord(type);
  if (!frameType) Refuse("--type", "takes light, dark, bias or flat, got \"" + type + "\"");
  plan.type = *frameType;
  InRange("--exposure", exposure, 0.0, 3600.0, " s");
  // Comes after the range check, so an impossible --exposure is refused for a bias as well.
  // Without this line a bias would take the default of 1 s.
  if (plan.type == FrameType::Bias) exposure = 0.0;
  // The range ends at 3600 s, so the result is at most 3600000 and fits 32 bits. 0.0004 s rounds
  // to 0 and is refused below, while 0.0006 s becomes 1 ms.
  plan.exposureMs = static_cast<int32_t>(std::llround(exposure * 1000.0));
  // The plug-in takes whole milliseconds: a time that rounds to none would
  // silently become a 0 s frame.
  if (exposure > 0.0 && plan.exposureMs == 0)
    Refuse("--exposure", Shown(exposure) + " s is shorter than 1 ms, the shortest exposure the plug-in takes");
  InRange("--count", plan.count, 1, 100000, "");
  InRange("--delay", delay, 0.0, 86400.0, " s");
  plan.delay = Milliseconds(delay);
  // An empty text stands for an option not given: the binning stays 1x1 here, and the window below
  // stays absent, which means the whole visible area.
  if (!binning.empty()) ParseBinning(binning, plan);
  if (!window.empty()) plan.window = ParseWindow(window);
  InRange("--ccd", plan.ccd, 1, 2, "");
  InRange("--timeout", timeout, 1.0, 86400.0, " s");
  plan.timeout = Milliseconds(timeout);

  // Cooling.
  if (coolOption->count() > 0) {
    InRange("--cool", setPoint, -100.0, 50.0, " C");
    cooling.setPoint = setPoint;
  }
  // The rates, tolerance and times are checked even when no cooling was asked for, so a wrong
  // value is reported either way.
  InRange("--cool-rate", cooling.rate, 0.0, 600.0, " C/min");
  InRange("--tolerance", cooling.tolerance, 0.0, 20.0, " C");
  InRange("--settle", settle, 0.0, 3600.0, " s");
  cooling.settle = Milliseconds(settle);
  InRange("--cool-timeout", coolTimeout, 1.0, 86400.0, " s");
  cooling.timeout = Milliseconds(coolTimeout);
  if (warmToOption->count() > 0) {
    InRange("--warm-to", warmTo, -100.0, 50.0, " C");
    cooling.warmTo = warmTo;
    // Naming a target is enough to ask for the warm-up; --warm-up need not be given too.
    cooling.warmUp = true;
  }
  // The lower limit is 0.1, not 0: for --cool-rate a zero means at once, and the warm-up has no
  // such setting.
  InRange("--warm-rate", cooling.warmRate, 0.1, 600.0, " C/min");
  InRange("--warm-timeout", warmTimeout, 1.0, 86400.0, " s");
  cooling.warmTimeout = Milliseconds(warmTimeout);

  // The header's facts.
  if (focalOption->count() > 0) {
    InRange("--focal-length", focal, 1.0, 100000.0, " mm");
    facts.focalLengthMm = focal;
  }
  if (apertureOption->count() > 0) {
    InRange("--aperture", aperture, 1.0, 20000.0, " mm");
    facts.apertureMm = aperture;
  }
  if (latitudeOption->count() > 0) {
    InRange("--site-lat", latitude, -90.0, 90.0, " degrees");
    facts.siteLatitude = latitude;
  }
  if (longitudeOption->count() > 0) {
    // Takes both ways of counting, -180 to 180 and 0 to 360 east, and stores the number as typed.
    InRange("--site-long", longitude, -180.0, 360.0, " degrees");
    facts.siteLongitude = longitude;
  }
  if (egainOption->count() > 0) {
    InRange("--egain", egain, 0.001, 1000.0, " e-/ADU");
    facts.electronsPerAdu = egain;
  }
  if (!ra.empty()) {
    const std::optional<double> hours = Sexagesimal(ra);
    // The optional is tested first, so the comparisons do not touch an empty one. Zero is accepted
    // and 24 is refused, being 0 again.
    if (!hours || *hours < 0 || *hours >= 24)
      Refuse("--ra", "takes hours from 0 to 24 as HH:MM:SS.s or a number, got \"" + ra + "\"");
    // Stored as text in one form whatever was typed: "15.5" and "15:30" both become "15 30 00.00".
    facts.rightAscension = SexagesimalText(*hours, false, 2);
  }
  if (!dec.empty()) {
    const std::optional<double> degrees = Sexagesimal(dec);
    if (!degrees || *degrees < -90 || *degrees > 90)
      Refuse("--dec", "takes degrees from -90 to 90 as +DD:MM:SS.s or a number, got \"" + dec + "\"");
    // The sign is written for both halves of the sky: -0.5 becomes "-00 30 00.0", where the zero
    // degrees could not show it otherwise.
    facts.declination = SexagesimalText(*degrees, true, 1);
  }

  // Output.
  if (options.outputDir.empty()) Refuse("--out", "takes a folder");
  // Taken from the count rather than by comparing texts, so a user who types the default template
  // still counts as having chosen it.
  options.nameGiven = nameOption->count() > 0;
  InRange("--flat-tolerance", options.flatTolerance, 0.1, 50.0, " %");
  InRange("--saturation", options.saturatedShare, 0.0, 100.0, " %");
  const std::optional<std::string> problem = TemplateProblem(options.nameTemplate);
  if (problem) Refuse("--name", *problem);
  options.progress = ProgressOf(progress);
  if (ignoreVolatile) {
    // Added to the keys of --ignore-key, not in place of them; a key named both ways is in the
    // list twice.
    for (const std::string& key : VolatileKeys()) options.ignoredKeys.push_back(key);
  }
  return parsed;
}

}  // namespace ambrel::tools
