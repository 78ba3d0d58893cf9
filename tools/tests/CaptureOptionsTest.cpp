// The capture tool's command line, and the answer lines it reads.
#include "tools/CaptureOptions.h"
#include "hostkit/Exchange.h"

#include <gtest/gtest.h>

namespace ambrel::tools {

using hostkit::Exchange;
namespace {

TEST(CaptureOptions, ReadsAnExposurePlan) {
  const CaptureOptions options = ParseCaptureOptions(
      {"--exposure", "1.5", "--bin", "2x3", "--window", "11,21,110,220", "--dark", "--high-speed",
       "--cool", "-10", "--tolerance", "0.5", "--cool-timeout", "30", "--timeout", "5", "--ccd", "2",
       "--out", "out", "--name", "m31", "--trace", "t.txt", "--raw", "r.bin", "--no-png",
       "--progress", "lines"});
  const CapturePlan& plan = options.plan;
  EXPECT_EQ(plan.exposureMs, 1500);
  EXPECT_EQ(plan.binX, 2);
  EXPECT_EQ(plan.binY, 3);
  ASSERT_TRUE(plan.window);
  EXPECT_EQ(plan.window->x1, 11);
  EXPECT_EQ(plan.window->y1, 21);
  EXPECT_EQ(plan.window->x2, 110);
  EXPECT_EQ(plan.window->y2, 220);
  EXPECT_TRUE(plan.dark);
  EXPECT_TRUE(plan.highSpeed);
  EXPECT_EQ(plan.setPoint, -10.0);
  EXPECT_EQ(plan.tolerance, 0.5);
  EXPECT_EQ(plan.coolingTimeout, std::chrono::milliseconds(30000));
  EXPECT_EQ(plan.timeout, std::chrono::milliseconds(5000));
  EXPECT_EQ(plan.ccd, 2);
  EXPECT_EQ(options.outputDir, "out");
  EXPECT_EQ(options.name, "m31");
  EXPECT_EQ(options.trace, "t.txt");
  EXPECT_EQ(options.raw, "r.bin");
  EXPECT_FALSE(options.png);
  EXPECT_EQ(options.progress, ProgressChoice::Lines);
}

TEST(CaptureOptions, DefaultsToOneSecondOfTheVisibleArea) {
  const CaptureOptions options = ParseCaptureOptions({"--bin", "4"});
  EXPECT_EQ(options.plan.exposureMs, 1000);
  EXPECT_EQ(options.plan.binX, 4);
  EXPECT_EQ(options.plan.binY, 4);
  EXPECT_FALSE(options.plan.window);
  EXPECT_FALSE(options.plan.setPoint);
  EXPECT_FALSE(options.plan.dark);
  EXPECT_TRUE(options.png);
  EXPECT_FALSE(options.script);
  EXPECT_EQ(options.progress, ProgressChoice::Automatic);
}

TEST(CaptureOptions, RefusesWhatItCannotRead) {
  const std::vector<std::vector<std::string>> cases = {
      {"--exposure"},           {"--exposure", "long"},  {"--bin", "0"},
      {"--bin", "2x3x4"},       {"--bin", "x"},          {"--window", "1,2,3"},
      {"--window", "1,2,3,a"},  {"--ccd", "1.5"},        {"--progress", "fancy"},
      {"--tolerance", "-1"},    {"--timeout", "-2"},     {"--frobnicate"},
      {"--name", ""},
  };
  for (const auto& arguments : cases)
    EXPECT_THROW(ParseCaptureOptions(arguments), UsageError) << arguments[0];
}

TEST(CaptureOptions, LeavesRangesToThePlugIn) {
  // The plug-in checks ranges and says so in its own words.
  const CaptureOptions options =
      ParseCaptureOptions({"--exposure", "-1", "--window", "1,1,99999,10", "--ccd", "3"});
  EXPECT_EQ(options.plan.exposureMs, -1000);
  EXPECT_EQ(options.plan.window->x2, 99999);
  EXPECT_EQ(options.plan.ccd, 3);
}

TEST(Exchange, FindsValuesAndTheFailureText) {
  Exchange answer;
  answer.lines = {u"SUCCES", u"Hardware revision = 3", u"TimeStamp=2451240.5", u"SystemName= flipro0"};
  EXPECT_TRUE(answer.Succeeded());
  EXPECT_EQ(answer.Value(u"Hardware revision"), u"3");
  EXPECT_EQ(answer.Value(u"TimeStamp"), u"2451240.5");
  EXPECT_EQ(answer.Value(u"SystemName"), u"flipro0");
  EXPECT_FALSE(answer.Value(u"Firmware revision"));
  EXPECT_EQ(answer.Line(4), u"SystemName= flipro0");
  EXPECT_EQ(answer.Line(5), u"");

  // A failed "InitExposure" counts one line; its reason is in line 2 all the same.
  Exchange failed;
  failed.lineCount = 1;
  failed.lines = {u"FAILED"};
  failed.reasonLine = u"FAILED Call to FLIExposeFrame has failed !";
  EXPECT_FALSE(failed.Succeeded());
  EXPECT_EQ(failed.FailureText(), u"FAILED Call to FLIExposeFrame has failed !");
  failed.reasonLine.clear();
  EXPECT_EQ(failed.FailureText(), u"FAILED");

  Exchange raised = answer;
  raised.raised = u"DLL Error : Keyword \"X2\" not found";
  EXPECT_FALSE(raised.Succeeded());
  EXPECT_EQ(raised.FailureText(), u"DLL Error : Keyword \"X2\" not found");
}

}  // namespace
}  // namespace ambrel::tools
