// The stand-in's injection variables: the grammar of their entries
// ("NAME@SKIP:VALUE#N"), the entries that apply in a device's worker, the
// injections they make, and, in a child process each, the crash, the exit
// and the long delay they inject into a host program.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "HostProcess.h"
#include "SimFixture.h"
#include "hostkit/JoinableThread.h"
#include "sim/SimInjectionEntry.h"
#include "sim/SimInjections.h"

namespace ambrel {
namespace sim {

// An entry as the test's messages show it: NAME@SKIP:VALUE#N (or #-).
void PrintTo(const InjectionEntry& entry, std::ostream* out) {
  *out << NameOf(entry.function) << '@' << entry.skip << ':' << entry.value << '#';
  // Tests whether a worker is present, not its number, so worker 0 prints as #0 and only an entry
  // without a worker prints as #-.
  if (entry.worker)
    *out << *entry.worker;
  else
    *out << '-';
}

}  // namespace sim

namespace {

using sim::EntryValue;
using sim::InjectionEntry;
using sim::Injections;
using sim::VendorFunction;
using test::SetProcessVariable;

// Builds an expected entry. Leaving out the worker means the entry carries no #N, which is
// different from worker 0. Entries whose variable takes no value are expected to hold value 0.
InjectionEntry Entry(VendorFunction function, int32_t skip, int32_t value,
                     std::optional<int32_t> worker = std::nullopt) {
  // The braces fill the members by position. Skip and value are both int32_t, so swapping them
  // would still compile and only show up as failing cases.
  return InjectionEntry{function, skip, value, worker};
}

// Parses one entry text at a time and compares the whole result. The first group of cases must be
// accepted, the group after the blank line refused as a whole: a bad part never yields a partly
// filled entry.
TEST(SimInjectionEntry, ReadsEachPartOfAnEntry) {
  struct Case {
    const char* what;
    const char* text;
    // The kind of value the text is read for. It decides validity as much as the text does:
    // "FLIGrabRow@2" lacks its time when read for Milliseconds, while "FLIGrabRow@10" is complete
    // when read for None.
    EntryValue value;
    // Holds nullopt where the text must be refused.
    std::optional<InjectionEntry> expected;
  };
  using F = VendorFunction;
  // The rows pin the limits on both sides. Numbers have at most nine digits, so 999999999 is read
  // and 1000000000 is refused, although the latter would still fit an int32_t. An exit status runs
  // from 0 to 255. Signs and spaces are refused, leading zeros are not ("@007#01" is skip 7,
  // worker 1), and the parts must come in the order skip, value, worker.
  const Case cases[] = {
      {"name alone", "FLIGetTemperature", EntryValue::None, Entry(F::FLIGetTemperature, 0, 0)},
      {"skip", "FLIGrabRow@10", EntryValue::None, Entry(F::FLIGrabRow, 10, 0)},
      {"skip 0", "FLIOpen@0", EntryValue::None, Entry(F::FLIOpen, 0, 0)},
      {"skip for a worker", "FLIGetTemperature@2#1", EntryValue::None, Entry(F::FLIGetTemperature, 2, 0, 1)},
      {"worker alone", "FLIClose#0", EntryValue::None, Entry(F::FLIClose, 0, 0, 0)},
      {"worker of several digits", "FLIClose#12", EntryValue::None, Entry(F::FLIClose, 0, 0, 12)},
      {"delay", "FLIGrabRow:20", EntryValue::Milliseconds, Entry(F::FLIGrabRow, 0, 20)},
      {"ten-minute delay", "FLIGetTemperature:600000", EntryValue::Milliseconds,
       Entry(F::FLIGetTemperature, 0, 600000)},
      {"longest delay", "FLIGetTemperature:999999999", EntryValue::Milliseconds,
       Entry(F::FLIGetTemperature, 0, 999999999)},
      {"delay after skip", "FLIGetTemperature@3:600000", EntryValue::Milliseconds,
       Entry(F::FLIGetTemperature, 3, 600000)},
      {"delay after skip for a worker", "FLIGrabRow@3:50#2", EntryValue::Milliseconds,
       Entry(F::FLIGrabRow, 3, 50, 2)},
      {"delay 0", "FLIGrabRow:0", EntryValue::Milliseconds, Entry(F::FLIGrabRow, 0, 0)},
      {"exit", "FLIOpen@0:7", EntryValue::ExitStatus, Entry(F::FLIOpen, 0, 7)},
      {"exit without skip", "FLIOpen:255", EntryValue::ExitStatus, Entry(F::FLIOpen, 0, 255)},
      {"exit status 0 for a worker", "FLIClose@4:0#3", EntryValue::ExitStatus, Entry(F::FLIClose, 4, 0, 3)},
      {"leading zeros", "FLIGrabRow@007#01", EntryValue::None, Entry(F::FLIGrabRow, 7, 0, 1)},

      {"empty", "", EntryValue::None, std::nullopt},
      {"unknown name", "FLINoSuchFunction@1", EntryValue::None, std::nullopt},
      {"name in another case", "fliopen", EntryValue::None, std::nullopt},
      {"space before the name", " FLIOpen", EntryValue::None, std::nullopt},
      {"no name", "@1", EntryValue::None, std::nullopt},
      {"empty skip", "FLIOpen@", EntryValue::None, std::nullopt},
      {"skip not decimal", "FLIGrabRow@x", EntryValue::None, std::nullopt},
      {"negative skip", "FLIGrabRow@-1", EntryValue::None, std::nullopt},
      {"signed skip", "FLIGrabRow@+1", EntryValue::None, std::nullopt},
      {"skip of ten digits", "FLIGrabRow@1000000000", EntryValue::None, std::nullopt},
      {"two skips", "FLIOpen@1@2", EntryValue::None, std::nullopt},
      {"a value where none is taken", "FLIOpen:5", EntryValue::None, std::nullopt},
      {"delay without its time", "FLIGrabRow", EntryValue::Milliseconds, std::nullopt},
      {"delay with skip, without its time", "FLIGrabRow@2", EntryValue::Milliseconds, std::nullopt},
      {"empty time", "FLIGrabRow:", EntryValue::Milliseconds, std::nullopt},
      {"time of ten digits", "FLIGetTemperature:6000000000", EntryValue::Milliseconds, std::nullopt},
      {"negative time", "FLIGrabRow:-20", EntryValue::Milliseconds, std::nullopt},
      {"exit without its status", "FLIOpen@0", EntryValue::ExitStatus, std::nullopt},
      {"exit status 256", "FLIOpen:256", EntryValue::ExitStatus, std::nullopt},
      {"empty worker", "FLIOpen#", EntryValue::None, std::nullopt},
      {"worker not decimal", "FLIOpen#a", EntryValue::None, std::nullopt},
      {"negative worker", "FLIOpen#-1", EntryValue::None, std::nullopt},
      {"two workers", "FLIOpen#1#2", EntryValue::None, std::nullopt},
      {"status before skip", "FLIOpen:7@0", EntryValue::ExitStatus, std::nullopt},
      {"worker before status", "FLIOpen#1:7", EntryValue::ExitStatus, std::nullopt},
      {"worker before skip", "FLIOpen#1@2", EntryValue::None, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<InjectionEntry> entry = sim::ParseInjectionEntry(c.text, c.value);
    // The text is quoted so that an empty one or a leading space can be seen in the message.
    EXPECT_EQ(entry, c.expected) << c.what << ": \"" << c.text << '"';
  }
}

// Splits a whole variable at its commas and keeps the entries that apply to the given worker. An
// entry without #N applies everywhere; one with #N applies only where the worker is N, and so
// never in a process that has no worker.
TEST(SimInjectionEntry, TakesTheEntriesOfThisProcess) {
  struct Case {
    const char* what;
    const char* text;
    EntryValue value;
    std::optional<int32_t> worker;
    // Compared as a vector, so the order of the text counts as well as the selection.
    std::vector<InjectionEntry> expected;
  };
  using F = VendorFunction;
  // Two entries for every process around one for worker 0 and one for worker 1. Worker 1 gets
  // FLIOpen, FLIGrabRow@3 and FLIGetModel#1; worker 2 gets just the two without a number.
  const char* const mixed = "FLIOpen,FLIClose#0,FLIGrabRow@3,FLIGetModel#1";
  const std::vector<Case> cases = {
      {"no worker takes no #N", mixed, EntryValue::None, std::nullopt,
       {Entry(F::FLIOpen, 0, 0), Entry(F::FLIGrabRow, 3, 0)}},
      {"worker 0", mixed, EntryValue::None, 0,
       {Entry(F::FLIOpen, 0, 0), Entry(F::FLIClose, 0, 0, 0), Entry(F::FLIGrabRow, 3, 0)}},
      {"worker 1", mixed, EntryValue::None, 1,
       {Entry(F::FLIOpen, 0, 0), Entry(F::FLIGrabRow, 3, 0), Entry(F::FLIGetModel, 0, 0, 1)}},
      {"worker 2", mixed, EntryValue::None, 2, {Entry(F::FLIOpen, 0, 0), Entry(F::FLIGrabRow, 3, 0)}},
      {"empty, malformed and unknown entries left out", ",FLIOpen@x,,FLINoSuch,FLIClose,FLIGrabRow#",
       EntryValue::None, std::nullopt, {Entry(F::FLIClose, 0, 0)}},
      {"delays", "FLIGrabRow:20,FLIGetTemperature@2:600000#1,FLIOpen", EntryValue::Milliseconds, 1,
       {Entry(F::FLIGrabRow, 0, 20), Entry(F::FLIGetTemperature, 2, 600000, 1)}},
      {"exits", "FLIOpen@0:7#0,FLIClose:3,FLIGrabRow@1", EntryValue::ExitStatus, 0,
       {Entry(F::FLIOpen, 0, 7, 0), Entry(F::FLIClose, 0, 3)}},
      {"one function twice, in order", "FLIOpen@1,FLIOpen@2", EntryValue::None, std::nullopt,
       {Entry(F::FLIOpen, 1, 0), Entry(F::FLIOpen, 2, 0)}},
      {"empty text", "", EntryValue::None, 0, {}},
      {"commas only", ",,", EntryValue::None, 0, {}},
  };
  for (const Case& c : cases) {
    const std::vector<InjectionEntry> entries = sim::InjectionEntriesFor(c.text, c.value, c.worker);
    EXPECT_EQ(entries, c.expected) << c.what;
  }
}

// The worker's number follows the same rule as the numbers in an entry: one to nine decimal digits
// and nothing else, with no trimming of spaces. A text that breaks it gives nullopt, which is no
// worker at all rather than worker 0.
TEST(SimInjectionEntry, ReadsTheWorkerDevice) {
  struct Case {
    const char* text;
    std::optional<int32_t> expected;
  };
  const Case cases[] = {
      {"0", 0},     {"1", 1},           {"12", 12},          {"01", 1},
      {"", {}},     {"-1", {}},         {"1 ", {}},          {" 1", {}},
      {"one", {}},  {"1#", {}},         {"1000000000", {}},  {"999999999", 999999999},
  };
  for (const Case& c : cases) EXPECT_EQ(sim::ParseWorkerDevice(c.text), c.expected) << '"' << c.text << '"';
}

// Which calls an injection takes, call by call.
TEST(SimInjections, TakesDelaysAndExitsAfterTheirSkip) {
  Injections injections;
  // The arguments are the value and then the skip, the reverse of Entry above: 600000 ms after 2
  // calls.
  ASSERT_TRUE(injections.SetDelay(VendorFunction::FLIGetTemperature, 600000, 2));
  ASSERT_TRUE(injections.Exit(VendorFunction::FLIOpen, 7, 1));
  std::vector<int32_t> delays;
  std::vector<std::optional<int32_t>> exits;
  // Four calls of each function are enough to pass both skips and to see what happens after the
  // first injection.
  for (int i = 0; i < 4; ++i) {
    delays.push_back(injections.TakeDelay(VendorFunction::FLIGetTemperature));
    exits.push_back(injections.TakeExit(VendorFunction::FLIOpen));
  }
  // A delay stays in force once its skip is used up: calls 1 and 2 give 0, calls 3 and 4 both give
  // 600000.
  EXPECT_EQ(delays, (std::vector<int32_t>{0, 0, 600000, 600000}));
  // An exit is handed out once. With skip 1 the second call takes status 7, and the calls after it
  // find nothing.
  EXPECT_EQ(exits, (std::vector<std::optional<int32_t>>{std::nullopt, 7, std::nullopt, std::nullopt}));
  EXPECT_EQ(injections.TakeDelay(VendorFunction::FLIGrabRow), 0) << "another function";
  EXPECT_EQ(injections.TakeExit(VendorFunction::FLIClose), std::nullopt) << "another function";

  ASSERT_TRUE(injections.SetDelay(VendorFunction::FLIGrabRow, 20));
  EXPECT_EQ(injections.TakeDelay(VendorFunction::FLIGrabRow), 20) << "no skip";
  // With skip 0 the very next call would take this exit, so the nullopt below can only come from
  // ClearFaults. Status 0 is a real exit, which is why TakeExit returns an optional and not a bare
  // number.
  ASSERT_TRUE(injections.Exit(VendorFunction::FLIClose, 0, 0));
  injections.ClearFaults();
  EXPECT_EQ(injections.TakeExit(VendorFunction::FLIClose), std::nullopt) << "cleared";
  EXPECT_EQ(injections.TakeDelay(VendorFunction::FLIGrabRow), 20) << "delays outlive ClearFaults";

  // Negative skips, negative delays and statuses outside 0 to 255 are refused through the return
  // value.
  EXPECT_FALSE(injections.SetDelay(VendorFunction::FLIGrabRow, 20, -1));
  EXPECT_FALSE(injections.SetDelay(VendorFunction::FLIGrabRow, -1, 0));
  EXPECT_FALSE(injections.Exit(VendorFunction::FLIOpen, 256, 0));
  EXPECT_FALSE(injections.Exit(VendorFunction::FLIOpen, -1, 0));
  EXPECT_FALSE(injections.Exit(VendorFunction::FLIOpen, 7, -1));
  // The exit armed at the top was already taken by the second call, so anything found here would
  // have come from a refused one.
  EXPECT_EQ(injections.TakeExit(VendorFunction::FLIOpen), std::nullopt) << "refused ones change nothing";
}

// The variables the stand-in reads at its reset, set for one test and
// removed again (with a reset) when it ends.
constexpr const char* kVariables[] = {"AMBREL_SIM_FAIL", "AMBREL_SIM_DELAY", "AMBREL_SIM_CRASH",
                                      "AMBREL_SIM_EXIT", "AMBREL_WORKER_DEVICE"};

// Holds bare pointers and owns nothing; the cases fill it with string literals, which live as long
// as the program.
struct Variable {
  const char* name;
  const char* value;
};

void SetOnly(const std::vector<Variable>& variables) {
  // Clears every known variable first, so that neither an earlier case nor the environment the
  // tests were started in leaks into this one.
  for (const char* name : kVariables) SetProcessVariable(name, nullptr);
  for (const Variable& v : variables) SetProcessVariable(v.name, v.value);
}

class SimEnvironment : public SimFixture {
protected:
  // Runs before the members of SimFixture are destroyed, so sim can still be used here.
  ~SimEnvironment() override {
    // Comes before the reset, which would otherwise read the test's variables once more.
    SetOnly({});
    sim.Reset();
  }
};

// Faults of the environment in one process, as a worker of the device, or
// not, meets them: the results of three calls.
TEST_F(SimEnvironment, FaultsApplyInTheirWorkerOnly) {
  struct Case {
    const char* what;
    std::vector<Variable> variables;
    // The results of calls 1 to 3 in order; -5 is what a call returns when the fault hits it.
    std::vector<int32_t> expected;
  };
  // A fault lasts once it has begun: "@1" gives 0, -5, -5. In the last case worker 3 skips the
  // entry for worker 2 and has two left, @2 and then @1#3. The later one replaces the earlier,
  // giving 0, -5, -5; had the first stayed in force, the result would be 0, 0, -5.
  const std::vector<Case> cases = {
      {"every process", {{"AMBREL_SIM_FAIL", "FLIGetHWRevision@1"}}, {0, -5, -5}},
      {"every worker", {{"AMBREL_SIM_FAIL", "FLIGetHWRevision@1"}, {"AMBREL_WORKER_DEVICE", "4"}}, {0, -5, -5}},
      {"this worker", {{"AMBREL_SIM_FAIL", "FLIGetHWRevision@1#1"}, {"AMBREL_WORKER_DEVICE", "1"}}, {0, -5, -5}},
      {"another worker", {{"AMBREL_SIM_FAIL", "FLIGetHWRevision#1"}, {"AMBREL_WORKER_DEVICE", "0"}}, {0, 0, 0}},
      {"no worker", {{"AMBREL_SIM_FAIL", "FLIGetHWRevision#0"}}, {0, 0, 0}},
      {"unreadable worker", {{"AMBREL_SIM_FAIL", "FLIGetHWRevision#1"}, {"AMBREL_WORKER_DEVICE", "one"}}, {0, 0, 0}},
      {"malformed skip", {{"AMBREL_SIM_FAIL", "FLIGetHWRevision@x"}}, {0, 0, 0}},
      {"an unknown name beside", {{"AMBREL_SIM_FAIL", "FLINoSuch,FLIGetHWRevision@2"}}, {0, 0, -5}},
      {"the later entry of the worker",
       {{"AMBREL_SIM_FAIL", "FLIGetHWRevision@2,FLIGetHWRevision#2,FLIGetHWRevision@1#3"},
        {"AMBREL_WORKER_DEVICE", "3"}},
       {0, -5, -5}},
  };
  for (const Case& c : cases) {
    // The order matters: the variables, then the reset that reads them, then the calls.
    SetOnly(c.variables);
    sim.Reset();
    const flidev_t dev = Open();
    std::vector<int32_t> results;
    for (int i = 0; i < 3; ++i) {
      int32_t revision = 0;
      results.push_back(fli.FLIGetHWRevision(dev, &revision));
    }
    EXPECT_EQ(results, c.expected) << c.what;
  }
}

// How a child process that calls FLIGetTemperature ends.
enum class Ending { Crash, Exit, EveryCallReturned };

// The child's exit status when each of its calls returned.
constexpr int kEveryCallReturned = 99;

// Calls FLIGetTemperature `calls` times, writing " call K" on stderr before
// call K and " returned R" after it, then ends the process with
// kEveryCallReturned. Runs in the child.
[[noreturn]] void CallTemperature(const test::SimLibrary::Vendor& fli, flidev_t dev, int calls) {
  std::fputs("calls:", stderr);
  for (int k = 1; k <= calls; ++k) {
    std::fprintf(stderr, " call %d", k);
    // Flushed before the call, because a crash or exit inside it may end the process without
    // writing out what is still buffered, and the parent judges by this text.
    std::fflush(stderr);
    double temperature = 0;
    const int32_t result = fli.FLIGetTemperature(dev, &temperature);
    std::fprintf(stderr, " returned %d", static_cast<int>(result));
    std::fflush(stderr);
  }
  // Ends the process at once, without destructors or atexit handlers, so nothing that runs at
  // shutdown can change the status or add to the text.
  std::_Exit(kEveryCallReturned);
}

// What the child writes when its calls up to `atCall` returned 0 and call
// `atCall` did not return (atCall beyond the calls: every one returned).
std::string Progress(int atCall, int calls) {
  // For atCall 3 of 5 this gives "calls: call 1 returned 0 call 2 returned 0 call 3$". For atCall
  // 6 of 5 the loop stops at call 5 and no open call is added.
  std::string text = "calls:";
  for (int k = 1; k < atCall && k <= calls; ++k) text += " call " + std::to_string(k) + " returned 0";
  if (atCall <= calls) text += " call " + std::to_string(atCall);
  // The text is matched as a regular expression that may be found anywhere in the child's output.
  // The $ ties it to the end; without it, "call 3" would also match a child whose third call
  // returned.
  return text + "$";
}

// A crash or an exit of the environment ends the calling process at its
// call; elsewhere every call returns. Each case in a child process.
TEST_F(SimEnvironment, CrashAndExitEndTheProcessAtTheirCall) {
  // In this style the child starts the test program afresh and runs this test again up to its own
  // EXPECT_EXIT, instead of continuing from a copy of the parent. The code before that point
  // therefore runs in the child too, and the cases must come in the same order each time.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    std::vector<Variable> variables;
    Ending ending;
    int status;  // of an exit
    int atCall;  // the call that does not return
  };
  // One more than the latest call that ends a process here (call 4, after skip 3), so a missed
  // injection shows as a further call that returned.
  constexpr int kCalls = 5;
  // The ending call is the skip plus one: "@2" ends call 3. Where nothing may happen, atCall is
  // kCalls + 1, which makes Progress expect that all the calls returned.
  const std::vector<Case> cases = {
      {"crash at the first call", {{"AMBREL_SIM_CRASH", "FLIGetTemperature"}}, Ending::Crash, 0, 1},
      {"crash after skip", {{"AMBREL_SIM_CRASH", "FLIGetTemperature@2"}}, Ending::Crash, 0, 3},
      {"crash among other entries", {{"AMBREL_SIM_CRASH", "FLINoSuch,FLIGetModel,FLIGetTemperature@1"}},
       Ending::Crash, 0, 2},
      {"crash of this worker",
       {{"AMBREL_SIM_CRASH", "FLIGetTemperature@1#1"}, {"AMBREL_WORKER_DEVICE", "1"}}, Ending::Crash, 0, 2},
      {"another worker's crash",
       {{"AMBREL_SIM_CRASH", "FLIGetTemperature@1#1"}, {"AMBREL_WORKER_DEVICE", "0"}},
       Ending::EveryCallReturned, 0, kCalls + 1},
      {"a worker's crash without a worker", {{"AMBREL_SIM_CRASH", "FLIGetTemperature#0"}},
       Ending::EveryCallReturned, 0, kCalls + 1},
      {"malformed crash", {{"AMBREL_SIM_CRASH", "FLIGetTemperature@"}}, Ending::EveryCallReturned, 0,
       kCalls + 1},
      {"exit at the first call", {{"AMBREL_SIM_EXIT", "FLIGetTemperature:7"}}, Ending::Exit, 7, 1},
      {"exit 0 after skip in this worker",
       {{"AMBREL_SIM_EXIT", "FLIGetTemperature@3:0#2"}, {"AMBREL_WORKER_DEVICE", "2"}}, Ending::Exit, 0, 4},
      {"another worker's exit",
       {{"AMBREL_SIM_EXIT", "FLIGetTemperature:7#2"}, {"AMBREL_WORKER_DEVICE", "3"}},
       Ending::EveryCallReturned, 0, kCalls + 1},
      {"exit without status", {{"AMBREL_SIM_EXIT", "FLIGetTemperature@1"}}, Ending::EveryCallReturned, 0,
       kCalls + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Runs only inside EXPECT_EXIT, hence in the child: the variables and the crash handling it
    // sets never reach the parent. It does not return, since CallTemperature ends the process; a
    // statement that returned would fail the death test.
    const auto run = [&] {
      SetOnly(c.variables);
      sim.Reset();
      // Has to precede the calls, as the first of them may already crash.
      test::LetCrashesEndTheProcess();
      CallTemperature(fli, Open(), kCalls);
    };
    const std::string progress = Progress(c.atCall, kCalls);
    switch (c.ending) {
      case Ending::Crash:
        EXPECT_EXIT(run(), test::EndedByAccessViolation, progress);
        break;
      case Ending::Exit:
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(c.status), progress);
        break;
      case Ending::EveryCallReturned:
        // Status 99 is used by no exit case, so a child that went through all its calls cannot be
        // mistaken for one ended by an injection.
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(kEveryCallReturned), progress);
        break;
    }
  }
}

// The exit statuses of the long-delay child.
enum DelayChild : int {
  kStillSleeping = 0,
  // The first call did not return within WaitFor's 10 s, so the skip was not honoured.
  kFirstCallHeld = 2,
  kSecondCallNeverCame = 3,
  // The second call began but was no longer asleep after the extra second.
  kSecondCallCutShort = 4,
};

// A ten-minute delay after one call: the first call returns at once, the
// second is still asleep in the library a second later. In a child process,
// which ends with its sleeping thread.
TEST_F(SimEnvironment, LongDelayAfterSkipHangsTheLaterCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [&] {
    // Skip 1 lets the first call through; the second should sleep for 600000 ms, far longer than
    // the test waits.
    SetOnly({{"AMBREL_SIM_DELAY", "FLIGetHWRevision@1:600000"}});
    sim.Reset();
    const flidev_t dev = Open();
    // Counts finished calls. It is atomic because the calling thread raises it while this one
    // polls it.
    std::atomic<int> returned{0};
    // The calls need a thread of their own, so that this one can watch the second while it hangs.
    // Each path below leaves through _Exit, which does not destroy this object, so the child never
    // has to wait out the ten minutes.
    hostkit::JoinableThread caller([&] {
      for (int k = 0; k < 2; ++k) {
        int32_t revision = 0;
        fli.FLIGetHWRevision(dev, &revision);
        ++returned;
      }
    });
    if (!WaitFor([&] { return returned.load() >= 1; })) std::_Exit(kFirstCallHeld);
    // Also stops when both calls have returned: a second call that came and went between two polls
    // is then reported as cut short, not as never made.
    if (!WaitFor([&] { return sim.CallsInProgress("FLIGetHWRevision") == 1 || returned.load() == 2; }))
      std::_Exit(kSecondCallNeverCame);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Both halves are needed: one call is still inside the library, and the count of 1 shows that
    // it is the second.
    const bool sleeping = sim.CallsInProgress("FLIGetHWRevision") == 1 && returned.load() == 1;
    std::_Exit(sleeping ? kStillSleeping : kSecondCallCutShort);
  };
  // The empty pattern matches any output; the exit status alone tells the outcome.
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(kStillSleeping), "");
}

}  // namespace
}  // namespace ambrel
