/*
 * Encodes one message as a line and writes its bytes to the channel handle, looping because
 * WriteFile may take fewer than asked; a failed or zero-byte write drops the rest silently.
 */
#include "conform/WorkerChannel.h"

#include <windows.h>

namespace ambrel::conform {

void ChannelWriter::Send(MessageKind kind, const std::vector<std::string>& fields) {
  const std::string line = EncodeMessage(kind, fields);
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), data, static_cast<DWORD>(left), &written,
                   nullptr) ||
        written == 0)
      return;  // the supervisor is gone: nobody is left to tell
    data += written;
    left -= written;
  }
}

}  // namespace ambrel::conform
