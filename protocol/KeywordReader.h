// The keyword parameter reader: finds a command's "keyword=value" lines,
// case-insensitively, converts the value to the type asked for and checks its
// range; every failure raises EDetectorError. Host's calling thread.
#pragma once

#include "platform/Exceptions.h"
#include "protocol/Records.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace ambrel {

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

// Locale-aware upper-casing of the keyword comparison (Latin-1 letters).
std::u16string UpperCase(std::u16string_view text);

}  // namespace ambrel
