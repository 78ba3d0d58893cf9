#include "timing/TimerLog.h"

#include "platform/Mutex.h"

#include <mutex>  // std::lock_guard
#include <utility>

namespace ambrel {

namespace {

struct LogSink {
  platform::Mutex lock;
  std::function<void(const std::u16string&)> sink;
};

LogSink& TheLogSink() {
  static LogSink sink;
  return sink;
}

}  // namespace

// The sink is called under the lock, so lines reach it one at a time. A sink
// must not log itself; whatever it raises is dropped.
void TimerLog(const std::u16string& line) {
  LogSink& log = TheLogSink();
  std::lock_guard<platform::Mutex> guard(log.lock);
  if (!log.sink) return;
  try {
    log.sink(line);
  } catch (...) {
  }
}

// A line is composed only when a sink will receive it: without one, logging
// costs no text at all.
void TimerLog(std::initializer_list<std::u16string_view> pieces) {
  LogSink& log = TheLogSink();
  std::lock_guard<platform::Mutex> guard(log.lock);
  if (!log.sink) return;
  try {
    std::u16string line;
    for (const std::u16string_view piece : pieces) line += piece;
    log.sink(line);
  } catch (...) {
  }
}

void SetTimerLogSink(std::function<void(const std::u16string&)> sink) {
  LogSink& log = TheLogSink();
  std::lock_guard<platform::Mutex> guard(log.lock);
  log.sink = std::move(sink);
}

}  // namespace ambrel
