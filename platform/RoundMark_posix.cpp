#include "platform/RoundMark.h"

#include <unwind.h>

namespace ambrel::platform {

namespace {

// One frame as the unwinder sees it.
struct FrameSeen {
  unsigned long frameAddress = 0;
  unsigned long function = 0;
};

// The first frame the walk reports: the caller of _Unwind_Backtrace.
_Unwind_Reason_Code TakeFirst(_Unwind_Context* context, void* argument) {
  FrameSeen& seen = *static_cast<FrameSeen*>(argument);
  seen.frameAddress = _Unwind_GetCFA(context);
  seen.function = _Unwind_GetRegionStart(context);
  return _URC_END_OF_STACK;
}

struct Search {
  FrameSeen wanted;
  bool found = false;
};

_Unwind_Reason_Code LookFor(_Unwind_Context* context, void* argument) {
  Search& search = *static_cast<Search*>(argument);
  if (_Unwind_GetCFA(context) == search.wanted.frameAddress &&
      _Unwind_GetRegionStart(context) == search.wanted.function) {
    search.found = true;
    return _URC_END_OF_STACK;
  }
  return _URC_NO_REASON;
}

// The frame of the caller of the function that calls this.
__attribute__((noinline)) FrameSeen CallersFrame() {
  struct Walk {
    int skip = 2;  // this function, then its caller
    FrameSeen seen;
  } walk;
  _Unwind_Backtrace(
      [](_Unwind_Context* context, void* argument) {
        Walk& w = *static_cast<Walk*>(argument);
        if (w.skip-- > 0) return _URC_NO_REASON;
        return TakeFirst(context, &w.seen);
      },
      &walk);
  return walk.seen;
}

}  // namespace

__attribute__((noinline)) RoundMark::RoundMark() {
  const FrameSeen round = CallersFrame();
  frameAddress_ = round.frameAddress;
  function_ = round.function;
}

RoundMark::~RoundMark() = default;

bool RoundMark::StillThere(const RoundMark* mark, const void*) {
  if (mark == nullptr || mark->frameAddress_ == 0) return false;
  Search search;
  search.wanted = {mark->frameAddress_, mark->function_};
  _Unwind_Backtrace(&LookFor, &search);
  return search.found;
}

}  // namespace ambrel::platform
