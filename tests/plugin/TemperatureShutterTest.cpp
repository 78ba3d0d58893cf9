// "GetCCD_tempe", "SetCCD_tempe" and "Control_OPENCLOSE_Shutter", line for
// line.
#include "support/PluginFixture.h"
#include "platform/TextConversion.h"

namespace ambrel::test {
namespace {

// Runs the temperature and shutter commands against the simulated camera and checks both ends: the
// exact lines of the answer and the last argument the library call received. The fixture opens the
// camera first, so each test starts with one ready. A missing or bad parameter comes back as a
// raised error, while a failing or absent library function is answered with FAILED lines.
class TemperatureShutter : public PluginTest {
protected:
  void SetUp() override {
    PluginTest::SetUp();
    OpenCamera();
  }
};

TEST_F(TemperatureShutter, ReadsTheSensorTemperatureIntoTheRecord) {
  const std::pair<double, const char16_t*> cases[] = {
      {-20.0, u"Temperature=-20"}, {-19.75, u"Temperature=-19.75"}, {20.0, u"Temperature=20"},
      {0.1, u"Temperature=0.1"}};
  for (const auto& [celsius, line] : cases) {
    Sim().Sim().SetCooler(celsius, 0);
    // Both CCD numbers are expected to report the one cooler value set above.
    for (const char16_t* ccd : {u"CCD#=1", u"CCD#=2"})
      EXPECT_EQ(Ok(u"GetCCD_tempe", {ccd}).Read(), Lines({u"SUCCES", line, u"Copied=False"}));
  }
}

TEST_F(TemperatureShutter, SetPointsWithinTheRangeReachTheCamera) {
  // -100 and 50 are the two ends of the accepted range, so both limits count as inside it.
  for (const char16_t* value : {u"-100", u"50", u"-12.5"}) {
    EXPECT_EQ(Ok(u"SetCCD_tempe", {u"CCD#=1", std::u16string(u"Temperature=") + value}).Read(),
              Lines({u"SUCCES"}));
    EXPECT_EQ(Sim().LastCallArgs("FLISetTemperature").back(), std::stod(Utf8(value)));
  }
  const std::pair<const char16_t*, const char*> refused[] = {
      {u"Temperature=50.5",
       "DLL Error : Keyword \"Temperature\", value out of range : 50.5 not in Min=-100.0  Max=50.0"},
      {u"Temperature=-100.5",
       "DLL Error : Keyword \"Temperature\", value out of range : -100.5 not in Min=-100.0  "
       "Max=50.0"},
      {u"Temperature=-12,5",
       "DLL Error : Keyword \"Temperature\", vartype double conversion error : -12,5"}};
  // Taken after the accepted set points, so the comparison at the end shows that no refused value
  // reached the camera, not even 50.5, which converts and fails only on its range.
  const int32_t calls = Sim().Sim().CallCount("FLISetTemperature");
  for (const auto& [line, message] : refused) {
    const Answer answer = Host().Run(u"SetCCD_tempe", {u"CCD#=1", line});
    EXPECT_TRUE(answer.raised);
    EXPECT_EQ(Utf8(answer.RaisedMessage()), message);
  }
  EXPECT_EQ(Sim().Sim().CallCount("FLISetTemperature"), calls);
}

TEST_F(TemperatureShutter, ShutterOpensOnlyForUpperCaseTRUE) {
  const std::pair<const char16_t*, double> cases[] = {{u"ShutterCommand=TRUE", 1},
                                                      {u"ShutterCommand=FALSE", 0},
                                                      {u"ShutterCommand=true", 0},
                                                      {u"ShutterCommand=1", 0}};
  // Other text, such as true or 1, is sent as code 0 instead of raising an error; only an absent
  // keyword raises.
  for (const auto& [line, code] : cases) {
    EXPECT_EQ(Ok(u"Control_OPENCLOSE_Shutter", {line}).Read(), Lines({u"SUCCES"}));
    EXPECT_EQ(Sim().LastCallArgs("FLIControlShutter").back(), code) << Utf8(line);
  }
  // The last case sent code 0, so the shutter opened by the first case must be closed by now.
  EXPECT_EQ(Sim().Sim().ShutterOpen(), 0);
  const Answer missing = Host().Run(u"Control_OPENCLOSE_Shutter", {u"CCD#=1"});
  EXPECT_EQ(Utf8(missing.RaisedMessage()), "DLL Error : Keyword \"ShutterCommand\" not found");
}

TEST_F(TemperatureShutter, VendorFailuresAreAnswered) {
  // line2 is the answer expected when the function fails; the second loop builds its own text for
  // a function the library lacks.
  struct Case {
    const char* function;
    std::u16string command;
    std::vector<std::u16string> parameters;
    const char16_t* line2;
  };
  const Case cases[] = {
      {"FLIGetTemperature", u"GetCCD_tempe", {u"CCD#=1"},
       u"FAILED call to FLIGetTemperature has failed !"},
      {"FLISetTemperature", u"SetCCD_tempe", {u"CCD#=1", u"Temperature=-10"},
       u"FAILED call to FLISetTemperature has failed !"},
      {"FLIControlShutter", u"Control_OPENCLOSE_Shutter", {u"ShutterCommand=TRUE"},
       u"FAILED call to FLIControlShutter has failed !"},
  };
  for (const Case& c : cases) {
    Sim().Sim().FailFunction(c.function, -5, 0, 1);
    EXPECT_EQ(Ok(c.command, c.parameters).Read(), Lines({u"FAILED", c.line2, u"0"})) << c.function;
  }
  for (const Case& c : cases) {
    // SetUp opened its camera before this switch of library, so the camera is opened again before
    // the command runs.
    UseVariant(std::string("no_") + c.function);
    OpenCamera();
    // The joined text is a temporary that lives to the end of the whole comparison, so the pointer
    // from c_str is valid while the lines are compared but not after.
    EXPECT_EQ(Ok(c.command, c.parameters).Read(),
              Lines({u"FAILED",
                     (u"FAILED " + Widen(c.function) + u" proc not implemented in DLL!").c_str(),
                     u"0"}))
        << c.function;
  }
}

}  // namespace
}  // namespace ambrel::test
