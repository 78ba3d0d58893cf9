// The keyword parameter reader: finds a command's "keyword=value" lines,
// case-insensitively, converts the value to the type asked for and checks its
// range; every failure raises EDetectorError. Fields are found and compared
// in place, as views of the command's lines: a read copies no text unless a
// text value or an error message needs one. Host's calling thread.
#pragma once

#include "platform/Exceptions.h"
#include "protocol/Records.h"

#include <cstdint>
#include <optional>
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

// Type codes of GetKeywordValue. The names and values are the variant type
// codes of the host's own language, which the protocol's description uses.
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

// One field of a text, in place: the units of its run between separators,
// cut at kMaxFieldLength and trimmed. The field reads its units through the
// single-byte code page, so a unit above 0xFF reads as '?'. It views the
// text it was found in and must not outlive it.
class TFieldView {
public:
  TFieldView() = default;
  explicit TFieldView(std::u16string_view units) : units_(units) {}

  size_t size() const { return units_.size(); }
  bool empty() const { return units_.empty(); }
  char16_t operator[](size_t k) const { return Narrowed(units_[k]); }
  // The units as they stand in the text, before the code page. The number
  // conversions take these: a unit above 0xFF fails them just as the '?' it
  // reads as does.
  std::u16string_view Units() const { return units_; }
  // The field as text, through the code page.
  std::u16string ToString() const;
  bool operator==(std::u16string_view text) const;
  // Equal to `keyword` once both are upper-cased (UpperCase below).
  bool MatchesKeyword(std::u16string_view keyword) const;

  static char16_t Narrowed(char16_t c) { return c <= 0xFF ? c : u'?'; }

private:
  std::u16string_view units_;
};

// The n-th non-empty field of `text` split at `separator` (see ExtractField),
// as a view of `text`.
TFieldView FindField(std::u16string_view text, uint8_t n, char16_t separator);

// The value text (field 2) of the first parameter line whose keyword (field
// 1) matches, as a view of that line; nothing when no line matches.
std::optional<TFieldView> FindKeywordValue(const TCCDCommandStruc& command,
                                           std::u16string_view keyword);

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

// Locale-aware upper-casing of the keyword comparison (Latin-1 letters),
// unit by unit.
char16_t UpperCaseUnit(char16_t c);
std::u16string UpperCase(std::u16string_view text);

}  // namespace ambrel
