// The window messages of a GUI host, for tests: a handler posted here runs
// when the plug-in dispatches the thread's messages while it waits (its
// message processing), on that thread, as a host's timer or button handler
// would. Under Windows it is a message-only window of the posting thread;
// natively the test program exports AmbrelProcessHostMessages, which the
// plug-in's message processing calls. Make, post and drop on one thread.
#pragma once

#include <functional>

namespace ambrel::test {

class HostMessages {
public:
  HostMessages();
  ~HostMessages();
  HostMessages(const HostMessages&) = delete;
  HostMessages& operator=(const HostMessages&) = delete;

  // Queues one handler; it runs at the next dispatch on this thread.
  void Post(std::function<void()> handler);
  // Handlers run so far.
  int Dispatched() const;
};

}  // namespace ambrel::test
