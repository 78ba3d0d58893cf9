/*
 * Formats through a fixed buffer, where snprintf cuts off longer text.
 */
#include "tools/Text.h"

#include <cstdio>

namespace ambrel::tools {

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace ambrel::tools
