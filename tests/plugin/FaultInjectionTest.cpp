// Fault injection at every vendor call of every command: the call made to
// fail (SimFLI_FailFunction), and the function missing from the library
// (the stand-in variant no_<Function>). Each case checks the exact answer or
// raised message and the state the plug-in keeps afterwards: nothing rolled
// back that it keeps, nothing lost.
#include "support/PluginFixture.h"

#include "sim/SimControl.h"
#include "platform/TextConversion.h"

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <thread>

namespace ambrel::test {
namespace {

using namespace std::chrono_literals;

// How far the plug-in is brought before the command under test.
enum class Stage {
  Fresh,      // loaded, nothing else
  Listed,     // "GetDriverCCD_DLLinfos" succeeded
  Open,       // and "OPEN_Driver" (low speed)
  Described,  // and "GetCCD_infos" for camera 1
  Exposing,   // and an exposure pending that the camera holds
  Exposed,    // and a 10 x 10 frame exposed and collected
};

// What a command leaves: the line count and the first lines as written (a
// line ending in '*' is compared as a prefix), or the message it raised.
struct Expected {
  int32_t lineCount;
  std::vector<std::u16string> lines;
  const char* raised = nullptr;
};

class FaultInjection;
using StateCheck = std::function<void(FaultInjection&)>;

struct FaultCase {
  const char* function;
  Stage stage;
  std::u16string command;
  std::vector<std::u16string> parameters;
  Expected failed;        // the call returns an error
  StateCheck afterFailed;
  Expected missing;       // the library lacks the function
  StateCheck afterMissing;
  StateCheck before = nullptr;        // after the stage, before the command
  std::optional<Stage> missingStage = std::nullopt;  // when the stage needs the function
  int32_t faultCount = 1;             // calls that fail
};

// The window of the exposures here: 20 x 20 pixels binned 2 x 2, a frame of
// 10 x 10.
const std::vector<std::u16string> kExposure =
    ExposureRequest({u"Exposure=100", u"BinningX=2", u"BinningY=2", u"X2=40", u"X1=21", u"Y2=30",
                     u"Y1=11"});
constexpr int32_t kFrameWidth = 10;
constexpr int32_t kFramePixels = 100;

// The vendor calls of "InitExposure", in the order it makes them.
const char* const kExposureCalls[] = {"FLISetExposureTime", "FLISetHBin",     "FLISetVBin",
                                      "FLISetImageArea",    "FLISetNFlushes", "FLISetFrameType",
                                      "FLIExposeFrame"};

Expected Answered(std::vector<std::u16string> lines) {
  const auto count = static_cast<int32_t>(lines.size());
  return {count, std::move(lines)};
}
// "OPEN_Driver"'s answer with the revisions it read.
Expected Opened(const char16_t* hardware, const char16_t* firmware) {
  return Answered({u"SUCCES", u"CCDDrivenAmount = 1", u"SystemName = FLICCD_USB",
                   u"Hardware revision = " + std::u16string(hardware),
                   u"Firmware revision = " + std::u16string(firmware)});
}
Expected Failed(const std::u16string& reason) { return Answered({u"FAILED", u"FAILED" + reason, u"0"}); }
Expected Missing(const char* function) {
  return Failed(u" " + std::u16string(function, function + std::char_traits<char>::length(function)) +
                u" proc not implemented in DLL!");
}

class FaultInjection : public PluginTest {
public:
  using PluginTest::Host;
  using PluginTest::Ok;
  using PluginTest::Sim;

  void Bring(Stage stage) {
    if (stage == Stage::Fresh) return;
    ASSERT_EQ(Ok(u"GetDriverCCD_DLLinfos").Line(1), u"SUCCES");
    if (stage == Stage::Listed) return;
    ASSERT_EQ(Ok(u"OPEN_Driver", {u"ParamSetup1=FALSE"}).Line(1), u"SUCCES");
    if (stage == Stage::Open) return;
    ASSERT_EQ(Ok(u"GetCCD_infos", {u"CCD#=1"}).Line(1), u"SUCCES");
    if (stage == Stage::Described) return;
    if (stage == Stage::Exposing) {
      Sim().Sim().HoldExposure(1);
      ASSERT_EQ(Ok(u"InitExposure", kExposure).Line(1), u"SUCCES");
      return;
    }
    std::vector<std::u16string> quick = kExposure;
    quick[2] = u"Exposure=0";
    ASSERT_EQ(Ok(u"InitExposure", quick).Line(1), u"SUCCES");
    ASSERT_TRUE(PollUntil(u"EXPOSURE_COMPLETED"));
    ASSERT_EQ(Status(), u"Idle");
  }

