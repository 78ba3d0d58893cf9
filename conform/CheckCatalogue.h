// The catalogue of the checker's checks: each check's id as a constant the
// build knows (a misspelt id does not compile), its name in the reports
// ("DLL-01"), its group and its one-line rule. Adding a check is adding its
// constant and its row here, putting it into a step of conform/CheckPlan.cpp
// and declaring a plug-in of conform/broken that fails it. Pure data and
// functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ambrel::conform {

// Every check, in the order of a run (and of the catalogue's rows).
enum class CheckId {
  DLL_01, DLL_02, DLL_03, DLL_04, DLL_05,
  XCH_01,
  ERR_01, ERR_02, ERR_03, ERR_04,
  KEY_01,
  LST_01, LST_02,
  OPN_01, OPN_02,
  DSC_01, DSC_02, DSC_03, DSC_04,
  MOD_01, MOD_02, MOD_03,
  TDI_01,
  TMP_01, TMP_02, TMP_03,
  SHT_01,
  ABT_01,
  EXP_01, EXP_02, EXP_03, EXP_04,
  RDO_01, RDO_02, RDO_03, RDO_04, RDO_05, RDO_06,
  EXP_05,
  ABT_02, ABT_03,
  CLS_01, CLS_02,
  LNG_01, LNG_02, LNG_03, LNG_04,
  CYC_01, CYC_02,
  XCH_02, XCH_03, XCH_04, XCH_05, XCH_06, XCH_07,
};

// What a plug-in that breaks a rule gets: a failure, or a warning for a
// rule of the protocol that a host which writes its commands the way the
// protocol's own examples do never comes to rely on (a warning does not
// change the exit status).
enum class Severity { Failure, Warning };

// One rule the checker tests.
struct CheckRule {
  CheckId id;
  const char* name;   // as the reports show it: "DLL-01"
  const char* group;  // the reports' heading: "exports", "session", ...
  const char* rule;
  Severity severity = Severity::Failure;
};

// Every check, in the order of a run.
const std::vector<CheckRule>& CheckCatalogue();
const CheckRule& RuleOf(CheckId id);
// "DLL-01" for CheckId::DLL_01.
const char* NameOf(CheckId id);
// The check of a name, as a worker or a file gives it, or none.
std::optional<CheckId> CheckNamed(const std::string& name);
// Names joined with ", ".
std::string JoinCheckNames(const std::vector<CheckId>& ids);

}  // namespace ambrel::conform
