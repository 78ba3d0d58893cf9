// Joinable threads on std::thread.
#include "hostkit/JoinableThread.h"

#include <thread>

namespace ambrel::hostkit {

struct JoinableThread::Native {
  std::thread thread;
};

JoinableThread::JoinableThread(std::function<void()> body) : native_(std::make_unique<Native>()) {
  native_->thread = std::thread(std::move(body));
}

JoinableThread::~JoinableThread() {
  // Destroying a std::thread that is still joinable calls std::terminate, so the join must come
  // before native_ is released. After an earlier Join this does nothing.
  if (Joinable()) Join();
}

void JoinableThread::Join() { native_->thread.join(); }

bool JoinableThread::Joinable() const { return native_->thread.joinable(); }

}  // namespace ambrel::hostkit