  using PluginTest::PollUntil;
  using PluginTest::Status;

  std::u16string Text(const char16_t* name) { return SetupKey()->ReadText(name).value_or(u"<none>"); }
  int32_t Integer(const char16_t* name) { return SetupKey()->ReadInteger(name).value_or(-999); }
  int32_t Calls(const char* function) { return Sim().Sim().CallCount(function); }

  // A host pixel buffer of the 10 x 10 frame, filled with a marker.
  std::vector<uint16_t> pixels = std::vector<uint16_t>(kFramePixels, 0xBEEF);
  std::u16string PixelAddress() const {
    return u"ImageAddress=" + IntToStr(static_cast<int64_t>(reinterpret_cast<uintptr_t>(pixels.data())));
  }
  bool PixelsUntouched() const {
    for (const uint16_t p : pixels)
      if (p != 0xBEEF) return false;
    return true;
  }

  void ExpectAnswer(const Answer& answer, const Expected& expected, const std::string& label) {
    SCOPED_TRACE(label);
    if (expected.raised) {
      EXPECT_TRUE(answer.raised);
      EXPECT_EQ(Utf8(answer.RaisedMessage()), expected.raised);
    } else {
      EXPECT_FALSE(answer.raised) << Utf8(answer.RaisedMessage());
    }
    EXPECT_EQ(answer.lineCount, expected.lineCount);
    for (size_t k = 0; k < expected.lines.size(); ++k) {
      const std::u16string& want = expected.lines[k];
      const std::u16string& got = answer.Line(static_cast<int>(k + 1));
      if (!want.empty() && want.back() == u'*')
        EXPECT_EQ(got.substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << "line " << k + 1;
      else
        EXPECT_EQ(got, want) << "line " << k + 1;
    }
  }

  void Run(const FaultCase& c, bool missing) {
    const std::string label = std::string(c.function) + (missing ? " missing" : " failing");
    SCOPED_TRACE(label);
    UseVariant(missing ? std::string("no_") + c.function : "full");
    Bring(missing ? c.missingStage.value_or(c.stage) : c.stage);
    if (HasFatalFailure()) return;
    if (c.before) c.before(*this);
    if (!missing) {
      ASSERT_EQ(Sim().Sim().FailFunction(c.function, -5, 0, c.faultCount), 0);
    }
    Sim().Sim().ClearCallLog();
    std::vector<std::u16string> parameters = c.parameters;
    for (auto& p : parameters)
      if (p == u"ImageAddress") p = PixelAddress();
    const Answer answer = Host().Run(c.command, parameters);
    ExpectAnswer(answer, missing ? c.missing : c.failed, label);
    const StateCheck& check = missing ? c.afterMissing : c.afterFailed;
    if (check) check(*this);
    // The host ends its session before the next case unloads the plug-in.
    Host().Run(u"CLOSE_Driver");
  }
};

// ----------------------------------------------------------------- checks

// An earlier listing's library, device name and setup key are kept: the
// camera still opens.
void EarlierListingKept(FaultInjection& t) {
  EXPECT_EQ(t.Ok(u"OPEN_Driver", {u"ParamSetup1=FALSE"}).Line(1), u"SUCCES");
  EXPECT_NE(t.Sim().CallLog().find("FLIOpen(\"flipro0\",258)"), std::string::npos) << t.Sim().CallLog();
}

// The readout-mode functions were called as on success: mode 1 ("1.0 MHz")
// chosen for low speed.
void OpenedInLowSpeed(FaultInjection& t) {
  EXPECT_EQ(t.Sim().Sim().OpenDeviceCount(), 1);
  EXPECT_EQ(t.Integer(u"SpeedMode_Index"), 1);
  EXPECT_EQ(t.Sim().Sim().CameraMode(), 1);
}

void ModeFunctionsNotSupported(FaultInjection& t) {
  EXPECT_EQ(t.Sim().Sim().OpenDeviceCount(), 1);
  EXPECT_EQ(t.Text(u"HighSpeedMode_requested"), u"-Not supported in DLL-");
  EXPECT_EQ(t.Text(u"Mode_0"), u"<none>");
  EXPECT_EQ(t.Integer(u"SpeedMode_Index"), -999);
}

// The description that an earlier "GetCCD_infos" defined, or the one it
// refilled before the failure.
StateCheck ReadoutModeWidth(int32_t width) {
  return [width](FaultInjection& t) {
    const Answer mode = t.Ok(u"GetClockModes", {u"CCD#=1", u"ClockMode=1"});
    EXPECT_EQ(mode.Line(1), u"SUCCES");
    EXPECT_EQ(mode.Line(3), u"WidthPixels = " + IntToStr(width));
  };
}

// The camera now reports a visible area of 1024 pixels across.
void NarrowerSensor(FaultInjection& t) { t.Sim().Sim().SetVisibleArea(24, 16, 1048, 784); }

void NothingAskedOfTheCamera(FaultInjection& t) {
  for (const char* f : {"FLIGetModel", "FLIGetArrayArea", "FLIGetVisibleArea", "FLIGetPixelSize"})
    EXPECT_EQ(t.Calls(f), 0) << f;
  const Answer mode = t.Host().Run(u"GetClockModes", {u"CCD#=1", u"ClockMode=1"});
  EXPECT_TRUE(mode.raised);
  EXPECT_EQ(Utf8(mode.RaisedMessage()),
            "DLL Error : Keyword \"ClockMode\", value out of range : 1 not in Min=1.0  Max=0.0");
}

// "InitExposure" stopped at `failing`: the calls before it were made once
// and stay made, none after it, no exposure started. From the window's
// step on the record holds the new frame, which a readout then reads.
StateCheck ExposureStoppedAt(const char* failing) {
  return [failing](FaultInjection& t) {
    bool before = true;
    bool frameSet = false;
    for (const char* call : kExposureCalls) {
      if (std::string(call) == "FLISetImageArea") frameSet = before;
      EXPECT_EQ(t.Calls(call), before ? 1 : 0) << call;
      if (std::string(call) == failing) before = false;
    }
    EXPECT_EQ(t.Sim().LastCallArgs("FLISetExposureTime"), (std::vector<double>{1001, 100}));
    EXPECT_EQ(t.Status(), u"");
    EXPECT_EQ(t.Ok(u"StartReadoutCCD", {u"CCD#=1", t.PixelAddress()}).Line(1), u"SUCCES");
    EXPECT_TRUE(t.PollUntil(u"READOUT_COMPLETED"));
    if (frameSet) {
      // No frame was exposed: the first row fails and the buffer stays.
      EXPECT_EQ(t.Sim().LastCallArgs("FLIGrabRow"), (std::vector<double>{1001, kFrameWidth}));
    } else {
      EXPECT_EQ(t.Calls("FLIGrabRow"), 0);
    }
    EXPECT_TRUE(t.PixelsUntouched());
  };
}

void NoExposureCallMade(FaultInjection& t) {
  for (const char* call : kExposureCalls) EXPECT_EQ(t.Calls(call), 0) << call;
  EXPECT_EQ(t.Status(), u"");
}

// The timer's status query cannot be made: the exposure counts as
// completed although the camera still reports time left.
// Each tick asked the camera (`asked`) or found no function to ask.
StateCheck TickEndsTheExposure(bool asked) {
  return [asked](FaultInjection& t) {
    EXPECT_TRUE(t.PollUntil(u"Idle"));
    if (asked)
      EXPECT_GE(t.Calls("FLIGetExposureStatus"), 1);
    else
      EXPECT_EQ(t.Calls("FLIGetExposureStatus"), 0);
  };
}

// A failed cancel: the exposure stays pending with its timer stopped.
void StaysPendingWithTimerStopped(FaultInjection& t) {
  EXPECT_EQ(t.Status(), u"EXPOSURE_PENDING");
  const int32_t polls = t.Calls("FLIGetExposureStatus");
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(t.Calls("FLIGetExposureStatus"), polls);
  EXPECT_EQ(t.Status(), u"EXPOSURE_PENDING");
}

void CancelCanBeRepeated(FaultInjection& t) {
  StaysPendingWithTimerStopped(t);
  const Answer again = t.Ok(u"AbortExposure", {u"CCD#=1"});
  EXPECT_EQ(again.Line(1), u"SUCCES");
  EXPECT_EQ(again.Line(2).rfind(u"TimeDone = ", 0), 0u) << Utf8(again.Line(2));
  EXPECT_EQ(t.Status(), u"EXPOSURE_COMPLETED");
  EXPECT_EQ(t.Status(), u"Idle");
}

// The readout ends quietly: completed, progress 100, buffer untouched.
void ReadoutEndsQuietly(FaultInjection& t) {
  EXPECT_TRUE(t.PollUntil(u"READOUT_COMPLETED"));
  EXPECT_TRUE(t.PixelsUntouched());
  EXPECT_LE(t.Calls("FLIGrabRow"), 1);
}

const std::vector<FaultCase>& Cases() {
  static const std::vector<FaultCase> cases = {
      // "GetDriverCCD_DLLinfos", after an earlier listing that found the camera.
      {"FLIGetLibVersion", Stage::Listed, u"GetDriverCCD_DLLinfos", {},
       Failed(u" call to FLIGetLibVersion has failed !"),
       [](FaultInjection& t) {
         EXPECT_EQ(t.Calls("FLIList"), 0);
         EarlierListingKept(t);
       },
       Missing("FLIGetLibVersion"), [](FaultInjection& t) { EXPECT_EQ(t.Calls("FLIList"), 0); },
       nullptr, Stage::Fresh},
      {"FLIList", Stage::Listed, u"GetDriverCCD_DLLinfos", {}, Failed(u" call to FLIList has failed !"),
       [](FaultInjection& t) {
         EXPECT_EQ(t.Calls("FLIFreeList"), 0);
         EarlierListingKept(t);
       },
       Missing("FLIList"), [](FaultInjection& t) { EXPECT_EQ(t.Calls("FLIFreeList"), 0); },
       nullptr, Stage::Fresh},
      {"FLIFreeList", Stage::Listed, u"GetDriverCCD_DLLinfos", {},
       Failed(u" call to FLIFreeList has failed !"),
       // The list was read before it could not be freed: its first camera is
       // the one to open, with the earlier setup key.
       [](FaultInjection& t) {
         EXPECT_EQ(t.Ok(u"OPEN_Driver", {u"ParamSetup1=FALSE"}).Line(1), u"SUCCES");
         EXPECT_NE(t.Sim().CallLog().find("FLIOpen(\"flipro7\",258)"), std::string::npos)
             << t.Sim().CallLog();
       },
       // A list that could not be freed is never asked for.
       Missing("FLIFreeList"), [](FaultInjection& t) { EXPECT_EQ(t.Calls("FLIList"), 0); },
       [](FaultInjection& t) {
         const char* const devices[] = {"flipro7;Second camera"};
         EXPECT_EQ(t.Sim().Sim().SetDevices(devices, 1), 0);
       },
       Stage::Fresh},

      // "OPEN_Driver", after the listing; "Param1" is stored before the opening.
      {"FLIOpen", Stage::Listed, u"OPEN_Driver", {u"ParamSetup1=TRUE"},
       Failed(u" Call to FLIOpen has failed (Camera is not likely connected) !"),
       [](FaultInjection& t) {
         EXPECT_EQ(t.Text(u"Param1"), u"Yes");
         EXPECT_EQ(t.Text(u"param1_"), u"Enable High speed mode");
         EXPECT_EQ(t.Text(u"HighSpeedMode_requested"), u"<none>");
         EXPECT_EQ(t.Calls("FLIGetHWRevision"), 0);
         EXPECT_EQ(t.Sim().Sim().OpenDeviceCount(), 0);
         // The listing's state is kept: the next opening succeeds.
         EXPECT_EQ(t.Ok(u"OPEN_Driver", {u"ParamSetup1=TRUE"}).Line(1), u"SUCCES");
       },
       Missing("FLIOpen"),
       [](FaultInjection& t) {
         EXPECT_EQ(t.Text(u"Param1"), u"Yes");
         EXPECT_EQ(t.Text(u"HighSpeedMode_requested"), u"<none>");
       }},
      {"FLIGetHWRevision", Stage::Listed, u"OPEN_Driver", {u"ParamSetup1=FALSE"},
       Opened(u"0", u"260"),
       OpenedInLowSpeed,
       Opened(u"0", u"260"),
       OpenedInLowSpeed},
      {"FLIGetFWRevision", Stage::Listed, u"OPEN_Driver", {u"ParamSetup1=FALSE"},
       Opened(u"3", u"0"),
       OpenedInLowSpeed,
       Opened(u"3", u"0"),
       OpenedInLowSpeed},
      // The first query of a mode name fails: the camera has no modes.
      {"FLIGetCameraModeString", Stage::Listed, u"OPEN_Driver", {u"ParamSetup1=FALSE"},
       Opened(u"3", u"260"),
       [](FaultInjection& t) {
         EXPECT_EQ(t.Text(u"HighSpeedMode_requested"), u"No");
         EXPECT_EQ(t.Text(u"Mode_0"), u"<none>");
         EXPECT_EQ(t.Integer(u"SpeedMode_Index"), -1);
         EXPECT_EQ(t.Calls("FLISetCameraMode"), 0);
       },
       Opened(u"3", u"260"), ModeFunctionsNotSupported},
      // Never called, only looked up: a fault changes nothing.
      {"FLIGetCameraMode", Stage::Listed, u"OPEN_Driver", {u"ParamSetup1=FALSE"},
       Opened(u"3", u"260"),
       [](FaultInjection& t) {
         EXPECT_EQ(t.Calls("FLIGetCameraMode"), 0);
         OpenedInLowSpeed(t);
       },
       Opened(u"3", u"260"), ModeFunctionsNotSupported},
      {"FLISetCameraMode", Stage::Listed, u"OPEN_Driver", {u"ParamSetup1=FALSE"},
       {3, {u"FAILED", u"FAILED Command not implemented", u"0"},
        "FLI camera -> Low speed readout mode enable has failed : 1"},
       // The camera stays open with every value but the index recorded.
       [](FaultInjection& t) {
         EXPECT_EQ(t.Sim().Sim().OpenDeviceCount(), 1);
         EXPECT_EQ(t.Text(u"Mode_0"), u"8.0 MHz");
         EXPECT_EQ(t.Text(u"Mode_1"), u"1.0 MHz");
         EXPECT_EQ(t.Text(u"HighSpeedMode_requested"), u"No");
         EXPECT_EQ(t.Integer(u"SpeedMode_Index"), -999);
         EXPECT_EQ(t.Ok(u"CLOSE_Driver").Line(1), u"SUCCES");
         EXPECT_EQ(t.Sim().Sim().OpenDeviceCount(), 0);
       },
       Opened(u"3", u"260"), ModeFunctionsNotSupported},

      // "CLOSE_Driver" of the open camera.
      {"FLIClose", Stage::Open, u"CLOSE_Driver", {}, Failed(u" call to FLICLOSE has failed !"),
       // The setup key is gone, the library stays loaded: the next close
       // closes the camera.
       [](FaultInjection& t) {
         EXPECT_EQ(t.Ok(u"OPEN_Driver", {u"ParamSetup1=FALSE"}).Line(1), u"FAILED");
         EXPECT_EQ(t.Ok(u"CLOSE_Driver").Line(1), u"SUCCES");
         EXPECT_EQ(t.Calls("FLIClose"), 2);
         EXPECT_EQ(t.Sim().Sim().OpenDeviceCount(), 0);
       },
       Missing("FLIClose"), [](FaultInjection& t) { EXPECT_EQ(t.Sim().Sim().OpenDeviceCount(), 1); }},

      // "GetCCD_infos" after an earlier description of 3072 pixels; the
      // camera now reports a visible area of 1024 pixels.
      {"FLIGetModel", Stage::Described, u"GetCCD_infos", {u"CCD#=1"},
       Failed(u" Call to FLIGetModel has failed !"), ReadoutModeWidth(3072), Missing("FLIGetModel"),
       NothingAskedOfTheCamera, NarrowerSensor, Stage::Open},
      {"FLIGetArrayArea", Stage::Described, u"GetCCD_infos", {u"CCD#=1"},
       Failed(u" Call to FLIGetArrayArea has failed !"), ReadoutModeWidth(3072),
       Missing("FLIGetArrayArea"), NothingAskedOfTheCamera,
       NarrowerSensor, Stage::Open},
      {"FLIGetVisibleArea", Stage::Described, u"GetCCD_infos", {u"CCD#=1"},
       Failed(u" Call to FLIGetVisibleArea has failed !"), ReadoutModeWidth(3072),
       Missing("FLIGetVisibleArea"), NothingAskedOfTheCamera,
       NarrowerSensor, Stage::Open},
      {"FLIGetPixelSize", Stage::Described, u"GetCCD_infos", {u"CCD#=1"},
       Failed(u" Call to FLIGetPixelSize has failed !"), ReadoutModeWidth(1024),
       Missing("FLIGetPixelSize"), NothingAskedOfTheCamera,
       NarrowerSensor, Stage::Open},

      // "InitExposure": line count 1 in every outcome.
      {"FLISetExposureTime", Stage::Described, u"InitExposure", kExposure,
       {1, {u"FAILED", u"FAILED Call to FLISetExposureTime has failed !"}},
       ExposureStoppedAt("FLISetExposureTime"),
       {1, {u"FAILED", u"FAILED FLISetExposureTime proc not implemented in DLL!"}}, NoExposureCallMade},
      {"FLISetHBin", Stage::Described, u"InitExposure", kExposure,
       {1, {u"FAILED", u"FAILED Call to FLISetHBin has failed !"}}, ExposureStoppedAt("FLISetHBin"),
       {1, {u"FAILED", u"FAILED FLISetHBin proc not implemented in DLL!"}}, NoExposureCallMade},
      {"FLISetVBin", Stage::Described, u"InitExposure", kExposure,
       {1, {u"FAILED", u"FAILED Call to FLISetVBin has failed !"}}, ExposureStoppedAt("FLISetVBin"),
       {1, {u"FAILED", u"FAILED FLISetVBin proc not implemented in DLL!"}}, NoExposureCallMade},
      {"FLISetImageArea", Stage::Described, u"InitExposure", kExposure,
       {1, {u"FAILED", u"FAILED Call to FLISetImageArea has failed !"}},
       ExposureStoppedAt("FLISetImageArea"),
       {1, {u"FAILED", u"FAILED FLISetImageArea proc not implemented in DLL!"}}, NoExposureCallMade},
      {"FLISetNFlushes", Stage::Described, u"InitExposure", kExposure,
       {1, {u"FAILED", u"FAILED Call to FLISetNFlushes has failed !"}},
       ExposureStoppedAt("FLISetNFlushes"),
       {1, {u"FAILED", u"FAILED FLISetNFlushes proc not implemented in DLL!"}}, NoExposureCallMade},
      {"FLISetFrameType", Stage::Described, u"InitExposure", kExposure,
       {1, {u"FAILED", u"FAILED Call to FLIFrameType has failed !"}},
       ExposureStoppedAt("FLISetFrameType"),
       {1, {u"FAILED", u"FAILED FLISetFrameType proc not implemented in DLL!"}}, NoExposureCallMade},
      {"FLIExposeFrame", Stage::Described, u"InitExposure", kExposure,
       {1, {u"FAILED", u"FAILED Call to FLIExposeFrame has failed !"}},
       ExposureStoppedAt("FLIExposeFrame"),
       {1, {u"FAILED", u"FAILED FLIExposeFrame proc not implemented in DLL!"}}, NoExposureCallMade},

      // The exposure timer's query, on its worker: every failure is absorbed.
      {"FLIGetExposureStatus", Stage::Exposing, u"CCDStatus", {u"CCD#=1"},
       Answered({u"SUCCES", u"EXPOSURE_*"}), TickEndsTheExposure(true),
       Answered({u"SUCCES", u"EXPOSURE_*"}), TickEndsTheExposure(false), nullptr, std::nullopt, -1},

      // "AbortExposure" of a pending exposure: line count 2.
      {"FLICancelExposure", Stage::Exposing, u"AbortExposure", {u"CCD#=1"},
       Answered({u"FAILED", u"FAILED Call to FLICancelExposure has failed !"}), CancelCanBeRepeated,
       Answered({u"FAILED", u"FAILED FLICancelExposure proc not implemented in DLL!"}),
       StaysPendingWithTimerStopped},

      // The readout thread's rows.
      {"FLIGrabRow", Stage::Exposed, u"StartReadoutCCD", {u"CCD#=1", u"ImageAddress"},
       Answered({u"SUCCES", u"TimeStamp=24*"}), ReadoutEndsQuietly,
       Answered({u"SUCCES", u"TimeStamp=24*"}), ReadoutEndsQuietly},

      // Temperature and shutter of the open camera.
      {"FLIGetTemperature", Stage::Open, u"GetCCD_tempe", {u"CCD#=1"},
       Failed(u" call to FLIGetTemperature has failed !"),
       [](FaultInjection& t) {
         EXPECT_EQ(t.Ok(u"GetCCD_tempe", {u"CCD#=1"}).Read(),
                   Lines({u"SUCCES", u"Temperature=20", u"Copied=False"}));
       },
       Missing("FLIGetTemperature"), nullptr},
      {"FLISetTemperature", Stage::Open, u"SetCCD_tempe", {u"CCD#=1", u"Temperature=-10"},
       Failed(u" call to FLISetTemperature has failed !"),
       [](FaultInjection& t) {
         EXPECT_EQ(t.Sim().Sim().SetPoint(), 20.0);
         EXPECT_EQ(t.Ok(u"SetCCD_tempe", {u"CCD#=1", u"Temperature=-10"}).Read(), Lines({u"SUCCES"}));
         EXPECT_EQ(t.Sim().Sim().SetPoint(), -10.0);
       },
       Missing("FLISetTemperature"), nullptr},
      {"FLIControlShutter", Stage::Open, u"Control_OPENCLOSE_Shutter", {u"ShutterCommand=TRUE"},
       Failed(u" call to FLIControlShutter has failed !"),
       [](FaultInjection& t) {
         EXPECT_EQ(t.Sim().Sim().ShutterOpen(), 0);
         EXPECT_EQ(t.Ok(u"Control_OPENCLOSE_Shutter", {u"ShutterCommand=TRUE"}).Read(),
                   Lines({u"SUCCES"}));
         EXPECT_EQ(t.Sim().Sim().ShutterOpen(), 1);
       },
       Missing("FLIControlShutter"),
       [](FaultInjection& t) { EXPECT_EQ(t.Sim().Sim().ShutterOpen(), 0); }},
  };
  return cases;
}

TEST(FaultInjectionTable, CoversEveryVendorFunction) {
  std::set<std::string> covered;
  for (const FaultCase& c : Cases()) covered.insert(c.function);
  std::set<std::string> all;
#define AMBREL_FAULT_FUNCTION(name) all.insert(#name);
  AMBREL_FLI_FUNCTIONS(AMBREL_FAULT_FUNCTION)
#undef AMBREL_FAULT_FUNCTION
  EXPECT_EQ(covered, all);
}

TEST_F(FaultInjection, EveryFailingCallIsAnsweredAndKeepsTheState) {
  for (const FaultCase& c : Cases()) Run(c, false);
}

TEST_F(FaultInjection, EveryMissingFunctionIsAnsweredAndNeverCalled) {
  for (const FaultCase& c : Cases()) Run(c, true);
}

TEST_F(FaultInjection, TheLibraryMissingIsAnsweredWith125) {
  UseNoLibrary();
  EXPECT_EQ(Ok(u"GetDriverCCD_DLLinfos").Read(),
            LibraryNotFoundAnswer(LibraryAbsentReason()));
  EXPECT_EQ(Ok(u"OPEN_Driver", {u"ParamSetup1=FALSE"}).Line(1), u"FAILED");
  EXPECT_EQ(Ok(u"CLOSE_Driver").Read(), Lines({u"SUCCES"}));
}

}  // namespace
}  // namespace ambrel::test
