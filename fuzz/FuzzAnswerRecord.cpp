/*
 * Renders an answer record as report text, the LineCount first.
 */
#include "FuzzAnswerRecord.h"

#include "FuzzText.h"

#include <algorithm>

namespace ambrel::fuzz {

std::string FuzzAnswerRecord::Describe() const {
  std::string out = "  LineCount " + std::to_string(LineCount()) + "\n";
  // A LineCount of 0 or below still shows three lines; one beyond the capacity stops at kLines.
  const int shown = std::clamp(LineCount(), 3, kLines);
  for (int k = 1; k <= shown; ++k)
    out += "  line " + std::to_string(k) + ": \"" + Printable(Line(k)) + "\"\n";
  return out;
}

}  // namespace ambrel::fuzz
