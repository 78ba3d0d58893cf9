// The tray launcher's look at a running server: a thread of its own reads
// the devices' states through the server's HTTP API about once a second
// (tray/DeviceStatus's PollDevices) and keeps the tooltip text made of them.
// Threads: made, read (Text) and destroyed on the launcher's window thread;
// `changed` is called on the poll thread whenever the text has changed.
#pragma once

#include "hostkit/JoinableThread.h"
#include "platform/Mutex.h"
#include "platform/Threads.h"
#include "tray/DeviceStatus.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ambrel::tray {

class StatusPoller {
public:
  // `address`: the server's "HOST:PORT" once it has said it (none before);
  // `get`: a GET of a path at an address; both called on the poll thread.
  using AddressSource = std::function<std::optional<std::string>()>;
  using AddressGet = std::function<std::optional<std::string>(const std::string& address, const std::string& path)>;

  StatusPoller(AddressSource address, AddressGet get, std::function<void()> changed, uint32_t periodMs = 1000);
  ~StatusPoller();  // stops and joins the thread
  StatusPoller(const StatusPoller&) = delete;
  StatusPoller& operator=(const StatusPoller&) = delete;

  std::string Text() const;

private:
  void Run();
  void Set(std::string text);

  AddressSource address_;
  AddressGet get_;
  std::function<void()> changed_;
  uint32_t periodMs_;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<platform::AutoResetEvent> wake_;
  mutable platform::Mutex mutex_;
  std::string text_;
  std::unique_ptr<hostkit::JoinableThread> thread_;
};

}  // namespace ambrel::tray
