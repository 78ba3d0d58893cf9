/*
 * Draws a range bound from four sources of equal weight, and a type code that is one of the
 * reader's five in about fifteen draws out of sixteen.
 */
#include "KeywordInputs.h"

#include "protocol/KeywordReader.h"

#include <iterator>

namespace ambrel::fuzz {

double ConsumeBound(FuzzedDataProvider& input, double usual) {
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return usual;
    case 1: return input.ConsumeIntegralInRange<int64_t>(-5000000000LL, 5000000000LL);
    case 2: return input.ConsumeFloatingPoint<double>();
    default: return input.ConsumeProbability<double>() * 200.0 - 100.0;
  }
}

int32_t ConsumeTypeCode(FuzzedDataProvider& input) {
  constexpr int32_t codes[] = {varInteger, varDouble, varBoolean, varLongWord, varString};
  // An arbitrary code will almost surely miss the five known ones and reach the reader's default
  // branch.
  if (input.ConsumeIntegralInRange<int>(0, 15) == 0) return input.ConsumeIntegral<int32_t>();
  return codes[input.ConsumeIntegralInRange<size_t>(0, std::size(codes) - 1)];
}

}  // namespace ambrel::fuzz
