// A frame handler pushed on the thread's structured-exception chain (fs:0)
// for the time of the call. On the search pass it absorbs a hardware-type
// exception that reached it (the vendor library's own handlers, deeper in
// the chain, were asked first): it notes the code, unwinds the chain down
// to its own frame (RtlUnwind: every handler the crashed call registered
// runs its cleanup, so a lock the vendor library took in there is let go)
// and jumps back to the landing of the call, with the stack and frame
// pointers as they were there; the frames of the crashed call are
// abandoned, and the chain is put back as it was before the call. The handler is plain code of this module
// (the module carries no SafeSEH table, so the system accepts it).
#include "platform/CrashShield.h"

#include <windows.h>

namespace ambrel::platform {

namespace {

// The system's registration record (the link and the handler, in that
// order) followed by what the handler needs.
struct ShieldFrame {
  ShieldFrame* previous;
  void* handler;
  void* landing[5];  // for __builtin_setjmp / __builtin_longjmp
  DWORD code;
};

ShieldFrame* ChainHead() {
  ShieldFrame* head = nullptr;
  __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
  return head;
}

void SetChainHead(ShieldFrame* head) { __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory"); }

// Errors of the hardware or the system (severity "error", not a customer
// code): an access violation, an in-page error, an illegal or privileged
// instruction, an integer or floating-point fault, a misaligned access. A
// stack overflow passes on: its guard page is gone, and nothing on this
// thread could run safely after it.
bool Absorbed(DWORD code) {
  constexpr DWORD kSeverityAndCustomer = 0xF0000000u;
  constexpr DWORD kSystemError = 0xC0000000u;
  return (code & kSeverityAndCustomer) == kSystemError && code != STATUS_STACK_OVERFLOW;
}

// RtlUnwind to `target` with the exception's record: the handlers above
// the target frame run their unwind and leave the chain, which then starts
// at the target. RtlUnwind does not keep EBX, ESI and EDI on every system,
// so they (and EBP) are kept here around it.
void UnwindTo(ShieldFrame* target, EXCEPTION_RECORD* record) {
  void* const unwind = reinterpret_cast<void*>(&RtlUnwind);
  __asm__ __volatile__(
      "pushl %%ebp\n\t"
      "pushl %%ebx\n\t"
      "pushl %%esi\n\t"
      "pushl %%edi\n\t"
      "pushl $0\n\t"  // the return value: none
      "pushl %1\n\t"  // the exception's record
      "pushl $0\n\t"  // the target address: come back here
      "pushl %0\n\t"  // the target frame
      "call *%2\n\t"
      "popl %%edi\n\t"
      "popl %%esi\n\t"
      "popl %%ebx\n\t"
      "popl %%ebp"
      :
      : "r"(target), "r"(record), "r"(unwind)
      : "eax", "ecx", "edx", "memory", "cc");
}

extern "C" EXCEPTION_DISPOSITION __cdecl AmbrelShieldHandler(EXCEPTION_RECORD* record, void* establisher,
                                                               CONTEXT*, void*) {
  if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) return ExceptionContinueSearch;
  if (!Absorbed(record->ExceptionCode)) return ExceptionContinueSearch;
  ShieldFrame* const frame = static_cast<ShieldFrame*>(establisher);
  frame->code = record->ExceptionCode;
  UnwindTo(frame, record);
  __builtin_longjmp(frame->landing, 1);
}

}  // namespace

__attribute__((noinline)) uint32_t CallAbsorbingCrashes(void (*body)(void*), void* context) {
  ShieldFrame frame{};
  ShieldFrame* volatile self = &frame;
  frame.handler = reinterpret_cast<void*>(&AmbrelShieldHandler);
  frame.previous = ChainHead();
  if (__builtin_setjmp(frame.landing) != 0) {
    __asm__ __volatile__("" : : : "memory");
    ShieldFrame* const landed = self;
    SetChainHead(landed->previous);
    // What the crashed code may have left: the direction flag set, x87
    // exception flags pending.
    __asm__ __volatile__("cld\n\tfnclex" : : : "memory");
    return landed->code;
  }
  SetChainHead(self);
  body(context);
  SetChainHead(self->previous);
  return 0;
}

}  // namespace ambrel::platform
