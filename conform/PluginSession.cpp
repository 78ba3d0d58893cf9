/*
 * Loads a plug-in, calls its three exports as a host would and records how each call behaved. Ask
 * lays out the command and answer records, calls through CallExport, reads the guarded buffers
 * back and enters its findings in the ledger; ReturnDLLinfos and ActivateLang add only
 * floating-point entries. The guarded blocks are allocated once and rearmed by the calls that use
 * them, so a session handles one call at a time. The ledger's watch, when set, hears of the
 * loading, the calls made and the unloading.
 */
#include "conform/PluginSession.h"

#include "conform/Text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

namespace ambrel::conform {
namespace {

// The line buffers carry the tags 1 to 18, so these two values must stay outside that range: Ask
// tells a hit on the answer record from one on a line buffer by the tag alone.
constexpr int kRecordTag = 100;
constexpr int kInfoTag = 200;
constexpr unsigned char kBufferFill = 0xFF;  // every unit reads U+FFFF

std::string ShortCommand(const std::string& name, const std::vector<std::string>& parameters) {
  std::string text = name;
  for (const std::string& p : parameters) text += " " + p;
  return text;
}

// The watch of a ledger told of one call for as long as it lives.
class Watched {
public:
  Watched(ExchangeLedger& ledger, const std::string& call) : watch_(ledger.watch) {
    if (watch_) watch_->Entering(call);
  }
  ~Watched() {
    if (watch_) watch_->Returned();
  }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

private:
  CallWatch* watch_;
};

// Returns the path unchanged so that it can stand in the constructor's initializer list, where the
// watch must be told before library_ loads the file. The constructor's body reports the matching
// return.
const std::u16string& Announced(ExchangeLedger& ledger, const std::u16string& path) {
  if (ledger.watch) ledger.watch->Entering("loading the plug-in");
  return path;
}

}  // namespace

std::string WatchedCall::Line(int k) const {
  return k >= 1 && k <= static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(k - 1)]
                                                       : std::string();
}

bool WatchedCall::Succeeded() const {
  return !raised && !unwound && lineCount >= 1 && !lines.empty() && lines[0] == "SUCCES";
}

// A raised failure takes precedence over the unwound flag: its message and the answer record are
// shown together, since the plug-in may have filled the record before raising.
std::string WatchedCall::Describe() const {
  if (unwound && !raised) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", exceptionCode);
    return "exception " + std::string(code) + " left the call";
  }
  std::string text;
  if (raised) text = "raised " + Quote(message) + ", answer record ";
  return text + "LineCount " + std::to_string(lineCount) + " " + JoinQuoted(lines);
}

PluginSession::PluginSession(const std::u16string& path, ExchangeLedger& ledger)
    : library_(Announced(ledger, path)), ledger_(ledger) {
  if (ledger_.watch) ledger_.watch->Returned();
  ask_ = library_.Find("AskForExecuteCCDCommand");
  info_ = library_.Find("ReturnDLLinfos");
  lang_ = library_.Find("ActivateLang_DLL");
  // One 32-bit LineCount and 18 32-bit pointers, 76 bytes in all.
  record_ = std::make_unique<GuardedBlock>(4 + 4 * kHostAnswerLines, kRecordTag, 0);
  for (int k = 0; k < kHostAnswerLines; ++k)
    buffers_.push_back(
        std::make_unique<GuardedBlock>(kHostLineUnits * sizeof(char16_t), k + 1, kBufferFill));
  // The 24 bytes hold five 32-bit pointers and, from byte 4, the type byte and three alignment
  // bytes. The 0xCC fill lets ReturnDLLinfos recognise a pointer that was never set.
  info_record_ = std::make_unique<GuardedBlock>(24, kInfoTag, 0xCC);
}

PluginSession::~PluginSession() { Unload(); }

