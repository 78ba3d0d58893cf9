#include "conform/GuardedCall.h"

#include "ambrel/Ambrel.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

// The call thunk (cdecl):
//   uint32_t conform_call_thunk(const void* fn, uint32_t argc,
//                               const uint32_t* args, ThunkOutcome* out)
// It registers a structured-exception frame, keeps the checker's own x87
// control word and MXCSR and loads the host's (ThunkOutcome), pushes
// args[argc-1] .. args[0], calls fn and stores EAX, the stack pointer's
// offset from where a balanced stdcall return leaves it, and the x87
// control and status words and MXCSR as the call left them. The frame's
// handler resumes at conform_call_resume with EBP set back to the thunk's
// frame; everything is restored from EBP there, whatever the callee did to
// ESP, and the checker's floating-point settings are loaded again, with
// any x87 exception the call left pending cleared first.
extern "C" uint32_t conform_call_thunk(const void* fn, uint32_t argc, const uint32_t* args,
                                       void* out);
extern "C" EXCEPTION_DISPOSITION conform_seh_handler(EXCEPTION_RECORD* record, void* frame,
                                                     CONTEXT* context, void* dispatcher);

asm(R"(
    .text
    .globl _conform_call_thunk
    .globl _conform_call_resume
_conform_call_thunk:
    pushl %ebp
    movl  %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl $_conform_seh_handler
    pushl %fs:0
    movl  %esp, %fs:0
    movl  20(%ebp), %eax
    fnstcw 24(%eax)
    stmxcsr 28(%eax)
    fnclex
    fldcw 8(%eax)
    ldmxcsr 12(%eax)
    movl  12(%ebp), %ecx
    movl  16(%ebp), %edx
    movl  %esp, %edi
1:
    testl %ecx, %ecx
    jz    2f
    decl  %ecx
    pushl (%edx,%ecx,4)
    jmp   1b
2:
    call  *8(%ebp)
    movl  20(%ebp), %ecx
    movl  %eax, 0(%ecx)
    movl  %esp, %edx
    subl  %edi, %edx
    movl  %edx, 4(%ecx)
    fnstcw 16(%ecx)
    fnstsw 18(%ecx)
    stmxcsr 20(%ecx)
_conform_call_resume:
    movl  20(%ebp), %ecx
    fnclex
    fldcw 24(%ecx)
    ldmxcsr 28(%ecx)
    leal  -20(%ebp), %esp
    popl  %fs:0
    addl  $4, %esp
    popl  %edi
    popl  %esi
    popl  %ebx
    popl  %ebp
    ret
)");

