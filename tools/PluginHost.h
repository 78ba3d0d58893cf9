// The plug-in as its host drives it: the library loaded by its file name,
// its three stdcall exports looked up by name, and command calls with
// host-owned records (a line count and 32-bit pointers to UTF-16 lines; 32
// answer buffers of 265 units each). Make, use and drop it on one thread;
// calls never overlap.
#pragma once

#include "ambrel/Ambrel.h"
#include "platform/Library.h"
#include "tools/Exchange.h"
#include "tools/HostFailureCatcher.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace ambrel::tools {

// The identification record that ReturnDLLinfos fills, as texts.
struct DriverIdentity {
  std::u16string description;
  int type = 0;
  std::u16string author;
  std::u16string name;
  std::u16string version;
  std::u16string date;
};

// The plug-in file cannot be loaded or lacks an export.
class PluginLoadError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class PluginHost {
public:
  static constexpr int kAnswerLines = 32;
  static constexpr int kLineCapacity = 265;  // units, terminator included

  // Loads the plug-in from `path`; throws PluginLoadError.
  explicit PluginHost(const std::u16string& path);
  // Unloads the plug-in; the host has sent "CLOSE_Driver" before.
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  DriverIdentity ReturnDLLinfos();
  // One command: `lines` are the record's lines, the command name first.
  Exchange Run(std::vector<std::u16string> lines);

private:
  using InfoFunction = void(AMBREL_EXPORT_CALL*)(TDLLInfoStruc*);

  platform::LibraryHandle library_ = nullptr;
  AskFunction ask_ = nullptr;
  InfoFunction info_ = nullptr;
  HostFailureCatcher catcher_;
};

}  // namespace ambrel::tools
