#include "support/TestHost.h"

#include "hostkit/AnswerRecord.h"
#include "hostkit/CommandRecord.h"
#include "hostkit/ProgramDirectory.h"
#include "platform/TextConversion.h"

#include <cstring>

namespace ambrel::test {

std::vector<std::u16string> Answer::Read() const {
  std::vector<std::u16string> result;
  for (int k = 1; k <= lineCount && k <= static_cast<int>(lines.size()); ++k)
    result.push_back(Line(k));
  return result;
}

std::u16string TestHost::Marker() { return std::u16string(hostkit::AnswerRecord::kMarker); }

std::string Utf8(std::u16string_view text) { return ToUtf8(text); }

std::u16string ExecutableDirectory() { return hostkit::ProgramDirectory(); }

TestHost::TestHost() : host_(hostkit::PluginHost::DefaultPluginPath()) {}

TestHost::~TestHost() = default;

Answer TestHost::Call(const TCCDCommandStruc* command) {
  hostkit::AnswerRecord answer(kAnswerLines, kLineCapacity);
  Answer result;
  const std::optional<std::u16string> failure = host_.Ask(command, answer.Get());
  result.raised = failure.has_value();
  result.message = failure.value_or(u"");
  result.lineCount = answer.LineCount();
  for (int k = 1; k <= answer.Lines(); ++k) result.lines.emplace_back(answer.Line(k));
  return result;
}

Answer TestHost::Run(const Command& command) {
  const hostkit::CommandRecord record(command.lines, command.lineCount);
  return Call(record.Get());
}

Answer TestHost::Run(std::u16string name, std::vector<std::u16string> parameters) {
  const hostkit::CommandRecord record(std::move(name), std::move(parameters));
  return Call(record.Get());
}

Answer TestHost::RunWithNullCommand() { return Call(nullptr); }

TDLLInfoStruc TestHost::ReturnDLLinfos() {
  TDLLInfoStruc info;
  std::memset(&info, 0xCD, sizeof info);
  host_.ReturnDLLinfos(&info);
  return info;
}

uint32_t TestHost::ActivateLang(uint32_t language) { return host_.ActivateLang(language); }

}  // namespace ambrel::test
