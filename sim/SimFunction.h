// The camera library functions the stand-in exports, by name, for the call
// log, the faults and the delays. Pure data: usable on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "sim/SimControl.h"

namespace ambrel::sim {

enum class VendorFunction : std::size_t {
#define AMBREL_SIM_ENUM_ENTRY(name) name,
  AMBREL_FLI_FUNCTIONS(AMBREL_SIM_ENUM_ENTRY)
#undef AMBREL_SIM_ENUM_ENTRY
};

constexpr std::size_t kVendorFunctionCount =
    static_cast<std::size_t>(VendorFunction::FLIControlShutter) + 1;

constexpr std::size_t IndexOf(VendorFunction function) {
  return static_cast<std::size_t>(function);
}

std::string_view NameOf(VendorFunction function);
// The function of that exact name, if it is one of the library's.
std::optional<VendorFunction> VendorFunctionNamed(std::string_view name);

}  // namespace ambrel::sim
