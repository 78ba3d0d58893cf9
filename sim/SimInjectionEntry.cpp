#include "sim/SimInjectionEntry.h"

#include "sim/SimInjections.h"

namespace ambrel::sim {
namespace {

constexpr std::size_t kMaxDigits = 9;

// A whole decimal number from 0 of at most nine digits.
std::optional<int32_t> Number(std::string_view text) {
  if (text.empty() || text.size() > kMaxDigits) return std::nullopt;
  int32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Splits `text` at the first `mark`: the part before it stays in `text`, the
// part after it is returned; nothing (and `text` unchanged) without a mark.
std::optional<std::string_view> SplitOff(std::string_view& text, char mark) {
  const std::size_t at = text.find(mark);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(at + 1);
  text = text.substr(0, at);
  return rest;
}

bool InRange(int32_t number, EntryValue value) {
  return value != EntryValue::ExitStatus || number <= Injections::kMaxExitStatus;
}

}  // namespace

std::optional<InjectionEntry> ParseInjectionEntry(std::string_view entry, EntryValue value) {
  InjectionEntry result;
  // The parts come off from the end: "#N", then ":VALUE", then "@SKIP".
  if (const auto worker = SplitOff(entry, '#')) {
    result.worker = Number(*worker);
    if (!result.worker) return std::nullopt;
  }
  const auto valueText = SplitOff(entry, ':');
  if (valueText.has_value() != (value != EntryValue::None)) return std::nullopt;
  if (valueText) {
    const auto number = Number(*valueText);
    if (!number || !InRange(*number, value)) return std::nullopt;
    result.value = *number;
  }
  if (const auto skip = SplitOff(entry, '@')) {
    const auto number = Number(*skip);
    if (!number) return std::nullopt;
    result.skip = *number;
  }
  const auto function = VendorFunctionNamed(entry);
  if (!function) return std::nullopt;
  result.function = *function;
  return result;
}

std::optional<int32_t> ParseWorkerDevice(std::string_view text) { return Number(text); }

std::vector<InjectionEntry> InjectionEntriesFor(std::string_view text, EntryValue value,
                                                std::optional<int32_t> workerDevice) {
  std::vector<InjectionEntry> entries;
  while (!text.empty()) {
    std::string_view entry = text;
    const auto rest = SplitOff(entry, ',');
    const auto parsed = ParseInjectionEntry(entry, value);
    if (parsed && (!parsed->worker || parsed->worker == workerDevice)) entries.push_back(*parsed);
    text = rest.value_or(std::string_view());
  }
  return entries;
}

}  // namespace ambrel::sim
