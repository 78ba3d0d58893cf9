/*
 * GetConsoleMode succeeds only on a console handle, not files or pipes.
 */
#include "tools/Console.h"

#include <windows.h>

namespace ambrel::tools {

bool StandardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace ambrel::tools
