/*
 * Holds the latest answer back: Next passes the previous one to the trace before it runs another
 * command, so End still has the last to write in its own form.
 */
#include "tools/StatusPoll.h"

#include "hostkit/Commands.h"

namespace ambrel::tools {

StatusPoll::StatusPoll(hostkit::PluginHost& plugin, hostkit::TranscriptWriter* trace, int ccd, std::u16string awaited)
    : plugin_(plugin), trace_(trace), ccd_(ccd), awaited_(std::move(awaited)) {}

StatusPoll::~StatusPoll() {
  // An exception that left a destructor during unwinding would terminate the program.
  try {
    End(false);
  } catch (...) {
  }
}

const hostkit::Exchange& StatusPoll::Next() {
  if (last_ && trace_) trace_->Poll(*last_);
  last_ = plugin_.Run(hostkit::StatusCommand(ccd_));
  ++polls_;
  return *last_;
}

void StatusPoll::End(bool reached) {
  if (ended_) return;
  ended_ = true;
  if (!trace_ || !last_) return;
  if (reached) {
    trace_->Until(awaited_, *last_, first_, polls_);
  } else {
    trace_->Write(*last_);
  }
}

}  // namespace ambrel::tools
