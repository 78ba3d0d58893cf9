// The channel's pipe ends under Windows: whole writes, and the worker's
// standard input.
#include "hostkit/WorkerChannel.h"

#include <windows.h>

namespace ambrel::hostkit {

bool WriteWhole(std::uintptr_t handle, const std::string& bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    DWORD written = 0;
    // Zero bytes written also counts as failure, as the loop would otherwise make no progress.
    if (!WriteFile(reinterpret_cast<HANDLE>(handle), data, static_cast<DWORD>(left), &written,
                   nullptr) ||
        written == 0)
      return false;
    // After a partial write of 4 bytes out of 10, the next pass sends the remaining 6.
    data += written;
    left -= written;
  }
  return true;
}

bool ReadStandardInput(std::string& into) {
  char buffer[4096];
  DWORD got = 0;
  // One call appends at most 4096 bytes; on failure or end of input the text stays untouched.
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) || got == 0)
    return false;
  into.append(buffer, got);
  return true;
}

}  // namespace ambrel::hostkit
