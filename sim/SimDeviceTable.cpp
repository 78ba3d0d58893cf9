/*
 * Records each list and handle it gives out, so that one it doesn't know, or has already taken
 * back, is refused by a failed erase and not acted on.
 */
#include "sim/SimDeviceTable.h"

#include <cstring>

namespace ambrel::sim {

DeviceTable::~DeviceTable() { Reset(); }

char** DeviceTable::NewList(const std::vector<std::string>& entries) {
  char** list = new char*[entries.size() + 1];
  for (std::size_t i = 0; i < entries.size(); ++i) {
    list[i] = new char[entries[i].size() + 1];
    std::memcpy(list[i], entries[i].c_str(), entries[i].size() + 1);
  }
  // Delete finds the end of the list by this null, so no length is stored.
  list[entries.size()] = nullptr;
  lists_.insert(list);
  return list;
}

bool DeviceTable::FreeList(char** list) {
  // Must come before Delete, so that an unknown pointer is never followed.
  if (lists_.erase(list) == 0) return false;
  Delete(list);
  return true;
}

std::string DeviceTable::DeviceName(const std::string& entry) {
  // Without a ';' find returns npos and substr keeps the whole entry.
  return entry.substr(0, entry.find(';'));
}

bool DeviceTable::Lists(const std::vector<std::string>& entries, const std::string& name) {
  for (const std::string& entry : entries) {
    if (DeviceName(entry) == name) return true;
  }
  return false;
}

int32_t DeviceTable::Open() {
  const int32_t handle = nextHandle_++;
  open_.insert(handle);
  return handle;
}

bool DeviceTable::Close(int32_t handle) { return open_.erase(handle) != 0; }

void DeviceTable::Reset() {
  for (char** list : lists_) Delete(list);
  lists_.clear();
  open_.clear();
  nextHandle_ = kSimFirstHandle;
}

void DeviceTable::Delete(char** list) {
  for (char** entry = list; *entry != nullptr; ++entry) delete[] * entry;
  delete[] list;
}

}  // namespace ambrel::sim
