// One call of a camera library function as the call log keeps it: the
// function, its numeric arguments and its log line. Built by the thread that
// makes the call; a value type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/SimFunction.h"

namespace ambrel::sim {

class CallRecord {
public:
  explicit CallRecord(VendorFunction function) : function_(function) {}

  // The device handle: a numeric argument, and the handle the call is for.
  CallRecord& Device(int32_t handle);
  CallRecord& Int(int64_t value);
  CallRecord& Real(double value);
  // A text argument: quoted in the line, not a numeric argument.
  CallRecord& Text(const char* text);

  VendorFunction Function() const { return function_; }
  const std::optional<int32_t>& Handle() const { return handle_; }
  const std::vector<double>& Numbers() const { return numbers_; }
  // "Name(arg,arg)" without a line end.
  std::string Line() const;

private:
  void Append(const std::string& text);

  VendorFunction function_;
  std::optional<int32_t> handle_;
  std::vector<double> numbers_;
  std::string arguments_;
};

}  // namespace ambrel::sim
