// Worker processes under Windows: CreateProcessW with an inherited pipe as
// the channel; only the channel's write end and the three standard handles
// are inherited (a handle list), so that nothing else of the supervisor
// stays open while a worker runs (Windows 7, which refuses console handles
// in the list, falls back to every inheritable handle).
#include "hostkit/WorkerProcess.h"

#include "hostkit/WorkerChannel.h"
#include "platform/TextConversion.h"

#include <windows.h>

#include <cstdio>
#include <cwctype>

namespace ambrel::hostkit {
namespace {

// A handle closed when it goes.
class Handle {
public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle& operator=(HANDLE handle) {
    Close();
    handle_ = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
    return *this;
  }
  HANDLE Get() const { return handle_; }
  HANDLE* Out() {
    Close();
    return &handle_;
  }
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void Close() {
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
  }

private:
  HANDLE handle_ = nullptr;
};

std::string SystemError(const char* what) {
  return std::string(what) + " failed: error " + std::to_string(GetLastError());
}

HANDLE InheritableCopy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

std::u16string NameOf(const std::u16string& entry) {
  // A name may begin with "=" ("=C:=C:\\"): the separator is the next one.
  std::u16string name = entry.substr(0, entry.find(u'=', 1));
  for (char16_t& c : name) c = static_cast<char16_t>(std::towupper(c));
  return name;
}

// The supervisor's environment block with `changes` put in; empty when
// there is nothing to change (the worker inherits the block).
std::u16string EnvironmentWith(const std::vector<std::string>& changes) {
  if (changes.empty()) return {};
  std::vector<std::u16string> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1)
      entries.emplace_back(reinterpret_cast<const char16_t*>(entry));
    FreeEnvironmentStringsW(block);
  }
  for (const std::string& text : changes) {
    const std::u16string change = FromUtf8(text);
    bool replaced = false;
    for (std::u16string& entry : entries)
      if (NameOf(entry) == NameOf(change)) {
        entry = change;
        replaced = true;
      }
    if (!replaced) entries.push_back(change);
  }
  std::u16string block;
  for (const std::u16string& entry : entries) block += entry + u'\0';
  return block + u'\0';
}

// The handles a worker may inherit, as an attribute list of its start.
class InheritedHandles {
public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    ready_ = InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
             UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~InheritedHandles() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST List() const { return ready_ ? list_ : nullptr; }

private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ready_ = false;
};

}  // namespace

std::string WorkerEnd::Describe() const {
  if (code < 0xC0000000u) return "exit status " + std::to_string(code);
  char text[32];
  std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
  return text;
}

bool WorkerEnd::Crashed() const { return code >= 0xC0000000u; }

struct WorkerProcess::Native {
  Handle process;
  Handle channel;  // the supervisor's read end
  Handle orders;   // the supervisor's write end of the worker's input
  uint32_t id = 0;
};

WorkerProcess::WorkerProcess() : native_(std::make_unique<Native>()) {}

WorkerProcess::~WorkerProcess() { Stop(); }

