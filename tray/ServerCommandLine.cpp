/*
 * Turns the launcher's arguments into the server's command line and finds the log file those same
 * arguments name.
 */
#include "tray/ServerCommandLine.h"

namespace ambrel::tray {

std::string QuoteArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    // Backslashes are held back until the next character shows whether they need doubling: a\"b
    // becomes "a\\\"b", while the one in C:\my dir stays single.
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // Backslashes before the closing quote are doubled.
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

std::string ServerCommandLine(const std::string& program, const std::vector<std::string>& arguments) {
  std::string line = QuoteArgument(program);
  for (const std::string& argument : arguments) line += " " + QuoteArgument(argument);
  return line + " --stop-on-input-end";
}

std::string LogFile(const std::vector<std::string>& arguments, const std::string& localAppData) {
  std::string log;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // The value is skipped as well, so it is not read as an option itself. A "--log" with nothing
    // after it is ignored.
    if (arguments[i] == "--log" && i + 1 < arguments.size()) log = arguments[++i];
    else if (arguments[i].compare(0, 6, "--log=") == 0) log = arguments[i].substr(6);
  }
  if (!log.empty() || localAppData.empty()) return log;
  return localAppData + "\\Ambrel\\ambrel-alpaca.log";
}

}  // namespace ambrel::tray
