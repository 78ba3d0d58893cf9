#include "camera/CameraStatus.h"

namespace ambrel {

namespace {

// Being constexpr, it lets the static_asserts below check each operation's sender at compile time.
constexpr bool SentBy(TCCDEvent event, TCCDSender sender) {
  return kCCDEventSender[static_cast<size_t>(event)] == sender;
}

}  // namespace

std::u16string_view StatusText(TCCDStatus status) {
  switch (status) {
    case TCCDStatus::None: return u"";
    case TCCDStatus::Idle: return u"Idle";
    case TCCDStatus::ExposurePending: return u"EXPOSURE_PENDING";
    case TCCDStatus::ExposureCompleted:
    case TCCDStatus::ExposureClosed: return u"EXPOSURE_COMPLETED";
    case TCCDStatus::ReadoutInProgress: return u"READOUT_in_PROGRESS";
    case TCCDStatus::ReadoutCompleted: return u"READOUT_COMPLETED";
  }
  return u"";
}

bool TCCDStatusMachine::Apply(TCCDEvent event, std::optional<Ticket> ticket, int32_t progression) {
  std::lock_guard<platform::Mutex> guard(lock_);
  return ApplyLocked(event, ticket, progression);
}

// The caller must hold lock_, since the table lookup, the ticket check and the writes have to be
// one step.
bool TCCDStatusMachine::ApplyLocked(TCCDEvent event, std::optional<Ticket> ticket,
                                    int32_t progression) {
  const TCCDTransition& cell = CCDTransition(status_.load(), event);
  if (!cell.applies) return false;
  // Events of an earlier exposure or readout than the latest.
  if (ticket) {
    // Ticks are compared with the exposure counter, other ticketed events with the readout
    // counter. After a second exposure starts, exposure_ is 2 and a tick with ticket 1 changes
    // nothing.
    const Ticket latest = SentBy(event, TCCDSender::TimerWorker) ? exposure_ : readout_;
    if (*ticket != latest) return false;
  }
  switch (event) {
    case TCCDEvent::ExposureStarted:
      ++exposure_;
      aborted_ = false;
      break;
    case TCCDEvent::TickDone: aborted_ = false; break;
    case TCCDEvent::ReadoutStarted:
      ++readout_;
      progression_ = 0;
      break;
    case TCCDEvent::RowRead: progression_ = progression; break;
    case TCCDEvent::ReadoutEnded: progression_ = 100; break;
    case TCCDEvent::Aborted:
    case TCCDEvent::AbortFailed: aborted_ = true; break;
    default: break;
  }
  // Stored after the progress, so a reader without the lock that sees ReadoutCompleted and then
  // reads the progress does not find the last row's figure.
  status_ = cell.next;
  return true;
}

TCCDStatusMachine::Ticket TCCDStatusMachine::ExposureStarted() {
  static_assert(SentBy(TCCDEvent::ExposureStarted, TCCDSender::Host));
  std::lock_guard<platform::Mutex> guard(lock_);
  // The result can be ignored because every state in the table accepts this event.
  ApplyLocked(TCCDEvent::ExposureStarted, std::nullopt, 0);
  return exposure_;
}

TCCDStatusReading TCCDStatusMachine::Reading() const {
  std::lock_guard<platform::Mutex> guard(lock_);
  return {status_.load(), progression_.load()};
}

TCCDStatusReading TCCDStatusMachine::Collect() {
  static_assert(SentBy(TCCDEvent::Collected, TCCDSender::Host));
  std::lock_guard<platform::Mutex> guard(lock_);
  // Taken before the event, so a completed exposure is reported once before it becomes Idle.
  const TCCDStatusReading seen{status_.load(), progression_.load()};
  ApplyLocked(TCCDEvent::Collected, std::nullopt, 0);
  return seen;
}

std::optional<TCCDStatusMachine::Ticket> TCCDStatusMachine::ReadoutStarted() {
  static_assert(SentBy(TCCDEvent::ReadoutStarted, TCCDSender::Host));
  std::lock_guard<platform::Mutex> guard(lock_);
  if (!ApplyLocked(TCCDEvent::ReadoutStarted, std::nullopt, 0)) return std::nullopt;
  return readout_;
}

bool TCCDStatusMachine::Aborted(bool cancelled) {
  static_assert(SentBy(TCCDEvent::Aborted, TCCDSender::Host) &&
                SentBy(TCCDEvent::AbortFailed, TCCDSender::Host));
  return Apply(cancelled ? TCCDEvent::Aborted : TCCDEvent::AbortFailed);
}

void TCCDStatusMachine::DriverClosed() {
  static_assert(SentBy(TCCDEvent::DriverClosed, TCCDSender::Host));
  Apply(TCCDEvent::DriverClosed);
}

void TCCDStatusMachine::Tick(Ticket exposure, TCCDEvent tick) {
  // The event is a run-time argument here, so its sender is checked at run time.
  if (!SentBy(tick, TCCDSender::TimerWorker)) return;
  Apply(tick, exposure);
}

void TCCDStatusMachine::RowRead(Ticket readout, int32_t progression) {
  static_assert(SentBy(TCCDEvent::RowRead, TCCDSender::ReadoutThread));
  Apply(TCCDEvent::RowRead, readout, progression);
}

void TCCDStatusMachine::ReadoutEnded(Ticket readout) {
  static_assert(SentBy(TCCDEvent::ReadoutEnded, TCCDSender::ReadoutThread));
  Apply(TCCDEvent::ReadoutEnded, readout);
}

void TCCDStatusMachine::ReadoutStopped(Ticket readout) {
  static_assert(SentBy(TCCDEvent::ReadoutStopped, TCCDSender::ReadoutThread));
  Apply(TCCDEvent::ReadoutStopped, readout);
}

}  // namespace ambrel
