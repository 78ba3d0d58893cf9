/*
 * Turns functions into names and back through one table, built from the same macro list as the
 * enum, so that a table position is the enum value.
 */
#include "sim/SimFunction.h"

#include <array>

namespace ambrel::sim {
namespace {

// A name listed after FLIControlShutter would be one initializer too many and stop the build.
constexpr std::array<std::string_view, kVendorFunctionCount> kNames = {
#define AMBREL_SIM_NAME_ENTRY(name) #name,
    AMBREL_FLI_FUNCTIONS(AMBREL_SIM_NAME_ENTRY)
#undef AMBREL_SIM_NAME_ENTRY
};

}  // namespace

std::string_view NameOf(VendorFunction function) { return kNames[IndexOf(function)]; }

std::optional<VendorFunction> VendorFunctionNamed(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<VendorFunction>(i);
  }
  return std::nullopt;
}

}  // namespace ambrel::sim
