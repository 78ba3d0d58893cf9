/*
 * Resolves the /proc/self/exe link and cuts the path after its last slash; a failed readlink
 * yields an empty text.
 */
#include "hostkit/ProgramDirectory.h"

#include <unistd.h>

namespace ambrel::hostkit {

std::u16string ProgramDirectory() {
  char path[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string text(path, n > 0 ? static_cast<size_t>(n) : 0);
  text = text.substr(0, text.find_last_of('/') + 1);
  return std::u16string(text.begin(), text.end());
}

}  // namespace ambrel::hostkit
