// The protocol reference's status diagram is the status machine's table,
// drawn: this test draws it from kCCDStatusTable and compares it with the
// Mermaid block of docs/protocol.md, so that the reference cannot drift from
// the code. On a difference it prints the diagram to paste.
#include "camera/CameraStatus.h"

#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace ambrel {
namespace {

// The diagram's node of each state.
const char* Node(TCCDStatus status) {
  switch (status) {
    case TCCDStatus::None: return "Never";
    case TCCDStatus::Idle: return "Idle";
    case TCCDStatus::ExposurePending: return "EXPOSURE_PENDING";
    case TCCDStatus::ExposureCompleted: return "EXPOSURE_COMPLETED";
    case TCCDStatus::ExposureClosed: return "Closed";
    case TCCDStatus::ReadoutInProgress: return "READOUT_in_PROGRESS";
    case TCCDStatus::ReadoutCompleted: return "READOUT_COMPLETED";
  }
  return "?";
}

// What the host sees of each event.
const char* EventLabel(TCCDEvent event) {
  switch (event) {
    case TCCDEvent::ExposureStarted: return "InitExposure";
    case TCCDEvent::TickTimeLeft: return "a poll: time left";
    case TCCDEvent::TickDone: return "a poll: no time left";
    case TCCDEvent::TickFailed: return "a poll fails";
    case TCCDEvent::TickOverdue: return "polls still failing past the time and margin";
    case TCCDEvent::TickNoQuery: return "no status query in the library";
    case TCCDEvent::Collected: return "CCDStatus reports it";
    case TCCDEvent::ReadoutStarted: return "StartReadoutCCD";
    case TCCDEvent::RowRead: return "a row read";
    case TCCDEvent::ReadoutEnded: return "last row read, or a row failed";
    case TCCDEvent::ReadoutStopped: return "stopped short for InitExposure";
    case TCCDEvent::Aborted: return "AbortExposure";
    case TCCDEvent::AbortFailed: return "AbortExposure fails";
    case TCCDEvent::DriverClosed: return "CLOSE_Driver";
  }
  return "?";
}

// Every change of state in the table, one edge per pair of states with the
// events that make it; events that leave the state as it is are not drawn.
std::string DiagramOfTheTable() {
  std::ostringstream out;
  out << "stateDiagram-v2\n";
  out << "    state \"(empty)\" as Never\n";
  out << "    state \"EXPOSURE_COMPLETED (driver closed)\" as Closed\n";
  out << "    [*] --> Never: plug-in loaded\n";
  for (int from = 0; from < kCCDStatusCount; ++from) {
    std::vector<std::pair<int, std::string>> edges;
    for (int event = 0; event < kCCDEventCount; ++event) {
      const TCCDTransition& cell = kCCDStatusTable[static_cast<size_t>(from)][static_cast<size_t>(event)];
      const int to = static_cast<int>(cell.next);
      if (!cell.applies || to == from) continue;
      const std::string label = EventLabel(static_cast<TCCDEvent>(event));
      auto same = std::find_if(edges.begin(), edges.end(), [&](const auto& e) { return e.first == to; });
      if (same == edges.end())
        edges.emplace_back(to, label);
      else
        same->second += ", " + label;
    }
    for (const auto& [to, label] : edges)
      out << "    " << Node(static_cast<TCCDStatus>(from)) << " --> "
          << Node(static_cast<TCCDStatus>(to)) << ": " << label << "\n";
  }
  return out.str();
}

// The first Mermaid block of the reference, or nothing when the file is not
// where the build says (a test program run away from its source tree).
std::optional<std::string> DiagramOfTheReference() {
  std::ifstream file(AMBREL_SOURCE_DIR "/docs/protocol.md");
  if (!file) return std::nullopt;
  std::string line;
  std::string block;
  bool inside = false;
  while (std::getline(file, line)) {
    if (!inside && line == "```mermaid") {
      inside = true;
      continue;
    }
    if (inside && line == "```") return block;
    if (inside) block += line + "\n";
  }
  return std::string();
}

TEST(StatusDiagram, TheReferenceDrawsTheTable) {
  const std::optional<std::string> reference = DiagramOfTheReference();
  if (!reference) GTEST_SKIP() << "docs/protocol.md is not reachable from here";
  EXPECT_EQ(*reference, DiagramOfTheTable()) << "the diagram of the table:\n```mermaid\n"
                                             << DiagramOfTheTable() << "```";
}

}  // namespace
}  // namespace ambrel
