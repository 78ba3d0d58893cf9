#include "support/UnwindingHost.h"
#include "support/TestHost.h"

#include "platform/HostFailure.h"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <malloc.h>
// Present when a sanitizer's allocator replaces malloc.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
#endif

namespace ambrel::test {

namespace {

constexpr int kAnswerLines = 24;
constexpr int kLineCapacity = 265;

#ifdef _WIN32
// The landing of the call in progress: where the handler jumps to, and the
// head of the structured-exception chain at the call.
void* gLanding[5];
void* gChainHead = nullptr;
bool gArmed = false;
std::u16string* gMessage = nullptr;

void* ChainHead() {
  void* head = nullptr;
  __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
  return head;
}

LONG CALLBACK UnwindToTheCall(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (!gArmed || record->ExceptionCode != platform::kHostFailureExceptionCode) return EXCEPTION_CONTINUE_SEARCH;
  gArmed = false;
  if (gMessage != nullptr && record->NumberParameters >= 1 && record->ExceptionInformation[0] != 0)
    *gMessage = reinterpret_cast<const char16_t*>(record->ExceptionInformation[0]);
  // What an unwinding host's handler leaves: the chain as at its try, the
  // stack as at its try; the frames in between are abandoned.
  __asm__ __volatile__("movl %0, %%fs:0" : : "r"(gChainHead) : "memory");
  __builtin_longjmp(gLanding, 1);
}
#endif

}  // namespace

UnwindingHost::UnwindingHost() {
#ifdef _WIN32
  const std::u16string path = ExecutableDirectory() + u"Ambrel.dll";
  HMODULE module = LoadLibraryW(reinterpret_cast<const wchar_t*>(path.c_str()));
  if (!module) throw std::runtime_error("Ambrel.dll cannot be loaded");
  library_ = module;
  ask_ = reinterpret_cast<AskFunction>(GetProcAddress(module, "AskForExecuteCCDCommand"));
  handler_ = AddVectoredExceptionHandler(1, UnwindToTheCall);
#else
  const std::u16string directory = ExecutableDirectory();
  const std::string path = std::string(directory.begin(), directory.end()) + "libAmbrel.so";
  library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library_) throw std::runtime_error("libAmbrel.so cannot be loaded");
  ask_ = reinterpret_cast<AskFunction>(dlsym(library_, "AskForExecuteCCDCommand"));
#endif
  if (!ask_) throw std::runtime_error("the plug-in lacks AskForExecuteCCDCommand");
  buffers_.assign(kAnswerLines, std::vector<char16_t>(kLineCapacity));
  answerRecord_.resize(sizeof(TCCDAnswerStruc) + sizeof(char16_t*) * kAnswerLines);
  auto* answer = reinterpret_cast<TCCDAnswerStruc*>(answerRecord_.data());
  for (int k = 0; k < kAnswerLines; ++k) answer->Lines[k] = buffers_[static_cast<size_t>(k)].data();
}

UnwindingHost::~UnwindingHost() {
#ifdef _WIN32
  if (handler_) RemoveVectoredExceptionHandler(handler_);
  if (library_) FreeLibrary(static_cast<HMODULE>(library_));
#else
  if (library_) dlclose(library_);
#endif
}

bool UnwindingHost::Run(const std::vector<std::u16string>& lines, std::u16string* message) {
  std::vector<const char16_t*> pointers;
  for (const auto& line : lines) pointers.push_back(line.c_str());
  std::vector<char> record(sizeof(TCCDCommandStruc) + sizeof(char16_t*) * pointers.size());
  auto* command = reinterpret_cast<TCCDCommandStruc*>(record.data());
  command->LineCount = static_cast<int32_t>(pointers.size());
  for (size_t k = 0; k < pointers.size(); ++k) command->Lines[k] = pointers[k];
  auto* answer = reinterpret_cast<TCCDAnswerStruc*>(answerRecord_.data());
#ifdef _WIN32
  gMessage = message;
  gChainHead = ChainHead();
  gArmed = true;
  if (__builtin_setjmp(gLanding) == 0) {
    ask_(command, answer);
    gArmed = false;
    return false;
  }
  return true;
#else
  try {
    ask_(command, answer);
    return false;
  } catch (const platform::HostFailure& failure) {
    if (message != nullptr) *message = failure.message;
    return true;
  }
#endif
}

size_t UnwindingHost::PrivateBytes() {
#ifdef _WIN32
  // The committed private pages of the address space, summed region by
  // region (the process counters' PrivateUsage reads 0 under Wine).
  size_t total = 0;
  MEMORY_BASIC_INFORMATION region;
  for (const char* address = nullptr;
       VirtualQuery(address, &region, sizeof region) == sizeof region;
       address = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    if (region.RegionSize == 0) break;
  }
  return total;
#else
  if (&__sanitizer_get_current_allocated_bytes != nullptr) return __sanitizer_get_current_allocated_bytes();
  return mallinfo2().uordblks;
#endif
}

}  // namespace ambrel::test
