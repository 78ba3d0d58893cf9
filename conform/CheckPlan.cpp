/*
 * Holds the plan as one static table and answers questions about it by linear search. Steps and
 * checks are looked up by name or id, and StepNeeds follows the names in `needs` back through the
 * table. The look-ups hand out pointers into that table, so they stay valid and can be compared by
 * address. JoinNames and SplitNames turn step names into one comma-separated argument and back.
 */
#include "conform/CheckPlan.h"

#include "conform/CheckSteps.h"

namespace ambrel::conform {

const std::vector<CheckStep>& CheckSteps() {
  using C = CheckId;
  constexpr StepLoad shared = StepLoad::Shared, own = StepLoad::Own;
  // Rows are filled by position, so their values must keep the order of CheckStep's fields. A
  // step's needs stand in rows above it.
  static const std::vector<CheckStep> steps = {
      // name, checks, needs, replayable, load, timed, run
      {"exports", {C::DLL_01, C::DLL_02, C::DLL_03, C::DLL_04, C::DLL_05}, {}, false, shared, false, RunExportStep},
      {"exchange", {C::XCH_01, C::ERR_01, C::ERR_02, C::ERR_03, C::ERR_04, C::KEY_01}, {}, false, shared, false, RunExchangeStep},
      {"listing", {C::LST_01, C::LST_02}, {}, true, shared, false, RunListingStep},
      {"open", {C::OPN_01, C::OPN_02}, {"listing"}, true, shared, false, RunOpenStep},
      {"describe", {C::DSC_01, C::DSC_02, C::DSC_03, C::DSC_04}, {"open"}, true, shared, false, RunDescribeStep},
      {"modes", {C::MOD_01, C::MOD_02, C::MOD_03}, {"describe"}, true, shared, true, RunModesStep},
      {"tdi", {C::TDI_01}, {"describe"}, false, shared, true, RunTdiStep},
      {"temperature", {C::TMP_01, C::TMP_02, C::TMP_03}, {"describe"}, false, shared, true, RunTemperatureStep},
      {"shutter", {C::SHT_01}, {"describe"}, false, shared, true, RunShutterStep},
      {"abort-idle", {C::ABT_01}, {"describe"}, false, shared, true, RunAbortIdleStep},
      {"light", {C::EXP_01, C::EXP_02, C::EXP_03, C::EXP_04}, {"modes"}, false, shared, true, RunLightStep},
      {"readout", {C::RDO_01, C::RDO_02, C::RDO_03, C::RDO_04, C::RDO_05, C::RDO_06}, {"light"}, false, shared, true,
       RunReadoutStep},
      {"dark", {C::EXP_05}, {"modes"}, false, shared, true, RunDarkStep},
      {"abort", {C::ABT_02, C::ABT_03}, {"modes"}, false, shared, true, RunAbortStep},
      {"close", {C::CLS_01, C::CLS_02}, {"open"}, false, shared, false, RunCloseStep},
      {"language", {C::LNG_01, C::LNG_02, C::LNG_03, C::LNG_04}, {}, false, own, false, RunLanguageStep},
      {"cycles", {C::CYC_01, C::CYC_02}, {}, false, own, true, RunCycleStep},
  };
  return steps;
}

const CheckStep* StepNamed(const std::string& name) {
  for (const CheckStep& step : CheckSteps())
    if (name == step.name) return &step;
  return nullptr;
}

// Null for XCH_02 to XCH_07, which no row lists.
const CheckStep* StepOf(CheckId id) {
  for (const CheckStep& step : CheckSteps())
    for (CheckId check : step.checks)
      if (id == check) return &step;
  return nullptr;
}

// Walks the needs depth first: "readout" needs "light", then "modes", "describe", "open" and
// "listing", so it needs "listing" too. `other` must be an element of the table, since it is
// matched by address, and needs must form no cycle or the recursion would not end. A step does not
// need itself.
bool StepNeeds(const CheckStep& step, const CheckStep& other) {
  for (const char* need : step.needs) {
    const CheckStep* needed = StepNamed(need);
    if (needed == &other || (needed && StepNeeds(*needed, other))) return true;
  }
  return false;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
  return text;
}

std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> names;
  std::string name;
  // The added comma flushes the last name; empty pieces are dropped, so "" gives no names.
  for (char c : text + ",") {
    if (c != ',') {
      name.push_back(c);
    } else if (!name.empty()) {
      names.push_back(name);
      name.clear();
    }
  }
  return names;
}

}  // namespace ambrel::conform
