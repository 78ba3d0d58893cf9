// The server's one line to the plug-in: the loaded plug-in (through the host
// kit), each command run as an exchange, and the transcript of every call
// written to the --trace file by the host kit's transcript writer, as the
// capture tool writes its own; every failure the plug-in reports (its
// FAILED line or its raised message) goes to the server's log. Every call
// into the plug-in in this program goes through here. Owner thread only.
#pragma once

#include "alpaca/ServerLog.h"
#include "hostkit/Exchange.h"
#include "hostkit/PluginHost.h"
#include "hostkit/Transcript.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::alpaca {

class PluginLink {
public:
  // Loads the plug-in (throws hostkit::PluginLoadError); `tracePath` names
  // the transcript file, written from the start (nothing: no transcript);
  // `log` (may be null) must outlive the link.
  PluginLink(const std::u16string& pluginPath, const std::optional<std::string>& tracePath,
             ServerLog* log = nullptr);
  PluginLink(const PluginLink&) = delete;
  PluginLink& operator=(const PluginLink&) = delete;

  hostkit::DriverIdentity Identity() const { return host_.Identity(); }
  // One command: its name, then its "Keyword=value" parameter lines.
  hostkit::Exchange Run(const std::u16string& name, const std::vector<std::u16string>& parameters = {});
  // ActivateLang_DLL: the module handle, 0 when nothing was switched.
  uint32_t ActivateLanguage(uint32_t language);

private:
  hostkit::PluginHost host_;
  ServerLog* log_;
  std::ofstream file_;
  std::optional<hostkit::TranscriptWriter> trace_;
};

}  // namespace ambrel::alpaca
