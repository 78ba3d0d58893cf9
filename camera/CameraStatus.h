// The status of one camera record as a state machine: the status the host
// polls with "CCDStatus", the flag of an aborted exposure and the readout's
// progress. TCCDStatusMachine is the only code that changes them. Its
// operations are the events of the table below; each one takes the
// machine's lock, looks its cell up in kCCDStatusTable and applies it, so
// events of the host's thread, the exposure timer's worker and the readout
// thread come one after the other and the table alone says which one wins.
// Reads take no lock. Any thread may use it, each for the events the table
// gives it.
#pragma once

#include "platform/Mutex.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>  // std::lock_guard
#include <optional>
#include <string_view>

namespace ambrel {

// The status of a camera record. ExposureClosed is an exposure that
// "CLOSE_Driver" ended: the host reads "EXPOSURE_COMPLETED", as for an
// exposure whose status query can no longer be made, and an abort finds
// nothing pending; it is kept apart so that the status diagram shows the
// close.
enum class TCCDStatus : uint8_t {
  None,  // never exposed: the empty text
  Idle,
  ExposurePending,
  ExposureCompleted,
  ExposureClosed,
  ReadoutInProgress,
  ReadoutCompleted,
};
inline constexpr int kCCDStatusCount = 7;

// The text the host reads for a status.
std::u16string_view StatusText(TCCDStatus status);

// What happens to a record. The sending thread of each is in kCCDEventSender.
enum class TCCDEvent : uint8_t {
  ExposureStarted,  // "InitExposure" has started the camera's exposure
  TickTimeLeft,     // a tick: the camera reports time left
  TickDone,         // a tick: the camera reports no time left
  TickFailed,       // a tick: the status query failed
  TickOverdue,      // a tick that failed after the requested time and the margin
  TickNoQuery,      // a tick: the status query cannot be made (no such function)
  Collected,        // "CCDStatus" reports the status
  ReadoutStarted,   // "StartReadoutCCD" starts a readout
  RowRead,          // the readout has moved one more row
  ReadoutEnded,     // the readout has ended (last row or a failed one)
  ReadoutStopped,   // the readout stopped before its last row for a new exposure
  Aborted,          // "AbortExposure": the camera cancelled the exposure
  AbortFailed,      // "AbortExposure": the cancel is missing or failed
  DriverClosed,     // "CLOSE_Driver" has stopped the exposure timers
};
inline constexpr int kCCDEventCount = 14;

enum class TCCDSender : uint8_t { Host, TimerWorker, ReadoutThread };

// Which thread sends each event, by TCCDEvent.
inline constexpr std::array<TCCDSender, kCCDEventCount> kCCDEventSender = {
    TCCDSender::Host,           // ExposureStarted
    TCCDSender::TimerWorker,    // TickTimeLeft
    TCCDSender::TimerWorker,    // TickDone
    TCCDSender::TimerWorker,    // TickFailed
    TCCDSender::TimerWorker,    // TickOverdue
    TCCDSender::TimerWorker,    // TickNoQuery
    TCCDSender::Host,           // Collected
    TCCDSender::Host,           // ReadoutStarted
    TCCDSender::ReadoutThread,  // RowRead
    TCCDSender::ReadoutThread,  // ReadoutEnded
    TCCDSender::ReadoutThread,  // ReadoutStopped
    TCCDSender::Host,           // Aborted
    TCCDSender::Host,           // AbortFailed
    TCCDSender::Host,           // DriverClosed
};

// One cell of the table: whether the event applies in that state, and the
// state it leads to. An event that does not apply changes nothing at all:
// neither the status nor the flag nor the progress.
//
// When an event applies, its effects besides the status are fixed:
//   ExposureStarted  a new exposure; ExposureHasBeenAborted := false
//   TickDone         ExposureHasBeenAborted := false
//   ReadoutStarted   a new readout; progress := 0
//   RowRead          progress := the readout's figure
//   ReadoutEnded     progress := 100
//   Aborted          ExposureHasBeenAborted := true
//   AbortFailed      ExposureHasBeenAborted := true
// Ticks of an exposure that is no longer the record's latest, and rows and
// ends of a readout that is no longer its latest, do not apply in any state.
struct TCCDTransition {
  bool applies;
  TCCDStatus next;
};

namespace ccdtable {
inline constexpr TCCDTransition Ignore{false, TCCDStatus::None};
inline constexpr TCCDTransition To(TCCDStatus next) { return {true, next}; }
using S = TCCDStatus;
}  // namespace ccdtable

// kCCDStatusTable[state][event]. Rows are states, columns the events in the
// order of TCCDEvent:
//   Start  = ExposureStarted     Left   = TickTimeLeft   Done = TickDone
//   Failed = TickFailed          Overdue = TickOverdue   NoQry = TickNoQuery
//   Coll   = Collected
//   RStart = ReadoutStarted      Row    = RowRead        REnd = ReadoutEnded
//   RStop  = ReadoutStopped
//   Abort  = Aborted             AbFail = AbortFailed    Close = DriverClosed
//
// The rules behind it:
//   - A new exposure is accepted in every state, a running readout
//     included: the host has moved on to a new frame, and the old readout's
//     rows and end no longer apply.
//   - Ticks move only a pending exposure. A failed status query leaves it
//     pending (it is polled again at the next tick) until the requested
//     time and the margin have passed (TickOverdue); a query that cannot be
//     made at all (the library lacks it) ends the exposure. Once completed the
//     exposure stays completed until the host collects it, and ticks never
//     touch a readout, Idle or a fresh record.
//   - Only the readout moves a running readout, and its end is always
//     there to be seen: nothing but a new readout or a new exposure leaves
//     "READOUT_COMPLETED".
//   - A readout that a new exposure stopped before its last row never
//     reads "READOUT_COMPLETED": its frame is short. It leaves the record
//     Idle, which the new exposure's start moves on; an "InitExposure" that
//     fails at the camera after the stop leaves it so.
//   - A readout is refused only while one runs.
//   - Collecting turns a completed exposure (or one that the close ended)
//     into Idle and leaves every other status as it is.
//   - An abort applies to a pending exposure only.
//   - Closing the driver ends a pending exposure; nothing polls it any more.
inline constexpr std::array<std::array<TCCDTransition, kCCDEventCount>, kCCDStatusCount>
    kCCDStatusTable = [] {
      using namespace ccdtable;
      constexpr TCCDTransition No = Ignore;
      constexpr TCCDTransition Pend = To(S::ExposurePending);
      constexpr TCCDTransition Comp = To(S::ExposureCompleted);
      constexpr TCCDTransition Clsd = To(S::ExposureClosed);
      constexpr TCCDTransition Idle = To(S::Idle);
      constexpr TCCDTransition RRun = To(S::ReadoutInProgress);
      constexpr TCCDTransition RDone = To(S::ReadoutCompleted);
      std::array<std::array<TCCDTransition, kCCDEventCount>, kCCDStatusCount> t{};
      // clang-format off
      //                              Start Left  Done  Failed Overdue NoQry Coll  RStart Row   REnd   RStop Abort AbFail Close
      t[int(S::None)]              = {Pend, No,   No,   No,    No,     No,   No,   RRun,  No,   No,    No,   No,   No,    No};
      t[int(S::Idle)]              = {Pend, No,   No,   No,    No,     No,   No,   RRun,  No,   No,    No,   No,   No,    No};
      t[int(S::ExposurePending)]   = {Pend, Pend, Comp, Pend,  Comp,   Comp, No,   RRun,  No,   No,    No,   Comp, Pend,  Clsd};
      t[int(S::ExposureCompleted)] = {Pend, No,   No,   No,    No,     No,   Idle, RRun,  No,   No,    No,   No,   No,    No};
      t[int(S::ExposureClosed)]    = {Pend, No,   No,   No,    No,     No,   Idle, RRun,  No,   No,    No,   No,   No,    No};
      t[int(S::ReadoutInProgress)] = {Pend, No,   No,   No,    No,     No,   No,   No,    RRun, RDone, Idle, No,   No,    No};
      t[int(S::ReadoutCompleted)]  = {Pend, No,   No,   No,    No,     No,   No,   RRun,  No,   No,    No,   No,   No,    No};
      // clang-format on
      return t;
    }();

constexpr const TCCDTransition& CCDTransition(TCCDStatus state, TCCDEvent event) {
  return kCCDStatusTable[static_cast<size_t>(state)][static_cast<size_t>(event)];
}

// The status and its fields as one reading.
struct TCCDStatusReading {
  TCCDStatus status = TCCDStatus::None;
  int32_t progression = 0;
};

class TCCDStatusMachine {
public:
  using Ticket = uint32_t;

