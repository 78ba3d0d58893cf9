// The capture tool's command line, and the answer lines it reads.
#include "tools/CaptureOptions.h"
#include "hostkit/Exchange.h"

#include <gtest/gtest.h>

namespace ambrel::tools {

using hostkit::Exchange;
namespace {

// For lines that must be accepted. A refusal leaves here as an exception and fails the calling
// test; a line that merely prints something fails the expectation but still returns its options.
CaptureOptions Parse(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed = ParseCaptureOptions(arguments);
  EXPECT_FALSE(parsed.printOnly);
  return parsed.options;
}

// The message of the refusal, or "" when the line was accepted.
std::string Refusal(const std::vector<std::string>& arguments) {
  // Catches UsageError alone, so an exception of another type fails the test instead of passing
  // for a refusal.
  try {
    ParseCaptureOptions(arguments);
  } catch (const UsageError& error) {
    return error.what();
  }
  return "";
}

TEST(CaptureOptions, ReadsASequencePlanInLongShortAndEqualsForms) {
  // Three spellings of one plan, checked by one set of expectations: an option added to one form
  // has to be added to the others too. In the first two forms "-10" stands as an argument of its
  // own and must be read as the value of the cooling option, not as an option.
  const std::vector<std::vector<std::string>> forms = {
      {"--exposure", "1.5", "--type", "flat", "--count", "3", "--delay", "2", "--bin", "2x3",
       "--window", "11,21,110,220", "--object", "M 42", "--filter", "Ha", "--out", "night",
       "--name", "{object}_{n:03}", "--cool", "-10", "--cool-rate", "5", "--settle", "30",
       "--warm-up", "--keep-going", "--overwrite", "--raw", "--no-png"},
      {"-e", "1.5", "-t", "flat", "-n", "3", "-d", "2", "-b", "2x3", "-w", "11,21,110,220", "-O", "M 42",
       "-f", "Ha", "-o", "night", "-N", "{object}_{n:03}", "-c", "-10", "--cool-rate", "5", "--settle",
       "30", "--warm-up", "--keep-going", "--overwrite", "--raw", "--no-png"},
      {"--exposure=1.5", "--type=flat", "--count=3", "--delay=2", "--bin=2x3", "--window=11,21,110,220",
       "--object=M 42", "--filter=Ha", "--out=night", "--name={object}_{n:03}", "--cool=-10",
       "--cool-rate=5", "--settle=30", "--warm-up", "--keep-going", "--overwrite", "--raw", "--no-png"},
  };
  for (const auto& arguments : forms) {
    // The first argument differs from form to form, so a failure shows which spelling it came
    // from.
    SCOPED_TRACE(arguments[0]);
    const CaptureOptions options = Parse(arguments);
    const CapturePlan& plan = options.plan;
    // Times are given in seconds and kept in milliseconds: 1.5 becomes 1500 here, and the delay of
    // 2 becomes 2000 below.
    EXPECT_EQ(plan.exposureMs, 1500);
    EXPECT_EQ(plan.type, FrameType::Flat);
    EXPECT_EQ(plan.count, 3);
    EXPECT_EQ(plan.delay, std::chrono::milliseconds(2000));
    // The unequal factors of "2x3" would show up a swap of the two axes.
    EXPECT_EQ(plan.binX, 2);
    EXPECT_EQ(plan.binY, 3);
    // Has to stop the test when there is no window, since the next lines dereference it. They
    // check the first and the last of the four numbers, 11 and 220, which pins the order
    // X1,Y1,X2,Y2.
    ASSERT_TRUE(plan.window);
    EXPECT_EQ(plan.window->x1, 11);
    EXPECT_EQ(plan.window->y2, 220);
    EXPECT_EQ(plan.observation.object, "M 42");
    EXPECT_EQ(plan.observation.filter, "Ha");
    EXPECT_EQ(plan.cooling.setPoint, -10.0);
    EXPECT_EQ(plan.cooling.rate, 5.0);
    EXPECT_EQ(plan.cooling.settle, std::chrono::milliseconds(30000));
    EXPECT_TRUE(plan.cooling.warmUp);
    EXPECT_TRUE(plan.keepGoing);
    EXPECT_EQ(options.outputDir, "night");
    EXPECT_EQ(options.nameTemplate, "{object}_{n:03}");
    EXPECT_TRUE(options.overwrite);
    EXPECT_TRUE(options.raw);
    EXPECT_FALSE(options.png);
  }
}

TEST(CaptureOptions, DefaultsAndFrameTypes) {
  // An empty command line is valid and stands for one light frame of 1 s, without a window or a
  // set point.
  const CaptureOptions plain = Parse({});
  EXPECT_EQ(plain.plan.exposureMs, 1000);
  EXPECT_EQ(plain.plan.type, FrameType::Light);
  EXPECT_EQ(plain.plan.count, 1);
  EXPECT_FALSE(plain.plan.window);
  EXPECT_FALSE(plain.plan.cooling.setPoint);
  EXPECT_EQ(plain.nameTemplate, "{object}_{type}_{exp}s_{n:04}");
  EXPECT_TRUE(plain.png);
  // A bias frame has no exposure time whatever was given; --dark is --type dark.
  EXPECT_EQ(Parse({"--type", "bias", "--exposure", "30"}).plan.exposureMs, 0);
  // 0.1 ms is below the 1 ms minimum that the refusals below hold an exposure to, yet a bias frame
  // accepts it, as its time becomes 0 anyway.
  EXPECT_EQ(Parse({"--type", "bias", "--exposure", "0.0001"}).plan.exposureMs, 0);
  EXPECT_FALSE(plain.planFile);
  EXPECT_EQ(Parse({"--plan", "night.plan"}).planFile, "night.plan");
  EXPECT_EQ(Parse({"--dark"}).plan.type, FrameType::Dark);
  // Coordinates are normalised to the header's sexagesimal texts.
  const CaptureOptions sky = Parse({"--ra", "5:35:17.3", "--dec=-5:23:28", "--site-lat", "48.5"});
  EXPECT_EQ(sky.plan.observation.rightAscension, "05 35 17.30");
  EXPECT_EQ(sky.plan.observation.declination, "-05 23 28.0");
  EXPECT_EQ(sky.plan.observation.siteLatitude, 48.5);
  EXPECT_EQ(Parse({"--ignore-volatile"}).ignoredKeys, VolatileKeys());
}

TEST(CaptureOptions, RefusesValuesInTheUsersUnitsWithTheirRange) {
  // Each message is a fragment that must occur somewhere in the refusal, so the wording around it
  // may change; the last three rows ask for no more than the option's name. The exposure of 0.0004
  // s lies inside the range of 0 s to 3600 s, but at 0.4 ms it gets a message of its own.
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--exposure", "-5"}, "--exposure: -5 s is out of range: 0 s to 3600 s"},
      {{"--exposure", "4000"}, "--exposure: 4000 s is out of range: 0 s to 3600 s"},
      {{"--exposure", "0.0004"}, "--exposure: 0.0004 s is shorter than 1 ms"},
      {{"--cool", "200"}, "--cool: 200 C is out of range: -100 C to 50 C"},
      {{"--count", "0"}, "--count: 0 is out of range: 1 to 100000"},
      {{"--bin", "0"}, "--bin: 0 is out of range: 1 to 64"},
      {{"--bin", "2x3x4"}, "--bin: takes N or NxM"},
      {{"--window", "1,2,3"}, "--window: takes X1,Y1,X2,Y2"},
      {{"--window", "5,1,3,9"}, "--window: needs 1 <= X1 <= X2"},
      {{"--ccd", "3"}, "--ccd: 3 is out of range: 1 to 2"},
      {{"--type", "sky"}, "--type: takes light, dark, bias or flat"},
      {{"--tolerance", "-1"}, "--tolerance: -1 C is out of range"},
      {{"--ra", "25:00:00"}, "--ra: takes hours from 0 to 24"},
      {{"--site-lat", "95"}, "--site-lat: 95 degrees is out of range: -90 degrees to 90 degrees"},
      {{"--name", "{object}_{frame}"}, "--name: has an unknown field {frame}"},
      {{"--name", "a/b"}, "--name: names a file, not a path"},
      {{"--exposure", "long"}, "exposure"},
      {{"--frobnicate"}, "frobnicate"},
      {{"--progress", "fancy"}, "progress"},
  };
  for (const auto& c : cases) {
    const std::string message = Refusal(c.arguments);
    // An accepted line gives an empty message, in which no fragment is found, so a missing refusal
    // fails here too.
    EXPECT_NE(message.find(c.message), std::string::npos) << c.arguments[0] << ": \"" << message << "\"";
  }
}

TEST(CaptureOptions, HelpIsGroupedAndNamesTheVersion) {
  const ParsedCommandLine help = ParseCaptureOptions({"--help"});
  // Stops the test if there is no text, because the loop dereferences it.
  ASSERT_TRUE(help.printOnly);
  for (const char* text : {"Exposure:", "Cooling:", "Observation (FITS header):", "Output:",
                           "Plug-in and script mode:", "--version", "-e,--exposure", "-n,--count", "130"})
    EXPECT_NE(help.printOnly->find(text), std::string::npos) << text;
  const ParsedCommandLine version = ParseCaptureOptions({"--version"});
  ASSERT_TRUE(version.printOnly);
  // A backward search that starts at position 0 can match nowhere else, so this tests for a prefix
  // and leaves the version's number open.
  EXPECT_EQ(version.printOnly->rfind("Ambrel capture ", 0), 0u);
}

TEST(Exchange, FindsValuesAndTheFailureText) {
  Exchange answer;
  // The blanks around the equals sign differ on purpose: Value has to return the bare value for "
  // = ", "=" and "= " alike.
  answer.lines = {u"SUCCES", u"Hardware revision = 3", u"TimeStamp=2451240.5", u"SystemName= flipro0"};
  EXPECT_TRUE(answer.Succeeded());
  EXPECT_EQ(answer.Value(u"Hardware revision"), u"3");
  EXPECT_EQ(answer.Value(u"TimeStamp"), u"2451240.5");
  EXPECT_EQ(answer.Value(u"SystemName"), u"flipro0");
  EXPECT_FALSE(answer.Value(u"Firmware revision"));
  // Line counts from 1, so 4 is the last entry, and a number past the end gives an empty text
  // instead of an error.
  EXPECT_EQ(answer.Line(4), u"SystemName= flipro0");
  EXPECT_EQ(answer.Line(5), u"");

  // A failed "InitExposure" counts one line; its reason is in line 2 all the same.
  Exchange failed;
  // The reason is held apart from `lines`, which keeps to the count of 1. FailureText prefers that
  // reason and falls back on the first answer line once it is cleared.
  failed.lineCount = 1;
  failed.lines = {u"FAILED"};
  failed.reasonLine = u"FAILED Call to FLIExposeFrame has failed !";
  EXPECT_FALSE(failed.Succeeded());
  EXPECT_EQ(failed.FailureText(), u"FAILED Call to FLIExposeFrame has failed !");
  failed.reasonLine.clear();
  EXPECT_EQ(failed.FailureText(), u"FAILED");

  // A copy of the successful answer, "SUCCES" included: setting `raised` is enough to make it a
  // failure, and its message is what FailureText returns.
  Exchange raised = answer;
  raised.raised = u"DLL Error : Keyword \"X2\" not found";
  EXPECT_FALSE(raised.Succeeded());
  EXPECT_EQ(raised.FailureText(), u"DLL Error : Keyword \"X2\" not found");
}

}  // namespace
}  // namespace ambrel::tools
