/*
 * Starts one worker process and then polls it through two handles, the process and the read end of
 * a pipe. Start passes the write end's handle value and its own process id on the command line,
 * then closes its copy of the write end, so that the pipe breaks when the worker ends. ReadChannel
 * and Ended return at once; Stop may wait. The destructor stops the worker before it closes the
 * handles.
 */
#include "conform/WorkerProcess.h"

#include "conform/Text.h"

#include <windows.h>

namespace ambrel::conform {
namespace {

// One argument as CommandLineToArgvW reads it back.
std::u16string Quoted(const std::u16string& argument) {
  // An empty argument needs quotes too, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(u" \t\"") == std::u16string::npos) return argument;
  std::u16string out = u"\"";
  std::size_t backslashes = 0;
  for (char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only before a quote: there 1 becomes 2 * 1 + 1 = 3, the last of
    // them escaping the quote, while before any other character they stay as they are.
    out.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // The closing quote follows, so trailing backslashes are doubled: the one ending "C:\my dir\"
  // becomes two, and the quote still closes the argument.
  out.append(backslashes * 2, u'\\');
  return out + u"\"";
}

std::string SystemError(const char* what) {
  return std::string(what) + " failed: error " + std::to_string(GetLastError());
}

// A duplicate is made so that the original handle's own inherit setting stays untouched; null when
// there is no usable handle.
HANDLE Inheritable(HANDLE handle) {
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

}  // namespace

WorkerProcess::~WorkerProcess() {
  Stop();
  if (channel_) CloseHandle(channel_);
  if (process_) CloseHandle(process_);
}

bool WorkerProcess::Start(const std::u16string& program, const std::vector<std::string>& arguments,
                          std::string& error) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 1 << 16)) {
    error = SystemError("CreatePipe");
    return false;
  }
  // The attributes made both ends inheritable; the worker is to get only the write end.
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  std::vector<std::string> all = arguments;
  all.push_back("--worker-channel");
  all.push_back(std::to_string(reinterpret_cast<uintptr_t>(write)));
  all.push_back("--worker-parent");
  all.push_back(std::to_string(GetCurrentProcessId()));
  std::u16string line = CommandLineOf(program, all);

  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
  HANDLE output = Inheritable(GetStdHandle(STD_ERROR_HANDLE));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input == INVALID_HANDLE_VALUE ? nullptr : input;
  startup.hStdOutput = output;
  startup.hStdError = output;
  PROCESS_INFORMATION info{};
  // Inheriting handles must be on, or the handle number on the command line would mean nothing in
  // the worker. The line is passed as writable memory because CreateProcessW may change it.
  const BOOL started = CreateProcessW(reinterpret_cast<const wchar_t*>(program.c_str()),
                                      reinterpret_cast<wchar_t*>(&line[0]), nullptr, nullptr, TRUE,
                                      0, nullptr, nullptr, &startup, &info);
  if (!started) error = SystemError("CreateProcessW");
  // Only the worker holds the write end now: the channel closes when it ends.
  CloseHandle(write);
  if (startup.hStdInput) CloseHandle(startup.hStdInput);
  if (output) CloseHandle(output);
  if (!started) {
    CloseHandle(read);
    return false;
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  channel_ = read;
  return true;
}

WorkerProcess::Read WorkerProcess::ReadChannel(std::string& into) {
  if (!channel_) return Read::Closed;
  DWORD available = 0;
  // The peek fails once the write end is closed and the pipe is empty, so bytes sent just before
  // the end are still delivered first.
  if (!PeekNamedPipe(channel_, nullptr, 0, nullptr, &available, nullptr)) return Read::Closed;
  if (available == 0) return Read::Nothing;
  char buffer[4096];
  DWORD got = 0;
  // Asks for no more than has arrived, so the read does not block; of 5000 bytes, 4096 come now
  // and 904 at the next call.
  if (!ReadFile(channel_, buffer, available < sizeof buffer ? available : sizeof buffer, &got,
                nullptr))
    return Read::Closed;
  into.append(buffer, got);
  return got > 0 ? Read::Data : Read::Nothing;
}

bool WorkerProcess::Ended(uint32_t& exitCode) {
  // With no process the answer is true and exitCode is left as it was.
  if (!process_) return true;
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  exitCode = code;
  return true;
}

void WorkerProcess::Stop() {
  if (!process_) return;
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) {
    TerminateProcess(process_, 1);
    // Termination is asynchronous, hence the wait, of at most 10 seconds. The handle stays open,
    // so Ended can still read the exit status.
    WaitForSingleObject(process_, 10000);
  }
}

std::u16string OwnProgramPath() {
  wchar_t buffer[MAX_PATH * 4] = {};
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
  // The length leaves out the closing zero; on failure it is 0 and the path comes out empty.
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), length);
}

std::u16string CommandLineOf(const std::u16string& program, const std::vector<std::string>& arguments) {
  std::u16string line = Quoted(program);
  for (const std::string& argument : arguments) line += u" " + Quoted(Utf16(argument));
  return line;
}

}  // namespace ambrel::conform
