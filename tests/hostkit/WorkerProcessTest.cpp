// Worker processes through the host kit, with hostkit_test_worker as the
// worker: its orders answered, its exit status read, a crash on its main
// thread and on another reported on the channel and in how it ended, a hung
// worker stopped, a worker that ends with its supervisor, nothing of the
// supervisor inherited, and a shared block written on each side and read on
// the other.
#include "WorkerProbe.h"
#include "hostkit/SharedMemory.h"
#include "hostkit/WorkerChannel.h"
#include "hostkit/WorkerProcess.h"
#include "platform/TextConversion.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace ambrel::hostkit {
namespace {

#ifdef _WIN32
constexpr bool kWin32 = true;
#else
constexpr bool kWin32 = false;
#endif

// The longest any step of these tests waits for a worker.
constexpr uint32_t kPatienceMs = 20000;

// hostkit_test_worker beside this test program, with this program's suffix.
std::u16string TestWorkerPath() {
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0: the whole path is then
  // the name and the folder is empty. The dot is looked for in the name alone, so one in a
  // folder's name is not taken for a suffix. "/b/tests" gives "/b/hostkit_test_worker", and
  // "tests.exe" gives "hostkit_test_worker.exe".
  std::u16string own = OwnProgramPath();
  const std::size_t slash = own.find_last_of(u"/\\");
  const std::u16string name = own.substr(slash + 1);
  const std::size_t dot = name.rfind(u'.');
  const std::u16string suffix = dot == std::u16string::npos ? u"" : name.substr(dot);
  return own.substr(0, slash + 1) + u"hostkit_test_worker" + suffix;
}

// One test worker and what it said.
class TestWorker {
public:
  // Records a failed start as a test failure and also returns it, so that a single test can assert
  // on it while a table of cases goes on to its next row.
  bool Start(const std::vector<std::string>& arguments, bool orders = false,
             const std::vector<std::string>& environment = {}) {
    std::string error;
    const bool started = process.Start(TestWorkerPath(), arguments, error, orders, environment);
    EXPECT_TRUE(started) << error;
    return started;
  }

  // The next message, or one of kind "(none)" when the channel closed or
  // nothing came in time.
  ChannelMessage Next() {
    ChannelMessage message;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    // The reader is asked before the channel: one read may bring several lines, which are then
    // handed out one per call, even after the channel has closed.
    while (!reader_.Next(message)) {
      std::string bytes;
      // Waits in slices of 100 ms so that the deadline is looked at in between. A slice that
      // brings nothing feeds no bytes and goes round again.
      if (closed_ || std::chrono::steady_clock::now() > deadline ||
          process.WaitChannel(bytes, 100) == WorkerProcess::Read::Closed) {
        // Set after a timeout too, so later calls give up at once instead of waiting out the full
        // patience again.
        closed_ = true;
        return ChannelMessage{{"(none)"}};
      }
      reader_.Feed(bytes.data(), bytes.size());
    }
    return message;
  }

  // If the worker does not end in time, the failure is recorded and a WorkerEnd that no wait has
  // confirmed is returned.
  WorkerEnd End() {
    WorkerEnd end;
    EXPECT_TRUE(process.WaitEnded(kPatienceMs, end)) << "the worker did not end";
    return end;
  }

