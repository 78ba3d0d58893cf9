// TMP and SHT: the sensor temperature, the cooler's set points at and past
// the ends of their range, and the shutter command.
#include "conform/CheckSteps.h"
#include "conform/StepRun.h"

namespace ambrel::conform {

StepEnd RunTemperatureStep(StepRun& run) {
  CheckReport& r = run.report;
  PluginSession& p = run.Plugin();
  const WatchedCall a = p.Ask("GetCCD_tempe", {run.ccd});
  // Far out of range unless the line carries a number.
  const double value = ParseReal(After(a.Line(2), "Temperature=").value_or("")).value_or(1e9);
  r.Expect(CheckId::TMP_01,
           a.Succeeded() && a.lineCount == 3 && value > -150 && value < 100 && a.Line(3) == "Copied=False",
           "SUCCES, Temperature=<degrees>, Copied=False", a.Describe());
  if (run.context.options.noCooling) {
    r.Skip(CheckId::TMP_03, "--no-cooling");
    r.Skip(CheckId::TMP_02, "--no-cooling");
    return StepEnd::Built();
  }
  for (const char* refused : {"50.5", "-100.5"}) {
    const WatchedCall b = p.Ask("SetCCD_tempe", {run.ccd, std::string("Temperature=") + refused});
    r.Expect(CheckId::TMP_03, b.raised, "the host failure raised for " + std::string(refused), b.Describe());
  }
  // 50 last: the cooler is left without work.
  for (const char* accepted : {"-100", "50"}) {
    const WatchedCall b = p.Ask("SetCCD_tempe", {run.ccd, std::string("Temperature=") + accepted});
    r.Expect(CheckId::TMP_02, b.Succeeded() && b.lineCount == 1, "SUCCES, LineCount 1 for " + std::string(accepted),
             b.Describe());
  }
  return StepEnd::Built();
}

// What the checker sees of the shutter is the answers: the command names no
// camera record, takes both values, and cannot do without its value.
StepEnd RunShutterStep(StepRun& run) {
  CheckReport& r = run.report;
  PluginSession& p = run.Plugin();
  for (const char* command : {"TRUE", "FALSE"}) {
    const std::string line = std::string("ShutterCommand=") + command;
    const WatchedCall a = p.Ask("Control_OPENCLOSE_Shutter", {line});
    r.Expect(CheckId::SHT_01, a.Succeeded() && a.lineCount == 1,
             std::string(command[0] == 'T' ? "the open" : "the close") + " command (" + line +
                 ", no CCD#) answered SUCCES, LineCount 1",
             a.Describe());
  }
  const WatchedCall bare = p.Ask("Control_OPENCLOSE_Shutter");
  r.Expect(CheckId::SHT_01, bare.raised, "the host failure raised without ShutterCommand", bare.Describe());
  return StepEnd::Built();
}

}  // namespace ambrel::conform
