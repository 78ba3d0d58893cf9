// The host's pixel buffer of a readout as every host program prepares and
// checks it: filled first with a pattern that no camera row repeats, so
// that the rows the plug-in never wrote show afterwards. Pure functions,
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ambrel::hostkit {

// The value the buffer holds at pixel `index` before a readout: neighbours,
// rows and frames of any width differ.
uint16_t UnwrittenPixel(std::size_t index);

// Fills `count` pixels with the pattern.
void FillUnwritten(uint16_t* pixels, std::size_t count);

// Rows of a width x height frame from the first that still holds the
// pattern from its first pixel to its last: the rows the readout wrote, or
// `height` when it wrote all.
int RowsWritten(const uint16_t* pixels, int width, int height);

}  // namespace ambrel::hostkit
