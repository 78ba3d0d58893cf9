/*
 * Runs the server as a child process joined to the launcher by two pipes. Start makes the pipes
 * and the process, then a reader thread that feeds the output to ServerOutput until it ends. The
 * reader then waits for the process, sets exited_ and calls ended_. Stop and the destructor join
 * that thread, so neither may be called from ended_. mutex_ guards the output text and the failure
 * reason.
 */
#include "tray/ServerProcess.h"

#include "platform/TextConversion.h"

#include <windows.h>

#include <mutex>

namespace ambrel::tray {

namespace {

void CloseIfOpen(void*& handle) {
  if (handle) CloseHandle(handle);
  handle = nullptr;
}

std::string SystemReason(DWORD error) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason = text ? ToUtf8(reinterpret_cast<const char16_t*>(text)) : "error " + std::to_string(error);
  // FormatMessageW allocated the text itself, so it is released with LocalFree.
  if (text) LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  return reason;
}

}  // namespace

ServerProcess::ServerProcess(std::string commandLine, std::function<void()> ended)
    : commandLine_(std::move(commandLine)), ended_(std::move(ended)) {}

ServerProcess::~ServerProcess() {
  if (process_ && !exited_) Stop(kStopBoundMs);
  // The reader uses output_ and process_, so it must be finished before the handles are closed.
  if (reader_ && reader_->Joinable()) reader_->Join();
  CloseIfOpen(input_);
  CloseIfOpen(output_);
  CloseIfOpen(process_);
}

bool ServerProcess::Start() {
  // Both ends of each pipe start out inheritable, and the launcher's ends lose that below. A child
  // holding the write end of its own input would never see that input end.
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE inputRead = nullptr, inputWrite = nullptr, outputRead = nullptr, outputWrite = nullptr;
  if (!CreatePipe(&inputRead, &inputWrite, &inherited, 0) || !CreatePipe(&outputRead, &outputWrite, &inherited, 0)) {
    std::lock_guard<platform::Mutex> lock(mutex_);
    failure_ = "no pipe for the server: " + SystemReason(GetLastError());
    return false;
  }
  // Only the child's ends are inherited.
  SetHandleInformation(inputWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inputRead;
  startup.hStdOutput = outputWrite;
  startup.hStdError = outputWrite;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, so it gets a buffer of its own.
  std::u16string line = FromUtf8(commandLine_);
  const BOOL started = CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
  // Saved at once, since the CloseHandle calls that follow may change the last error.
  const DWORD error = GetLastError();
  // The launcher's copies of the child's ends must go: with outputWrite still open here, ReadFile
  // in Read would never report the end of the output.
  CloseHandle(inputRead);
  CloseHandle(outputWrite);
  if (!started) {
    CloseHandle(inputWrite);
    CloseHandle(outputRead);
    std::lock_guard<platform::Mutex> lock(mutex_);
    failure_ = "the server cannot start: " + SystemReason(error);
    return false;
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  input_ = inputWrite;
  output_ = outputRead;
  // Started last, because Read uses output_ and process_ without a lock.
  reader_ = std::make_unique<hostkit::JoinableThread>([this] { Read(); });
  return true;
}

void ServerProcess::Read() {
  char buffer[1024];
  DWORD read = 0;
  // The read waits outside the lock, so Address and LastLine are not held up by a silent server.
  while (ReadFile(output_, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    std::lock_guard<platform::Mutex> lock(mutex_);
    output_text_.Add(std::string_view(buffer, read));
  }
  WaitForSingleObject(process_, INFINITE);
  // Set before the callback, so that whoever it notifies already finds an ExitStatus.
  exited_ = true;
  if (ended_) ended_();
}

std::optional<unsigned long> ServerProcess::Stop(uint32_t boundMs) {
  if (!process_) return std::nullopt;
  CloseIfOpen(input_);  // the server's input ends: it stops as on a console close
  if (WaitForSingleObject(process_, boundMs) != WAIT_OBJECT_0) {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
    if (reader_ && reader_->Joinable()) reader_->Join();
    return std::nullopt;
  }
  // ExitStatus gives none until the reader has set exited_, so the join comes first.
  if (reader_ && reader_->Joinable()) reader_->Join();
  return ExitStatus();
}

std::optional<std::string> ServerProcess::Address() const {
  std::lock_guard<platform::Mutex> lock(mutex_);
  // An ended server's address is withheld, though its output is kept for LastLine.
  return exited_ ? std::nullopt : output_text_.Address();
}

std::string ServerProcess::LastLine() const {
  std::lock_guard<platform::Mutex> lock(mutex_);
  return failure_ ? *failure_ : output_text_.LastLine();
}

std::optional<unsigned long> ServerProcess::ExitStatus() const {
  DWORD status = 0;
  // exited_ is tested first, because GetExitCodeProcess also succeeds for a running process and
  // then gives STILL_ACTIVE.
  if (!exited_ || !process_ || !GetExitCodeProcess(process_, &status)) return std::nullopt;
  return status;
}

}  // namespace ambrel::tray
