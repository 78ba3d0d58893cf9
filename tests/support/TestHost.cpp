/*
 * Wraps the host kit's plug-in host for the tests. Every form of command ends in Call, which makes
 * a new answer record and passes along a copy of the lines for the returned Answer.
 */
#include "support/TestHost.h"

#include "hostkit/AnswerRecord.h"
#include "hostkit/CommandRecord.h"
#include "hostkit/ProgramDirectory.h"
#include "platform/TextConversion.h"

#include <cstring>
#include <optional>

namespace ambrel::test {

std::u16string TestHost::Marker() { return std::u16string(hostkit::AnswerRecord::kMarker); }

std::string Utf8(std::u16string_view text) { return ToUtf8(text); }

std::u16string ExecutableDirectory() { return hostkit::ProgramDirectory(); }

TestHost::TestHost() : host_(hostkit::PluginHost::DefaultPluginPath()) {}

TestHost::~TestHost() = default;

Answer TestHost::Call(const TCCDCommandStruc* command, std::vector<std::u16string> lines) {
  hostkit::AnswerRecord answer(kAnswerLines, kLineCapacity);
  return host_.Call(command, answer, std::move(lines));
}

Answer TestHost::Run(const Command& command) {
  const hostkit::CommandRecord record(command.lines, command.lineCount);
  std::vector<std::u16string> lines;
  // Only the copy shows "(null)"; the record itself was built from the nullopt and the overriding
  // count.
  for (const auto& line : command.lines) lines.push_back(line.value_or(u"(null)"));
  return Call(record.Get(), std::move(lines));
}

Answer TestHost::Run(std::u16string name, std::vector<std::u16string> parameters) {
  // Built first, because the next lines move the name and parameters away.
  const hostkit::CommandRecord record(name, parameters);
  parameters.insert(parameters.begin(), std::move(name));
  return Call(record.Get(), std::move(parameters));
}

Answer TestHost::RunWithNullCommand() { return Call(nullptr, {}); }

TDLLInfoStruc TestHost::ReturnDLLinfos() {
  TDLLInfoStruc info;
  // Filled with a nonzero pattern, so that a field the plug-in leaves unwritten does not pass for
  // zero.
  std::memset(&info, 0xCD, sizeof info);
  host_.ReturnDLLinfos(&info);
  return info;
}

uint32_t TestHost::ActivateLang(uint32_t language) { return host_.ActivateLang(language); }

}  // namespace ambrel::test
