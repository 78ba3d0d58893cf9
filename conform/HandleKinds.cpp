/*
 * Compares two handle counts by walking the later one, so a kind that shrank, stayed level or
 * vanished adds nothing to the text.
 */
#include "conform/HandleKinds.h"

namespace ambrel::conform {

std::string KindsGained(const HandleKinds& before, const HandleKinds& after) {
  std::string text;
  for (const auto& [kind, count] : after) {
    const auto was = before.find(kind);
    const long long more = count - (was == before.end() ? 0 : was->second);
    if (more > 0) text += (text.empty() ? "" : ", ") + std::to_string(more) + " " + kind;
  }
  return text;
}

}  // namespace ambrel::conform
