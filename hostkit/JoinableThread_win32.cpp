// Joinable threads on CreateThread.
#include "hostkit/JoinableThread.h"

#include <windows.h>

#include <exception>
#include <system_error>

namespace ambrel::hostkit {

struct JoinableThread::Native {
  explicit Native(std::function<void()> b) : body(std::move(b)) {}
  ~Native() {
    // Reached with an open handle only when nobody joined, since Join closes it and sets null.
    if (thread != nullptr) CloseHandle(thread);
  }
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;

  static DWORD WINAPI Entry(void* parameter) {
    Native* const self = static_cast<Native*>(parameter);
    try {
      self->body();
    } catch (...) {
      std::terminate();
    }
    return 0;
  }

  std::function<void()> body;
  HANDLE thread = nullptr;
};

JoinableThread::JoinableThread(std::function<void()> body)
    : native_(std::make_unique<Native>(std::move(body))) {
  // The new thread may run before the handle is stored, so Entry uses nothing but body, which is
  // set by then. It holds the address of the heap object in native_, which must outlive it.
  native_->thread = CreateThread(nullptr, 0, &Native::Entry, native_.get(), 0, nullptr);
  // When this throws, ~JoinableThread does not run; native_ is still destroyed, and ~Native skips
  // the null handle.
  if (native_->thread == nullptr)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateThread");
}

JoinableThread::~JoinableThread() {
  if (Joinable()) Join();
}

void JoinableThread::Join() {
  WaitForSingleObject(native_->thread, INFINITE);
  CloseHandle(native_->thread);
  // Null marks the thread as joined: Joinable turns false, and the handle is not closed a second
  // time.
  native_->thread = nullptr;
}

bool JoinableThread::Joinable() const { return native_->thread != nullptr; }

}  // namespace ambrel::hostkit
