// What the steps of one worker share as they run in the order of the plan:
// the run's context, the plug-in load the session steps share, and what
// the camera's session has learnt so far (its setup parameters, areas and
// readout modes, the light frame taken) for the steps after. Worker's main
// thread.
#pragma once

#include "conform/CheckContext.h"
#include "conform/PixelArena.h"
#include "conform/SessionCalls.h"
#include "conform/Text.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::conform {

struct SetupParameter {
  std::string name, caption, type, value;
};

struct SessionState {
  std::vector<SetupParameter> setup;
  std::optional<Area> array, visible;
  long long modes = 0;       // as described
  bool tdi = false;
  std::vector<Mode> modeList;  // the modes read
  Window light{};            // the light frame's window and its start
  double lightStartJD = 0;
  bool open = false;         // "OPEN_Driver" was sent and no "CLOSE_Driver" since
  std::unique_ptr<PixelArena> arena;  // kept to the end: a readout may still write
  std::unique_ptr<PixelArena> secondArena;  // the second start's buffer, kept likewise
};

struct StepRun {
  explicit StepRun(CheckContext& c)
      : context(c), report(c.report), ccd("CCD#=" + std::to_string(c.options.ccd)) {}

  CheckContext& context;
  CheckReport& report;
  const std::string ccd;            // "CCD#=n"
  PluginSession* plugin = nullptr;  // the shared load, while the session steps run
  SessionState session;

  PluginSession& Plugin() const { return *plugin; }
  // The status line of "CCDStatus", or what left the call instead.
  std::string Status(WatchedCall* full = nullptr) const { return StatusOf(*plugin, ccd, full); }
};

}  // namespace ambrel::conform
