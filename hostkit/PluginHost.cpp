/*
 * Binds to the plug-in's exports and wraps the calls to them. Run builds the records, Call turns
 * them into an Exchange, and Ask sends the call through the failure catcher, so a raised failure
 * lands beside whatever the answer holds by then. The function pointers lead into library_ and are
 * valid only while it stays loaded.
 */
#include "hostkit/PluginHost.h"

#include "hostkit/ProgramDirectory.h"
#include "platform/TextConversion.h"

#include <algorithm>

namespace ambrel::hostkit {

namespace {

std::u16string TextAt(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace

PluginHost::PluginHost(const std::u16string& path) : library_(platform::LoadLibraryByName(path)) {
  if (!library_) throw PluginLoadError("the plug-in " + ToUtf8(path) + " cannot be loaded");
  ask_ = reinterpret_cast<AskForExecuteCCDCommandFunction>(
      platform::FindFunction(library_, "AskForExecuteCCDCommand"));
  info_ = reinterpret_cast<ReturnDLLinfosFunction>(platform::FindFunction(library_, "ReturnDLLinfos"));
  lang_ = reinterpret_cast<ActivateLang_DLLFunction>(
      platform::FindFunction(library_, "ActivateLang_DLL"));
  if (!ask_ || !info_ || !lang_) {
    // A constructor that throws gets no destructor call, so the library is released here.
    platform::ReleaseLibrary(library_);
    throw PluginLoadError("the plug-in " + ToUtf8(path) +
                          " lacks one of ReturnDLLinfos, AskForExecuteCCDCommand, ActivateLang_DLL");
  }
}

PluginHost::~PluginHost() { platform::ReleaseLibrary(library_); }

std::u16string PluginHost::DefaultPluginPath() {
#ifdef _WIN32
  return ProgramDirectory() + u"Ambrel.dll";
#else
  return ProgramDirectory() + u"libAmbrel.so";
#endif
}

DriverIdentity PluginHost::Identity() const {
  // Zeroed first, so a text the plug-in leaves unset is null and TextAt makes it empty.
  TDLLInfoStruc info{};
  info_(&info);
  DriverIdentity identity;
  identity.description = TextAt(info.DescriptionDLL);
  identity.type = info.TypeDLL;
  identity.author = TextAt(info.AuthorDLL);
  identity.name = TextAt(info.NameDLL);
  identity.version = TextAt(info.VersionDLL);
  identity.date = TextAt(info.DateDLL);
  return identity;
}

std::optional<std::u16string> PluginHost::Ask(const TCCDCommandStruc* command,
                                              TCCDAnswerStruc* answer) {
  return catcher_.Call(ask_, command, answer);
}

Exchange PluginHost::Call(const TCCDCommandStruc* command, AnswerRecord& answer,
                          std::vector<std::u16string> commandLines) {
  Exchange exchange;
  exchange.command = std::move(commandLines);
  // Must precede the reads below, which take what the call left in answer, also after a raised
  // failure.
  exchange.raised = Ask(command, answer.Get());
  exchange.lineCount = answer.LineCount();
  exchange.lines = answer.Read();
  for (int k = 1; k <= answer.Lines(); ++k) exchange.buffers.emplace_back(answer.Line(k));
  // Needs buffers filled first: Line(2) then finds buffer 2 even when the line count is 1.
  exchange.reasonLine = exchange.Line(2);
  return exchange;
}

Exchange PluginHost::Run(std::vector<std::u16string> lines) {
  // Copies the lines, because they are moved into the exchange as its label afterwards.
  const CommandRecord command(std::vector<std::optional<std::u16string>>(lines.begin(), lines.end()));
  AnswerRecord answer(kAnswerLines);
  // A call that raises before it writes a count leaves this 0.
  answer.Get()->LineCount = 0;
  return Call(command.Get(), answer, std::move(lines));
}

}  // namespace ambrel::hostkit
