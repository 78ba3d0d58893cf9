/*
 * Holds the fixed table of steps and answers questions about it: which step has a name, which
 * reports a check, and which depends on which. Dependencies are stored as names and resolved
 * through StepNamed when asked. A second pair of functions turns lists of names into
 * comma-separated text and back.
 */
#include "conform/CheckPlan.h"

namespace ambrel::conform {

const std::vector<CheckStep>& CheckSteps() {
  static const std::vector<CheckStep> steps = {
      {"exports", {"DLL-01", "DLL-02", "DLL-03", "DLL-04", "DLL-05"}, {}, false},
      {"exchange", {"XCH-01", "ERR-01", "ERR-02", "ERR-03", "ERR-04"}, {}, false},
      {"listing", {"LST-01", "LST-02"}, {}, true},
      {"open", {"OPN-01", "OPN-02"}, {"listing"}, true},
      {"describe", {"DSC-01", "DSC-02", "DSC-03", "DSC-04"}, {"open"}, true},
      {"modes", {"MOD-01", "MOD-02", "MOD-03"}, {"describe"}, true},
      {"tdi", {"TDI-01"}, {"describe"}, false},
      {"temperature", {"TMP-01", "TMP-02", "TMP-03"}, {"describe"}, false},
      {"shutter", {"SHT-01"}, {"describe"}, false},
      {"abort-idle", {"ABT-01"}, {"describe"}, false},
      {"light", {"EXP-01", "EXP-02", "EXP-03", "EXP-04"}, {"modes"}, false},
      {"readout", {"RDO-01", "RDO-02", "RDO-03", "RDO-04", "RDO-05"}, {"light"}, false},
      {"dark", {"EXP-05"}, {"modes"}, false},
      {"abort", {"ABT-02", "ABT-03"}, {"modes"}, false},
      {"close", {"CLS-01", "CLS-02"}, {"open"}, false},
      {"language", {"LNG-01", "LNG-02", "LNG-03", "LNG-04"}, {}, false},
      {"cycles", {"CYC-01", "CYC-02"}, {}, false},
  };
  return steps;
}

const CheckStep* StepNamed(const std::string& name) {
  for (const CheckStep& step : CheckSteps())
    if (name == step.name) return &step;
  return nullptr;
}

const CheckStep* StepOf(const std::string& id) {
  for (const CheckStep& step : CheckSteps())
    for (const char* check : step.checks)
      if (id == check) return &step;
  return nullptr;
}

// Walks the needs depth first: "readout" needs "light", then "modes", "describe", "open" and
// "listing", so it needs "open" too. Steps are compared by address, so `other` must be an element
// of CheckSteps(), not a copy. The recursion ends because each row names only earlier rows; a
// cycle would never return.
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
  // The added comma flushes the last name. Empty pieces are dropped: "a,,b" gives a and b, and
  // empty text gives no names.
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
