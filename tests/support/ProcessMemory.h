// The memory a test process holds, for tests that check that work leaves
// nothing behind. Any thread.
#pragma once

#include <cstdint>

namespace ambrel::test {

// Under Windows the private bytes of the process: PrivateUsage where the
// system answers it, otherwise (Wine answers 0) the committed private
// regions of the address space summed. Natively the live heap: the
// sanitizer's allocator's count where one runs the program, else malloc's.
int64_t PrivateBytes();

}  // namespace ambrel::test
