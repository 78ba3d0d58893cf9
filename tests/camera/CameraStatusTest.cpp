// The camera record's status machine, walked cell by cell through its
// table, and the races between the host's thread, the exposure timer's
// worker and the readout thread as sequences of events.
#include "camera/CameraStatus.h"
#include "hostkit/JoinableThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace ambrel {
namespace {

using S = TCCDStatus;
using E = TCCDEvent;

// The checks compare these names instead of the enumerators, so a failure prints "Idle" and not a
// bare number. A new state needs its case here, or it reads "?".
const char* Name(S s) {
  switch (s) {
    case S::None: return "None";
    case S::Idle: return "Idle";
    case S::ExposurePending: return "ExposurePending";
    case S::ExposureCompleted: return "ExposureCompleted";
    case S::ExposureClosed: return "ExposureClosed";
    case S::ReadoutInProgress: return "ReadoutInProgress";
    case S::ReadoutCompleted: return "ReadoutCompleted";
  }
  return "?";
}

const char* Name(E e) {
  switch (e) {
    case E::ExposureStarted: return "ExposureStarted";
    case E::TickTimeLeft: return "TickTimeLeft";
    case E::TickDone: return "TickDone";
    case E::TickFailed: return "TickFailed";
    case E::TickOverdue: return "TickOverdue";
    case E::TickNoQuery: return "TickNoQuery";
    case E::Collected: return "Collected";
    case E::ReadoutStarted: return "ReadoutStarted";
    case E::RowRead: return "RowRead";
    case E::ReadoutEnded: return "ReadoutEnded";
    case E::ReadoutStopped: return "ReadoutStopped";
    case E::Aborted: return "Aborted";
    case E::AbortFailed: return "AbortFailed";
    case E::DriverClosed: return "DriverClosed";
  }
  return "?";
}

// A machine and the tickets of its latest exposure and readout.
struct Record {
  TCCDStatusMachine machine;
  // Stays 0 on a path that starts no exposure, such as the one to ReadoutInProgress; the ticks of
  // those cells are sent with this 0.
  TCCDStatusMachine::Ticket exposure = 0;
  TCCDStatusMachine::Ticket readout = 0;

