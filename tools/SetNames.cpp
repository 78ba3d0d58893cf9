/*
 * Compares the sets of a plan pair by pair under the names a template gives them, and turns the
 * differences into either a wider template or the text that refuses it. Both public functions rest
 * on MixedSets, so a template that SetTemplate leaves alone for want of a difference also passes
 * SharedNamesProblem.
 */
#include "tools/SetNames.h"

namespace ambrel::tools {

namespace {

// The flags gather over all pairs; the two indexes count from 0, belong to one pair and mean
// something only once a flag is set.
struct Mixed {
  bool filter = false;
  bool binning = false;
  std::size_t first = 0;
  std::size_t second = 0;
};

// Which fields tell apart the sets that `nameTemplate` names alike.
Mixed MixedSets(const std::string& nameTemplate, const std::vector<CapturePlan>& sets) {
  Mixed mixed;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const NameFields a = FieldsOf(sets[i]);
    for (std::size_t j = i + 1; j < sets.size(); ++j) {
      const NameFields b = FieldsOf(sets[j]);
      // Both names take the same last argument, so only the sets' fields can make them differ.
      if (ExpandName(nameTemplate, a, 0) != ExpandName(nameTemplate, b, 0)) continue;
      const bool filter = a.filter != b.filter;
      const bool binning = a.binX != b.binX || a.binY != b.binY;
      if ((filter || binning) && !mixed.filter && !mixed.binning) {  // the first such pair, for the message
        mixed.first = i;
        mixed.second = j;
      }
      mixed.filter = mixed.filter || filter;
      mixed.binning = mixed.binning || binning;
    }
  }
  return mixed;
}

std::string BinningText(const CapturePlan& plan) { return std::to_string(plan.binX) + "x" + std::to_string(plan.binY); }

}  // namespace

NameFields FieldsOf(const CapturePlan& plan) {
  return NameFields{plan.observation.object, plan.type, plan.exposureMs / 1000.0, plan.observation.filter,
                    plan.binX, plan.binY};
}

std::string SetTemplate(const std::string& nameTemplate, bool given, const std::vector<CapturePlan>& sets) {
  if (given) return nameTemplate;
  const Mixed mixed = MixedSets(nameTemplate, sets);
  if (!mixed.filter && !mixed.binning) return nameTemplate;
  // After the type, where a folder-based workflow looks first.
  std::string fields;
  if (mixed.filter) fields += "_{filter}";
  if (mixed.binning) fields += "_{bin}";
  std::string widened = nameTemplate;
  const std::size_t type = widened.find("{type}");
  // Without "{type}" there is no place to insert at, so the fields go to the end.
  if (type == std::string::npos) return widened + fields;
  // 6 is the length of "{type}": with both flags, "{type}_{exp}s" becomes
  // "{type}_{filter}_{bin}_{exp}s".
  widened.insert(type + 6, fields);
  return widened;
}

std::optional<std::string> SharedNamesProblem(const std::string& nameTemplate, const std::vector<CapturePlan>& sets) {
  const Mixed mixed = MixedSets(nameTemplate, sets);
  if (!mixed.filter && !mixed.binning) return std::nullopt;
  const CapturePlan& a = sets[mixed.first];
  const CapturePlan& b = sets[mixed.second];
  const auto filterOf = [](const CapturePlan& plan) {
    return plan.observation.filter.empty() ? std::string("none") : plan.observation.filter;
  };
  std::string differ;
  if (filterOf(a) != filterOf(b)) differ = "filter " + filterOf(a) + " and " + filterOf(b);
  if (BinningText(a) != BinningText(b))
    differ += (differ.empty() ? "binning " : ", binning ") + BinningText(a) + " and " + BinningText(b);
  // The fields come from all pairs, while `differ` describes the first one, so the advice can name
  // a field in which that pair agrees.
  const std::string fields = mixed.filter && mixed.binning ? "{filter} and {bin}" : mixed.filter ? "{filter}" : "{bin}";
  return "\"" + nameTemplate + "\" gives sets " + std::to_string(mixed.first + 1) + " and " +
         std::to_string(mixed.second + 1) + " (" + differ + ") one sequence of names; add " + fields;
}

}  // namespace ambrel::tools