  WorkerProcess process;

private:
  // Kept between calls to Next, as a read may end in the middle of a line or hold more than one.
  MessageReader reader_;
  bool closed_ = false;
};

// No process runs here; code and signal are set by hand. On Win32 the code alone decides:
// 0xBFFFFFFF is still an exit status, printed in decimal, while the exception codes are printed in
// hex. On POSIX the signal flag decides, so 11 is an exit status without it and SIGSEGV with it.
// Being ended by a signal is not enough for a crash: SIGKILL and SIGTERM come from outside.
TEST(WorkerEnd, DescribesHowAWorkerEnded) {
  struct Case {
    const char* label;
    uint32_t code;
    bool signal;
    const char* text;
    bool crashed;
  };
#ifdef _WIN32
  const Case cases[] = {
      {"a clean exit", 0, false, "exit status 0", false},
      {"an exit status", 3, false, "exit status 3", false},
      {"the highest code below the exceptions", 0xBFFFFFFFu, false, "exit status 3221225471", false},
      {"an access violation", 0xC0000005u, false, "exception 0xC0000005", true},
      {"a stack overflow", 0xC00000FDu, false, "exception 0xC00000FD", true},
  };
#else
  const Case cases[] = {
      {"a clean exit", 0, false, "exit status 0", false},
      {"an exit status that is a crash signal's number", SIGSEGV, false, "exit status 11", false},
      {"a segmentation fault", SIGSEGV, true, "signal 11 (SIGSEGV)", true},
      {"a bus error", SIGBUS, true, "signal 7 (SIGBUS)", true},
      {"an illegal instruction", SIGILL, true, "signal 4 (SIGILL)", true},
      {"a floating-point exception", SIGFPE, true, "signal 8 (SIGFPE)", true},
      {"an abort", SIGABRT, true, "signal 6 (SIGABRT)", true},
      {"a trap", SIGTRAP, true, "signal 5 (SIGTRAP)", true},
      {"killed", SIGKILL, true, "signal 9 (SIGKILL)", false},
      {"terminated", SIGTERM, true, "signal 15 (SIGTERM)", false},
  };
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WorkerEnd end;
    end.code = c.code;
    end.signal = c.signal;
    EXPECT_EQ(end.Describe(), c.text);
    EXPECT_EQ(end.Crashed(), c.crashed);
  }
}

TEST(WorkerProcess, AnswersOrdersUntilTheirEnd) {
  TestWorker worker;
  ASSERT_TRUE(worker.Start({"answer"}, true));
  EXPECT_NE(worker.process.ProcessId(), 0u);
  // Two orders in one write must come back as two answers, in the order sent.
  ASSERT_TRUE(worker.process.SendOrders(EncodeMessage({"echo", "one", "tab\there"}) +
                                        EncodeMessage({"echo"})));
  EXPECT_EQ(worker.Next().fields, (std::vector<std::string>{"echo", "one", "tab\there"}));
  EXPECT_EQ(worker.Next().fields, (std::vector<std::string>{"echo"}));
  // An order cut in two reaches the worker whole.
  ASSERT_TRUE(worker.process.SendOrders("echo\tsec"));
  ASSERT_TRUE(worker.process.SendOrders("ond\n"));
  EXPECT_EQ(worker.Next().fields, (std::vector<std::string>{"echo", "second"}));
  // Closing the orders is what ends this worker: it sees the end of its input, says so, and exits
  // with status 0.
  worker.process.CloseOrders();
  EXPECT_EQ(worker.Next().Kind(), "input-ended");
  EXPECT_EQ(worker.Next().Kind(), "(none)") << "the channel closes as the worker ends";
  const WorkerEnd end = worker.End();
  EXPECT_EQ(end.code, 0u);
  EXPECT_FALSE(end.signal);
  EXPECT_EQ(end.Describe(), "exit status 0");
  EXPECT_FALSE(worker.process.SendOrders("echo\n")) << "its orders are closed";
}

// The last row has no orders pipe, so the worker in "answer" mode finds its input at an end and
// exits by itself. With a pipe left open and no order sent, it would go on waiting and End() would
// run out of patience.
TEST(WorkerProcess, ReadsTheExitStatus) {
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    bool orders;
    std::vector<std::string> said;
    uint32_t code;
  };
  const Case cases[] = {
      {"an exit of its own", {"exit", "3"}, false, {}, 3},
      {"an exit ordered", {"answer"}, true, {"exit\t42\n"}, 42},
      {"no orders pipe: its input is empty at once", {"answer"}, false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestWorker worker;
    // Goes on with the next row; an assertion would leave the whole test.
    if (!worker.Start(c.arguments, c.orders)) continue;
    for (const std::string& order : c.said) EXPECT_TRUE(worker.process.SendOrders(order));
    const WorkerEnd end = worker.End();
    EXPECT_EQ(end.code, c.code);
    EXPECT_FALSE(end.signal);
    EXPECT_FALSE(end.Crashed());
    EXPECT_EQ(end.Describe(), "exit status " + std::to_string(c.code));
    // POSIX hands out a child's status only once, so the process object has to keep it for a
    // second question.
    WorkerEnd again;
    EXPECT_TRUE(worker.process.Ended(again)) << "read once more after its end";
    EXPECT_EQ(again.code, c.code);
  }
}

