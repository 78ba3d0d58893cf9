// What the server and a plug-in's worker say to each other: an exchange and
// the identification through the channel's fields and back, messages that
// are not one, and the worker's arguments; the devices of the command line.
#include "alpaca/AlpacaOptions.h"
#include "alpaca/PluginWorker.h"
#include "alpaca/WorkerProtocol.h"
#include "hostkit/WorkerChannel.h"

#include <gtest/gtest.h>

namespace ambrel::alpaca {
namespace {

// The exchange after a trip through one encoded line, as the worker's
// channel carries it.
hostkit::Exchange ThroughTheChannel(const hostkit::Exchange& exchange) {
  // Going through the reader, not straight from the fields to the decoder, also tests how the line
  // is encoded and split again.
  hostkit::MessageReader reader;
  const std::string line = hostkit::EncodeMessage(worker::EncodeExchange(exchange));
  reader.Feed(line.data(), line.size());
  hostkit::ChannelMessage message;
  EXPECT_TRUE(reader.Next(message));
  // The command does not travel in the answer: the side that asked knows it and hands it to the
  // decoder.
  const auto decoded = worker::DecodeExchange(message.fields, exchange.command);
  EXPECT_TRUE(decoded.has_value());
  // ASSERT macros cannot be used in a function that returns a value. An empty exchange takes the
  // place of a failed decoding, so the caller's comparisons fail under their label.
  return decoded.value_or(hostkit::Exchange{});
}

TEST(WorkerProtocol, AnExchangeComesBackWhole) {
  struct Case {
    const char* label;
    hostkit::Exchange exchange;
  };
  hostkit::Exchange status;
  status.command = {u"CCDStatus", u"CCD#=1"};
  status.lineCount = 3;
  status.lines = {u"SUCCES", u"READOUT_in_PROGRESS", u"ReadoutProgression=42"};
  // Five buffers against three lines: the two lists have lengths of their own, and an empty buffer
  // between filled ones must keep its place.
  status.buffers = {u"SUCCES", u"READOUT_in_PROGRESS", u"ReadoutProgression=42", u"", u"0"};
  status.reasonLine = u"READOUT_in_PROGRESS";
  hostkit::Exchange raised;
  raised.command = {u"InitExposure"};
  raised.lineCount = 3;
  raised.lines = {u"FAILED", u"FAILED Command not implemented", u"0"};
  // The quotation marks and the # inside the message must come through unchanged.
  raised.raised = u"DLL Error : Keyword \"CCD#\" not found";
  hostkit::Exchange awkward;
  awkward.command = {u"GetCCD_infos"};
  awkward.lineCount = 2;
  // An exchange travels as one line, so a newline inside a value has to be escaped, and then the
  // backslash too. The second value leaves ASCII, which tests the way from UTF-16 to the channel's
  // bytes and back.
  awkward.lines = {u"a\ttab and\na newline\\", u"Gr\u00fc\u00dfe \u00b0C"};
  // Three empty buffers must come back as three, not as none.
  awkward.buffers = {u"", u"", u""};
  hostkit::Exchange empty;
  empty.command = {u"CLOSE_Driver"};
  // A raised message may be empty. The fields carry a flag of 0 or 1 beside the text, so this case
  // can be told from nothing raised.
  empty.raised = u"";
  const Case cases[] = {{"a status in progress", status},
                        {"a raised failure", raised},
                        {"tabs, newlines, backslashes and non-ASCII text", awkward},
                        {"nothing written, an empty raised message", empty}};
  for (const Case& c : cases) {
    const hostkit::Exchange back = ThroughTheChannel(c.exchange);
    EXPECT_EQ(back.command, c.exchange.command) << c.label;
    EXPECT_EQ(back.lineCount, c.exchange.lineCount) << c.label;
    EXPECT_EQ(back.lines, c.exchange.lines) << c.label;
    EXPECT_EQ(back.buffers, c.exchange.buffers) << c.label;
    EXPECT_EQ(back.raised, c.exchange.raised) << c.label;
    EXPECT_EQ(back.reasonLine, c.exchange.reasonLine) << c.label;
  }
}

// After the kind, the second field is the line count, the third the raised flag and the sixth the
// number of lines that follow. In the fifth row that number is 2 but only one line is there, so
// the decoder must check it against the fields it has before reading.
TEST(WorkerProtocol, MessagesThatAreNoExchangeAreRefused) {
  struct Case {
    const char* label;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"another kind", {"mapped", "3", "0", "", "", "0"}},
      {"too few fields", {"answer", "3", "0", "", ""}},
      {"a line count that is no number", {"answer", "x", "0", "", "", "0"}},
      {"a raised flag that is neither 0 nor 1", {"answer", "3", "2", "", "", "0"}},
      {"more lines announced than sent", {"answer", "3", "0", "", "", "2", "SUCCES"}},
      {"a negative number of lines", {"answer", "3", "0", "", "", "-1"}},
  };
  for (const Case& c : cases) EXPECT_FALSE(worker::DecodeExchange(c.fields, {u"CCDStatus"}).has_value()) << c.label;
}

TEST(WorkerProtocol, TheIdentificationComesBackWhole) {
  hostkit::DriverIdentity identity;
  identity.description = u"FLI Library";
  identity.type = 2;
  identity.author = u"The Ambrel project";
  identity.name = u"Ambrel";
  identity.version = u"1.10";
  identity.date = u"2026-12-31";
  // Only the fields are tested here; the trip through an encoded line is left to the exchange
  // test.
  const auto back = worker::DecodeIdentity(worker::EncodeIdentity(identity));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->description, identity.description);
  EXPECT_EQ(back->type, 2);
  EXPECT_EQ(back->author, identity.author);
  EXPECT_EQ(back->name, identity.name);
  EXPECT_EQ(back->version, identity.version);
  EXPECT_EQ(back->date, identity.date);
  // The type is the one numeric field, and a word in its place makes the whole message invalid.
  EXPECT_FALSE(worker::DecodeIdentity({"ready", "FLI Library", "two", "a", "b", "c", "d"}).has_value());
  // This is a different kind of message, with a reason in place of the identity, and must not be
  // taken for one.
  EXPECT_FALSE(worker::DecodeIdentity({"unloadable", "why"}).has_value());
}

