// DLL-*: the plug-in file, its export table and ReturnDLLinfos.
#include "conform/CheckSteps.h"
#include "conform/StepRun.h"
#include "conform/Text.h"

#include <algorithm>

namespace ambrel::conform {

// The checks run from the outside in, since a later one needs what an earlier one established: a
// loaded library, then callable exports, then the record from ReturnDLLinfos. Failing either of
// the first two ends the step as lost; a fault found in the record is reported, yet the step still
// ends as built.
StepEnd RunExportStep(StepRun& run) {
  CheckReport& report = run.report;
  PluginSession& session = run.Plugin();
  const StepEnd unusable = StepEnd::Lost("nothing more can be checked");
  if (!session.Loaded()) {
    report.Fail(CheckId::DLL_01, "the library loads", session.Library().LoadError());
    report.NotRunRemaining("", "not run: the plug-in does not load (DLL-01)");
    return unusable;
  }
  report.Pass(CheckId::DLL_01);

  const std::vector<std::string> names = session.Library().ExportNames();
  std::vector<std::string> missing;
  std::vector<std::string> lookalikes;
  // The match is exact and case-sensitive, so a decorated export counts as missing. With
  // _ReturnDLLinfos@4 in the table, ReturnDLLinfos goes into missing and the decorated name into
  // lookalikes, so the failure shows both.
  for (const char* wanted : {"ReturnDLLinfos", "AskForExecuteCCDCommand", "ActivateLang_DLL"}) {
    if (std::find(names.begin(), names.end(), wanted) != names.end()) continue;
    missing.push_back(wanted);
    for (const std::string& name : names)
      if (name != wanted && name.find(wanted) != std::string::npos) lookalikes.push_back(name);
  }
  if (!missing.empty()) {
    std::string actual = "missing " + JoinQuoted(missing);
    if (!lookalikes.empty()) actual += ", exported as " + JoinQuoted(lookalikes);
    report.Fail(CheckId::DLL_02, "the three undecorated names", actual);
  } else {
    report.Pass(CheckId::DLL_02);
  }

  if (!session.HasExports()) {
    report.NotRunRemaining("", "not run: an export is missing under its plain name (DLL-02)");
    return unusable;
  }

  const InfoRecord info = session.ReturnDLLinfos();
  // The unwound flag is tested apart from the delta because conform_seh_handler sets stackDelta to
  // 0 when it unwinds; the delta alone would look balanced.
  report.Expect(CheckId::DLL_03, info.call.stackDelta == 0 && !info.call.unwound,
                "the stack as before the call",
                info.call.unwound ? "an exception left the call"
                                  : "the stack moved by " + std::to_string(info.call.stackDelta) +
                                        " bytes");
  // An overrun takes precedence over the pointers. WatchCall opens the guard page at the first
  // touch, so the front entry is the earliest one and later writes to that page go unrecorded.
  if (!info.call.hits.empty())
    report.Fail(CheckId::DLL_04, "24 bytes written",
                "wrote " + std::to_string(info.call.hits.front().offset) +
                    " bytes past the 24-byte record");
  else if (!info.pointersSet)
    report.Fail(CheckId::DLL_04, "five non-null text pointers", "a text pointer left null or unwritten");
  else
    report.Pass(CheckId::DLL_04, "\"" + info.texts[2] + "\" " + info.texts[3] + ", " + info.texts[4]);
  const bool typeOk = info.typeDLL == 200 && info.alignment[0] == 0 && info.alignment[1] == 0 &&
                      info.alignment[2] == 0;
  report.Expect(CheckId::DLL_05, typeOk, "TypeDLL 200, alignment 0 0 0",
                "TypeDLL " + std::to_string(info.typeDLL) + ", alignment " +
                    std::to_string(info.alignment[0]) + " " + std::to_string(info.alignment[1]) +
                    " " + std::to_string(info.alignment[2]));
  return StepEnd::Built();
}

}  // namespace ambrel::conform
