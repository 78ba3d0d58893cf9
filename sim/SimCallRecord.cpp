/*
 * Builds a call's number list and argument text side by side through chained calls, so arguments
 * must be added in the order the function takes them.
 */
#include "sim/SimCallRecord.h"

#include <charconv>

namespace ambrel::sim {

CallRecord& CallRecord::Device(int32_t handle) {
  handle_ = handle;
  return Int(handle);
}

CallRecord& CallRecord::Int(int64_t value) {
  // The number is exact only up to 2^53 in magnitude; the text keeps every digit.
  numbers_.push_back(static_cast<double>(value));
  Append(std::to_string(value));
  return *this;
}

CallRecord& CallRecord::Real(double value) {
  numbers_.push_back(value);
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  Append(std::string(text, result.ptr));
  return *this;
}

CallRecord& CallRecord::Text(const char* text) {
  Append(text == nullptr ? std::string("null") : "\"" + std::string(text) + "\"");
  return *this;
}

std::string CallRecord::Line() const {
  return std::string(NameOf(function_)) + "(" + arguments_ + ")";
}

void CallRecord::Append(const std::string& text) {
  // Works as the separator test because no argument is appended as empty text.
  if (!arguments_.empty()) arguments_ += ',';
  arguments_ += text;
}

}  // namespace ambrel::sim