// The plug-in, the channel and the parent are required, the vendor folder is not. An option the
// worker does not know is refused, even --port, which the server's own command line takes.
TEST(WorkerArguments, AreCompleteOrRefused) {
  struct Case {
    const char* label;
    std::vector<const char*> arguments;
    bool valid;
  };
  const Case cases[] = {
      {"everything", {"ambrel-alpaca", "--worker", "--plugin", "p.dll", "--vendor-dir", "v", "--worker-channel", "12",
                      "--worker-parent", "345"}, true},
      {"no vendor folder", {"ambrel-alpaca", "--worker", "--plugin", "p.dll", "--worker-channel", "12",
                            "--worker-parent", "345"}, true},
      {"no channel", {"ambrel-alpaca", "--worker", "--plugin", "p.dll", "--worker-parent", "345"}, false},
      {"no plug-in", {"ambrel-alpaca", "--worker", "--worker-channel", "12", "--worker-parent", "345"}, false},
      {"a channel that is no number", {"ambrel-alpaca", "--worker", "--plugin", "p.dll", "--worker-channel", "x",
                                       "--worker-parent", "345"}, false},
      {"an unknown option", {"ambrel-alpaca", "--worker", "--plugin", "p.dll", "--port", "1", "--worker-channel",
                             "12", "--worker-parent", "345"}, false},
      {"a value missing", {"ambrel-alpaca", "--worker", "--plugin", "p.dll", "--worker-channel", "12",
                           "--worker-parent"}, false},
  };
  for (const Case& c : cases) {
    // The parser takes arguments in the form main gets them, hence the cast from const. Unlike the
    // argv of main, this list has no null pointer after its last entry, so the parser must stop by
    // the count; the row with a missing value ends right after an option name.
    std::vector<char*> argv;
    for (const char* argument : c.arguments) argv.push_back(const_cast<char*>(argument));
    const auto settings = ParseWorkerArguments(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(settings.has_value(), c.valid) << c.label;
    // The values are compared only for a row that is valid and was parsed; a wrong verdict has
    // already been reported above.
    if (settings && c.valid) {
      EXPECT_EQ(settings->plugin, "p.dll") << c.label;
      EXPECT_EQ(settings->channel, 12u) << c.label;
      // The number given as --worker-parent is the server's.
      EXPECT_EQ(settings->server, 345u) << c.label;
    }
  }
}

TEST(DeviceOptions, EachPluginTakesTheCameraAndTraceAfterIt) {
  // What one device should end up with: no plug-in name means the default one, and without
  // --camera the camera is 1.
  struct Expected {
    std::optional<std::string> plugin;
    int ccd;
    std::optional<std::string> trace;
  };
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    std::vector<Expected> devices;
  };
  // Each --plugin starts a new device, even for a file named before, and --camera and --trace go
  // to the latest one. The first --plugin is the exception when options come before it: those
  // already belong to device 0, and the plug-in joins them there. So --camera 2 --trace t0
  // --plugin a.dll makes one device, not two.
  const Case cases[] = {
      {"none: the default plug-in", {}, {{std::nullopt, 1, std::nullopt}}},
      {"options before the first --plugin go to device 0",
       {"--camera", "2", "--trace", "t0", "--plugin", "a.dll"}, {{"a.dll", 2, "t0"}}},
      {"two of one file", {"--plugin", "a.dll", "--plugin", "a.dll", "--camera", "2", "--trace", "t1"},
       {{"a.dll", 1, std::nullopt}, {"a.dll", 2, "t1"}}},
      {"the = forms", {"--plugin=a.dll", "--camera=2", "--plugin=b.dll"}, {{"a.dll", 2, std::nullopt},
                                                                          {"b.dll", 1, std::nullopt}}},
      {"other options between", {"--plugin", "a.dll", "--port", "0", "--camera", "2"}, {{"a.dll", 2, std::nullopt}}},
  };
  for (const Case& c : cases) {
    // Unlike the worker's arguments, these come without the program's name in front.
    const ParsedOptions parsed = ParseAlpacaOptions(c.arguments);
    ASSERT_FALSE(parsed.exitStatus.has_value()) << c.label;
    const auto& devices = parsed.options.devices;
    // This has to stop the test, because the loop below uses one index for both lists.
    ASSERT_EQ(devices.size(), c.devices.size()) << c.label;
    for (std::size_t k = 0; k < devices.size(); ++k) {
      EXPECT_EQ(devices[k].plugin, c.devices[k].plugin) << c.label << ", device " << k;
      EXPECT_EQ(devices[k].ccd, c.devices[k].ccd) << c.label << ", device " << k;
      EXPECT_EQ(devices[k].trace, c.devices[k].trace) << c.label << ", device " << k;
    }
  }
}

// Cameras 1 and 2 are the ones accepted, so 0 and 3 lie just outside. A repeated option counts per
// device, also for device 0 before any --plugin. A trace file is checked across devices: in the
// last row each has only one, but it is the same file.
TEST(DeviceOptions, ABadDeviceEndsWithStatus2) {
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"--camera 0", {"--camera", "0"}},
      {"--camera 3", {"--plugin", "a.dll", "--camera", "3"}},
      {"--camera twice for one device", {"--plugin", "a.dll", "--camera", "1", "--camera", "2"}},
      {"--trace twice for one device", {"--trace", "a", "--trace", "b"}},
      {"one --trace file for two devices", {"--plugin", "a", "--trace", "t", "--plugin", "b", "--trace", "t"}},
  };
  // An exit status that is not set does not equal 2, so a row that was accepted by mistake fails
  // here as well.
  for (const Case& c : cases) EXPECT_EQ(ParseAlpacaOptions(c.arguments).exitStatus, 2) << c.label;
}

}  // namespace
}  // namespace ambrel::alpaca
