// Replays every example of the protocol reference against the plug-in and
// compares each answer exactly, so that the reference cannot drift from
// what the plug-in answers. The examples run in the document's order, as
// one session of one loaded plug-in.
//   protocol_doc_test docs/protocol.md path\to\Ambrel.dll
#include "ProtocolExamples.h"

#include "conform/PixelArena.h"
#include "conform/PluginSession.h"
#include "platform/Threads.h"
#include "conform/Text.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

using namespace ambrel::conform;

namespace {

// Whether an answer is the one a step expects; `why` says how it differs.
bool Matches(const ExampleStep& step, const WatchedCall& answer, std::string& why) {
  // An answer that unwound without a raised failure fails at once, whatever the step expects.
  if (answer.unwound && !answer.raised) {
    why = answer.Describe();
    return false;
  }
  // Both directions count: an unexpected failure fails the step just as a missing one does.
  if (step.raised.has_value() != answer.raised) {
    why = step.raised ? "no failure was raised" : "raised " + Quote(answer.message);
    return false;
  }
  if (step.raised && !MatchesExpected(*step.raised, answer.message)) {
    why = "message " + Quote(answer.message);
    return false;
  }
  // This runs for raised steps too, so a step with a "! " line and no "< " lines needs a LineCount
  // of 0. Equal counts also let the loop below pair the lines by index.
  if (answer.lineCount != static_cast<int>(step.answer.size())) {
    why = "LineCount " + std::to_string(answer.lineCount) + " " + JoinQuoted(answer.lines);
    return false;
  }
  for (std::size_t k = 0; k < step.answer.size(); ++k)
    if (!MatchesExpected(step.answer[k], answer.lines[k])) {
      why = "line " + std::to_string(k + 1) + " " + Quote(answer.lines[k]);
      return false;
    }
  return true;
}

// The first parameter that starts with the keyword and "=" decides. A missing keyword or a value
// that is no integer gives the fallback.
long long Parameter(const ExampleStep& step, const std::string& keyword, long long fallback) {
  for (const std::string& p : step.parameters)
    if (auto value = After(p, keyword + "=")) return ParseInteger(*value).value_or(fallback);
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: protocol_doc_test PROTOCOL.md PLUGIN.dll\n";
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  std::vector<std::string> errors;
  const std::vector<Example> examples = ReadExamples(text.str(), errors);
  for (const std::string& error : errors) std::cout << "FAIL " << argv[1] << " " << error << "\n";
  // A document that cannot be opened yields empty text and ends here; without this check the run
  // would count 0 failures and pass.
  if (examples.empty()) {
    std::cout << "FAIL no ```session example in " << argv[1] << "\n";
    return 1;
  }

  ExchangeLedger ledger;
  PluginSession session(AbsolutePath(Utf16(argv[2])), ledger);
  if (!session.Loaded() || !session.HasExports()) {
    std::cout << "FAIL cannot load " << argv[2] << "\n";
    return 1;
  }
  // Parse errors start the failure count, so a malformed block fails the run even if its remaining
  // steps match.
  int passed = 0, failed = static_cast<int>(errors.size());
  std::vector<std::unique_ptr<PixelArena>> buffers;  // kept: a readout writes into them
  std::map<std::string, long long> window;  // of the last "InitExposure", across examples
  for (const Example& example : examples) {
    bool ok = true;
    for (const ExampleStep& step : example.steps) {
      if (step.name == "InitExposure") {
        const long long bx = Parameter(step, "BinningX", 1), by = Parameter(step, "BinningY", 1);
        // Both corners belong to the window, hence the + 1: X1=1, X2=100 and BinningX=2 give 100 /
        // 2 = 50 pixels. Without coordinates the result is 1.
        window["w"] = (Parameter(step, "X2", 0) - Parameter(step, "X1", 0) + 1) / bx;
        window["h"] = (Parameter(step, "Y2", 0) - Parameter(step, "Y1", 0) + 1) / by;
      }
      // A copy takes the buffer address, once per step, so a poll repeats its command with the
      // same buffer.
      std::vector<std::string> parameters = step.parameters;
      for (std::string& p : parameters) {
        const std::size_t at = p.find("{buffer}");
        if (at == std::string::npos) continue;
        // Before any "InitExposure" the map yields 0, which the lower bound of 1 turns into a
        // one-pixel arena.
        buffers.push_back(std::make_unique<PixelArena>(
            static_cast<std::size_t>(std::max(1LL, window["w"])), static_cast<std::size_t>(std::max(1LL, window["h"]))));
        p.replace(at, 8, std::to_string(buffers.back()->Address()));
      }
      WatchedCall answer = session.Ask(step.name, parameters);
      std::string why;
      bool matched = Matches(step, answer, why);
      const auto start = std::chrono::steady_clock::now();
      // A step that is no poll gets its single answer above. A poll asks again every 20 ms until
      // it matches or 30 seconds have passed, and `why` then describes the last answer.
      while (!matched && step.poll &&
             std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        ambrel::platform::SleepMs(20);
        answer = session.Ask(step.name, parameters);
        matched = Matches(step, answer, why);
      }
      // The first mismatch ends the example, since later steps build on the state this one should
      // have left. The next example still runs, in the same session.
      if (!matched) {
        std::cout << "FAIL " << argv[1] << ":" << step.line << " " << step.name << "\n"
                  << "     expected " << (step.raised ? "raised " + Quote(*step.raised) + ", " : std::string())
                  << JoinQuoted(step.answer) << "\n     actual   " << why << "\n";
        ok = false;
        break;
      }
    }
    std::cout << (ok ? "pass " : "FAIL ") << "example at line " << example.line << " ("
              << example.steps.size() << " exchanges)\n";
    ok ? ++passed : ++failed;
  }
  // The driver is closed while the pixel buffers still exist; they are freed only when main
  // returns.
  session.Ask("CLOSE_Driver");
  std::cout << passed << " passed, " << failed << " failed\n";
  return failed == 0 ? 0 : 1;
}
