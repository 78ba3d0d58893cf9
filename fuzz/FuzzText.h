// Text from fuzz input: UTF-16 protocol text made of the input's bytes.
// Plain functions of the fuzzer's thread.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <string>

namespace ambrel::fuzz {

// A text of at most `maxUnits` units. Most texts take one byte a unit
// (ASCII and Latin-1); some take two bytes a unit, so that units above 0xFF
// and surrogates appear too.
std::u16string ConsumeText(FuzzedDataProvider& input, size_t maxUnits);

// A text of the 8-bit character set, as the camera library hands them out.
std::string ConsumeNarrowText(FuzzedDataProvider& input, size_t maxBytes);

// ASCII text for a report ("?" for other units).
std::string Printable(std::u16string_view text, size_t maxUnits = 300);

}  // namespace ambrel::fuzz
