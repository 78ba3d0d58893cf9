// The keyword parameter reader as it was before it compared fields in place:
// every read splits and upper-cases each line into fresh strings; its
// integer reading is written anew from the rule, independently of the
// reader of protocol/. Kept only as the reference of the differential fuzz
// target, which runs it beside the reader of protocol/ on the same input.
// Plain functions of the fuzzer's thread.
#pragma once

#include "protocol/KeywordReader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ambrel::fuzz::reference {

std::u16string UpperCase(std::u16string_view text);
std::u16string ExtractField(std::u16string_view text, uint8_t n, char16_t separator);
std::optional<int64_t> TextToInteger(std::u16string_view text, int64_t lowest, int64_t highest,
                                     int hexBits);
bool TextToFloat(std::u16string_view text, double& value);
TKeywordValue GetKeywordValue(const TCCDCommandStruc& command, std::u16string_view keyword,
                              int32_t typeCode, double minimum, double maximum);

}  // namespace ambrel::fuzz::reference