void PluginSession::Unload() {
  // Without a loaded library, for example after a failed load, the watch is told nothing.
  if (!library_.Loaded()) return;
  const Watched watched(ledger_, "unloading the plug-in");
  library_.Unload();
}

// Makes one exchange and returns it as watched. When the export was not found, the answer holds
// only the command text, and neither the ledger nor the watch hears of it.
WatchedCall PluginSession::Ask(const std::string& name, const std::vector<std::string>& parameters) {
  WatchedCall answer;
  answer.command = ShortCommand(name, parameters);
  if (!ask_) return answer;

  // The command record: the host's own memory, read only by the plug-in.
  std::vector<std::u16string> lines;
  lines.push_back(Utf16(name));
  for (const std::string& p : parameters) lines.push_back(Utf16(p));
  // Addresses are taken only once lines is complete, because a growing vector moves its strings
  // and a short string's characters can move with it. A name with one parameter gives {2, address
  // of the name, address of the parameter}.
  std::vector<uint32_t> command(1 + lines.size());
  command[0] = static_cast<uint32_t>(lines.size());
  for (std::size_t k = 0; k < lines.size(); ++k)
    command[k + 1] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lines[k].c_str()));

  // The blocks are reused from call to call, so they are rearmed first; otherwise text left by the
  // previous answer could pass for this one.
  record_->Rearm();
  auto* record = static_cast<uint32_t*>(record_->Data());
  // Left untouched, this reads back as the negative LineCount -559038737, which yields no lines
  // and is entered as a bad LineCount.
  record[0] = 0xDEADBEEFu;  // no LineCount yet
  for (int k = 0; k < kHostAnswerLines; ++k) {
    buffers_[static_cast<std::size_t>(k)]->Rearm();
    record[k + 1] = static_cast<uint32_t>(
        reinterpret_cast<uintptr_t>(buffers_[static_cast<std::size_t>(k)]->Data()));
  }

  // Held in an optional so that the end of the call can be reported before the function returns.
  std::optional<Watched> watched(std::in_place, ledger_, answer.command);
  const CallOutcome call =
      CallExport(ask_, {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(command.data())),
                        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record))});
  answer.raised = call.raised;
  answer.message = Utf8(call.message);
  answer.unwound = call.unwound;
  answer.exceptionCode = call.exceptionCode;
  answer.stackDelta = call.stackDelta;
  answer.lineCount = static_cast<int32_t>(record[0]);
  for (const GuardHit& hit : call.hits) {
    if (hit.block == kRecordTag)
      answer.overruns.push_back("touched the answer record " + std::to_string(hit.offset) +
                                " bytes past its 18 line pointers");
    else
      answer.overruns.push_back("wrote past the end of line buffer " + std::to_string(hit.block) +
                                " (from byte " + std::to_string(hit.offset) + " after it)");
  }
  for (const auto& buffer : buffers_) {
    const auto* units = static_cast<const char16_t*>(buffer->Data());
    // The search stops at the buffer's capacity, so a text without a terminator is read as 265
    // units. It counts as an overrun only if the first unit changed, since an untouched buffer has
    // no terminator either.
    const char16_t* end = std::find(units, units + kHostLineUnits, u'\0');
    answer.buffers.push_back(Utf8(std::u16string(units, end)));
    if (end == units + kHostLineUnits && units[0] != 0xFFFF)
      answer.overruns.push_back("left line buffer " + std::to_string(buffer->Tag()) +
                                " without a terminator");
  }
  // LineCount comes from the plug-in and may be anything: 20 gives 18 lines, -1 gives none. The
  // raw value stays in lineCount for the checks.
  const int readable = std::clamp(answer.lineCount, 0, kHostAnswerLines);
  answer.lines.assign(answer.buffers.begin(), answer.buffers.begin() + readable);

  // The ledger of every call. An answer that returned is read whatever it
  // left: a call that returns without writing line 1 has not answered.
  ++ledger_.calls;
  const std::string who = answer.command;
  const bool returned = !answer.raised && !answer.unwound;
  const bool lineOneWritten = static_cast<const char16_t*>(buffers_[0]->Data())[0] != 0xFFFF;
  if (answer.unwound && !answer.raised) {
    ledger_.crashes.push_back(who + ": " + answer.Describe());
  } else {
    if (answer.lineCount < 1 || answer.lineCount > kHostAnswerLines)
      ledger_.badLineCount.push_back(who + ": LineCount " + std::to_string(answer.lineCount));
    const std::string first = answer.buffers[0];
    if (returned || answer.lineCount >= 1) {
      ++ledger_.statusesRead;
      if (!lineOneWritten)
        ledger_.badStatusWord.push_back(who + ": returned without writing line 1");
      else if (first != "SUCCES" && first != "FAILED")
        ledger_.badStatusWord.push_back(who + ": line 1 " + Quote(first));
    }
  }
  // After an unwound call there is no stack balance to compare, so it is neither counted here nor
  // judged below.
  if (!call.unwound) ++ledger_.balancesRead;
  for (const std::string& overrun : answer.overruns) ledger_.overruns.push_back(who + ": " + overrun);
  if (call.stackDelta != 0 && !call.unwound)
    ledger_.unbalanced.push_back(who + ": the stack moved by " + std::to_string(call.stackDelta) +
                                 " bytes");
  CompareFloatingPoint(who, call);
  // The watch hears of the return only now, when the ledger entries for this call are complete.
  watched.reset();
  return answer;
}

