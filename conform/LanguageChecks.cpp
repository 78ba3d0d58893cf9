// LNG-*: ActivateLang_DLL with the languages of the modules beside the
// plug-in, and with one that has none.
#include "conform/CheckSteps.h"
#include "conform/StepRun.h"
#include "conform/Locales.h"
#include "conform/Text.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace ambrel::conform {
namespace {

// Languages likely to have no module beside a plug-in.
constexpr uint32_t kCandidates[] = {0x0411, 0x0419, 0x041F, 0x0408, 0x040E, 0x0415, 0x0416};

}  // namespace

// Works on a session of its own, not on run.Plugin(). It records two answers before any language
// is activated, activates the language of each module found and then one without a module, and
// compares the answers again after each activation. Stack deltas are gathered on the way and
// judged together at the end.
StepEnd RunLanguageStep(StepRun& run) {
  CheckContext& context = run.context;
  CheckReport& report = run.report;
  const std::u16string& path = context.options.plugin;
  const std::u16string folder = FolderOf(path);
  const std::u16string base = BaseNameOf(path);
  PluginSession session(path, context.ledger);
  if (!session.Loaded() || !session.HasExports()) {
    report.NotRunRemaining("language", "not run: the plug-in or its exports are missing");
    return StepEnd::Built();
  }
  // These baselines must come before the first ActivateLang. One command is compared by its answer
  // lines, the other by the message of the failure it raises.
  const WatchedCall before = session.Ask("NoSuchCommand");
  const WatchedCall beforeRaised = session.Ask("CCDStatus");
  std::vector<int32_t> deltas;
  const auto compareAnswers = [&](const std::string& language) {
    const WatchedCall now = session.Ask("NoSuchCommand");
    const WatchedCall raised = session.Ask("CCDStatus");
    report.Expect(CheckId::LNG_04, now.lines == before.lines && raised.message == beforeRaised.message,
                  JoinQuoted(before.lines) + " and " + Quote(beforeRaised.message),
                  "after " + language + ": " + JoinQuoted(now.lines) + " and " + Quote(raised.message));
  };

  // A language module is a file whose extension is a language's
  // abbreviation; any other file beside the plug-in (its author's source,
  // a camera library's manual) is none of them.
  std::vector<std::pair<std::u16string, uint32_t>> modules;
  for (const std::u16string& extension : LanguageModuleExtensions(folder, base))
    if (const auto language = LanguageForAbbreviation(extension)) modules.emplace_back(extension, *language);
  if (modules.empty())
    report.Skip(CheckId::LNG_01, "no language module beside the plug-in (no " + Utf8(base) +
                                     ".<language abbreviation> file)");
  for (const auto& [extension, language] : modules) {
    const std::string name = Utf8(base + u"." + extension);
    const CallOutcome call = session.ActivateLang(language);
    deltas.push_back(call.stackDelta);
    char id[16];
    std::snprintf(id, sizeof id, "0x%04X", language);
    report.Expect(CheckId::LNG_01, call.result != 0 && !call.unwound, "a module handle for " + name,
                  std::string("ActivateLang_DLL(") + id + ") returned " + std::to_string(call.result));
    // Puts the module's name in the report. An unwound call cannot get here, since the frame
    // handler sets its result to 0.
    if (call.result != 0) report.Pass(CheckId::LNG_01, name);
    compareAnswers(name);
  }

  std::optional<uint32_t> without;
  for (uint32_t language : kCandidates) {
    const std::u16string abbreviation = LanguageAbbreviation(language);
    if (abbreviation.size() < 2) continue;
    // Both forms of the extension must be absent: an abbreviation ABC is looked for as .ABC and as
    // .AB. If either file existed, a nonzero handle would be a proper answer and LNG_02 would fail
    // wrongly.
    if (FileExists(folder + base + u"." + abbreviation) ||
        FileExists(folder + base + u"." + abbreviation.substr(0, 2)))
      continue;
    without = language;
    break;
  }
  if (!without) {
    report.Skip(CheckId::LNG_02, "every candidate language has a module here");
  } else {
    const CallOutcome call = session.ActivateLang(*without);
    deltas.push_back(call.stackDelta);
    // A result of 0 is also what an unwound call leaves, so the flag has to be tested too or an
    // exception would pass as a clean refusal.
    report.Expect(CheckId::LNG_02, call.result == 0 && !call.unwound, "0",
                  std::to_string(call.result) + " for " + Utf8(LanguageAbbreviation(*without)));
    compareAnswers(Utf8(LanguageAbbreviation(*without)));
  }

  std::string unbalanced;
  // One text serves all calls, so when several are unbalanced the last one is reported. An unwound
  // call has a delta of 0 and does not count here.
  for (int32_t delta : deltas)
    if (delta != 0) unbalanced = "the stack moved by " + std::to_string(delta) + " bytes";
  // Empty when no module was found and no candidate language was free of one; without this case
  // LNG_03 would pass with nothing called.
  if (deltas.empty())
    report.Skip(CheckId::LNG_03, "nothing checked: ActivateLang_DLL was not called");
  else
    report.Expect(CheckId::LNG_03, unbalanced.empty(), "the stack as before each call", unbalanced);
  return StepEnd::Built();
}

}  // namespace ambrel::conform
