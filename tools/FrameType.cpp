/*
 * Maps a frame type to its word and its title with two switches, and reads a word back by
 * comparing it with FrameTypeWord's answers, so the two directions cannot drift apart.
 */
#include "tools/FrameType.h"

namespace ambrel::tools {

std::string FrameTypeWord(FrameType type) {
  switch (type) {
    case FrameType::Light: return "light";
    case FrameType::Dark: return "dark";
    case FrameType::Bias: return "bias";
    case FrameType::Flat: return "flat";
  }
  return "light";
}

std::optional<FrameType> FrameTypeOfWord(const std::string& word) {
  // A type left out of this list is never found, even when FrameTypeWord has a word for it. The
  // match is exact: "Light" gives nothing.
  for (const FrameType type : {FrameType::Light, FrameType::Dark, FrameType::Bias, FrameType::Flat})
    if (FrameTypeWord(type) == word) return type;
  return std::nullopt;
}

std::string FrameTypeTitle(FrameType type) {
  switch (type) {
    case FrameType::Light: return "Light Frame";
    case FrameType::Dark: return "Dark Frame";
    case FrameType::Bias: return "Bias Frame";
    case FrameType::Flat: return "Flat Field";
  }
  return "Light Frame";
}

bool ShutterOpens(FrameType type) { return type == FrameType::Light || type == FrameType::Flat; }

}  // namespace ambrel::tools