InfoRecord PluginSession::ReturnDLLinfos() {
  InfoRecord info;
  if (!info_) return info;
  info_record_->Rearm();
  unsigned char* bytes = static_cast<unsigned char*>(info_record_->Data());
  {
    const Watched watched(ledger_, "ReturnDLLinfos");
    info.call = CallExport(info_, {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bytes))});
    CompareFloatingPoint("ReturnDLLinfos", info.call);
  }
  // The pointers are copied out by offset; byte 4 is skipped because the type and alignment bytes
  // lie there.
  uint32_t pointers[5];
  const std::size_t offsets[5] = {0, 8, 12, 16, 20};
  info.pointersSet = true;
  for (int k = 0; k < 5; ++k) {
    std::memcpy(&pointers[k], bytes + offsets[k], 4);
    // Zero or the untouched fill is not followed as an address. One such pointer clears
    // pointersSet, but the other texts are still read.
    if (pointers[k] == 0 || pointers[k] == 0xCCCCCCCCu) {
      info.pointersSet = false;
      continue;
    }
    const auto* text = reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(pointers[k]));
    std::u16string value;
    // The limit of 256 units ends the reading of a text that has no terminator.
    for (std::size_t n = 0; n < 256 && text[n] != 0; ++n) value.push_back(text[n]);
    info.texts[k] = Utf8(value);
  }
  info.typeDLL = bytes[4];
  std::memcpy(info.alignment, bytes + 5, 3);
  return info;
}

CallOutcome PluginSession::ActivateLang(uint32_t language) {
  if (!lang_) return {};
  char text[24];
  // The language goes into the call's name, so language 1031 is reported as "ActivateLang_DLL
  // 0x0407".
  std::snprintf(text, sizeof text, "ActivateLang_DLL 0x%04X", language);
  const Watched watched(ledger_, text);
  const CallOutcome call = CallExport(lang_, {language});
  CompareFloatingPoint(text, call);
  return call;
}

void PluginSession::CompareFloatingPoint(const std::string& who, const CallOutcome& call) {
  // An unwound call is left out of the count too, so floatingPointRead tells how many calls were
  // really compared.
  if (call.unwound) return;
  ++ledger_.floatingPointRead;
  const std::string change = FloatingPointChange(call.floatingPoint);
  if (!change.empty()) ledger_.floatingPointChanged.push_back(who + ": " + change);
}

}  // namespace ambrel::conform
