#include "alpaca/PluginLink.h"

#include <cstdio>
#include <filesystem>

namespace ambrel::alpaca {

PluginLink::PluginLink(const std::u16string& pluginPath, const std::optional<std::string>& tracePath,
                       ServerLog* log)
    : host_(pluginPath), log_(log) {
  if (tracePath) {
    file_.open(std::filesystem::u8path(*tracePath), std::ios::trunc);
    if (!file_) throw std::runtime_error("--trace: " + *tracePath + " cannot be written");
    trace_.emplace(file_);
  }
}

hostkit::Exchange PluginLink::Run(const std::u16string& name, const std::vector<std::u16string>& parameters) {
  std::vector<std::u16string> lines;
  lines.reserve(parameters.size() + 1);
  lines.push_back(name);
  lines.insert(lines.end(), parameters.begin(), parameters.end());
  hostkit::Exchange exchange = host_.Run(std::move(lines));
  if (trace_) trace_->Write(exchange);
  if (log_ && !exchange.Succeeded())
    log_->Info(std::string("plug-in: ") + (exchange.raised ? "raised: " : "") + exchange.FailureReport());
  return exchange;
}

uint32_t PluginLink::ActivateLanguage(uint32_t language) {
  const uint32_t handle = host_.ActivateLang(language);
  if (trace_) {
    char text[64];
    std::snprintf(text, sizeof text, "# ActivateLang_DLL(0x%04X) = %u", language, handle);
    trace_->Verbatim(text);
  }
  return handle;
}

}  // namespace ambrel::alpaca
