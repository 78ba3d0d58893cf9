// The report of a supervised run as it grows: each step's results are
// printed once the step is over (in the order of the catalogue, grouped as
// the full report is), notes on a lost worker as they happen, and the
// JUnit file is replaced whole after every step, with the checks not yet
// reached listed as not run; the end adds the rest and the summary line.
// Whatever happens to a worker, the file parses and lists every check.
// Main thread of the supervisor.
#pragma once

#include "conform/CheckReport.h"

#include <ostream>
#include <set>
#include <string>

namespace ambrel::conform {

class LiveReport {
public:
  LiveReport(const CheckReport& report, std::ostream& console, std::string junitPath,
             std::string subject);

  void Begin();
  // Prints the results of these checks not printed yet, and rewrites the file.
  void Show(const std::vector<CheckId>& ids, double seconds);
  // A line about the run itself.
  void Note(const std::string& line);
  // Prints every result not printed yet and the summary, and writes the
  // file a last time; false when the file cannot be written.
  bool Finish(double seconds);

private:
  bool WriteJUnit(double seconds, bool final);

  const CheckReport& report_;
  std::ostream& console_;
  std::string junitPath_;
  std::string subject_;
  std::set<CheckId> printed_;
  std::string group_;
};

}  // namespace ambrel::conform
