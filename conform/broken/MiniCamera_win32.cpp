// A tiny, self-contained camera plug-in of the host, with a camera of its
// own (no vendor library): the protocol's thirteen commands on a 512 x 400
// sensor, exposures timed on the clock, readouts written at once. Built
// sound, it passes every check of ambrel-conform; built with one
// MINI_FAULT_* definition it breaks one rule of the protocol on purpose,
// so that the tests can see the checker name that rule (CMakeLists.txt
// beside it declares each variant with the checks it must fail). The hostile ones
// go further: one ends the process as it is loaded, one never returns from a command, one ends the process in a
// command, one starts a thread that crashes, one writes no answer at all,
// one raises in every command, one faults in every command. The host calls it one call at a time, on
// its own thread; nothing here is shared otherwise (the crashing thread
// touches nothing but the null page, the leaked one only sleeps).
#include "ambrel/Ambrel.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <string>

#if defined(MINI_FAULT_CDECL)
// On 32-bit x86, __cdecl leaves the arguments for the caller to take off the stack, while
// __stdcall takes them off itself; a caller that assumes the other convention has its stack
// pointer off after the call.
#define MINI_CALL __cdecl
#else
#define MINI_CALL __stdcall
#endif

using ambrel::TCCDAnswerStruc;
using ambrel::TCCDCommandStruc;
using ambrel::TDLLInfoStruc;

namespace {

using Clock = std::chrono::steady_clock;

// The sensor: array 0,0 .. 528,404, visible 8,2 .. 520,402.
constexpr int kArrayX2 = 528, kArrayY2 = 404;
// The visible area leaves a border of 8 columns and 2 rows on each side (528 - 520 = 8, 404 - 402
// = 2), so kWidth is 512 and kHeight 400.
constexpr int kVisibleX1 = 8, kVisibleY1 = 2, kVisibleX2 = 520, kVisibleY2 = 402;
constexpr int kWidth = kVisibleX2 - kVisibleX1, kHeight = kVisibleY2 - kVisibleY1;

struct Record {
  std::string status;
  Clock::time_point start;
  long long exposureMs = 0;
  int csx = 0, csy = 0;
  double startJD = 0;
  int modes = 0;
  int progressPolls = 0;  // the status polls of a readout in progress
#if defined(MINI_FAULT_READOUT_RESTARTS)
  uint16_t* pixels = nullptr;  // the buffer of the readout in progress
  int rowsDone = 0;
#endif
};
Record records[3];
bool listed = false;
bool opened = false;
// The language last switched to through ActivateLang_DLL (0: none yet).
uint32_t language = 0;

// A parameter that cannot be read: raised to the host.
struct ParameterError {
  std::string message;
};

double JulianDateNow() {
  using namespace std::chrono;
  // Seconds become days and are added to the Julian date of the Unix epoch: 43200 s, half a day,
  // gives 2440588.0.
  return duration<double>(system_clock::now().time_since_epoch()).count() / 86400.0 + 2440587.5;
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string Narrow(const char16_t* text) {
  std::string out;
  // ASCII passes unchanged, and a null pointer gives an empty string.
  for (; text && *text; ++text) out.push_back(static_cast<char>(*text & 0x7F));
  return out;
}

std::string Trim(const std::string& text) {
  const std::size_t b = text.find_first_not_of(' ');
  const std::size_t e = text.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
}

std::string Range(double lo, double hi) {
  char text[96];
  std::snprintf(text, sizeof text, "Min=%.1f  Max=%.1f", lo, hi);
  return text;
}

// The keyword parameters of one command.
class Request {
public:
  // Keeps only the pointer, so the host's record must outlive the request.
  explicit Request(const TCCDCommandStruc* command) : command_(command) {}

  std::string Name() const { return Narrow(command_->Lines[0]); }

  std::string Value(const std::string& keyword) const {
    for (int k = 1; k < command_->LineCount; ++k) {
      const std::string line = Narrow(command_->Lines[k]);
      const std::size_t eq = line.find('=');
      if (Upper(Trim(line.substr(0, eq))) == Upper(keyword))
        return eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1));
    }
#if defined(MINI_FAULT_MESSAGE_UNQUOTED)
    throw ParameterError{"DLL Error : Keyword " + keyword + " not found"};
#else
    throw ParameterError{"DLL Error : Keyword \"" + keyword + "\" not found"};
#endif
  }

