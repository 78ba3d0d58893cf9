// The plug-in as a host drives it: the library loaded from its file, its
// three exports looked up by name, and command calls with host-owned records
// whose raised failure is caught and handed back as a message. Make, use and
// drop it on one thread; calls never overlap.
#pragma once

#include "ambrel/Ambrel.h"
#include "hostkit/AnswerRecord.h"
#include "hostkit/CommandRecord.h"
#include "hostkit/Exchange.h"
#include "hostkit/FailureCatcher.h"
#include "platform/Library.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ambrel::hostkit {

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
  // Answer buffers of Run().
  static constexpr int kAnswerLines = 32;

  // Loads the plug-in from `path` (natively "x.dll" names "x.so"); throws
  // PluginLoadError.
  explicit PluginHost(const std::u16string& path);
  // Unloads the plug-in; the host has sent "CLOSE_Driver" before.
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // The file name of the plug-in beside the running program: Ambrel.dll, or
  // libAmbrel.so natively.
  static std::u16string DefaultPluginPath();

  platform::LibraryHandle Library() const { return library_; }
  AskForExecuteCCDCommandFunction AskFunction() const { return ask_; }

  // The record as ReturnDLLinfos fills it, and as texts.
  void ReturnDLLinfos(TDLLInfoStruc* info) const { info_(info); }
  DriverIdentity Identity() const;
  uint32_t ActivateLang(uint32_t language) const { return lang_(language); }

  // One call of AskForExecuteCCDCommand with the host's records (either may
  // be null); the message of a failure that left the call, or nothing.
  std::optional<std::u16string> Ask(const TCCDCommandStruc* command, TCCDAnswerStruc* answer);
  std::optional<std::u16string> Ask(const CommandRecord& command, AnswerRecord& answer) {
    return Ask(command.Get(), answer.Get());
  }
  // One call with the host's records, read back into the one answer type:
  // the line count as written, the lines it gives and every buffer as left.
  // `commandLines` only labels the exchange.
  Exchange Call(const TCCDCommandStruc* command, AnswerRecord& answer,
                std::vector<std::u16string> commandLines = {});
  // One command: `lines` are the record's lines, the command name first
  // (the command builders of hostkit/Commands.h make them).
  Exchange Run(std::vector<std::u16string> lines);

private:
  platform::LibraryHandle library_ = nullptr;
  AskForExecuteCCDCommandFunction ask_ = nullptr;
  ReturnDLLinfosFunction info_ = nullptr;
  ActivateLang_DLLFunction lang_ = nullptr;
  FailureCatcher catcher_;
};

}  // namespace ambrel::hostkit
