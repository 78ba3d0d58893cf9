// The entries of the stand-in's injection variables (AMBREL_SIM_FAIL,
// AMBREL_SIM_DELAY, AMBREL_SIM_CRASH, AMBREL_SIM_EXIT; sim/SimControl.h):
// "NAME[@SKIP][:VALUE][#N]" entries separated by commas, read into the
// function, the calls it lets through first, its value and the worker it is
// for. The one reader of that grammar; pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/SimFunction.h"

namespace ambrel::sim {

// What the ":VALUE" part of a variable's entries is.
enum class EntryValue {
  None,          // no value: an entry with one is malformed
  Milliseconds,  // required, 0 .. 999999999
  ExitStatus,    // required, 0 .. 255
};

struct InjectionEntry {
  VendorFunction function = VendorFunction::FLIGetLibVersion;
  int32_t skip = 0;               // "@SKIP": calls that run normally first
  int32_t value = 0;              // ":VALUE"; 0 where the variable takes none
  std::optional<int32_t> worker;  // "#N": only in device N's worker

  bool operator==(const InjectionEntry& other) const {
    return function == other.function && skip == other.skip && value == other.value &&
           worker == other.worker;
  }
};

// One entry; nothing when it is malformed (an empty or non-decimal number,
// one of more than nine digits, a value the variable does not take or
// lacks, a value out of its range, parts out of order) or names no function
// of the library.
std::optional<InjectionEntry> ParseInjectionEntry(std::string_view entry, EntryValue value);

// The value of AMBREL_WORKER_DEVICE: a whole decimal number from 0 (at most
// nine digits); nothing for anything else.
std::optional<int32_t> ParseWorkerDevice(std::string_view text);

// The entries of a variable's whole text, in their order, that apply in
// this process: each well-formed entry without "#N", and those whose N is
// `workerDevice` (none when the process is no device's worker). Empty,
// malformed and unknown entries are left out.
std::vector<InjectionEntry> InjectionEntriesFor(std::string_view text, EntryValue value,
                                                std::optional<int32_t> workerDevice);

}  // namespace ambrel::sim
