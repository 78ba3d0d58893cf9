#include "hostkit/Exchange.h"


namespace ambrel::hostkit {

namespace {

std::u16string_view Trimmed(std::u16string_view text) {
  while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

}  // namespace

bool Exchange::Succeeded() const { return !raised && !lines.empty() && lines[0] == u"SUCCES"; }

std::u16string Exchange::Line(int k) const {
  if (k < 1 || static_cast<std::size_t>(k) > lines.size()) return {};
  return lines[static_cast<std::size_t>(k - 1)];
}

std::optional<std::u16string> Exchange::Value(std::u16string_view key) const {
  for (const std::u16string& line : lines) {
    const std::size_t equals = line.find(u'=');
    if (equals == std::u16string::npos) continue;
    if (Trimmed(std::u16string_view(line).substr(0, equals)) != key) continue;
    return std::u16string(Trimmed(std::u16string_view(line).substr(equals + 1)));
  }
  return std::nullopt;
}

std::u16string Exchange::FailureText() const {
  if (raised) return *raised;
  if (!reasonLine.empty()) return reasonLine;
  if (!lines.empty()) return lines[0];
  return u"(no answer line)";
}

}  // namespace ambrel::hostkit
