#include "tools/Console.h"

#include "tools/Text.h"
#include "platform/TextConversion.h"

#include <unistd.h>

namespace ambrel::tools {

std::u16string ExecutableDirectory() {
  char path[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string text(path, n > 0 ? static_cast<std::size_t>(n) : 0);
  text = text.substr(0, text.find_last_of('/') + 1);
  return FromUtf8(text);
}

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

std::u16string DefaultPluginFileName() { return u"libAmbrel.so"; }

}  // namespace ambrel::tools