namespace ambrel::conform {
namespace {

// What the thunk reads and writes; the layout is the thunk's.
struct ThunkOutcome {
  uint32_t result;
  int32_t stackDelta;
  uint32_t hostControlWord;  // loaded before the call
  uint32_t hostMxcsr;
  uint16_t controlWordAfter;  // as the call returned
  uint16_t statusWordAfter;
  uint32_t mxcsrAfter;
  uint32_t ownControlWord;  // the checker's, loaded again after the call
  uint32_t ownMxcsr;
};
static_assert(sizeof(ThunkOutcome) == 32, "the thunk's offsets");

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// The call in progress on the main thread, for the handlers.
struct ActiveCall {
  ThunkOutcome thunk{};
  CallOutcome* outcome = nullptr;
  DWORD thread = 0;
};
ActiveCall* activeCall = nullptr;

std::vector<GuardedBlock*>& Blocks() {
  static std::vector<GuardedBlock*> blocks;
  return blocks;
}

std::size_t PageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

// Runs before any frame handler: guard pages and the continuable failure.
LONG CALLBACK WatchCall(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
    const void* address = reinterpret_cast<const void*>(record->ExceptionInformation[1]);
    for (GuardedBlock* block : Blocks()) {
      if (!block->Covers(address)) continue;
      if (activeCall && activeCall->outcome)
        activeCall->outcome->hits.push_back({block->Tag(), block->OffsetPastEnd(address)});
      block->OpenGuard();
      return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
  }
  if (record->ExceptionCode == kHostFailureExceptionCode && activeCall &&
      GetCurrentThreadId() == activeCall->thread &&
      !(record->ExceptionFlags & EXCEPTION_NONCONTINUABLE)) {
    CallOutcome* outcome = activeCall->outcome;
    outcome->raised = true;
    outcome->message.clear();
    if (record->NumberParameters >= 1 && record->ExceptionInformation[0] != 0) {
      const auto* text = reinterpret_cast<const char16_t*>(record->ExceptionInformation[0]);
      // A message is a line of text: bounded, so a bad pointer costs little.
      for (std::size_t k = 0; k < 4096 && text[k] != 0; ++k) outcome->message.push_back(text[k]);
    }
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

class VectoredHandler {
public:
  VectoredHandler() : handle_(AddVectoredExceptionHandler(1, WatchCall)) {}
  ~VectoredHandler() {
    if (handle_) RemoveVectoredExceptionHandler(handle_);
  }

private:
  void* handle_;
};

}  // namespace

CallOutcome CallExport(const void* fn, std::initializer_list<uint32_t> args) {
  static VectoredHandler handler;
  CallOutcome outcome;
  ActiveCall call;
  call.outcome = &outcome;
  call.thread = GetCurrentThreadId();
  call.thunk.hostControlWord = kHostControlWord;
  call.thunk.hostMxcsr = kHostMxcsr;
  activeCall = &call;
  std::vector<uint32_t> values(args);
  conform_call_thunk(fn, static_cast<uint32_t>(values.size()), values.data(), &call.thunk);
  activeCall = nullptr;
  outcome.result = call.thunk.result;
  outcome.stackDelta = call.thunk.stackDelta;
  outcome.floatingPoint = {call.thunk.controlWordAfter, call.thunk.statusWordAfter, call.thunk.mxcsrAfter};
  return outcome;
}

std::string FloatingPointChange(const FloatingPointAfter& after) {
  // MXCSR bits 6..15 are its controls (denormals-are-zero, the masks,
  // rounding, flush-to-zero); bits 0..5 its flags.
  constexpr uint32_t kMxcsrControls = 0xFFC0;
  // The x87 exception flags whose exception the host's control word unmasks.
  const uint16_t pending = after.statusWord & 0x3F & ~kHostControlWord & 0x3F;
  std::string change;
  const auto add = [&](const std::string& part) { change += (change.empty() ? "" : ", ") + part; };
  // The x87 control word's bits: the six exception masks, precision,
  // rounding and infinity control (bit 6 is reserved and reads as 1).
  constexpr uint16_t kControlBits = 0x1F3F;
  if ((after.controlWord & kControlBits) != (kHostControlWord & kControlBits))
    add("the x87 control word " + Hex(kHostControlWord, 4) + " came back as " + Hex(after.controlWord, 4));
  if ((after.mxcsr & kMxcsrControls) != (kHostMxcsr & kMxcsrControls))
    add("MXCSR " + Hex(kHostMxcsr, 4) + " came back as " + Hex(after.mxcsr, 4));
  if (pending != 0)
    add("an unmasked x87 exception left pending (status word " + Hex(after.statusWord, 4) +
        "), which traps at the host's next floating-point instruction");
  return change;
}

GuardedBlock::GuardedBlock(std::size_t size, int tag, unsigned char fill)
    : size_(size), tag_(tag), fill_(fill) {
  const std::size_t page = PageSize();
  const std::size_t dataPages = (size + page - 1) / page;
  base_ = static_cast<char*>(VirtualAlloc(nullptr, (dataPages + 1) * page,
                                          MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (base_ == nullptr) throw std::bad_alloc();
  guard_ = base_ + dataPages * page;
  data_ = guard_ - size;
  Blocks().push_back(this);
  Rearm();
}

GuardedBlock::~GuardedBlock() {
  auto& blocks = Blocks();
  blocks.erase(std::remove(blocks.begin(), blocks.end(), this), blocks.end());
  VirtualFree(base_, 0, MEM_RELEASE);
}

void GuardedBlock::Rearm() {
  DWORD old = 0;
  VirtualProtect(guard_, PageSize(), PAGE_READWRITE, &old);
  std::memset(guard_, 0, PageSize());
  VirtualProtect(guard_, PageSize(), PAGE_NOACCESS, &old);
  std::memset(data_, fill_, size_);
}

bool GuardedBlock::Covers(const void* address) const {
  const char* a = static_cast<const char*>(address);
  return a >= guard_ && a < guard_ + PageSize();
}

std::size_t GuardedBlock::OffsetPastEnd(const void* address) const {
  return static_cast<std::size_t>(static_cast<const char*>(address) - guard_);
}

void GuardedBlock::OpenGuard() {
  DWORD old = 0;
  VirtualProtect(guard_, PageSize(), PAGE_READWRITE, &old);
}

}  // namespace ambrel::conform

// The frame handler of the thunk: an exception that no handler inside the
// plug-in took. The frames above are unwound, then the thunk resumes.
extern "C" EXCEPTION_DISPOSITION conform_seh_handler(EXCEPTION_RECORD* record, void* frame,
                                                     CONTEXT*, void*) {
  using namespace ambrel::conform;
  using ambrel::kHostFailureExceptionCode;
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
    return ExceptionContinueSearch;
  if (activeCall && activeCall->outcome) {
    activeCall->outcome->unwound = true;
    activeCall->outcome->exceptionCode = record->ExceptionCode;
    if (record->ExceptionCode == kHostFailureExceptionCode) {
      // Raised non-continuable: still the host failure, caught by unwinding.
      activeCall->outcome->raised = true;
      if (record->NumberParameters >= 1 && record->ExceptionInformation[0] != 0) {
        const auto* text = reinterpret_cast<const char16_t*>(record->ExceptionInformation[0]);
        for (std::size_t k = 0; k < 4096 && text[k] != 0; ++k)
          activeCall->outcome->message.push_back(text[k]);
      }
    }
    activeCall->thunk.result = 0;
    activeCall->thunk.stackDelta = 0;
  }
  RtlUnwind(frame, nullptr, record, nullptr);
  // The registration sits 20 bytes below the thunk's EBP.
  const uintptr_t ebp = reinterpret_cast<uintptr_t>(frame) + 20;
  asm volatile("movl %0, %%ebp\n\tjmp _conform_call_resume" : : "r"(ebp) : "memory");
  __builtin_unreachable();
}
