// The server's command line as the tray launcher builds it: the launcher's
// own arguments passed on, with --stop-on-input-end, quoted as Windows
// programs read their command line (CommandLineToArgvW's rules); and the
// log file the server writes, for the menu's "Open the log". Pure, any
// thread.
#pragma once

#include <string>
#include <vector>

namespace ambrel::tray {

// One argument as a Windows program's command line carries it: unchanged
// when it holds no space, tab or quote and is not empty, else in quotes with
// its quotes and the backslashes before them escaped.
std::string QuoteArgument(const std::string& argument);

// "\"PROGRAM\" ARGUMENTS... --stop-on-input-end".
std::string ServerCommandLine(const std::string& program, const std::vector<std::string>& arguments);

// The server's log: the value of --log (either "--log FILE" or
// "--log=FILE", the last one given), else the server's default,
// LOCALAPPDATA\Ambrel\ambrel-alpaca.log; empty when neither is known.
std::string LogFile(const std::vector<std::string>& arguments, const std::string& localAppData);

}  // namespace ambrel::tray
