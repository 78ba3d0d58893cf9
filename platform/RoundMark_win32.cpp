#include "platform/RoundMark.h"

#include <windows.h>

#include <cstdint>

namespace ambrel::platform {

namespace {

struct ChainRecord {
  ChainRecord* previous;
  void* handler;
};

// The end of the chain.
ChainRecord* const kChainEnd = reinterpret_cast<ChainRecord*>(UINT_PTR(0xFFFFFFFF));

ChainRecord* ChainHead() {
  ChainRecord* head = nullptr;
  __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void SetChainHead(void* head) { __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory"); }

// The thread's stack, from its lowest committed address to its base.
void StackLimits(uintptr_t& low, uintptr_t& high) {
  NT_TIB* tib = nullptr;
  __asm__ __volatile__("movl %%fs:0x18, %0" : "=r"(tib));
  low = reinterpret_cast<uintptr_t>(tib->StackLimit);
  high = reinterpret_cast<uintptr_t>(tib->StackBase);
}

// A mark handles nothing: every exception passes on, and an unwind simply
// takes it off the chain.
extern "C" EXCEPTION_DISPOSITION __cdecl AmbrelRoundMarkHandler(EXCEPTION_RECORD*, void*, CONTEXT*, void*) {
  return ExceptionContinueSearch;
}

}  // namespace

RoundMark::RoundMark()
    : previous_(reinterpret_cast<RoundMark*>(ChainHead())), handler_(reinterpret_cast<void*>(&AmbrelRoundMarkHandler)) {
  SetChainHead(this);
}

RoundMark::~RoundMark() { SetChainHead(previous_); }

// The chain is walked from its head, each record on this thread's stack and
// above the last one, as the system itself walks it.
bool RoundMark::StillThere(const RoundMark* mark, const void* frame) {
  if (mark == nullptr || !(frame < static_cast<const void*>(mark))) return false;
  uintptr_t low = 0;
  uintptr_t high = 0;
  StackLimits(low, high);
  uintptr_t last = 0;
  for (const ChainRecord* record = ChainHead(); record != kChainEnd && record != nullptr;
       record = record->previous) {
    const auto at = reinterpret_cast<uintptr_t>(record);
    if (at < low || at + sizeof(ChainRecord) > high || at <= last) return false;
    if (record == reinterpret_cast<const ChainRecord*>(mark)) return true;
    last = at;
  }
  return false;
}

}  // namespace ambrel::platform
