// Two host threads calling at once, which the protocol forbids: a host bug
// of this kind must not mix up failure messages or corrupt memory. Each
// thread's failure message is its own until that thread calls again.
#include "support/PluginFixture.h"

#include "hostkit/JoinableThread.h"

#include <atomic>
#include <memory>

namespace ambrel::test {
namespace {

class ConcurrentCalls : public PluginTest {};

TEST_F(ConcurrentCalls, EachThreadGetsItsOwnFailureMessage) {
  OpenCamera();
  Ok(u"GetCCD_infos", {u"CCD#=1"});
  struct Caller {
    std::u16string name;
    std::vector<std::u16string> parameters;
    std::string message;
  };
  const Caller callers[] = {
      {u"GetCCD_infos", {}, "DLL Error : Keyword \"CCD#\" not found"},
      {u"GetClockModes", {u"CCD#=1", u"ClockMode=5"},
       "DLL Error : Keyword \"ClockMode\", value out of range : 5 not in Min=1.0  Max=1.0"},
  };
  constexpr int kCalls = 2000;
  std::atomic<int> wrong{0};
  std::atomic<int> statusWrong{0};
  std::vector<std::unique_ptr<hostkit::JoinableThread>> threads;
  for (const Caller& caller : callers) {
    threads.push_back(std::make_unique<hostkit::JoinableThread>([&, &caller = caller] {
      for (int i = 0; i < kCalls; ++i) {
        const Answer answer = Host().Run(caller.name, caller.parameters);
        if (!answer.raised || Utf8(answer.RaisedMessage()) != caller.message) ++wrong;
      }
    }));
  }
  // A third thread's successful calls meanwhile.
  threads.push_back(std::make_unique<hostkit::JoinableThread>([&] {
    for (int i = 0; i < kCalls; ++i) {
      const Answer answer = Host().Run(u"CCDStatus", {u"CCD#=2"});
      if (answer.raised || answer.Line(1) != u"SUCCES") ++statusWrong;
    }
  }));
  for (auto& thread : threads) thread->Join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(statusWrong.load(), 0);
  // The plug-in is still whole.
  EXPECT_EQ(Ok(u"GetClockModes", {u"CCD#=1", u"ClockMode=1"}).lineCount, 15);
}

}  // namespace
}  // namespace ambrel::test