  // --- host thread
  // An exposure has started; its ticks carry the ticket returned.
  Ticket ExposureStarted();
  // "CCDStatus": the status to report, with the progress of that moment;
  // a completed exposure becomes Idle.
  TCCDStatusReading Collect();
  // The status and progress as they stand, changing nothing (the answer to
  // a "CCDStatus" nested in another command).
  TCCDStatusReading Reading() const;
  // A readout starts: its rows and end carry the ticket returned. Nothing,
  // and nothing changed, while a readout runs.
  std::optional<Ticket> ReadoutStarted();
  // The outcome of "AbortExposure"'s cancel. True when it applied (the
  // exposure was still pending).
  bool Aborted(bool cancelled);
  void DriverClosed();

  // --- exposure timer's worker
  // One tick of the exposure `exposure`: TickTimeLeft, TickDone,
  // TickFailed, TickOverdue or TickNoQuery.
  void Tick(Ticket exposure, TCCDEvent tick);

  // --- readout thread
  void RowRead(Ticket readout, int32_t progression);
  void ReadoutEnded(Ticket readout);
  // The readout stopped at a new exposure's request before its last row.
  void ReadoutStopped(Ticket readout);

  // --- any thread
  TCCDStatus Status() const { return status_.load(); }
  int32_t CCDStatus_READOUTProgression() const { return progression_.load(); }
  bool ExposureHasBeenAborted() const { return aborted_.load(); }

  // The event as the machine applies it, for any event; true when it
  // applied. The operations above are this with their own sender's events.
  bool Apply(TCCDEvent event, std::optional<Ticket> ticket = std::nullopt, int32_t progression = 0);

private:
  bool ApplyLocked(TCCDEvent event, std::optional<Ticket> ticket, int32_t progression);

  mutable platform::Mutex lock_;
  // Written under lock_ only; read whole by any thread.
  std::atomic<TCCDStatus> status_{TCCDStatus::None};
  std::atomic<int32_t> progression_{0};
  std::atomic<bool> aborted_{false};
  Ticket exposure_ = 0;  // the latest exposure
  Ticket readout_ = 0;   // the latest readout
};

}  // namespace ambrel