  long long Integer(const std::string& keyword, double lo, double hi) const {
    const std::string text = Value(keyword);
    const auto value = IntegerText(text);
    if (!value)
      throw ParameterError{"DLL Error : Keyword \"" + keyword + "\", vartype integer conversion error : " + text};
    return InRange(keyword, text, *value, lo, hi);
  }

  // "ImageAddress": the integer forms read as 64 bits, the low 32 kept.
  long long Unsigned(const std::string& keyword, double lo, double hi) const {
    const std::string text = Value(keyword);
    const auto value = IntegerText(text, true);
    if (!value)
      throw ParameterError{"DLL Error : Keyword \"" + keyword + "\", vartype LongWord conversion error : " + text +
                           " not in " + Range(lo, hi)};
    return InRange(keyword, text, static_cast<long long>(static_cast<uint32_t>(*value)), lo, hi);
  }

  long long InRange(const std::string& keyword, const std::string& text, long long value, double lo,
                    double hi) const {
    if (value < lo || value > hi)
#if defined(MINI_FAULT_RANGE_UNSTATED)
      throw ParameterError{"DLL Error : Keyword \"" + keyword + "\", value out of range : " + text};
#else
      throw ParameterError{"DLL Error : Keyword \"" + keyword + "\", value out of range : " + text +
                           " not in " + Range(lo, hi)};
#endif
    return value;
  }

  // An optional sign, then decimal digits, or hexadecimal ones after "$",
  // "x", "X", "0x" or "0X" (a 32-bit pattern, or 64 bits when `wide`).
  static std::optional<long long> IntegerText(const std::string& text, bool wide = false) {
    std::size_t k = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) k = 1;
    int base = 10;
#if !defined(MINI_FAULT_DECIMAL_ONLY)
    if (text.compare(k, 2, "0x") == 0 || text.compare(k, 2, "0X") == 0) k += 2, base = 16;
    else if (k < text.size() && (text[k] == '$' || text[k] == 'x' || text[k] == 'X')) k += 1, base = 16;
#endif
    const std::string digits = text.substr(k);
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    char* end = nullptr;
    long long value = static_cast<long long>(std::strtoull(digits.c_str(), &end, base));
    if (*end != 0 || !std::isxdigit(static_cast<unsigned char>(digits[0]))) return std::nullopt;
    if (base == 16 && !wide) {
      if (value > 0xFFFFFFFFLL) return std::nullopt;
      value = static_cast<int32_t>(static_cast<uint32_t>(value));
    } else if (base == 10 && !wide && value > 2147483648LL) {
      return std::nullopt;
    }
    value = negative ? -value : value;
    if (!wide && (value < -2147483648LL || value > 2147483647LL)) return std::nullopt;
    return value;
  }

  double Real(const std::string& keyword, double lo, double hi) const {
    const std::string text = Value(keyword);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod takes its decimal separator from the C locale, so a comma is refused outright: "20,5"
    // fails in every locale.
    if (text.empty() || *end != 0 || text.find(',') != std::string::npos)
      throw ParameterError{"DLL Error : Keyword \"" + keyword + "\", vartype double conversion error : " + text};
    if (value < lo || value > hi)
      throw ParameterError{"DLL Error : Keyword \"" + keyword + "\", value out of range : " + text +
                           " not in " + Range(lo, hi)};
    return value;
  }

  // Only the exact text "TRUE" is true and other values are false; a missing keyword still throws.
  bool Boolean(const std::string& keyword) const { return Value(keyword) == "TRUE"; }

private:
  const TCCDCommandStruc* command_;
};

