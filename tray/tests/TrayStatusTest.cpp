// The tray launcher's pieces that need no window: the devices' states and
// temperatures read through a stand-in of the server's API, the tooltip's
// text, the server's output and its command line.

#include "tray/DeviceStatus.h"
#include "tray/ServerCommandLine.h"
#include "tray/ServerOutput.h"

#include <gtest/gtest.h>

#include <map>

namespace ambrel::tray {
namespace {

// The server's API as a table of paths and bodies; a path not in it has no
// 200 answer. Records what was asked.
struct FakeApi {
  std::map<std::string, std::string> bodies;
  std::vector<std::string> asked;
  // The returned function captures this object's address, so the FakeApi must stay in place and
  // outlive it; the tests keep it as a local for as long as they poll.
  ApiGet Get() {
    return [this](const std::string& path) -> std::optional<std::string> {
      // Recorded before the lookup, so a request without an answer still counts in the order a
      // test compares.
      asked.push_back(path);
      const auto found = bodies.find(path);
      if (found == bodies.end()) return std::nullopt;
      return found->second;
    };
  }
};

// The JSON goes in verbatim: Value("true") carries a Boolean, and a string would have to bring its
// own quotes. ErrorNumber 0 marks the answer as a success.
std::string Value(const std::string& json) { return R"({"Value":)" + json + R"(,"ErrorNumber":0,"ErrorMessage":""})"; }

// An empty vector yields a successful answer holding [], which is not the same as leaving the path
// out of the table.
std::string Devices(const std::vector<int>& numbers) {
  std::string list;
  for (const int n : numbers)
    list += std::string(list.empty() ? "" : ",") + R"({"DeviceName":"Ambrel","DeviceType":"Camera","DeviceNumber":)" +
            std::to_string(n) + R"(,"UniqueID":"u)" + std::to_string(n) + R"("})";
  return Value("[" + list + "]");
}

TEST(TrayStatus, StateOfEachCameraState) {
  struct Case {
    const char* label;
    bool connected;
    // Empty when CameraState could not be read.
    std::optional<int> cameraState;
    const char* word;
  };
  // CameraState 5 gives "error" even when the device is not connected; the other disconnected rows
  // ignore the state, so a 2 there does not read as exposing. Once connected, an unread or
  // out-of-range state is an error too.
  const Case cases[] = {
      {"not connected", false, 2, "disconnected"},
      {"not connected, CameraState unread", false, std::nullopt, "disconnected"},
      {"not connected after a lost worker", false, 5, "error"},
      {"idle", true, 0, "idle"},
      {"waiting", true, 1, "exposing"},
      {"exposing", true, 2, "exposing"},
      {"reading", true, 3, "reading out"},
      {"download", true, 4, "reading out"},
      {"error", true, 5, "error"},
      {"beyond the states", true, 6, "error"},
      {"unread", true, std::nullopt, "error"},
  };
  for (const Case& c : cases) EXPECT_STREQ(StateWord(StateOf(c.connected, c.cameraState)), c.word) << c.label;
}

// A value comes back as its JSON text, so -9.5 is the string "-9.5". The ErrorNumber must be
// present and 0: a bare Value is refused just as a driver error is.
TEST(TrayStatus, MemberValueOnlyFromSuccessfulAnswers) {
  struct Case {
    const char* label;
    std::string body;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"a number", Value("-9.5"), std::string("-9.5")},
      {"a Boolean", Value("true"), std::string("true")},
      {"a driver error", R"({"Value":0,"ErrorNumber":1031,"ErrorMessage":"not connected"})", std::nullopt},
      {"no error number", R"({"Value":0})", std::nullopt},
      {"not JSON", "<html>", std::nullopt},
      {"not an object", "[1]", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(MemberValue(c.body), c.value) << c.label;
}

TEST(TrayStatus, PollReadsEveryConfiguredDevice) {
  FakeApi api;
  api.bodies["/management/v1/configureddevices"] = Devices({0, 1, 2, 3});
  api.bodies["/api/v1/camera/0/connected"] = Value("true");
  api.bodies["/api/v1/camera/0/camerastate"] = Value("2");
  // Shown with one decimal: -9.84 becomes "-9.8 C".
  api.bodies["/api/v1/camera/0/ccdtemperature"] = Value("-9.84");
  api.bodies["/api/v1/camera/1/connected"] = Value("false");  // and CameraState "not connected"
  api.bodies["/api/v1/camera/2/connected"] = Value("true");
  // Without a temperature answer the device keeps its state and its line just ends after "reading
  // out".
  api.bodies["/api/v1/camera/2/camerastate"] = Value("3");  // no temperature answer
  api.bodies["/api/v1/camera/3/connected"] = Value("false");
  // This is why a device that is not connected is still asked for its CameraState: without the 5
  // it would show as disconnected.
  api.bodies["/api/v1/camera/3/camerastate"] = Value("5");  // its plug-in's worker was lost
  const auto devices = PollDevices(api.Get());
  // Stops the test here, since the next check dereferences the optional.
  ASSERT_TRUE(devices.has_value());
  EXPECT_EQ(RunningText("127.0.0.1:11111", *devices),
            "Ambrel Alpaca server 127.0.0.1:11111\n"
            "Camera 0: exposing, -9.8 C\n"
            "Camera 1: disconnected\n"
            "Camera 2: reading out\n"
            "Camera 3: error");
  // A device that is not connected is asked for its CameraState only.
  const std::vector<std::string> asked = {
      "/management/v1/configureddevices", "/api/v1/camera/0/connected",   "/api/v1/camera/0/camerastate",
      "/api/v1/camera/0/ccdtemperature",  "/api/v1/camera/1/connected",   "/api/v1/camera/1/camerastate",
      "/api/v1/camera/2/connected",       "/api/v1/camera/2/camerastate", "/api/v1/camera/2/ccdtemperature",
      "/api/v1/camera/3/connected",       "/api/v1/camera/3/camerastate"};
  // Compares order as well as content: the list first, then 3, 2, 3 and 2 requests for cameras 0
  // to 3, 11 in all.
  EXPECT_EQ(api.asked, asked);
}

// No answer to the list gives no result at all, while an answered but empty list gives a result
// with zero devices and its own text.
TEST(TrayStatus, PollWithoutDeviceListOrDevices) {
  FakeApi none;
  EXPECT_FALSE(PollDevices(none.Get()).has_value()) << "no answer to the device list";
  FakeApi empty;
  empty.bodies["/management/v1/configureddevices"] = Devices({});
  const auto devices = PollDevices(empty.Get());
  ASSERT_TRUE(devices.has_value());
  EXPECT_EQ(RunningText("127.0.0.1:1", *devices), "Ambrel Alpaca server 127.0.0.1:1\nno device configured");
  FakeApi broken;
  broken.bodies["/management/v1/configureddevices"] = Devices({0});
  // The Value false must not be believed beside a nonzero ErrorNumber; otherwise the camera would
  // read "disconnected".
  broken.bodies["/api/v1/camera/0/connected"] = R"({"Value":false,"ErrorNumber":1280,"ErrorMessage":"x"})";
  EXPECT_EQ(RunningText("a:1", *PollDevices(broken.Get())), "Ambrel Alpaca server a:1\nCamera 0: error")
      << "a connected answer that is an error";
}

TEST(TrayStatus, TextsFitTheNotificationArea) {
  // Uncut, this would be a 36-character heading plus 20 lines of 32 characters with their line
  // breaks, 676 in all, so the limit has to take effect.
  std::vector<DeviceReport> many(20, DeviceReport{{"Camera", 7}, DeviceState::ReadingOut, -100.0});
  const std::string text = RunningText("127.0.0.1:11111", many);
  EXPECT_EQ(text.size(), kTipLength);
  // The heading and its line break take 37 characters, so 62 ends inside the first camera's
  // temperature, after "-1" of "-100.0".
  EXPECT_EQ(text.substr(0, 62), "Ambrel Alpaca server 127.0.0.1:11111\nCamera 7: reading out, -1");
  EXPECT_EQ(EndedText(1, "ambrel-alpaca: the port 11111 is in use"),
            "Ambrel Alpaca server has stopped (exit 1)\nambrel-alpaca: the port 11111 is in use");
  // With no last line of output, the line break is left out as well.
  EXPECT_EQ(EndedText(0, ""), "Ambrel Alpaca server has stopped (exit 0)");
  EXPECT_EQ(EndedText(1, std::string(300, 'x')).size(), kTipLength);
}

TEST(TrayStatus, ServerOutputAddressAndLastLine) {
  ServerOutput output;
  EXPECT_FALSE(output.Address().has_value());
  // The chunk breaks off inside the port: an address taken now would end in port 4 instead of
  // 45011. LastLine, by contrast, does return the unfinished line.
  output.Add("ambrel-alpaca: no discovery: in use\r\nambrel-alpaca ready at http://127.0.0.1:4");
  EXPECT_FALSE(output.Address().has_value()) << "the ready line is not complete yet";
  EXPECT_EQ(output.LastLine(), "ambrel-alpaca ready at http://127.0.0.1:4");
  // Completes the line begun by the previous chunk. Of its two URLs the first is used, without the
  // scheme and the closing slash.
  output.Add("5011/ and http://host:45011/ plug-in Ambrel 1.10\n\n");
  EXPECT_EQ(output.Address(), std::optional<std::string>("127.0.0.1:45011"));
  output.Add("ambrel-alpaca stopped (closed): the driver is closed\n");
  EXPECT_EQ(output.LastLine(), "ambrel-alpaca stopped (closed): the driver is closed");
  EXPECT_EQ(output.Address(), std::optional<std::string>("127.0.0.1:45011")) << "the first ready line stays";
}

TEST(TrayStatus, QuotedAsWindowsProgramsReadThem) {
  struct Case {
    const char* label;
    std::string argument;
    std::string quoted;
  };
  // Quotes are added for an empty argument, a space or a quote; backslashes alone need none.
  // Backslashes double only where a quote follows them: two before a literal quote become 2 * 2 +
  // 1 = 5, and a trailing one becomes two so that it does not escape the closing quote.
  const Case cases[] = {
      {"plain", "--port", "--port"},
      {"empty", "", "\"\""},
      {"a space", R"(C:\Program Files\Ambrel)", R"("C:\Program Files\Ambrel")"},
      {"a trailing backslash", R"(C:\Host Plugins\)", R"("C:\Host Plugins\\")"},
      {"a quote", R"(say "hi")", R"("say \"hi\"")"},
      {"backslashes before a quote", R"(a\\"b)", R"("a\\\\\"b")"},
      {"backslashes alone", R"(C:\a\b)", R"(C:\a\b)"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuoteArgument(c.argument), c.quoted) << c.label;
  // Each argument is quoted on its own, so the plug-in path without spaces stays bare, and
  // --stop-on-input-end is appended after the caller's arguments.
  EXPECT_EQ(ServerCommandLine(R"(C:\Program Files\Ambrel\ambrel-alpaca.exe)", {"--plugin", R"(C:\P\Ambrel.dll)"}),
            R"("C:\Program Files\Ambrel\ambrel-alpaca.exe" --plugin C:\P\Ambrel.dll --stop-on-input-end)");
}

TEST(TrayStatus, LogFileOfTheArguments) {
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    std::string localAppData;
    std::string log;
  };
  // Both spellings of --log compete and the later one wins: "--log a --log=b" gives b. A --log at
  // the end with no value falls back to the default under localAppData, and with that empty too
  // the result is an empty string.
  const Case cases[] = {
      {"the default", {"--port", "1"}, R"(C:\Users\u\AppData\Local)", R"(C:\Users\u\AppData\Local\Ambrel\ambrel-alpaca.log)"},
      {"--log FILE", {"--log", R"(D:\a.log)"}, "L", R"(D:\a.log)"},
      {"--log=FILE", {"--log=D:\\b.log"}, "L", R"(D:\b.log)"},
      {"the last one", {"--log", "a", "--log=b"}, "L", "b"},
      {"--log without a value", {"--log"}, "L", R"(L\Ambrel\ambrel-alpaca.log)"},
      {"nothing known", {}, "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LogFile(c.arguments, c.localAppData), c.log) << c.label;
}

}  // namespace
}  // namespace ambrel::tray
