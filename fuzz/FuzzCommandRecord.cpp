/*
 * Renders a command record as report text for a finding.
 */
#include "FuzzCommandRecord.h"

#include "FuzzText.h"

namespace ambrel::fuzz {

std::string FuzzCommandRecord::Describe() const {
  std::string out = "  LineCount " + std::to_string(LineCount()) + "\n";
  // Goes through the lines held, not the LineCount, so lines that a short count cuts off still
  // appear.
  for (size_t k = 0; k < Lines().size(); ++k) {
    out += "  line " + std::to_string(k + 1) + ": ";
    out += Lines()[k] ? "\"" + Printable(*Lines()[k]) + "\"" : "(null)";
    out += "\n";
  }
  return out;
}

}  // namespace ambrel::fuzz
