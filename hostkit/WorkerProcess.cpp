// The portable part of the worker process: the Win32 command line.
#include "hostkit/WorkerProcess.h"

#include "platform/TextConversion.h"

namespace ambrel::hostkit {
namespace {

// One argument as CommandLineToArgvW reads it back.
std::u16string Quoted(const std::u16string& argument) {
  if (!argument.empty() && argument.find_first_of(u" \t\"") == std::u16string::npos) return argument;
  std::u16string out = u"\"";
  std::size_t backslashes = 0;
  for (char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, u'\\');
  return out + u"\"";
}

}  // namespace

std::u16string CommandLineOf(const std::u16string& program, const std::vector<std::string>& arguments) {
  std::u16string line = Quoted(program);
  for (const std::string& argument : arguments) line += u" " + Quoted(FromUtf8(argument));
  return line;
}

}  // namespace ambrel::hostkit
