/*
 * Prints check results to the console as they come in and keeps a JUnit file in step with them.
 * Begin, Show and Finish each end by rewriting that file from the shared report. printed_ keeps a
 * result from being printed twice, so Finish adds only what no Show has printed.
 */
#include "conform/LiveReport.h"

#include "conform/ReportFile.h"

#include <sstream>

namespace ambrel::conform {

LiveReport::LiveReport(const CheckReport& report, std::ostream& console, std::string junitPath,
                       std::string subject)
    : report_(report), console_(console), junitPath_(std::move(junitPath)),
      subject_(std::move(subject)) {}

void LiveReport::Begin() {
  console_ << "Conformance of " << subject_ << "\n" << std::flush;
  WriteJUnit(0, false);
}

void LiveReport::Show(const std::vector<CheckId>& ids, double seconds) {
  for (const CheckRule& rule : CheckCatalogue()) {
    bool wanted = false;
    for (CheckId id : ids) wanted = wanted || id == rule.id;
    const CheckResult* result = report_.Find(rule.id);
    // A wanted check without a result yet is passed over and not marked as printed, so a later
    // Show or Finish can still print it.
    if (!wanted || result == nullptr || printed_.count(rule.id)) continue;
    CheckReport::WriteResult(console_, *result, group_);
    printed_.insert(rule.id);
  }
  console_ << std::flush;
  WriteJUnit(seconds, false);
}

void LiveReport::Note(const std::string& line) { console_ << "  !! " << line << "\n" << std::flush; }

bool LiveReport::Finish(double seconds) {
  for (const CheckResult& result : report_.Ordered()) {
    if (printed_.count(result.id)) continue;
    CheckReport::WriteResult(console_, result, group_);
    printed_.insert(result.id);
  }
  console_ << "\n" << report_.Summary() << "\n" << std::flush;
  return WriteJUnit(seconds, true);
}

bool LiveReport::WriteJUnit(double seconds, bool final) {
  if (junitPath_.empty()) return true;
  // The "not run" entries go into a copy, because in report_ they would stand as results of the
  // run itself. The copy's listener is removed first so that adding them does not reach it.
  CheckReport snapshot = report_;
  snapshot.SetListener(nullptr);
  if (!final)
    for (const CheckRule& rule : CheckCatalogue())
      if (!snapshot.Has(rule.id))
        snapshot.NotRun(rule.id, "not run: not reached yet, the run had not ended when this file was written");
  std::ostringstream xml;
  snapshot.WriteJUnit(xml, subject_, seconds);
  return ReplaceFileText(junitPath_, xml.str());
}

}  // namespace ambrel::conform
