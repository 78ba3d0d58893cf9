// The protocol's shared pieces: the command and answer records, the keyword
// parameter reader and its text helpers, the module-wide number format, the
// camera record types and the Julian Date time stamps.
//
// Everything here runs on the host's calling thread, except the number
// conversions and the time stamps, which keep no state and may be used on any
// thread. The camera record fields that several threads share are atomics.
#pragma once

#include "platform/Runtime.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ambrel {

// ---------------------------------------------------------------------------
// Command and answer records. The host owns both. Lines are numbered from 1;
// line k is the (k-1)-th pointer after the line count. Under Win32 the
// pointers are 32-bit, so line k sits at offset 4*k.

struct TCCDCommandStruc {
  int32_t LineCount;
  const char16_t* Lines[1];  // followed by further pointers
};

struct TCCDAnswerStruc {
  int32_t LineCount;
  char16_t* Lines[1];  // followed by further pointers, one buffer each
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(void*) == 4, "the records carry 32-bit pointers");
static_assert(offsetof(TCCDCommandStruc, Lines) == 4, "line 1 at offset 4");
static_assert(offsetof(TCCDAnswerStruc, Lines) == 4, "line 1 at offset 4");
#endif

// The longest line the plug-in writes: a key of 15 units and a vendor name of
// 249 units. Every answer line is cut at this length; the host's buffers hold
// it and its terminator.
constexpr size_t kMaxAnswerLineLength = 264;

// Line k of a command record; a null pointer reads as the empty text.
std::u16string_view CommandLine(const TCCDCommandStruc& command, int k);

// Writes line k of the answer, null-terminated, cut at kMaxAnswerLineLength.
// A null buffer pointer is skipped.
void SetAnswerLine(TCCDAnswerStruc& answer, int k, std::u16string_view text);

// A failure reported in the answer: line 2 becomes "FAILED" followed by the
// reason; the line count and the other lines stay as they are.
void AnswerFailure(TCCDAnswerStruc& answer, std::u16string_view reason);

// ---------------------------------------------------------------------------
// Module-wide number format: every conversion between a real number and text
// uses it, with "." as its decimal separator whatever the user's locale.

struct TFormatSettings {
  char16_t DecimalSeparator = u'.';
};
extern TFormatSettings FLIFormatSettings;
void ResetNumberFormat();

// A real as text: the general format with up to 15 significant digits, no
// thousands separators, no trailing zeros ("-19.75", "2451240.5", "1E20").
std::u16string FloatToText(double value);
// A decimal real with "." as separator, an optional sign and exponent.
// Returns false for anything else (a comma, blanks, hexadecimal, inf, nan).
bool TextToFloat(std::u16string_view text, double& value);
// The range text's numbers: fixed with one decimal ("1.0", "-100.0").
std::u16string FloatToFixed1(double value);

// ---------------------------------------------------------------------------
// The keyword parameter reader.

// The parameter reader's error. It carries only its message.
class EDetectorError : public Exception {
public:
  using Exception::Exception;
};

// Type codes of GetKeywordValue.
enum : int32_t {
  varInteger = 3,
  varDouble = 5,
  varBoolean = 11,
  varLongWord = 19,
  varString = 256,
};

// The value GetKeywordValue returns, in the type that was asked for.
class TKeywordValue {
public:
  explicit TKeywordValue(std::variant<int32_t, double, bool, uint32_t, std::u16string> value)
      : value_(std::move(value)) {}
  int32_t AsInteger() const { return std::get<int32_t>(value_); }
  double AsDouble() const { return std::get<double>(value_); }
  bool AsBoolean() const { return std::get<bool>(value_); }
  uint32_t AsLongWord() const { return std::get<uint32_t>(value_); }
  const std::u16string& AsString() const { return std::get<std::u16string>(value_); }

private:
  std::variant<int32_t, double, bool, uint32_t, std::u16string> value_;
};

// A field is at most this long; a longer run between separators is cut.
constexpr size_t kMaxFieldLength = 255;

// The n-th non-empty field of `text` split at `separator`, trimmed of
// characters of code 32 or less; empty for n = 0 or when there are fewer
// fields. Characters are taken through the single-byte code page: units
// above 0xFF come out as '?'.
std::u16string ExtractField(std::u16string_view text, uint8_t n, char16_t separator);