bool WorkerProcess::Start(const std::u16string& program, const std::vector<std::string>& arguments,
                          std::string& error, bool ordersPipe,
                          const std::vector<std::string>& environment) {
  if (native_->process.Get()) {
    error = "the worker was started already";
    return false;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle channelRead, channelWrite, input, ordersWrite;
  if (!CreatePipe(channelRead.Out(), channelWrite.Out(), &inherit, 1 << 16) ||
      (ordersPipe && !CreatePipe(input.Out(), ordersWrite.Out(), &inherit, 1 << 16))) {
    error = SystemError("CreatePipe");
    return false;
  }
  SetHandleInformation(channelRead.Get(), HANDLE_FLAG_INHERIT, 0);
  if (ordersPipe) SetHandleInformation(ordersWrite.Get(), HANDLE_FLAG_INHERIT, 0);
  else
    input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                        OPEN_EXISTING, 0, nullptr);
  Handle output(InheritableCopy(GetStdHandle(STD_ERROR_HANDLE)));

  std::vector<std::string> all = arguments;
  all.push_back("--worker-channel");
  all.push_back(std::to_string(reinterpret_cast<uintptr_t>(channelWrite.Get())));
  all.push_back("--worker-parent");
  all.push_back(std::to_string(GetCurrentProcessId()));
  std::u16string line = CommandLineOf(program, all);
  std::u16string block = EnvironmentWith(environment);

  std::vector<HANDLE> inherited = {channelWrite.Get()};
  for (HANDLE handle : {input.Get(), output.Get()})
    if (handle) inherited.push_back(handle);
  InheritedHandles handles(inherited);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.Get();
  startup.StartupInfo.hStdOutput = output.Get();
  startup.StartupInfo.hStdError = output.Get();
  startup.lpAttributeList = handles.List();
  DWORD flags = startup.lpAttributeList ? EXTENDED_STARTUPINFO_PRESENT : 0;
  if (!block.empty()) flags |= CREATE_UNICODE_ENVIRONMENT;
  PROCESS_INFORMATION info{};
  auto create = [&] {
    return CreateProcessW(reinterpret_cast<const wchar_t*>(program.c_str()),
                          reinterpret_cast<wchar_t*>(&line[0]), nullptr, nullptr, TRUE, flags,
                          block.empty() ? nullptr : &block[0], nullptr, &startup.StartupInfo, &info);
  };
  bool started = create();
  if (!started && startup.lpAttributeList && GetLastError() == ERROR_INVALID_PARAMETER) {
    // Windows 7 refuses a console's standard handles in the list: there the
    // worker inherits every inheritable handle, as before the list existed.
    startup.lpAttributeList = nullptr;
    flags &= ~static_cast<DWORD>(EXTENDED_STARTUPINFO_PRESENT);
    started = create();
  }
  if (!started) {
    error = SystemError("CreateProcessW");
    return false;
  }
  // Only the worker holds the channel's write end now: the channel closes
  // when it ends.
  CloseHandle(info.hThread);
  native_->process = info.hProcess;
  native_->id = info.dwProcessId;
  native_->channel = channelRead.Release();
  native_->orders = ordersWrite.Release();
  return true;
}

WorkerProcess::Read WorkerProcess::ReadChannel(std::string& into) {
  HANDLE channel = native_->channel.Get();
  if (!channel) return Read::Closed;
  DWORD available = 0;
  if (!PeekNamedPipe(channel, nullptr, 0, nullptr, &available, nullptr)) {
    native_->channel.Close();
    return Read::Closed;
  }
  if (available == 0) return Read::Nothing;
  char buffer[4096];
  DWORD got = 0;
  if (!ReadFile(channel, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr)) {
    native_->channel.Close();
    return Read::Closed;
  }
  into.append(buffer, got);
  return got > 0 ? Read::Data : Read::Nothing;
}

WorkerProcess::Read WorkerProcess::WaitChannel(std::string& into, uint32_t ms) {
  // An anonymous pipe has no waitable state: it is looked at every
  // millisecond until bytes come, it closes, or the time is up.
  const ULONGLONG deadline = GetTickCount64() + ms;
  for (;;) {
    const Read read = ReadChannel(into);
    if (read != Read::Nothing || GetTickCount64() >= deadline) return read;
    Sleep(1);
  }
}

bool WorkerProcess::SendOrders(const std::string& bytes) {
  if (!native_->orders.Get()) return false;
  return WriteWhole(reinterpret_cast<std::uintptr_t>(native_->orders.Get()), bytes);
}

void WorkerProcess::CloseOrders() { native_->orders.Close(); }

bool WorkerProcess::Ended(WorkerEnd& end) { return WaitEnded(0, end); }

bool WorkerProcess::WaitEnded(uint32_t ms, WorkerEnd& end) {
  HANDLE process = native_->process.Get();
  if (!process) return true;
  if (WaitForSingleObject(process, ms) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  end = WorkerEnd{};
  end.code = code;
  return true;
}

void WorkerProcess::Stop() {
  HANDLE process = native_->process.Get();
  if (!process || WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return;
  TerminateProcess(process, 1);
  WaitForSingleObject(process, 10000);
}

uint32_t WorkerProcess::ProcessId() const { return native_->id; }

std::u16string OwnProgramPath() {
  wchar_t buffer[MAX_PATH * 4] = {};
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), length);
}

}  // namespace ambrel::hostkit
