/*
 * Reduces a pixel buffer to two text lines, the number of rows delivered and a CRC-32 over just
 * those rows, so that undelivered rows do not affect the checksum.
 */
#include "tools/PixelRecord.h"

#include "tools/FrameCapture.h"

#include <zlib.h>

#include <cstdio>
#include <string>

namespace ambrel::tools {

hostkit::Exchange PixelRecord(const uint16_t* pixels, std::size_t count, int width) {
  Image image;
  image.width = width;
  // Whole rows only: 10 pixels at width 4 give 2 rows and the last 2 pixels are dropped; width 0
  // gives no rows.
  image.height = width > 0 ? static_cast<int>(count / static_cast<std::size_t>(width)) : 0;
  image.pixels.assign(pixels, pixels + static_cast<std::size_t>(image.height) * static_cast<std::size_t>(width));
  const int rows = RowsDelivered(image);
  uLong crc = crc32(0L, Z_NULL, 0);
  const std::size_t received = static_cast<std::size_t>(rows) * static_cast<std::size_t>(width);
  for (std::size_t i = 0; i < received; ++i) {
    // Low byte first, so the CRC does not depend on the host's byte order.
    const Bytef bytes[2] = {static_cast<Bytef>(image.pixels[i] & 0xFF), static_cast<Bytef>(image.pixels[i] >> 8)};
    crc = crc32(crc, bytes, 2);
  }
  char text[16];
  // Zero-padded to the 8 digits copied below.
  std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(crc));
  const std::string rowsText = std::to_string(rows);
  hostkit::Exchange record;
  record.lines = {u"Rows=" + std::u16string(rowsText.begin(), rowsText.end()),
                  u"CRC32=" + std::u16string(text, text + 8)};
  record.lineCount = 2;
  return record;
}

}  // namespace ambrel::tools
