/*
 * Puts a record on the stack into the thread's chain at fs:0 for the time of one call, so that an
 * unwind passing it runs the cleanup.
 */
#include "sim/SimUnwindRegion.h"

#include <windows.h>

namespace ambrel::sim {

namespace {

// The system's registration record (the link and the handler, in that
// order) followed by the region's cleanup.
struct RegionFrame {
  RegionFrame* previous;
  void* handler;
  void (*cleanup)(void*);
  void* context;
};

RegionFrame* ChainHead() {
  RegionFrame* head = nullptr;
  __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void SetChainHead(RegionFrame* head) { __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory"); }

extern "C" EXCEPTION_DISPOSITION __cdecl AmbrelSimRegionHandler(EXCEPTION_RECORD* record, void* establisher,
                                                                  CONTEXT*, void*) {
  // The chain is walked once to search, with neither flag set, and again to unwind; the cleanup
  // belongs to the second walk.
  if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
    const RegionFrame* const frame = static_cast<const RegionFrame*>(establisher);
    frame->cleanup(frame->context);
  }
  return ExceptionContinueSearch;
}

}  // namespace

__attribute__((noinline)) void RunUnwindRegion(void (*body)(void*), void (*cleanup)(void*), void* context) {
  RegionFrame frame{ChainHead(), reinterpret_cast<void*>(&AmbrelSimRegionHandler), cleanup, context};
  RegionFrame* volatile self = &frame;
  SetChainHead(self);
  body(context);
  // A normal return unlinks the record before its stack memory goes, without the cleanup.
  SetChainHead(self->previous);
}

}  // namespace ambrel::sim
