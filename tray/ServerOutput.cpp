/*
 * Collects output bytes into lines, however they were split on arrival, and keeps just the
 * server's address and the latest text.
 */
#include "tray/ServerOutput.h"

namespace ambrel::tray {

namespace {

constexpr std::string_view kReady = "ambrel-alpaca ready at http://";

}  // namespace

void ServerOutput::Add(std::string_view bytes) {
  for (const char c : bytes) {
    if (c == '\n') {
      Line(std::move(partial_));
      partial_.clear();
    } else {
      partial_ += c;
    }
  }
}

void ServerOutput::Line(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.empty()) return;
  if (!address_ && line.compare(0, kReady.size(), kReady) == 0) {
    const std::size_t end = line.find('/', kReady.size());
    if (end != std::string::npos && end > kReady.size()) address_ = line.substr(kReady.size(), end - kReady.size());
  }
  last_ = std::move(line);
}

std::string ServerOutput::LastLine() const {
  std::string rest = partial_;
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ')) rest.pop_back();
  return rest.empty() ? last_ : rest;
}

}  // namespace ambrel::tray
