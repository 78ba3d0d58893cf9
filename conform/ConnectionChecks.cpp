// LST, OPN and CLS: the camera listed with its setup parameters, opened
// with each setup value, and closed twice.
#include "conform/CheckSteps.h"
#include "conform/StepRun.h"

#include <algorithm>

namespace ambrel::conform {
namespace {

// One line "name=#caption#type#value#".
std::optional<SetupParameter> ParseSetupLine(const std::string& line) {
  // The name is what stands before the first "=#", so an empty name (eq of 0) is refused. The
  // closing '#' is required because the loop below stores a field only when it meets one.
  const std::size_t eq = line.find("=#");
  if (eq == std::string::npos || eq == 0 || line.size() < eq + 2 || line.back() != '#')
    return std::nullopt;
  std::vector<std::string> fields;
  std::string field;
  // Every '#' ends a field, and an empty field counts. "Fast=#Fast mode#BOOL#TRUE#" gives "Fast
  // mode", "BOOL" and "TRUE". A '#' inside a caption would make a fourth field, and the line would
  // be refused.
  for (std::size_t k = eq + 2; k < line.size(); ++k) {
    if (line[k] == '#') {
      fields.push_back(field);
      field.clear();
    } else {
      field.push_back(line[k]);
    }
  }
  if (fields.size() != 3) return std::nullopt;
  return SetupParameter{line.substr(0, eq), fields[0], fields[1], fields[2]};
}

// "GetDriverCCD_DLLinfos", its checks reported when `report`; true when a
// camera is listed (its setup parameters then in the session's state).
bool Listing(StepRun& run, bool report) {
  CheckReport& r = run.report;
  const WatchedCall a = run.Plugin().Ask("GetDriverCCD_DLLinfos");
  std::vector<std::string> problems;
  if (!a.Succeeded()) problems.push_back("not SUCCES");
  bool version = false, signature = false, id = false, system = false;
  std::optional<long long> count;
  std::size_t countLine = 0;
  // Index 0 is the status word, so the search starts at 1. These lines are known by their prefix
  // and may come in any order; only the setup lines further down are read by place.
  for (std::size_t k = 1; k < a.lines.size(); ++k) {
    const std::string& line = a.lines[k];
    if (line.rfind("Warning : No FLI system attached!", 0) == 0) problems.push_back("no camera attached");
    if (After(line, "VersionDLL=")) version = true;
    if (auto hex = After(line, "SignatureDLL=0x")) {
      signature = hex->size() == 8 && std::all_of(hex->begin(), hex->end(), [](char ch) {
                    return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F');
                  });
      if (!signature) problems.push_back("SignatureDLL " + Quote(*hex) + " is not eight upper-case hex digits");
    }
    if (After(line, "Camera_ID=")) id = true;
    if (After(line, "SystemName=")) system = true;
    if (auto n = After(line, "NbreParamSetup=")) {
      count = ParseInteger(*n);
      // The index is kept because the setup lines are expected straight after this one.
      countLine = k;
    }
  }
  if (!version) problems.push_back("no VersionDLL= line");
  // Added only when nothing else is wrong: a malformed signature has its own entry by now, and the
  // report shows just the first problem.
  if (!signature && problems.empty()) problems.push_back("no SignatureDLL= line");
  if (!id) problems.push_back("no Camera_ID= line");
  if (!system) problems.push_back("no SystemName= line");
  if (!count) problems.push_back("no NbreParamSetup= line");
  if (report) {
    if (problems.empty()) r.Pass(CheckId::LST_01, a.Line(a.lineCount));
    else r.Fail(CheckId::LST_01, "a camera listed", problems.front() + ": " + a.Describe());
  }
  // Returning before the clear below leaves the parameters of an earlier listing in the session
  // when this one fails.
  if (!problems.empty()) return false;

  std::vector<SetupParameter>& setup = run.session.setup;
  setup.clear();
  std::string fault;
  // With NbreParamSetup= at index 5 and a count of 2, the parameters are read from indexes 6 and
  // 7. A count larger than the answer stops at the first absent line, which is quoted as empty.
  for (long long n = 0; n < *count; ++n) {
    const std::size_t k = countLine + 1 + static_cast<std::size_t>(n);
    const auto parameter = k < a.lines.size() ? ParseSetupLine(a.lines[k]) : std::nullopt;
    if (!parameter) {
      fault = "setup line " + std::to_string(n + 1) + " " + Quote(k < a.lines.size() ? a.lines[k] : "");
      break;
    }
    setup.push_back(*parameter);
  }
  if (report) {
    if (fault.empty()) r.Pass(CheckId::LST_02, std::to_string(setup.size()) + " setup parameter(s)");
    else r.Fail(CheckId::LST_02, "name=#caption#type#value#", fault);
  }
  // A bad setup line fails LST-02 but still counts as a listed camera: the session goes on with
  // the parameters read before it.
  return true;
}

// Each value that is not the current one first, then the current values,
// so that the camera stays open with the choice the user had stored.
std::vector<std::vector<std::string>> SetupRuns(const std::vector<SetupParameter>& setup) {
  std::vector<std::vector<std::string>> runs;
  std::vector<std::string> current;
  for (const SetupParameter& s : setup) current.push_back(s.name + "=" + s.value);
  // One run for each BOOL parameter, with that one alone flipped. A=TRUE and B=FALSE give A=FALSE
  // B=FALSE, then A=TRUE B=TRUE, then the current A=TRUE B=FALSE. Other types keep their value
  // throughout, and an empty setup gives a single run without parameters.
  for (std::size_t k = 0; k < setup.size(); ++k) {
    if (setup[k].type != "BOOL") continue;
    std::vector<std::string> values = current;
    values[k] = setup[k].name + "=" + (setup[k].value == "TRUE" ? "FALSE" : "TRUE");
    runs.push_back(values);
  }
  runs.push_back(current);
  return runs;
}

}  // namespace

StepEnd RunListingStep(StepRun& run) {
  if (!Listing(run, true)) return StepEnd::Lost("no camera listed (LST-01)");
  return StepEnd::Built();
}

// Tries the open without parameters first, then once for each run of SetupRuns, with a close and a
// new listing in between. The last run is left open for the steps that follow, until RunCloseStep.
StepEnd RunOpenStep(StepRun& run) {
  CheckReport& r = run.report;
  PluginSession& p = run.Plugin();
  const StepEnd unopened = StepEnd::Lost("the camera does not open (OPN-01)");
  run.session.open = true;  // whatever answers: "CLOSE_Driver" ends the session
  if (!run.session.setup.empty()) {
    const WatchedCall bare = p.Ask("OPEN_Driver");
    r.Expect(CheckId::OPN_02, bare.raised, "the host failure raised", bare.Describe());
    // An open that was accepted against expectation is undone here, so that the runs below start
    // from a closed driver and a new listing.
    if (bare.Succeeded()) p.Ask("CLOSE_Driver"), Listing(run, false);
  } else {
    r.Skip(CheckId::OPN_02, "the plug-in offers no setup parameter");
  }

  // The runs are built once and hold their own strings, so the listings inside the loop can refill
  // the session's setup without disturbing them.
  const std::vector<std::vector<std::string>> runs = SetupRuns(run.session.setup);
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const WatchedCall a = p.Ask("OPEN_Driver", runs[k]);
    const bool ok = a.Succeeded() && a.lineCount == 5 && After(a.Line(2), "CCDDrivenAmount = ") &&
                    After(a.Line(3), "SystemName = ");
    std::string values;
    for (const std::string& v : runs[k]) values += (values.empty() ? "" : " ") + v;
    if (!ok) {
      r.Fail(CheckId::OPN_01, "SUCCES, CCDDrivenAmount = , SystemName = , two revisions (5 lines)",
             (values.empty() ? "" : values + ": ") + a.Describe());
      return unopened;
    }
    r.Pass(CheckId::OPN_01, values.empty() ? "no setup parameter" : values);
    if (k + 1 == runs.size()) break;
    const WatchedCall close = p.Ask("CLOSE_Driver");
    r.Expect(CheckId::CLS_01, close.Succeeded() && close.lineCount == 1, "SUCCES, LineCount 1",
             close.Describe());
    if (!Listing(run, false)) {
      r.Fail(CheckId::OPN_01, "a camera listed again after CLOSE_Driver", "no camera listed");
      return unopened;
    }
  }
  return StepEnd::Built();
}

// The first close has to succeed. The second, on a driver already closed, may say SUCCES or
// FAILED, as long as it answers in a valid number of lines and neither raises nor unwinds.
StepEnd RunCloseStep(StepRun& run) {
  CheckReport& r = run.report;
  PluginSession& p = run.Plugin();
  const WatchedCall a = p.Ask("CLOSE_Driver");
  // Cleared whatever the close answered, before anything is reported.
  run.session.open = false;
  r.Expect(CheckId::CLS_01, a.Succeeded() && a.lineCount == 1, "SUCCES, LineCount 1", a.Describe());
  const WatchedCall b = p.Ask("CLOSE_Driver");
  const bool answered = !b.raised && !b.unwound && b.lineCount >= 1 && b.lineCount <= kHostAnswerLines &&
                        (b.Line(1) == "SUCCES" || b.Line(1) == "FAILED");
  r.Expect(CheckId::CLS_02, answered, "an answer", b.Describe());
  return StepEnd::Built();
}

}  // namespace ambrel::conform
