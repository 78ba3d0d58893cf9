// What the parameter reader's fuzz targets ask of the reader, taken from the
// input: a type code (now and then one the reader does not know) and a range
// bound. Used on the fuzzer's thread.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>

namespace ambrel::fuzz {

// `usual`, a whole number up to ±5e9, any double, or a value in ±100.
double ConsumeBound(FuzzedDataProvider& input, double usual);
// One of the reader's five type codes, or any 32-bit code.
int32_t ConsumeTypeCode(FuzzedDataProvider& input);

}  // namespace ambrel::fuzz