// The host's answer record.
class Reply {
public:
  explicit Reply(TCCDAnswerStruc* answer) : answer_(answer) {}
  void Line(int k, const std::string& text) {
    char16_t* buffer = answer_->Lines[k - 1];
    for (std::size_t n = 0; n < text.size(); ++n) buffer[n] = static_cast<char16_t>(text[n]);
    buffer[text.size()] = 0;
  }
  void Count(int n) { answer_->LineCount = n; }
  void Success(int n) {
    Line(1, "SUCCES");
    Count(n);
  }
  void Lines(std::initializer_list<std::string> lines) {
    int k = 1;
    for (const std::string& line : lines) Line(k++, line);
    // k has moved one past the last line: three texts leave it at 4, for a count of 3.
    Count(k - 1);
  }

private:
  TCCDAnswerStruc* answer_;
};

std::string Real(double value) {
  char text[64];
  // Fifteen digits leave 8 decimals after the 7 digits of a present-day Julian date, steps of
  // about 0.9 ms.
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

Record& Camera(const Request& request) {
  // A number outside 1 to 2 throws before it can be used as an index.
  return records[request.Integer("CCD#", 1, 2)];
}

// The exposure's end, seen when the host asks.
void UpdateExposure(Record& r) {
#if !defined(MINI_FAULT_NEVER_COMPLETES)
  if (r.status == "EXPOSURE_PENDING" &&
      std::chrono::duration<double, std::milli>(Clock::now() - r.start).count() >= r.exposureMs)
    r.status = "EXPOSURE_COMPLETED";
#else
  (void)r;
#endif
}

#if defined(MINI_FAULT_THREAD_CRASH)
// 200 ms after an exposure starts, a thread of the plug-in's own writes
// through a null pointer.
DWORD WINAPI CrashLater(void*) {
  Sleep(200);
  *static_cast<volatile int*>(nullptr) = 1;
  return 0;
}
#endif

#if defined(MINI_FAULT_THREAD_LEAK)
// A thread that never ends, and never runs again: it outlives an unload
// without touching the unloaded code.
DWORD WINAPI WatchForever(void*) {
  for (;;) Sleep(INFINITE);
}
#endif

#if defined(MINI_FAULT_EXIT_LOAD)
// Ends the process while the library is being loaded, before any export
// is called.
struct ExitOnLoad {
  ExitOnLoad() { ExitProcess(3); }
} exitOnLoad;
#endif

// The command that never returns, for the variants that hang.
[[maybe_unused]] void Hang() {
  for (;;) Sleep(1000);
}

void Run(const Request& request, Reply& reply) {
  const std::string name = request.Name();
#if defined(MINI_FAULT_HANG_TEMPE)
  if (name == "GetCCD_tempe") Hang();
#endif
#if defined(MINI_FAULT_HANG_STATUS)
  if (name == "CCDStatus") Hang();
#endif
#if defined(MINI_FAULT_EXIT_OPEN)
  if (name == "OPEN_Driver") ExitProcess(0);
#endif
  if (name == "GetDriverCCD_DLLinfos") {
    listed = true;
#if defined(MINI_FAULT_SIGNATURE_LOWER)
    const std::string signature = "0x4d494e49";
#else
    const std::string signature = "0x4D494E49";
#endif
#if defined(MINI_FAULT_SETUP_LINE)
    const std::string setup = "ParamSetup1=#Fast readout#BOOL#FALSE";  // the closing '#' left out
#else
    const std::string setup = "ParamSetup1=#Fast readout#BOOL#FALSE#";
#endif
    reply.Lines({"SUCCES", "VersionDLL=0.1 Mini", "SignatureDLL=" + signature, "Camera_ID= 46",
                 "NbreParamSetup=1", setup, "SystemName= mini0"});
  } else if (name == "OPEN_Driver") {
    request.Boolean("ParamSetup1");
    if (!listed) {
      reply.Line(2, "FAILED no camera listed");
      return;
    }
    reply.Lines({"SUCCES", "CCDDrivenAmount = 1", "SystemName = MINI", "Hardware revision = 1",
                 "Firmware revision = 1"});
    opened = true;
#if defined(MINI_FAULT_THREAD_LEAK)
    // The camera's watcher thread, started with every connection and never ended.
    if (HANDLE thread = CreateThread(nullptr, 0, WatchForever, nullptr, 0, nullptr)) CloseHandle(thread);
#endif
#if defined(MINI_FAULT_HANDLE_LEAK)
    // The camera's event, opened with every connection and never closed.
    CreateEventW(nullptr, TRUE, FALSE, nullptr);
#endif
  } else if (name == "GetCCD_infos") {
    Record& r = Camera(request);
    r.modes = 1;
#if defined(MINI_FAULT_LONG_LINE)
    const std::string model = "Mini sensor " + std::string(300, 'M');
#else
    const std::string model = "Mini sensor";
#endif
#if defined(MINI_FAULT_NO_LONGEST_EXPOSURE)
    const std::string longest = "0";
#else
    const std::string longest = "3600000";
#endif
#if defined(MINI_FAULT_PIXEL_SIZE)
    const std::string pixelX = "0";
#else
    const std::string pixelX = "5400";
#endif
#if defined(MINI_FAULT_VISIBLE_OUTSIDE)
    const std::string visibleX2 = "540";  // past the array's X2:528
#else
    const std::string visibleX2 = "520";
#endif
    reply.Lines({"SUCCES", "InfoCCD_NAME = " + model, "InfoCCD_HasTDICaps = FALSE",
                 "InfoCCD_HasRegulationTempCaps = TRUE", "InfoCCD_ClockModes = 1",
                 "InfoCCD_MaxExposureTime = " + longest, "InfoCCD_IsGuidingCCD = FALSE",
                 "InfoCCD_HasEmbeddedShutter = TRUE", "InfoCCD_IsColorCCD = FALSE",
                 "InfoCCD_IsFrameTransferCCD = FALSE", "InfoCCD_PixelsSizeX = " + pixelX,
                 "InfoCCD_PixelsSizeY = 5400", "InfoCCD_Shutter_standalone_drivableCaps = TRUE",
                 "InfoCCD_HasVideoCaps = FALSE", "InfoCCD_HasGPSDatation = FALSE",
                 "InfoCCD_DontSwapPixelWordData = TRUE",
#if defined(MINI_FAULT_ARRAY_KEY)
                 "ArrayArea=  X1:0 Y1:0 X2:528 Y2:404",  // the key without the library's name
#else
                 "FLIGetArrayArea=  X1:0 Y1:0 X2:528 Y2:404",
#endif
                 "FLIGetVisibleArea=  X1:8 Y1:2 X2:" + visibleX2 + " Y2:402"});
#if defined(MINI_FAULT_LINE_COUNT)
    reply.Count(19);
#endif
  } else if (name == "GetClockModes") {
    Record& r = Camera(request);
    request.Integer("ClockMode", 1, r.modes);
#if defined(MINI_FAULT_MODE_GEOMETRY)
    const std::string overscanX = "4";  // 4 columns short of the array
#else
    const std::string overscanX = "8";
#endif
    reply.Lines({"SUCCES", "ModeName = Mini mode", "WidthPixels = " + std::to_string(kWidth),
                 "HeightPixels = " + std::to_string(kHeight), "PixelsPrescanX = 8",
                 "PixelsPrescanY = 2", "PixelsOverscanX = " + overscanX, "PixelsOverscanY = 2",
                 "SpeedReadout = 1", "NumberPorts = 1", "GainPort1 = 1", "BitPerPixels = 16",
                 "HasWindowingCaps = TRUE", "HasBinningCaps = TRUE", "AllBinningPossible = TRUE"});
#if defined(MINI_FAULT_MODE_LINE_COUNT)
    reply.Count(14);  // one line short of 14 + NumberPorts
#endif
  } else if (name == "InitExposure") {
    Record& r = Camera(request);
    request.Integer("ClockMode", 1, r.modes);
    reply.Count(1);
    const long long ms = request.Integer("Exposure", 0, 3600000);
    const long long bx = request.Integer("BinningX", 1, kWidth);
    const long long by = request.Integer("BinningY", 1, kHeight);
    const long long x2 = request.Integer("X2", 1, kArrayX2);
    const long long x1 = request.Integer("X1", 1, kArrayX2);
    const long long y2 = request.Integer("Y2", 1, kArrayY2);
    const long long y1 = request.Integer("Y1", 1, kArrayY2);
    request.Integer("ShutterOpen", 0, 1);
    r.exposureMs = ms;
    r.csx = static_cast<int>((x2 - x1 + 1) / bx);
    r.csy = static_cast<int>((y2 - y1 + 1) / by);
    r.start = Clock::now();
    r.startJD = JulianDateNow();
    r.status = "EXPOSURE_PENDING";
    reply.Line(1, "SUCCES");
#if defined(MINI_FAULT_EXPOSE_LINE_COUNT)
    reply.Line(2, "Exposure started");
    reply.Count(2);
#endif
#if defined(MINI_FAULT_THREAD_CRASH)
    if (HANDLE thread = CreateThread(nullptr, 0, CrashLater, nullptr, 0, nullptr)) CloseHandle(thread);
#endif
  } else if (name == "AbortExposure") {
    Record& r = Camera(request);
    reply.Count(2);
    UpdateExposure(r);
    if (r.status != "EXPOSURE_PENDING") {
#if defined(MINI_FAULT_ABORT_IDLE_SUCCEEDS)
      reply.Lines({"SUCCES", "TimeDone = 0"});
#else
      reply.Line(2, "FAILED no exposures pending");
#endif
      return;
    }
    const auto done = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - r.start);
#if defined(MINI_FAULT_ABORT_GOES_IDLE)
    r.status = "Idle";
#else
    r.status = "EXPOSURE_COMPLETED";
#endif
#if defined(MINI_FAULT_ABORT_TIME_DONE)
    reply.Line(2, "TimeDone = " + std::to_string(r.exposureMs));  // the time asked for, not the time done
    (void)done;
#else
    reply.Line(2, "TimeDone = " + std::to_string(done.count()));
#endif
    reply.Line(1, "SUCCES");
  } else if (name == "StartReadoutCCD") {
    Record& r = Camera(request);
    const long long address = request.Unsigned("ImageAddress", 0, 4294967295.0);
    auto* pixels = reinterpret_cast<uint16_t*>(static_cast<uintptr_t>(address));
    int rows = r.csy > 0 && r.csx > 0 ? r.csy : 0;
#if defined(MINI_FAULT_ROW_PAST_WINDOW)
    rows += 1;
#endif
#if defined(MINI_FAULT_LAST_ROW_MISSING)
    rows -= 1;
#endif
#if defined(MINI_FAULT_READOUT_RESTARTS)
    // Read out a few rows at each status poll; a second start, even while
    // one runs, starts over into the buffer it names.
    r.pixels = pixels;
    r.rowsDone = 0;
    r.status = rows > 0 ? "READOUT_in_PROGRESS" : "READOUT_COMPLETED";
#else
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < r.csx; ++x)
        pixels[y * r.csx + x] = static_cast<uint16_t>(1000 + (x * 7 + y * 13) % 500);
    r.status = "READOUT_COMPLETED";
#endif
#if defined(MINI_FAULT_READOUT_PROGRESS_FALLS)
    r.status = "READOUT_in_PROGRESS";
    r.progressPolls = 0;
#endif
#if defined(MINI_FAULT_TIMESTAMP)
    // The day before the exposure began.
    reply.Lines({"SUCCES", "TimeStamp=" + Real(r.startJD - 1)});
#else
    reply.Lines({"SUCCES", "TimeStamp=" + Real(r.startJD)});
#endif
  } else if (name == "GetCCD_tempe") {
    Camera(request);
    reply.Lines({"SUCCES", "Temperature=-10.5", "Copied=False"});
  } else if (name == "SetCCD_tempe") {
    Camera(request);
#if defined(MINI_FAULT_SET_POINT_RANGE)
    request.Real("Temperature", -90, 50);
#else
    request.Real("Temperature", -100, 50);
#endif
    reply.Success(1);
  } else if (name == "Control_OPENCLOSE_Shutter") {
#if defined(MINI_FAULT_SHUTTER_NEEDS_CCD)
    Camera(request);
#endif
#if defined(MINI_FAULT_SHUTTER_CLOSE_FAILS)
    if (!request.Boolean("ShutterCommand")) {
      reply.Line(2, "FAILED call to FLIControlShutter has failed !");
      return;
    }
#elif !defined(MINI_FAULT_SHUTTER_VALUE_OPTIONAL)
    request.Boolean("ShutterCommand");
#endif
    reply.Success(1);
  } else if (name == "CLOSE_Driver") {
#if defined(MINI_FAULT_CLOSE_TWICE_RAISES)
    if (!opened) throw ParameterError{"DLL Error : the camera is not open"};
#endif
    listed = false;
    opened = false;
    reply.Success(1);
#if defined(MINI_FAULT_CLOSE_LINE_COUNT)
    reply.Line(2, "Camera closed");
    reply.Count(2);
#endif
  } else if (name == "CCDStatus") {
    reply.Count(2);
    Record& r = Camera(request);
    UpdateExposure(r);
#if defined(MINI_FAULT_READOUT_RESTARTS)
    if (r.status == "READOUT_in_PROGRESS") {
      const int last = std::min(r.rowsDone + 8, r.csy);
      for (int y = r.rowsDone; y < last; ++y)
        for (int x = 0; x < r.csx; ++x) r.pixels[y * r.csx + x] = static_cast<uint16_t>(1000 + (x * 7 + y * 13) % 500);
      r.rowsDone = last;
      if (last == r.csy) r.status = "READOUT_COMPLETED";
    }
#endif
    reply.Line(2, r.status);
#if defined(MINI_FAULT_READOUT_RESTARTS)
    if (r.status == "READOUT_in_PROGRESS") {
      reply.Line(3, "ReadoutProgression = " + std::to_string(r.rowsDone * 100 / r.csy));
      reply.Count(3);
    }
#endif
#if defined(MINI_FAULT_COMPLETED_TWICE)
    static int completedReports = 0;
    if (r.status == "EXPOSURE_COMPLETED" && ++completedReports == 2) {
      r.status = "Idle";
      completedReports = 0;
    }
#else
    if (r.status == "EXPOSURE_COMPLETED") r.status = "Idle";
#endif
#if defined(MINI_FAULT_READOUT_PROGRESS_FALLS)
    if (r.status == "READOUT_in_PROGRESS") {
      reply.Line(3, std::string("ReadoutProgression = ") + (r.progressPolls == 0 ? "60" : "30"));
      reply.Count(3);
      if (++r.progressPolls == 2) r.status = "READOUT_COMPLETED";
    }
#endif
#if defined(MINI_FAULT_COMPLETED_GOES_IDLE)
    if (r.status == "READOUT_COMPLETED") r.status = "Idle";
#endif
    reply.Line(1, "SUCCES");
  }
