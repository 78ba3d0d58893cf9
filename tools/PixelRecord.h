// A readout's pixels as a transcript records them, so that a replay sees a
// frame that came back short or wrong: the rows delivered (from the first;
// a row that still holds the host's fill pattern from its first pixel to
// its last was never written) and the CRC-32 of those rows' pixels as
// 16-bit little-endian bytes, as the answer lines "Rows=R" and
// "CRC32=XXXXXXXX" of the step "@pixels WIDTH". No state; any thread.
#pragma once

#include "hostkit/Exchange.h"

#include <cstddef>
#include <cstdint>

namespace ambrel::tools {

// `pixels` of a buffer whose rows are `width` pixels wide.
hostkit::Exchange PixelRecord(const uint16_t* pixels, std::size_t count, int width);

}  // namespace ambrel::tools
