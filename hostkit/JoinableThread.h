// A thread that runs one body and is joined by its owner: for test programs
// and tools, which need a few threads of their own (the plug-in's threads are
// DetachedThreads). A Windows thread under Windows, std::thread natively. The
// owner creates, joins and destroys it on one thread; destroying it joins the
// thread when nobody did. An exception that escapes the body ends the
// process, as one escaping a std::thread does.
#pragma once

#include <functional>
#include <memory>

namespace ambrel::hostkit {

class JoinableThread {
public:
  // Starts the body at once; throws std::system_error when the system
  // refuses a thread.
  explicit JoinableThread(std::function<void()> body);
  ~JoinableThread();
  JoinableThread(const JoinableThread&) = delete;
  JoinableThread& operator=(const JoinableThread&) = delete;

  // Waits for the body's end; only once.
  void Join();
  bool Joinable() const;

  struct Native;

private:
  std::unique_ptr<Native> native_;
};

}  // namespace ambrel::hostkit