  void Start() { exposure = machine.ExposureStarted(); }
  // A refused readout yields no ticket. The old one is then kept, so that later rows and the end
  // still belong to the readout that is running.
  bool Read() {
    const auto ticket = machine.ReadoutStarted();
    if (ticket) readout = *ticket;
    return ticket.has_value();
  }
  // Sends the event through the operation of its own thread, with the
  // latest tickets.
  void Send(E event, int32_t progression = 40) {
    // The five ticks share one operation and differ in the event passed along; the two abort
    // events differ in whether the cancel succeeded. The progression matters to RowRead alone.
    switch (event) {
      case E::ExposureStarted: Start(); break;
      case E::TickTimeLeft:
      case E::TickDone:
      case E::TickFailed:
      case E::TickOverdue:
      case E::TickNoQuery: machine.Tick(exposure, event); break;
      case E::Collected: machine.Collect(); break;
      case E::ReadoutStarted: Read(); break;
      case E::RowRead: machine.RowRead(readout, progression); break;
      case E::ReadoutEnded: machine.ReadoutEnded(readout); break;
      case E::ReadoutStopped: machine.ReadoutStopped(readout); break;
      case E::Aborted: machine.Aborted(true); break;
      case E::AbortFailed: machine.Aborted(false); break;
      case E::DriverClosed: machine.DriverClosed(); break;
    }
  }
  // Made a string so that the comparison with a sequence's literal goes by content, not by
  // address.
  std::u16string Text() const { return std::u16string(StatusText(machine.Status())); }
};

// The way from a fresh record to each state, by the events of the table.
std::vector<E> PathTo(S state) {
  // Each path starts at None and uses cells that the test itself checks. The readout states are
  // reached without an exposure, since a readout may start from None. The path to ReadoutCompleted
  // leaves the progress at 100, which shows whether a later event resets it.
  switch (state) {
    case S::None: return {};
    case S::Idle: return {E::ExposureStarted, E::TickDone, E::Collected};
    case S::ExposurePending: return {E::ExposureStarted};
    case S::ExposureCompleted: return {E::ExposureStarted, E::TickDone};
    case S::ExposureClosed: return {E::ExposureStarted, E::DriverClosed};
    case S::ReadoutInProgress: return {E::ReadoutStarted};
    case S::ReadoutCompleted: return {E::ReadoutStarted, E::ReadoutEnded};
  }
  return {};
}

// What every cell is to do, written out here and not taken from the table
// under test: the status an event leads to, "-" where the event changes
// nothing. P pending, C completed, X closed by the driver, I idle, R readout
// in progress, D readout completed.
// clang-format off
constexpr const char* kExpectedCells[kCCDStatusCount][kCCDEventCount] = {
  //                     Start Left Done Failed Overdue NoQry Coll RStart Row REnd RStop Abort AbFail Close
  /* None              */ {"P", "-", "-", "-",   "-",    "-",  "-", "R",   "-", "-", "-",  "-",  "-",   "-"},
  /* Idle              */ {"P", "-", "-", "-",   "-",    "-",  "-", "R",   "-", "-", "-",  "-",  "-",   "-"},
  /* ExposurePending   */ {"P", "P", "C", "P",   "C",    "C",  "-", "R",   "-", "-", "-",  "C",  "P",   "X"},
  /* ExposureCompleted */ {"P", "-", "-", "-",   "-",    "-",  "I", "R",   "-", "-", "-",  "-",  "-",   "-"},
  /* ExposureClosed    */ {"P", "-", "-", "-",   "-",    "-",  "I", "R",   "-", "-", "-",  "-",  "-",   "-"},
  /* ReadoutInProgress */ {"P", "-", "-", "-",   "-",    "-",  "-", "-",   "R", "D", "I",  "-",  "-",   "-"},
  /* ReadoutCompleted  */ {"P", "-", "-", "-",   "-",    "-",  "-", "R",   "-", "-", "-",  "-",  "-",   "-"},
};
// clang-format on

std::optional<S> ExpectedNext(S state, E event) {
  // Rows and columns are indexed by the enumerators' values, so the table must keep their order. A
  // letter means that the event applies even if the status stays the same: ExposurePending with
  // TickTimeLeft holds "P" and gives ExposurePending, while None with TickTimeLeft holds "-" and
  // gives nothing.
  const std::string cell = kExpectedCells[static_cast<int>(state)][static_cast<int>(event)];
  if (cell == "P") return S::ExposurePending;
  if (cell == "C") return S::ExposureCompleted;
  if (cell == "X") return S::ExposureClosed;
  if (cell == "I") return S::Idle;
  if (cell == "R") return S::ReadoutInProgress;
  if (cell == "D") return S::ReadoutCompleted;
  return std::nullopt;
}

// Checks each cell twice: as an entry of the table, and as what a machine brought to that state
// does when the event arrives through its own operation. A machine that strays from its table
// fails the second check.
TEST(CameraStatusTable, EveryCellDoesWhatTheTableSays) {
  for (int s = 0; s < kCCDStatusCount; ++s) {
    for (int e = 0; e < kCCDEventCount; ++e) {
      const S state = static_cast<S>(s);
      const E event = static_cast<E>(e);
      SCOPED_TRACE(std::string(Name(state)) + " x " + Name(event));
      // A fresh record for each cell, so no flag, progress or ticket carries over from the cell
      // before.
      Record record;
      for (const E step : PathTo(state)) record.Send(step);
      // Ends the whole test, since a result from the wrong starting state would say nothing about
      // the cell.
      ASSERT_EQ(record.machine.Status(), state) << "the path leads elsewhere";
      // A flag set before the event shows whether the event changes it.
      const bool abortedBefore = record.machine.ExposureHasBeenAborted();
      const int32_t progressBefore = record.machine.CCDStatus_READOUTProgression();

      // 37 differs from the 0 of a start, the 100 of an end and Send's default of 40, so a row
      // that was wrongly taken in shows up in the progress.
      record.Send(event, 37);

      const std::optional<S> expected = ExpectedNext(state, event);
      const TCCDTransition& cell = CCDTransition(state, event);
      // Needed beside the status check below, which cannot tell an event that leads back to the
      // same state from one that is ignored.
      EXPECT_EQ(cell.applies, expected.has_value()) << "the table's cell";
      if (cell.applies && expected) {
        EXPECT_STREQ(Name(cell.next), Name(*expected)) << "the table's cell";
      }
      // Where nothing is expected, the status must be the one from before the event.
      EXPECT_STREQ(Name(record.machine.Status()), Name(expected.value_or(state)));
      bool aborted = abortedBefore;
      int32_t progress = progressBefore;
      // Side effects belong to events that apply. A RowRead in ReadoutCompleted is ignored, so the
      // progress must stay 100 and not become 37; an AbortFailed in ExposurePending keeps the
      // status but must still set the flag.
      if (expected) {
        if (event == E::ExposureStarted || event == E::TickDone) aborted = false;
        if (event == E::Aborted || event == E::AbortFailed) aborted = true;
        if (event == E::ReadoutStarted) progress = 0;
        if (event == E::RowRead) progress = 37;
        if (event == E::ReadoutEnded) progress = 100;
      }
      EXPECT_EQ(record.machine.ExposureHasBeenAborted(), aborted);
      EXPECT_EQ(record.machine.CCDStatus_READOUTProgression(), progress);
    }
  }
}

// The cells that decide the races, stated on their own: a change of the
// table that brings a race back fails here.
struct RaceCell {
  const char* label;
  S state;
  E event;
  // Equal to the state itself where the event must change nothing.
  S next;
};

const RaceCell kRaceCells[] = {
    {"a tick that lands while a readout runs leaves it running", S::ReadoutInProgress, E::TickTimeLeft,
     S::ReadoutInProgress},
    {"a tick that reports the end while a readout runs leaves it running", S::ReadoutInProgress,
     E::TickDone, S::ReadoutInProgress},
    {"a late tick does not hide the readout's end", S::ReadoutCompleted, E::TickTimeLeft,
     S::ReadoutCompleted},
    {"collecting does not hide the readout's end", S::ReadoutCompleted, E::Collected,
     S::ReadoutCompleted},
    {"a readout started before the exposure was collected", S::ExposureCompleted,
     E::ReadoutStarted, S::ReadoutInProgress},
    {"a readout started while the exposure is pending", S::ExposurePending, E::ReadoutStarted,
     S::ReadoutInProgress},
    {"a failed status query leaves the exposure pending", S::ExposurePending, E::TickFailed,
     S::ExposurePending},
    {"a failed status query past the margin completes it", S::ExposurePending, E::TickOverdue,
     S::ExposureCompleted},
    {"a status query the library lacks completes it", S::ExposurePending, E::TickNoQuery,
     S::ExposureCompleted},
    {"a tick after completion does not reopen it", S::ExposureCompleted, E::TickTimeLeft,
     S::ExposureCompleted},
    {"a tick after collection does not reopen it", S::Idle, E::TickTimeLeft, S::Idle},
    {"a close during an exposure ends it", S::ExposurePending, E::DriverClosed, S::ExposureClosed},
    {"an exposure the close ended is collected", S::ExposureClosed, E::Collected, S::Idle},
    {"a readout stopped for a new exposure never reads completed", S::ReadoutInProgress, E::ReadoutStopped,
     S::Idle},
    {"a second readout is refused while one runs", S::ReadoutInProgress, E::ReadoutStarted,
     S::ReadoutInProgress},
    {"an abort applies to a pending exposure only", S::ExposureCompleted, E::Aborted,
     S::ExposureCompleted},
    {"a failed cancel leaves the exposure pending", S::ExposurePending, E::AbortFailed,
     S::ExposurePending},
};

// Reads the table alone, without a machine, so a failure here points at the cell and not at the
// code that applies it.
TEST(CameraStatusTable, TheRacesAreDecided) {
  for (const RaceCell& row : kRaceCells) {
    SCOPED_TRACE(row.label);
    const TCCDTransition& cell = CCDTransition(row.state, row.event);
    // A cell that does not apply counts as staying put, whatever its next holds: ReadoutInProgress
    // with TickDone gives ReadoutInProgress.
    EXPECT_EQ(cell.applies ? cell.next : row.state, row.next);
  }
}

TEST(CameraStatusTable, EachEventHasItsThread) {
  const struct {
    E event;
    TCCDSender sender;
  } rows[] = {
      {E::ExposureStarted, TCCDSender::Host},       {E::TickTimeLeft, TCCDSender::TimerWorker},
      {E::TickDone, TCCDSender::TimerWorker},       {E::TickFailed, TCCDSender::TimerWorker},
      {E::TickOverdue, TCCDSender::TimerWorker},    {E::TickNoQuery, TCCDSender::TimerWorker},
      {E::Collected, TCCDSender::Host},
      {E::ReadoutStarted, TCCDSender::Host},        {E::RowRead, TCCDSender::ReadoutThread},
      {E::ReadoutEnded, TCCDSender::ReadoutThread}, {E::ReadoutStopped, TCCDSender::ReadoutThread},
      {E::Aborted, TCCDSender::Host},
      {E::AbortFailed, TCCDSender::Host},           {E::DriverClosed, TCCDSender::Host},
  };
  // Compares the declared senders by the event's value as index; no thread runs here.
  for (const auto& row : rows) {
    SCOPED_TRACE(Name(row.event));
    EXPECT_EQ(kCCDEventSender[static_cast<size_t>(row.event)], row.sender);
  }
}

// Sequences of events as the three threads send them, with what the host
// reads after each.
struct Sequence {
  const char* label;
  // The text is what the host reads, which is coarser than the status: after DriverClosed the
  // state is ExposureClosed, yet the host reads EXPOSURE_COMPLETED, the same as after a normal
  // end.
  std::vector<std::pair<E, const char16_t*>> steps;  // event, then the text
};

const Sequence kSequences[] = {
    {"the main path",
     {{E::ExposureStarted, u"EXPOSURE_PENDING"},
      {E::TickTimeLeft, u"EXPOSURE_PENDING"},
      {E::TickDone, u"EXPOSURE_COMPLETED"},
      {E::Collected, u"Idle"},
      {E::ReadoutStarted, u"READOUT_in_PROGRESS"},
      {E::RowRead, u"READOUT_in_PROGRESS"},
      {E::ReadoutEnded, u"READOUT_COMPLETED"},
      {E::Collected, u"READOUT_COMPLETED"}}},
    {"one transient failure of the status query",
     {{E::ExposureStarted, u"EXPOSURE_PENDING"},
      {E::TickFailed, u"EXPOSURE_PENDING"},
      {E::TickTimeLeft, u"EXPOSURE_PENDING"},
      {E::TickDone, u"EXPOSURE_COMPLETED"}}},
    {"a readout started before the exposure was collected",
     {{E::ExposureStarted, u"EXPOSURE_PENDING"},
      {E::TickDone, u"EXPOSURE_COMPLETED"},
      {E::ReadoutStarted, u"READOUT_in_PROGRESS"},
      {E::TickDone, u"READOUT_in_PROGRESS"},
      {E::Collected, u"READOUT_in_PROGRESS"},
      {E::ReadoutEnded, u"READOUT_COMPLETED"},
      {E::TickDone, u"READOUT_COMPLETED"},
      {E::Collected, u"READOUT_COMPLETED"}}},
    {"a status poll during the tick that completes the exposure",
     {{E::ExposureStarted, u"EXPOSURE_PENDING"},
      {E::TickDone, u"EXPOSURE_COMPLETED"},
      {E::Collected, u"Idle"},
      {E::TickTimeLeft, u"Idle"}}},
    {"a close during an exposure",
     {{E::ExposureStarted, u"EXPOSURE_PENDING"},
      {E::DriverClosed, u"EXPOSURE_COMPLETED"},
      {E::TickTimeLeft, u"EXPOSURE_COMPLETED"},
      {E::Collected, u"Idle"}}},
    {"an abort, then a new exposure",
     {{E::ExposureStarted, u"EXPOSURE_PENDING"},
      {E::Aborted, u"EXPOSURE_COMPLETED"},
      {E::Collected, u"Idle"},
      {E::ExposureStarted, u"EXPOSURE_PENDING"}}},
};

TEST(CameraStatusSequences, EachStepReadsAsExpected) {
  for (const Sequence& sequence : kSequences) {
    SCOPED_TRACE(sequence.label);
    Record record;
    int step = 0;
    // A wrong text does not stop the walk, so the later steps show whether the machine recovers.
    // The step number tells repeated events apart, such as the three TickDone of one sequence.
    for (const auto& [event, text] : sequence.steps) {
      ++step;
      // Send uses the latest ticket, so a late tick in these sequences carries a current one: it
      // is the state that must turn it away, not the ticket.
      record.Send(event);
      EXPECT_EQ(record.Text(), text) << "step " << step << ": " << Name(event);
    }
  }
}

TEST(CameraStatusSequences, ANewExposureClearsTheAbortFlag) {
  Record record;
  record.Start();
  // The failed cancel leaves the exposure pending but sets the flag, so the next start comes
  // straight from ExposurePending.
  record.Send(E::AbortFailed);
  EXPECT_TRUE(record.machine.ExposureHasBeenAborted());
  record.Start();
  EXPECT_FALSE(record.machine.ExposureHasBeenAborted());
  // The second round takes the longer way: the abort completes the exposure, collecting makes it
  // Idle, and the start from there must clear the flag too.
  record.Send(E::Aborted);
  record.Send(E::Collected);
  record.Start();
  EXPECT_FALSE(record.machine.ExposureHasBeenAborted());
}

// Rows and the end of a readout that is no longer the latest, and ticks of
// an earlier exposure, change nothing.
TEST(CameraStatusSequences, EventsOfAnEarlierReadoutOrExposureDoNotApply) {
  Record record;
  ASSERT_TRUE(record.Read());
  // Kept aside because the next Read replaces the record's ticket.
  const auto first = record.readout;
  record.Start();  // the host moves on while the first readout still runs
  const auto firstExposure = record.exposure;
  record.Send(E::TickDone);
  record.Send(E::Collected);
  ASSERT_TRUE(record.Read());
  // A second readout is running by now, so the state alone would accept this row and this end.
  // Only the old ticket gives them away: taken in, they would show a progress of 90 or 100 and a
  // completed readout.
  record.machine.RowRead(first, 90);
  record.machine.ReadoutEnded(first);
  EXPECT_EQ(record.machine.Status(), S::ReadoutInProgress);
  EXPECT_EQ(record.machine.CCDStatus_READOUTProgression(), 0);
  // The same event with the current ticket does apply, which shows that the ticket made the
  // difference above.
  record.Send(E::ReadoutEnded);
  EXPECT_EQ(record.machine.Status(), S::ReadoutCompleted);

  record.Start();
  // The new exposure is pending, where a TickDone with its own ticket would complete it; the first
  // exposure's ticket must not.
  record.machine.Tick(firstExposure, E::TickDone);
  EXPECT_EQ(record.machine.Status(), S::ExposurePending);
}

// The three threads at once: whatever the interleaving, the readout's end
// is the last word and the progress ends at 100.
TEST(CameraStatusSequences, ConcurrentTicksPollsAndRowsEndInTheReadoutsEnd) {
  // Repeated because each round may interleave the threads differently.
  for (int round = 0; round < 20; ++round) {
    Record record;
    record.Start();
    // The exposure is completed and the readout started before any thread runs, so each tick and
    // poll meets a readout that is running or has ended. The tickets are not written again, and
    // the threads can read them without a lock.
    record.Send(E::TickDone);
    ASSERT_TRUE(record.Read());
    std::atomic<bool> stop{false};
    hostkit::JoinableThread timer([&] {
      while (!stop) record.machine.Tick(record.exposure, E::TickTimeLeft);
    });
    hostkit::JoinableThread readout([&] {
      // The progress climbs from 0 at row 1 (1 / 2) to 100 at row 200.
      for (int32_t row = 1; row <= 200; ++row) record.machine.RowRead(record.readout, row / 2);
      record.machine.ReadoutEnded(record.readout);
    });
    // Polls until the end is seen: every poll before it reads the readout.
    std::vector<std::u16string> seen;
    // Takes the status that Collect itself returns, so each poll is a single operation on the
    // machine. The loop has no time limit: it ends when the readout's end becomes visible.
    do {
      seen.emplace_back(StatusText(record.machine.Collect().status));
    } while (seen.back() != u"READOUT_COMPLETED");
    // The timer is stopped after the readout has been joined, so its ticks can still land behind
    // the end and try to undo it. The stop flag must be set before the timer is joined, as its
    // loop has no other way out.
    readout.Join();
    stop = true;
    timer.Join();
    // Drops the final READOUT_COMPLETED. What remains must all be the running readout; an Idle
    // among them would mean that a poll had collected the exposure underneath it. Nothing remains
    // when the first poll already saw the end.
    seen.pop_back();
    for (const auto& text : seen) EXPECT_EQ(text, u"READOUT_in_PROGRESS");
    // Read after both threads have finished, so no late tick or row can still change the result.
    EXPECT_EQ(record.machine.CCDStatus_READOUTProgression(), 100);
    EXPECT_EQ(record.Text(), u"READOUT_COMPLETED");
  }
}

}  // namespace
}  // namespace ambrel
