/*
 * Loads the plug-in, looks up its exports and drives it through records built in raw byte storage.
 * Run lays out a command record and an answer record whose pointers lead into buffers it owns,
 * makes the call through the failure catcher, then copies the answers out before those buffers go
 * away. The library stays loaded for the object's lifetime, since the function pointers lead into
 * it.
 */
#include "tools/PluginHost.h"

#include "tools/Text.h"

#include <algorithm>

namespace ambrel::tools {

namespace {

// The record a host builds: the line count, then one pointer a line.
template <typename Record, typename Pointer>
class RecordStorage {
public:
  // Reserves a pointer for each line beyond the record itself, and at least one for an empty
  // command. The bytes start zeroed.
  explicit RecordStorage(std::size_t lines)
      : bytes_(sizeof(Record) + sizeof(Pointer) * std::max<std::size_t>(lines, 1)) {}
  Record* Get() { return reinterpret_cast<Record*>(bytes_.data()); }
  Pointer* Lines() { return &Get()->Lines[0]; }

private:
  std::vector<char> bytes_;
};

std::u16string TextAt(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace

PluginHost::PluginHost(const std::u16string& path) : library_(platform::LoadLibraryByName(path)) {
  if (!library_) throw PluginLoadError("the plug-in " + ToUtf8(path) + " cannot be loaded");
  ask_ = reinterpret_cast<AskFunction>(platform::FindFunction(library_, "AskForExecuteCCDCommand"));
  info_ = reinterpret_cast<InfoFunction>(platform::FindFunction(library_, "ReturnDLLinfos"));
  // A host checks for all three, though it switches no language here.
  const bool hasLang = platform::FindFunction(library_, "ActivateLang_DLL") != nullptr;
  if (!ask_ || !info_ || !hasLang) {
    // The destructor does not run when a constructor throws, so the library is released here.
    platform::ReleaseLibrary(library_);
    throw PluginLoadError("the plug-in " + ToUtf8(path) +
                          " lacks one of ReturnDLLinfos, AskForExecuteCCDCommand, ActivateLang_DLL");
  }
}

PluginHost::~PluginHost() { platform::ReleaseLibrary(library_); }

DriverIdentity PluginHost::ReturnDLLinfos() {
  // Zeroed first, so a text pointer the plug-in leaves alone is null and TextAt makes it an empty
  // string.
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

Exchange PluginHost::Run(std::vector<std::u16string> lines) {
  Exchange exchange;
  exchange.command = std::move(lines);

  RecordStorage<TCCDCommandStruc, const char16_t*> command(exchange.command.size());
  // Count and pointers come from exchange.command, as lines has been moved from; its strings must
  // stay unchanged until the call returns.
  command.Get()->LineCount = static_cast<int32_t>(exchange.command.size());
  for (std::size_t k = 0; k < exchange.command.size(); ++k)
    command.Lines()[k] = exchange.command[k].c_str();

  // Zeroed buffers make a line the plug-in never writes read as empty.
  std::vector<std::vector<char16_t>> buffers(kAnswerLines, std::vector<char16_t>(kLineCapacity));
  RecordStorage<TCCDAnswerStruc, char16_t*> answer(buffers.size());
  answer.Get()->LineCount = 0;
  for (std::size_t k = 0; k < buffers.size(); ++k) answer.Lines()[k] = buffers[k].data();

  exchange.raised = catcher_.Call(ask_, command.Get(), answer.Get());

  exchange.lineCount = answer.Get()->LineCount;
  // The reported count is stored as it came, but only this clamped one indexes the buffers: 40
  // reads 32 lines, -1 reads none.
  const int readable = std::clamp(exchange.lineCount, 0, kAnswerLines);
  const auto text = [&](int k) {
    // The search stops at the buffer's end, so a line without a terminator yields 265 units and no
    // overrun.
    const std::vector<char16_t>& buffer = buffers[static_cast<std::size_t>(k)];
    return std::u16string(buffer.begin(), std::find(buffer.begin(), buffer.end(), u'\0'));
  };
  for (int k = 0; k < readable; ++k) exchange.lines.push_back(text(k));
  // The second line is kept whatever the count says, even when it is 0 or the call raised a
  // failure.
  exchange.reasonLine = text(1);
  return exchange;
}

}  // namespace ambrel::tools
