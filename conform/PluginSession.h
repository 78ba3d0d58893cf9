// The checker's host side of the protocol: a loaded plug-in, its three
// exports, and the records a host hands to AskForExecuteCCDCommand. Each
// of the 18 answer buffers (265 UTF-16 units) ends where a page ends and is
// followed by a guard page, and so is the answer record's pointer list and
// the identification record. Every exchange is also entered in a ledger
// that the checks over every call read. Use from the main thread only.
#pragma once

#include "ambrel/Ambrel.h"
#include "conform/GuardedCall.h"
#include "conform/PluginLibrary.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ambrel::conform {

// The host's answer buffers: as many as the public header asks for, each of
// the capacity it gives (terminator included).
constexpr int kHostAnswerLines = kMinAnswerLines;
constexpr std::size_t kHostLineUnits = kAnswerLineCapacity;

// One call of AskForExecuteCCDCommand as the checker watched it: besides
// the answer (read out of the guarded buffers, in UTF-8 for the reports),
// what the host kit's answer type has no place for because the kit never
// sees it: writes into the guard pages, the stack's balance, an exception
// that unwound the call. The checks read the answer's lines here; the
// records and the command lines come from the host kit's pieces where they
// do not stand in the way (docs/architecture.md).
struct WatchedCall {
  std::string command;                 // the name and parameters, for reports
  int32_t lineCount = 0;
  std::vector<std::string> lines;      // lines 1..LineCount (at most 18), UTF-8
  std::vector<std::string> buffers;    // all 18 buffers as left
  bool raised = false;                 // the host failure left the call
  std::string message;                 // its message
  bool unwound = false;                // another exception left the call
  uint32_t exceptionCode = 0;
  int32_t stackDelta = 0;
  std::vector<std::string> overruns;   // writes past a buffer, described

  // Line k (from 1) as the host reads it, or "" past LineCount.
  std::string Line(int k) const;
  // Not raised, LineCount >= 1 and line 1 "SUCCES".
  bool Succeeded() const;
  // The answer for reports.
  std::string Describe() const;
};

// Told of every call into the plug-in (its loading and unloading included)
// as it begins and once it has returned: the worker's channel to its
// supervisor. Called on the thread that makes the calls.
class CallWatch {
public:
  virtual ~CallWatch() = default;
  virtual void Entering(const std::string& call) = 0;
  virtual void Returned() = 0;
};

// Faults seen on any call, for the checks over every call.
struct ExchangeLedger {
  int calls = 0;
  int statusesRead = 0;  // answers whose line 1 was there to be read (XCH-02)
  int balancesRead = 0;  // calls that returned, so that their stack could be compared (XCH-05)
  int floatingPointRead = 0;  // calls of any export that returned, their FPU settings compared (XCH-07)
  CallWatch* watch = nullptr;
  std::vector<std::string> badStatusWord;
  std::vector<std::string> badLineCount;
  std::vector<std::string> overruns;
  std::vector<std::string> unbalanced;
  std::vector<std::string> crashes;
  std::vector<std::string> floatingPointChanged;
};

// What ReturnDLLinfos left in the host's record.
struct InfoRecord {
  CallOutcome call;
  bool pointersSet = false;
  unsigned char typeDLL = 0;
  unsigned char alignment[3] = {0, 0, 0};
  std::string texts[5];  // description, author, name, version, date
};

class PluginSession {
public:
  PluginSession(const std::u16string& path, ExchangeLedger& ledger);
  ~PluginSession();
  PluginSession(const PluginSession&) = delete;
  PluginSession& operator=(const PluginSession&) = delete;

  bool Loaded() const { return library_.Loaded(); }
  const PluginLibrary& Library() const { return library_; }
  // All three exports found by their plain names.
  bool HasExports() const { return ask_ && info_ && lang_; }

  WatchedCall Ask(const std::string& name, const std::vector<std::string>& parameters = {});
  InfoRecord ReturnDLLinfos();
  CallOutcome ActivateLang(uint32_t language);

  void Unload();

private:
  // The host's floating-point settings compared after a call of any export.
  void CompareFloatingPoint(const std::string& who, const CallOutcome& call);

  PluginLibrary library_;
  ExchangeLedger& ledger_;
  const void* ask_ = nullptr;
  const void* info_ = nullptr;
  const void* lang_ = nullptr;
  std::unique_ptr<GuardedBlock> record_;
  std::vector<std::unique_ptr<GuardedBlock>> buffers_;
  std::unique_ptr<GuardedBlock> info_record_;
};

}  // namespace ambrel::conform
