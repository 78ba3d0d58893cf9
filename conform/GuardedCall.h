// Calls one export of a plug-in the way a host does, and watches the call:
// the arguments are pushed right to left and the stack pointer is compared
// after the return (a stdcall callee removes its own arguments); a failure
// raised continuable with the host's failure code is caught by a vectored
// handler and the call returns; any other exception that leaves the export
// is caught by a structured-exception frame around the call and unwound;
// a write into a guard page of a GuardedBlock is recorded, the page opened
// and the write let through. Every call is made under a Delphi host's
// floating-point settings, which are read back when it returns; the
// checker's own settings are in force again afterwards, whatever the call
// left. Use from the checker's main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace ambrel::conform {

// One touch of a guard page during a call.
struct GuardHit {
  int block = 0;            // the GuardedBlock's tag
  std::size_t offset = 0;   // bytes past the end of the block
};

// The floating-point settings of a Delphi host, under which every call is
// made: the x87 control word with the invalid-operation, division-by-zero
// and overflow exceptions unmasked and 64-bit precision, and the matching
// MXCSR.
constexpr uint16_t kHostControlWord = 0x1332;
constexpr uint32_t kHostMxcsr = 0x1900;

// The floating-point unit as a call that returned left it.
struct FloatingPointAfter {
  uint16_t controlWord = 0;
  uint16_t statusWord = 0;
  uint32_t mxcsr = 0;
};

// What a call that returned changed of the host's settings: "" when it
// left them as they were; else each change, in words and numbers. MXCSR's
// flags are not the host's concern (they never trap later), nor are the x87
// flags of masked exceptions; an unmasked one left pending traps at the
// host's next floating-point instruction.
std::string FloatingPointChange(const FloatingPointAfter& after);

struct CallOutcome {
  uint32_t result = 0;       // EAX
  int32_t stackDelta = 0;    // bytes: 0 balanced, -4n when n arguments were left
  bool raised = false;       // the host failure was raised (and caught)
  std::u16string message;    // its message
  bool unwound = false;      // another exception left the call
  uint32_t exceptionCode = 0;
  std::vector<GuardHit> hits;
  FloatingPointAfter floatingPoint;  // as the call returned (not read when unwound)
};

// Calls fn(args...) as stdcall.
CallOutcome CallExport(const void* fn, std::initializer_list<uint32_t> args);

// `size` bytes that end where a page ends, followed by a page that may not
// be touched. The bytes are filled with `fill` at construction and on Rearm.
class GuardedBlock {
public:
  GuardedBlock(std::size_t size, int tag, unsigned char fill);
  ~GuardedBlock();
  GuardedBlock(const GuardedBlock&) = delete;
  GuardedBlock& operator=(const GuardedBlock&) = delete;

  void* Data() const { return data_; }
  std::size_t Size() const { return size_; }
  int Tag() const { return tag_; }
  // Closes the guard page again and refills the bytes.
  void Rearm();
  // Whether the page address lies in this block's guard page.
  bool Covers(const void* address) const;
  std::size_t OffsetPastEnd(const void* address) const;
  void OpenGuard();

private:
  char* base_ = nullptr;   // the first page
  char* guard_ = nullptr;  // the guard page
  char* data_ = nullptr;
  std::size_t size_;
  int tag_;
  unsigned char fill_;
};

}  // namespace ambrel::conform
