#include "support/TestHost.h"

#include "platform/HostFailure.h"
#include "platform/TextConversion.h"

#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace ambrel::test {

std::vector<std::u16string> Answer::Read() const {
  std::vector<std::u16string> result;
  for (int k = 1; k <= lineCount && k <= static_cast<int>(lines.size()); ++k)
    result.push_back(Line(k));
  return result;
}

std::u16string TestHost::Marker() { return u"<untouched>"; }

std::string Utf8(std::u16string_view text) { return ToUtf8(text); }

std::u16string ExecutableDirectory() {
#ifdef _WIN32
  wchar_t path[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::u16string text(reinterpret_cast<const char16_t*>(path));
  return text.substr(0, text.find_last_of(u"\\/") + 1);
#else
  char path[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string text(path, n > 0 ? static_cast<size_t>(n) : 0);
  text = text.substr(0, text.find_last_of('/') + 1);
  return std::u16string(text.begin(), text.end());
#endif
}

#ifdef _WIN32
namespace {

// The failure a call raised, caught by the vectored handler on the calling
// thread.
thread_local bool failureCaught = false;
thread_local std::u16string failureMessage;

LONG CALLBACK CatchHostFailure(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record->ExceptionCode != platform::kHostFailureExceptionCode) return EXCEPTION_CONTINUE_SEARCH;
  failureCaught = true;
  failureMessage.clear();
  if (record->NumberParameters >= 1 && record->ExceptionInformation[0] != 0)
    failureMessage = reinterpret_cast<const char16_t*>(record->ExceptionInformation[0]);
  // The failure is raised continuable: let the call return to the host.
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace
#endif

TestHost::TestHost() {
#ifdef _WIN32
  const std::u16string path = ExecutableDirectory() + u"Ambrel.dll";
  HMODULE module = LoadLibraryW(reinterpret_cast<const wchar_t*>(path.c_str()));
  if (!module) throw std::runtime_error("Ambrel.dll cannot be loaded");
  library_ = module;
  ask_ = reinterpret_cast<AskFunction>(GetProcAddress(module, "AskForExecuteCCDCommand"));
  info_ = reinterpret_cast<InfoFunction>(GetProcAddress(module, "ReturnDLLinfos"));
  lang_ = reinterpret_cast<LangFunction>(GetProcAddress(module, "ActivateLang_DLL"));
  if (!ask_ || !info_ || !lang_) throw std::runtime_error("Ambrel.dll lacks an export");
  handler_ = AddVectoredExceptionHandler(1, CatchHostFailure);
#else
  const std::u16string directory = ExecutableDirectory();
  const std::string path = std::string(directory.begin(), directory.end()) + "libAmbrel.so";
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) throw std::runtime_error("libAmbrel.so cannot be loaded");
  ask_ = reinterpret_cast<AskFunction>(dlsym(library_, "AskForExecuteCCDCommand"));
  info_ = reinterpret_cast<InfoFunction>(dlsym(library_, "ReturnDLLinfos"));
  lang_ = reinterpret_cast<LangFunction>(dlsym(library_, "ActivateLang_DLL"));
  if (!ask_ || !info_ || !lang_) throw std::runtime_error("libAmbrel.so lacks an export");
#endif
}

TestHost::~TestHost() {
#ifdef _WIN32
  if (handler_) RemoveVectoredExceptionHandler(handler_);
  if (library_) FreeLibrary(static_cast<HMODULE>(library_));
#else
  if (library_) dlclose(library_);
#endif
}

void TestHost::CallAsk(const TCCDCommandStruc* command, TCCDAnswerStruc* answer, Answer& result) {
#ifdef _WIN32
  failureCaught = false;
  failureMessage.clear();
  ask_(command, answer);
  result.raised = failureCaught;
  result.message = failureMessage;
#else
  try {
    ask_(command, answer);
  } catch (const platform::HostFailure& failure) {
    result.raised = true;
    result.message = failure.message;
  }
#endif
}

namespace {

// Host-owned answer buffers, each filled with the marker.
struct AnswerBuffers {
  std::vector<std::vector<char16_t>> buffers;
  std::vector<char> record;

  AnswerBuffers(int lines, int capacity) {
    buffers.assign(static_cast<size_t>(lines), std::vector<char16_t>(static_cast<size_t>(capacity)));
    record.resize(sizeof(TCCDAnswerStruc) + sizeof(char16_t*) * static_cast<size_t>(lines));
    auto* answer = Record();
    answer->LineCount = -12345;
    char16_t** pointers = &answer->Lines[0];
    const std::u16string marker = TestHost::Marker();
    for (size_t k = 0; k < buffers.size(); ++k) {
      std::copy(marker.begin(), marker.end(), buffers[k].begin());
      buffers[k][marker.size()] = u'\0';
      pointers[k] = buffers[k].data();
    }
  }
  TCCDAnswerStruc* Record() { return reinterpret_cast<TCCDAnswerStruc*>(record.data()); }

  void CopyInto(Answer& result) {
    result.lineCount = Record()->LineCount;
    for (auto& buffer : buffers) result.lines.emplace_back(buffer.data());
  }
};

}  // namespace

Answer TestHost::Run(const Command& command) {
  std::vector<std::u16string> texts;
  texts.reserve(command.lines.size());
  for (const auto& line : command.lines) texts.push_back(line.value_or(u""));
  // The record: the line count, then one pointer a line (at least one).
  const size_t pointers = std::max<size_t>(command.lines.size(), 1);
  std::vector<char> record(sizeof(TCCDCommandStruc) + sizeof(char16_t*) * pointers);
  auto* commandRecord = reinterpret_cast<TCCDCommandStruc*>(record.data());
  commandRecord->LineCount = command.lineCount.value_or(static_cast<int32_t>(command.lines.size()));
  const char16_t** lines = &commandRecord->Lines[0];
  for (size_t k = 0; k < pointers; ++k)
    lines[k] = k < command.lines.size() && command.lines[k] ? texts[k].c_str() : nullptr;

  AnswerBuffers buffers(kAnswerLines, kLineCapacity);
  Answer result;
  CallAsk(commandRecord, buffers.Record(), result);
  buffers.CopyInto(result);
  return result;
}

Answer TestHost::Run(std::u16string name, std::vector<std::u16string> parameters) {
  Command command;
  command.lines.emplace_back(std::move(name));
  for (auto& p : parameters) command.lines.emplace_back(std::move(p));
  return Run(command);
}

Answer TestHost::RunWithNullCommand() {
  AnswerBuffers buffers(kAnswerLines, kLineCapacity);
  Answer result;
  CallAsk(nullptr, buffers.Record(), result);
  buffers.CopyInto(result);
  return result;
}

TDLLInfoStruc TestHost::ReturnDLLinfos() {
  TDLLInfoStruc info;
  std::memset(&info, 0xCD, sizeof info);
  info_(&info);
  return info;
}

uint32_t TestHost::ActivateLang(uint32_t language) { return lang_(language); }

}  // namespace ambrel::test
