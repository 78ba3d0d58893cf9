// The library's view of attached devices: the device lists it hands out with
// FLIList (and takes back with FLIFreeList) and the handles FLIOpen gives.
// Guarded by the Simulator's lock.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "sim/SimControl.h"

namespace ambrel::sim {

class DeviceTable {
public:
  DeviceTable() = default;
  DeviceTable(const DeviceTable&) = delete;
  DeviceTable& operator=(const DeviceTable&) = delete;
  ~DeviceTable();

  // A new null-terminated copy of `entries`, owned by the table until freed.
  char** NewList(const std::vector<std::string>& entries);
  // False for a pointer that NewList did not hand out (or freed already).
  bool FreeList(char** list);
  int32_t OutstandingLists() const { return static_cast<int32_t>(lists_.size()); }

  // The device name of an entry: the text before its first ';'.
  static std::string DeviceName(const std::string& entry);
  static bool Lists(const std::vector<std::string>& entries, const std::string& name);

  int32_t Open();
  // False when the handle is not open.
  bool Close(int32_t handle);
  bool IsOpen(int32_t handle) const { return open_.count(handle) != 0; }
  int32_t OpenCount() const { return static_cast<int32_t>(open_.size()); }

  // Frees every outstanding list, forgets the handles and starts numbering
  // them anew.
  void Reset();

private:
  static void Delete(char** list);

  std::set<char**> lists_;
  std::set<int32_t> open_;
  int32_t nextHandle_ = kSimFirstHandle;
};

}  // namespace ambrel::sim
