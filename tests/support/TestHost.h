// The test host: drives the plug-in the way the imaging host does, through
// the host kit, with command and answer records of host-owned UTF-16 lines.
// It loads the plug-in from the test program's folder (Ambrel.dll under
// Windows, libAmbrel.so natively) and unloads it when it goes, so each
// TestHost meets a freshly loaded plug-in; a failure that a command raises
// comes back as the answer's message. One TestHost at a time, on the test's
// thread.
#pragma once

#include "ambrel/Ambrel.h"
#include "hostkit/PluginHost.h"

#include <optional>
#include <string>
#include <vector>

namespace ambrel::test {

// What one call of AskForExecuteCCDCommand left behind: the host kit's one
// answer type (Line(k) as written, whatever the line count says; Read() the
// lines the count gives; `raised` and RaisedMessage() the failure that left
// the call).
using Answer = hostkit::Exchange;

// A command record: the name, then "keyword=value" lines. A line given as
// nullopt is a null pointer; lineCount overrides the record's count.
struct Command {
  std::vector<std::optional<std::u16string>> lines;
  std::optional<int32_t> lineCount;
};

class TestHost {
public:
  static constexpr int kAnswerLines = 24;
  static constexpr size_t kLineCapacity = kAnswerLineCapacity;  // units, terminator included

  TestHost();
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  Answer Run(const Command& command);
  // A command given as its name and its parameter lines.
  Answer Run(std::u16string name, std::vector<std::u16string> parameters = {});

  // Calls AskForExecuteCCDCommand with a null command or answer record; the
  // answer record, filled with a marker beforehand, is returned.
  Answer RunWithNullCommand();

  TDLLInfoStruc ReturnDLLinfos();
  uint32_t ActivateLang(uint32_t language);

  // The marker every answer buffer holds before a call.
  static std::u16string Marker();

private:
  Answer Call(const TCCDCommandStruc* command, std::vector<std::u16string> lines);

  hostkit::PluginHost host_;
};

// The folder of the running test program, with a trailing separator.
std::u16string ExecutableDirectory();

// u"text" for gtest messages.
std::string Utf8(std::u16string_view text);

}  // namespace ambrel::test
