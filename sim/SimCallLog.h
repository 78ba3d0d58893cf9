// The record of every camera library call: the ordered log lines, the count
// and last numeric arguments of each function, and the calls that came with a
// handle that was not open. Guarded by the Simulator's lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/SimCallRecord.h"
#include "sim/SimFunction.h"

namespace ambrel::sim {

class CallLog {
public:
  // Lines kept in each log; counts go on beyond it.
  static constexpr std::size_t kMaxLines = 200000;

  void Record(const CallRecord& call, bool badHandle);
  void Clear();

  int32_t Count(VendorFunction function) const { return counts_[IndexOf(function)]; }
  const std::optional<std::vector<double>>& LastArguments(VendorFunction function) const {
    return lastArguments_[IndexOf(function)];
  }
  const std::string& Text() const { return text_; }
  int32_t BadHandleCount() const { return badHandleCount_; }
  const std::string& BadHandleText() const { return badHandleText_; }

private:
  std::array<int32_t, kVendorFunctionCount> counts_{};
  std::array<std::optional<std::vector<double>>, kVendorFunctionCount> lastArguments_{};
  std::string text_;
  std::size_t lines_ = 0;
  std::string badHandleText_;
  int32_t badHandleCount_ = 0;
};

}  // namespace ambrel::sim