TEST(WorkerProcess, TellsWhyItCannotStart) {
  WorkerProcess process;
  std::string error;
  WorkerEnd end;
  EXPECT_TRUE(process.Ended(end)) << "nothing runs before Start";
  EXPECT_EQ(process.ProcessId(), 0u);
  // A missing program must fail Start itself, with the system's reason in error, rather than show
  // up later as a worker that ended early.
  EXPECT_FALSE(process.Start(TestWorkerPath() + u"-missing", {"exit", "0"}, error));
  EXPECT_EQ(error, kWin32 ? "CreateProcessW failed: error 2"
                          : "execve " + ToUtf8(TestWorkerPath()) + "-missing failed: No such file or directory");
  EXPECT_EQ(process.ProcessId(), 0u);
  std::string bytes;
  // Closed rather than Nothing, so a loop that reads until the channel closes ends at once when no
  // worker was started.
  EXPECT_EQ(process.ReadChannel(bytes), WorkerProcess::Read::Closed);
}

// The worker answers with the variable's value, or "(none)" if it is not set, which keeps an unset
// variable apart from an empty one. The whole message is compared: the marker Next() gives for a
// closed channel has "(none)" as its kind, so it cannot pass for the first row's answer.
TEST(WorkerProcess, PutsTheGivenEnvironmentIn) {
  struct Case {
    const char* label;
    std::vector<std::string> environment;
    std::string value;
  };
  const Case cases[] = {
      {"none given", {}, "(none)"},
      {"one added", {"AMBREL_WORKER_TEST=one"}, "one"},
      {"a later entry replaces an earlier one", {"AMBREL_WORKER_TEST=one", "AMBREL_WORKER_TEST=two"}, "two"},
      {"an empty value", {"AMBREL_WORKER_TEST="}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TestWorker worker;
    if (!worker.Start({"environment", "AMBREL_WORKER_TEST"}, false, c.environment)) continue;
    EXPECT_EQ(worker.Next().fields, (std::vector<std::string>{"environment", c.value}));
    EXPECT_EQ(worker.End().code, 0u);
  }
}

TEST(WorkerProcess, KeepsItsOtherHandlesFromTheWorker) {
  test::InheritableFile file;
  ASSERT_TRUE(file.Valid());
  // Shows that the probe does find the file in this process; without it, the worker's "no" could
  // also come from a probe that never says yes.
  ASSERT_TRUE(test::HoldsFile(file.Handle(), file.Identity()));
  TestWorker worker;
  // An inherited handle keeps its number in the child, so the number is passed and looked up
  // there. The identity goes along because the worker may have something else open under the same
  // number.
  ASSERT_TRUE(worker.Start({"holds", std::to_string(file.Handle()), file.Identity()}));
  EXPECT_EQ(worker.Next().fields, (std::vector<std::string>{"holds", "no"}));
  EXPECT_EQ(worker.End().code, 0u);
}

// The crash is seen twice: as a message the dying worker still gets onto the channel, and in how
// the process ended. Reporting it must not turn it into an ordinary exit.
TEST(WorkerProcess, ReportsACrashOnEveryThread) {
  struct Case {
    const char* mode;
    const char* thread;
  };
  const Case cases[] = {{"crash-main", "main"}, {"crash-other", "other"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TestWorker worker;
    if (!worker.Start({c.mode})) continue;
    // The worker speaks once before it crashes, so the crash is its second message.
    EXPECT_EQ(worker.Next().Kind(), "guarded");
    const ChannelMessage crash = worker.Next();
    // Field() would answer "" for a missing field; the count tells a short message from one with
    // empty fields, and the kind is printed if the worker said something else.
    ASSERT_EQ(crash.fields.size(), 4u) << crash.Kind();
    EXPECT_EQ(crash.Kind(), "crash");
    EXPECT_EQ(crash.Field(1), kWin32 ? "0xC0000005" : "signal 11");
    // Win32 names the instruction, POSIX the address written to.
    if (kWin32) {
      // Ten characters are "0x" and eight digits. Only the length is checked, as the instruction's
      // address is not known beforehand.
      EXPECT_EQ(crash.Field(2).size(), 10u) << crash.Field(2);
    } else {
      EXPECT_EQ(crash.Field(2), sizeof(void*) == 8 ? "0x0000000000000010" : "0x00000010");
    }
    EXPECT_EQ(crash.Field(3), c.thread);
    const WorkerEnd end = worker.End();
    EXPECT_TRUE(end.Crashed());
    EXPECT_EQ(end.signal, !kWin32);
    EXPECT_EQ(end.Describe(), kWin32 ? "exception 0xC0000005" : "signal 11 (SIGSEGV)");
  }
}

TEST(WorkerProcess, StopsAHungWorker) {
  TestWorker worker;
  ASSERT_TRUE(worker.Start({"hang"}));
  EXPECT_EQ(worker.Next().Kind(), "hanging");
  std::string bytes;
  // A silent worker gives Nothing, which must stay distinct from Closed, or a supervisor would
  // take a hung worker for one that has ended.
  EXPECT_EQ(worker.process.WaitChannel(bytes, 50), WorkerProcess::Read::Nothing);
  EXPECT_EQ(bytes, "");
  WorkerEnd end;
  EXPECT_FALSE(worker.process.WaitEnded(50, end)) << "it hangs";
  worker.process.Stop();
  // Ended() does not wait, so this holds only if Stop returns after the process is gone.
  ASSERT_TRUE(worker.process.Ended(end)) << "Stop waits for its end";
  EXPECT_FALSE(end.Crashed());
  // The forced end differs by platform, but on neither does it count as a crash.
  EXPECT_EQ(end.Describe(), kWin32 ? "exit status 1" : "signal 9 (SIGKILL)");
  EXPECT_EQ(worker.process.ReadChannel(bytes), WorkerProcess::Read::Closed);
  // The id is still known after the end, and on POSIX a zombie would already count as ended here.
  EXPECT_FALSE(test::ProcessRuns(worker.process.ProcessId()));
}

// Three processes: this test starts "middle", which starts a worker of its own and tells its id.
// Stopping middle by force leaves it no chance to stop that worker, so the worker's end has to
// come from the supervisor's death alone.
TEST(WorkerProcess, EndsAWorkerWhoseSupervisorDied) {
  TestWorker middle;
  ASSERT_TRUE(middle.Start({"middle"}));
  const ChannelMessage told = middle.Next();
  ASSERT_EQ(told.Kind(), "orphan") << told.Field(1);
  const uint32_t orphan = static_cast<uint32_t>(std::stoul(told.Field(1)));
  EXPECT_TRUE(test::ProcessRuns(orphan)) << "it runs while its supervisor does";
  middle.process.Stop();
  bool runs = true;
  // The orphan is no child of this process, so it is polled by its id. The sleeps add up to the
  // patience: 20000 / 20 = 1000 rounds at most.
  for (uint32_t waited = 0; runs && waited < kPatienceMs; waited += 20) {
    platform::SleepMs(20);
    runs = test::ProcessRuns(orphan);
  }
  EXPECT_FALSE(runs) << "the worker of a supervisor that died still runs";
}

TEST(SharedMemory, SharesBytesWithTheWorker) {
  // 1048579 bytes, no multiple of a page, so Size() must give the size asked for and not a rounded
  // one, and the last three bytes must be shared too.
  const std::size_t bytes = (1u << 20) + 3;
  std::string error;
  std::unique_ptr<SharedMemory> block = SharedMemory::Create(bytes, error);
  ASSERT_TRUE(block) << error;
  EXPECT_EQ(block->Size(), bytes);
  auto* data = static_cast<unsigned char*>(block->Data());
  // The value wraps at 256: byte 36 is 253 and byte 37 is 260 - 256 = 4. The worker has to find
  // this pattern before it writes its own.
  for (std::size_t k = 0; k < bytes; ++k) data[k] = static_cast<unsigned char>(k * 7 + 1);
  TestWorker worker;
  ASSERT_TRUE(worker.Start({"shared", block->Name(), std::to_string(bytes)}));
  EXPECT_EQ(worker.Next().fields, (std::vector<std::string>{"seen", "pattern"}));
  // Waiting for the end before reading makes sure that the worker has finished writing.
  EXPECT_EQ(worker.End().code, 0u);
  std::size_t wrong = 0;
  // The two patterns agree at only two places in every 256 bytes, such as byte 42, where both give
  // 39; a block the worker left untouched would thus show as wrong nearly everywhere. The
  // mismatches are counted so that a failure is reported once, not per byte.
  for (std::size_t k = 0; k < bytes; ++k) wrong += data[k] != static_cast<unsigned char>(k * 13 + 5);
  EXPECT_EQ(wrong, 0u) << "bytes the worker wrote that this side does not see";
}

}  // namespace
}  // namespace ambrel::hostkit
