/*
 * Files each call by function and appends its line to the bounded text logs.
 */
#include "sim/SimCallLog.h"

namespace ambrel::sim {

void CallLog::Record(const CallRecord& call, bool badHandle) {
  const std::size_t index = IndexOf(call.Function());
  ++counts_[index];
  lastArguments_[index] = call.Numbers();
  const std::size_t totalBefore = lines_;
  ++lines_;
  if (totalBefore < kMaxLines) text_ += call.Line() + "\n";
  if (badHandle) {
    // The count doubles as the number of lines kept until the limit is reached.
    if (badHandleCount_ < static_cast<int32_t>(kMaxLines)) badHandleText_ += call.Line() + "\n";
    ++badHandleCount_;
  }
}

void CallLog::Clear() { *this = CallLog(); }

}  // namespace ambrel::sim
