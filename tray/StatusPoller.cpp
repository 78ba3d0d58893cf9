/*
 * Polls the server on its own thread and keeps the latest status text under a lock. While no
 * address is known, the text stays as it is.
 */
#include "tray/StatusPoller.h"

#include <mutex>
#include <stdexcept>

namespace ambrel::tray {

StatusPoller::StatusPoller(AddressSource address, AddressGet get, std::function<void()> changed, uint32_t periodMs)
    : address_(std::move(address)),
      get_(std::move(get)),
      changed_(std::move(changed)),
      periodMs_(periodMs),
      wake_(platform::AutoResetEvent::Create()),
      text_(StartingText()) {
  if (!wake_) throw std::runtime_error("no event for the status poll");
  // Started last, when all that Run uses is in place.
  thread_ = std::make_unique<hostkit::JoinableThread>([this] { Run(); });
}

StatusPoller::~StatusPoller() {
  stopping_ = true;
  wake_->Set();
  thread_->Join();
}

std::string StatusPoller::Text() const {
  std::lock_guard<platform::Mutex> lock(mutex_);
  return text_;
}

void StatusPoller::Set(std::string text) {
  {
    std::lock_guard<platform::Mutex> lock(mutex_);
    // An unchanged text causes no call, so idle devices do not notify every period.
    if (text == text_) return;
    text_ = std::move(text);
  }
  // Called without the lock, so that `changed` may call Text.
  changed_();
}

void StatusPoller::Run() {
  while (!stopping_) {
    if (const std::optional<std::string> address = address_()) {
      const auto devices = PollDevices([&](const std::string& path) { return get_(*address, path); });
      if (stopping_) break;
      Set(devices ? RunningText(*address, *devices) : NotAnsweringText(*address));
    }
    // The period is a pause after each poll, not a fixed rate; the destructor's Set cuts it short.
    wake_->Wait(periodMs_);
  }
}

}  // namespace ambrel::tray
