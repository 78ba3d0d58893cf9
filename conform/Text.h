// Text helpers of the checker: UTF-8 and UTF-16 (the platform layer's
// conversion), numbers written the protocol's way ("." as decimal separator
// in every locale), "key = value" answer lines. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::conform {

std::string Utf8(const std::u16string& text);
std::u16string Utf16(const std::string& text);
// Lines built by the host kit (its command builders), as the checker's
// sessions take them.
std::vector<std::string> Utf8Lines(const std::vector<std::u16string>& lines);

std::optional<long long> ParseInteger(const std::string& text);
std::optional<double> ParseReal(const std::string& text);
// The shortest text that reads back as the same double ("-12.5", "20").
std::string RealText(double value);

// The rest of `line` after `prefix`, if it starts so.
std::optional<std::string> After(const std::string& line, const std::string& prefix);

// An area as the description writes it: "  X1:0 Y1:0 X2:3100 Y2:2070".
struct Area {
  long long x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
std::optional<Area> ParseArea(const std::string& text);

// Splits at blanks; empty fields dropped.
std::vector<std::string> SplitBlanks(const std::string& text);

// A line for reports: quoted, with control characters escaped and cut long.
std::string Quote(const std::string& text);
std::string JoinQuoted(const std::vector<std::string>& lines);

}  // namespace ambrel::conform