// Finds the first parameter line whose keyword matches, converts its value
// to `typeCode` and checks codes 3, 5 and 19 against [minimum, maximum].
// Raises EDetectorError on every failure.
TKeywordValue GetKeywordValue(const TCCDCommandStruc& command, std::u16string_view keyword,
                              int32_t typeCode, double minimum, double maximum);

// Shorthands for the commands' reads.
int32_t ReadInteger(const TCCDCommandStruc& command, std::u16string_view keyword, double minimum,
                    double maximum);
double ReadDouble(const TCCDCommandStruc& command, std::u16string_view keyword, double minimum,
                  double maximum);
bool ReadBoolean(const TCCDCommandStruc& command, std::u16string_view keyword);
uint32_t ReadLongWord(const TCCDCommandStruc& command, std::u16string_view keyword,
                      double minimum, double maximum);

// "TRUE" or "FALSE".
std::u16string BoolToText(bool value);

// Locale-aware upper-casing of the keyword comparison (Latin-1 letters).
std::u16string UpperCase(std::u16string_view text);

// ---------------------------------------------------------------------------
// Camera records.

class TimerPose;

// One readout (clock) mode.
struct TClockModeStruc {
  std::u16string ModeName;
  int32_t WidthPixels = 0;
  int32_t HeightPixels = 0;
  int32_t PixelsPrescanX = 0;
  int32_t PixelsPrescanY = 0;
  int32_t PixelsOverscanX = 0;
  int32_t PixelsOverscanY = 0;
  int32_t SpeedReadout = 0;
  int32_t NumberPorts = 0;
  std::vector<int32_t> GainPort;  // one per port; nothing reads or writes it
  int32_t BitPerPixels = 0;
  bool HasWindowingCaps = false;
  bool HasBinningCaps = false;
  bool AllBinningPossible = false;
};

// The status of a camera record, replaced whole by any thread.
enum class TCCDStatus : uint8_t {
  None,  // never exposed: the empty text
  Idle,
  ExposurePending,
  ExposureCompleted,
  ReadoutInProgress,
  ReadoutCompleted,
};
std::u16string_view StatusText(TCCDStatus status);

using TBufferPixels = int16_t;  // the host's buffer is an array of these
using PBufferPixels = TBufferPixels*;

constexpr int kMaxClockModes = 20;

// The state of one camera index ("CCD#" 1 or 2). The host's thread writes
// most fields; the exposure timer's worker writes the status and the abort
// flag, the readout thread writes the status and the progression.
struct TCCDStruc {
  int32_t CSx = 0;
  int32_t CSY = 0;
  std::atomic<TCCDStatus> CCDStatus{TCCDStatus::None};
  std::atomic<int32_t> CCDStatus_READOUTProgression{0};
  TimerPose* TimerExp = nullptr;  // owned; released by the command that ends it
  int32_t ExposureRequestMs = 0;
  std::atomic<bool> ExposureHasBeenAborted{false};
  double TimeStampStart = 0.0;
  double Temperature = 0.0;
  double SetPointTemperature = 0.0;
  PBufferPixels ABufferPixels = nullptr;
  std::u16string InfoCCD_NAME;
  bool InfoCCD_HasTDICaps = false;
  bool InfoCCD_HasRegulationTempCaps = false;
  int32_t InfoCCD_MaxExposureTime = 0;
  bool InfoCCD_IsGuidingCCD = false;
  bool InfoCCD_HasEmbeddedShutter = false;
  bool InfoCCD_IsColorCCD = false;
  bool InfoCCD_IsFrameTransferCCD = false;
  int32_t InfoCCD_PixelsSizeX = 0;
  int32_t InfoCCD_PixelsSizeY = 0;
  int32_t ClockModes = 0;
  std::array<TClockModeStruc, kMaxClockModes> InfoClockModes;  // mode m at [m - 1]

  TClockModeStruc& ClockMode(int m) { return InfoClockModes.at(static_cast<size_t>(m - 1)); }
};

// ---------------------------------------------------------------------------
// Time stamps: Julian Dates of UTC instants, in days.

// The days from 1899-12-30 to the UTC clock's date, with the time of day as
// the fraction.
double UTCNowDayNumber();
double DayNumberToJD(double dayNumber);
// Raises EConvertError "Date out of range !!" for a year outside 1..9999.
double CalendarToJD(int year, int month, double dayWithFraction);
// The day number of a date at 00:00 (1899-12-30 is 0).
int64_t DayNumber(int year, int month, int day);

}  // namespace ambrel
