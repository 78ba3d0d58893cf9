/*
 * Small conversions between text and values for the rest of the checker. The parsers return
 * nullopt unless the text fits their form to its end, and RealText relies on ParseReal to prove
 * that what it wrote reads back unchanged.
 */
#include "conform/Text.h"

#include "platform/TextConversion.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace ambrel::conform {

std::string Utf8(const std::u16string& text) { return ToUtf8(text); }

std::u16string Utf16(const std::string& text) { return FromUtf8(text); }

std::vector<std::string> Utf8Lines(const std::vector<std::u16string>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const std::u16string& line : lines) out.push_back(ToUtf8(line));
  return out;
}

// Takes the whole text or nothing: "12 ", "+12", an empty text and a number too large for long
// long all give nullopt.
std::optional<long long> ParseInteger(const std::string& text) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

std::optional<double> ParseReal(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// Finds the shortest form that reads back as the same value: 0.25 fails as "0.2" with one digit
// and passes as "0.25" with two. Seventeen digits are enough for any finite double.
std::string RealText(double value) {
  char buffer[64];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
    if (ParseReal(buffer) == value) break;
  }
  return buffer;
}

std::optional<std::string> After(const std::string& line, const std::string& prefix) {
  if (line.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  return line.substr(prefix.size());
}

std::optional<Area> ParseArea(const std::string& text) {
  Area area;
  // Filled only if something follows the last number; the count is then 5 and the text is refused.
  char tail = 0;
  if (std::sscanf(text.c_str(), " X1:%lld Y1:%lld X2:%lld Y2:%lld%c", &area.x1, &area.y1, &area.x2,
                  &area.y2, &tail) != 4)
    return std::nullopt;
  return area;
}

// Runs of blanks make no empty fields: " a  b " gives "a" and "b".
std::vector<std::string> SplitBlanks(const std::string& text) {
  std::vector<std::string> fields;
  std::string field;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  if (!field.empty()) fields.push_back(field);
  return fields;
}

std::string Quote(const std::string& text) {
  std::string out = "\"";
  std::size_t shown = 0;
  for (char c : text) {
    // Counts bytes of the input, not of the escaped output: 120 bytes are shown whole, while 121
    // end in "...(121 bytes)".
    if (++shown > 120) {
      out += "...(" + std::to_string(text.size()) + " bytes)";
      break;
    }
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

std::string JoinQuoted(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (std::size_t k = 0; k < lines.size(); ++k) out += (k ? ", " : "") + Quote(lines[k]);
  return out + "]";
}

}  // namespace ambrel::conform
