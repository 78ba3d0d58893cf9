/*
 * Turns one HTTP exchange into one log line. LogExchange first looks for an Alpaca error inside
 * answers with a status below 400, because such errors travel in a successful HTTP answer, either
 * in the JSON body or in the image bytes header. That result, the method and the status decide
 * whether the line is written at Info, at Debug or not at all.
 */
#include "alpaca/RequestLog.h"

#include "alpaca/CameraImage.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string_view>

namespace ambrel::alpaca {

namespace {

struct AnswerError {
  int number = 0;
  std::string message;
};

// Little-endian, read from the highest byte down: 01 04 00 00 gives 0x401, or 1025. The cast to
// unsigned char stops bytes from 0x80 up from being sign-extended. The caller ensures that at + 3
// lies inside the bytes.
int32_t Int32At(const std::string& bytes, std::size_t at) {
  uint32_t value = 0;
  for (int k = 3; k >= 0; --k) value = (value << 8) | static_cast<unsigned char>(bytes[at + k]);
  return static_cast<int32_t>(value);
}

// The Alpaca error an answer carries, when it carries one.
std::optional<AnswerError> AlpacaErrorOf(const HttpResponse& response) {
  if (response.contentType == "application/imagebytes") {
    if (response.body.size() < static_cast<std::size_t>(kImageBytesHeaderSize)) return std::nullopt;
    // The error number sits at offset 4 of the header; on an error the message takes the place of
    // the pixels after it.
    const int32_t number = Int32At(response.body, 4);
    if (number == 0) return std::nullopt;
    return AnswerError{number, response.body.substr(kImageBytesHeaderSize)};
  }
  if (response.sharedTail) return std::nullopt;  // an image: never an error
  // The common case at once: the answers' keys are written in order, "ErrorNumber":0 among them.
  const std::string& text = response.body;
  // The closing comma or brace proves the number is exactly 0. Quotes inside a JSON string are
  // escaped, so message text cannot match.
  if (text.find("\"ErrorNumber\":0,") != std::string::npos || text.find("\"ErrorNumber\":0}") != std::string::npos)
    return std::nullopt;
  // With exceptions off, unreadable text yields a discarded value, which fails the is_object test.
  const nlohmann::json body = nlohmann::json::parse(response.body, nullptr, false);
  if (!body.is_object()) return std::nullopt;
  const auto number = body.find("ErrorNumber");
  if (number == body.end() || !number->is_number_integer() || number->get<int>() == 0) return std::nullopt;
  const auto message = body.find("ErrorMessage");
  return AnswerError{number->get<int>(), message != body.end() && message->is_string() ? message->get<std::string>() : ""};
}

// A request's target or form as the log shows it: at most 300 bytes.
std::string Shortened(const std::string& text) {
  constexpr std::size_t kMost = 300;
  return text.size() <= kMost ? text : text.substr(0, kMost) + "...";
}

// The setup form's outcome, as the page's notice says it: empty when applied.
std::string SetupRefusal(const HttpResponse& response) {
  // Must match the setup page's markup to the letter; otherwise a refused form is logged as OK.
  constexpr std::string_view kStart = "<p id=\"notice\">Not applied: ";
  const std::size_t at = response.body.find(kStart);
  if (at == std::string::npos) return {};
  const std::size_t from = at + kStart.size();
  const std::size_t end = response.body.find("</p>", from);
  return response.body.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

std::string Hex(int number) {
  char text[16];
  // 1025 prints as 0x401. A negative number prints as its 32-bit pattern, at most 10 characters,
  // which fits.
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(number));
  return text;
}

}  // namespace

void LogExchange(ServerLog& log, const HttpRequest& request, const HttpResponse& response) {
  const bool change = request.method != "GET" && request.method != "HEAD";
  const std::optional<AnswerError> error = response.status < 400 ? AlpacaErrorOf(response) : std::nullopt;
  const bool quiet = !change && response.status < 400 && !error;
  // Leaves before the line is built, so routine polling costs no string work here.
  if (quiet && !log.Debugging()) return;
  std::string line = request.method + " " + Shortened(request.target);
  if (change && !request.body.empty()) line += " " + Shortened(request.body);
  if (response.status >= 400) {
    // Just plain text is copied into the line; other error bodies leave the status alone.
    const bool text = response.contentType.rfind("text/plain", 0) == 0 && !response.body.empty();
    line += ": HTTP " + std::to_string(response.status) + (text ? " " + Shortened(response.body) : "");
  } else if (error) {
    line += ": error " + Hex(error->number) + " " + error->message;
  } else if (const std::string refusal = change ? SetupRefusal(response) : std::string(); !refusal.empty()) {
    line += ": not applied: " + refusal;
  } else {
    line += ": OK";
  }
  log.Write(quiet ? LogLevel::Debug : LogLevel::Info, line);
}

}  // namespace ambrel::alpaca
