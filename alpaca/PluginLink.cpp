/*
 * Passes commands and the language switch to the plug-in host and, when a trace file is open,
 * writes each call with its time and outcome. The times count from the end of loading, because
 * start_ is declared after host_ and so is set after it. Each traced call ends with a flush, so
 * the transcript holds all finished calls even if the process dies in a later one.
 */
#include "alpaca/PluginLink.h"

#include "platform/TextConversion.h"

namespace ambrel::alpaca {

PluginLink::PluginLink(const std::u16string& pluginPath, const std::optional<std::string>& tracePath)
    : host_(pluginPath) {
  if (tracePath) {
    trace_ = std::fopen(tracePath->c_str(), "w");
    // The destructor does not run after this throw, but host_ is already built and is destroyed,
    // so nothing stays behind.
    if (!trace_) throw std::runtime_error("--trace: " + *tracePath + " cannot be written");
  }
}

PluginLink::~PluginLink() {
  if (trace_) std::fclose(trace_);
}

long long PluginLink::Milliseconds() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_)
      .count();
}

hostkit::Exchange PluginLink::Run(const std::u16string& name, const std::vector<std::u16string>& parameters) {
  std::vector<std::u16string> lines;
  lines.reserve(parameters.size() + 1);
  lines.push_back(name);
  lines.insert(lines.end(), parameters.begin(), parameters.end());
  // Taken before the call although the command is written after it: the ">" line bears the start
  // time, the lines from Trace the end time.
  const long long at = Milliseconds();
  hostkit::Exchange exchange = host_.Run(std::move(lines));
  if (trace_) {
    std::string text = "[" + std::to_string(at) + "] >";
    // The command is read back from the exchange, because lines has been moved from by now.
    for (const std::u16string& line : exchange.command) {
      const std::string utf8 = ToUtf8(line);
      text += utf8.find(' ') == std::string::npos ? " " + utf8 : " \"" + utf8 + "\"";
    }
    std::fprintf(trace_, "%s\n", text.c_str());
    Trace(exchange);
  }
  return exchange;
}

// Needs an open trace_; Run checks that first. One time is taken for the whole answer, so its
// lines share a stamp.
void PluginLink::Trace(const hostkit::Exchange& exchange) {
  const std::string at = "[" + std::to_string(Milliseconds()) + "] ";
  if (exchange.raised) std::fprintf(trace_, "%s! %s\n", at.c_str(), ToUtf8(*exchange.raised).c_str());
  std::fprintf(trace_, "%s= %d\n", at.c_str(), static_cast<int>(exchange.lineCount));
  for (const std::u16string& line : exchange.lines)
    std::fprintf(trace_, "%s< %s\n", at.c_str(), ToUtf8(line).c_str());
  std::fflush(trace_);
}

uint32_t PluginLink::ActivateLanguage(uint32_t language) {
  const uint32_t handle = host_.ActivateLang(language);
  if (trace_) {
    std::fprintf(trace_, "[%lld] # ActivateLang_DLL(0x%04X) = %u\n", Milliseconds(), language, handle);
    std::fflush(trace_);
  }
  return handle;
}

}  // namespace ambrel::alpaca