#if defined(MINI_FAULT_SUCCES_ON_FAILURE)
  else {
    reply.Success(1);
  }
#endif
}

// The host receives pointers into these arrays, so they need static storage; each text has room
// for 31 characters and its zero.
char16_t infoTexts[5][32] = {u"Plugin CCD camera", u"Mini", u"MiniCamera", u"0.1 Mini", u"2024"};

}  // namespace

// Exported under the names that the variant's .def file gives them.
extern "C" {

void MINI_CALL Mini_ReturnDLLinfos(TDLLInfoStruc* info) {
  info->DescriptionDLL = infoTexts[0];
#if defined(MINI_FAULT_TYPE_DLL)
  info->TypeDLL = 100;
#else
  info->TypeDLL = 200;
#endif
  std::memset(info->Alignment, 0, sizeof info->Alignment);
  info->AuthorDLL = infoTexts[1];
  info->NameDLL = infoTexts[2];
  info->VersionDLL = infoTexts[3];
#if defined(MINI_FAULT_NULL_TEXT)
  info->DateDLL = nullptr;
#else
  info->DateDLL = infoTexts[4];
#endif
#if defined(MINI_FAULT_FPU_PENDING)
  // An invalid operation left flagged under the host's unmasked exceptions:
  // it traps at the host's next floating-point instruction.
  unsigned char environment[28];
  asm volatile("fnstenv %0" : "=m"(environment));
  environment[4] |= 0x81;  // the status word: invalid operation, exception summary
  asm volatile("fldenv %0" : : "m"(environment));
#endif
}

void MINI_CALL Mini_AskForExecuteCCDCommand(const TCCDCommandStruc* command,
                                           TCCDAnswerStruc* answer) {
  if (command == nullptr || answer == nullptr) return;
#if defined(MINI_FAULT_FPU_CONTROL)
  // The FPU reset on entry and never given back: the host's 0x1332 comes
  // back as 0x037F.
  asm volatile("fninit");
#endif
#if defined(MINI_FAULT_FPU_MXCSR)
  // Every SSE exception masked on entry and left so.
  const uint32_t allMasked = 0x1F80;
  asm volatile("ldmxcsr %0" : : "m"(allMasked));
#endif
#if defined(MINI_FAULT_WRITES_NOTHING)
  return;
#endif
#if defined(MINI_FAULT_FAULTS_ALWAYS)
  *static_cast<volatile int*>(nullptr) = 1;  // an access violation in every command
  return;
#endif
#if defined(MINI_FAULT_RAISES_ALWAYS)
  static const char16_t always[] = u"DLL Error : always";
  const ULONG_PTR raised[1] = {reinterpret_cast<ULONG_PTR>(always)};
  RaiseException(ambrel::kHostFailureExceptionCode, 0, 1, raised);
  return;
#endif
  Reply reply(answer);
#if defined(MINI_FAULT_LANGUAGE_CHANGES_ANSWERS)
  // The default answer translated, once any language was switched to.
  reply.Lines({"FAILED", language != 0 ? "FAILED Commande non disponible" : "FAILED Command not implemented", "0"});
#else
  reply.Lines({"FAILED", "FAILED Command not implemented", "0"});
#endif
  static std::u16string message;
#if defined(MINI_FAULT_STUCK_AFTER_RAISE)
  // A raised failure is raised again by the next command that answers.
  static bool raisedLast = false;
#endif
  try {
    Run(Request(command), reply);
#if defined(MINI_FAULT_STUCK_AFTER_RAISE)
    if (!raisedLast) return;
    raisedLast = false;
#else
    return;
#endif
  } catch (const ParameterError& error) {
#if defined(MINI_FAULT_STUCK_AFTER_RAISE)
    raisedLast = true;
#endif
#if defined(MINI_FAULT_SUCCES_ON_FAILURE)
    reply.Success(1);
    return;
#else
    message.assign(error.message.begin(), error.message.end());
#endif
  }
  // Raised outside the handler, continuable: the host catches it and the
  // call returns.
  const ULONG_PTR arguments[1] = {reinterpret_cast<ULONG_PTR>(message.c_str())};
  RaiseException(ambrel::kHostFailureExceptionCode, 0, 1, arguments);
}

// No language module lies beside the mini camera: no language is switched to.
uint32_t MINI_CALL Mini_ActivateLang_DLL(uint32_t id) {
  language = id;
#if defined(MINI_FAULT_LANGUAGE_ALWAYS)
  return 0x10000000;  // a module handle that no module has
#else
  return 0;
#endif
}

}  // extern "C"
