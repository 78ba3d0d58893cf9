/*
 * Turns orders, answers and identifications into lists of UTF-8 strings and back. The first field
 * is the kind word, the others are found by their position, and numbers travel as decimal text.
 * Each encoder has a counterpart that reads the same positions, so the two must change together.
 * The decoders of answers and identifications check the message before they build anything and
 * return nothing when it does not fit.
 */
#include "alpaca/WorkerProtocol.h"

#include "platform/TextConversion.h"

#include <charconv>

namespace ambrel::alpaca::worker {
namespace {

// The whole text must be a number in range: "12" gives 12, while "", "12x", " 5" and "+5" give
// nothing.
std::optional<long long> Number(const std::string& text) {
  long long value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::string> RunOrder(const std::vector<std::u16string>& lines) {
  std::vector<std::string> order{kRun};
  for (const std::u16string& line : lines) order.push_back(ToUtf8(line));
  return order;
}

std::vector<std::u16string> CommandLines(const std::vector<std::string>& order) {
  std::vector<std::u16string> lines;
  // Starts at 1 to skip the kind word, which is not checked here. An empty order gives an empty
  // list.
  for (std::size_t k = 1; k < order.size(); ++k) lines.push_back(FromUtf8(order[k]));
  return lines;
}

std::vector<std::string> EncodeExchange(const hostkit::Exchange& exchange) {
  // The flag is sent apart from the message because a failure with an empty message and no failure
  // would both give an empty text.
  std::vector<std::string> fields{kAnswer,
                                  std::to_string(exchange.lineCount),
                                  exchange.raised ? "1" : "0",
                                  ToUtf8(exchange.raised.value_or(u"")),
                                  ToUtf8(exchange.reasonLine),
                                  std::to_string(exchange.lines.size())};
  for (const std::u16string& line : exchange.lines) fields.push_back(ToUtf8(line));
  // The number of buffers is not sent: whatever follows the counted lines is a buffer. Two lines A
  // and B and one buffer C end the message as 2, A, B, C.
  for (const std::u16string& buffer : exchange.buffers) fields.push_back(ToUtf8(buffer));
  return fields;
}

std::optional<hostkit::Exchange> DecodeExchange(const std::vector<std::string>& message,
                                                std::vector<std::u16string> command) {
  if (message.size() < 6 || message[0] != kAnswer) return std::nullopt;
  const auto lineCount = Number(message[1]);
  const auto lines = Number(message[5]);
  // The sign is tested before the cast, which would turn -1 into a huge size. A count of 2 needs
  // at least 8 fields; more are allowed, as they are buffers.
  if (!lineCount || !lines || *lines < 0 || message.size() < 6 + static_cast<std::size_t>(*lines) ||
      (message[2] != "0" && message[2] != "1"))
    return std::nullopt;
  hostkit::Exchange exchange;
  exchange.command = std::move(command);
  exchange.lineCount = static_cast<int32_t>(*lineCount);
  if (message[2] == "1") exchange.raised = FromUtf8(message[3]);
  exchange.reasonLine = FromUtf8(message[4]);
  const std::size_t firstBuffer = 6 + static_cast<std::size_t>(*lines);
  for (std::size_t k = 6; k < firstBuffer; ++k) exchange.lines.push_back(FromUtf8(message[k]));
  for (std::size_t k = firstBuffer; k < message.size(); ++k) exchange.buffers.push_back(FromUtf8(message[k]));
  return exchange;
}

std::vector<std::string> EncodeIdentity(const hostkit::DriverIdentity& identity) {
  return {kReady,
          ToUtf8(identity.description),
          std::to_string(identity.type),
          ToUtf8(identity.author),
          ToUtf8(identity.name),
          ToUtf8(identity.version),
          ToUtf8(identity.date)};
}

std::optional<hostkit::DriverIdentity> DecodeIdentity(const std::vector<std::string>& message) {
  // The count is exact here, since this record has no part of variable length.
  if (message.size() != 7 || message[0] != kReady) return std::nullopt;
  const auto type = Number(message[2]);
  if (!type) return std::nullopt;
  hostkit::DriverIdentity identity;
  identity.description = FromUtf8(message[1]);
  identity.type = static_cast<int>(*type);
  identity.author = FromUtf8(message[3]);
  identity.name = FromUtf8(message[4]);
  identity.version = FromUtf8(message[5]);
  identity.date = FromUtf8(message[6]);
  return identity;
}

}  // namespace ambrel::alpaca::worker
