// The plan file of a night: its sets, their fields and the refusals that
// name the line.
#include "tools/PlanFile.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ambrel::tools {
namespace {

// A PlanError from ParsePlan passes through to the caller, which the test of the refusals relies
// on.
std::vector<PlanSet> Parse(const std::string& text) {
  std::istringstream in(text);
  return ParsePlan(in);
}

TEST(PlanFile, ReadsEverySetWithItsFields) {
  const auto sets = Parse(
      "# a night\n"
      "\n"
      "bias  count=10 bin=2\n"
      "dark  exposure=120 count=5 bin=2x3   # the lights' time\n"
      "flat  exposure=2 count=5 filter=Ha target=25000 min=0.2 max=20\n"
      "light exposure=120 count=10 window=1,1,1024,512 filter=Ha object=\"M 42\" delay=5\n");
  // The comment line and the blank line make no set, and the comment behind the dark set's fields
  // is cut off, its apostrophe included.
  ASSERT_EQ(sets.size(), 4u);
  EXPECT_EQ(sets[0].type, FrameType::Bias);
  EXPECT_EQ(sets[0].line, 3);
  EXPECT_EQ(sets[0].count, 10);
  EXPECT_EQ(sets[0].binX, 2);
  // One number bins both axes, so bin=2 gives 2 and 2; bin=2x3 gives binX 2 and binY 3.
  EXPECT_EQ(sets[0].binY, 2);
  EXPECT_EQ(sets[1].binY, 3);
  EXPECT_EQ(sets[1].exposureSeconds, 120.0);
  ASSERT_TRUE(sets[2].flatTarget);
  EXPECT_EQ(sets[2].flatTarget->medianAdu, 25000.0);
  EXPECT_EQ(sets[2].flatTarget->shortestSeconds, 0.2);
  EXPECT_EQ(sets[2].flatTarget->longestSeconds, 20.0);
  // The quotes keep the blank inside the value and are not part of it.
  EXPECT_EQ(sets[3].object, "M 42");
  EXPECT_EQ(sets[3].filter, "Ha");
  ASSERT_TRUE(sets[3].window);
  EXPECT_EQ(sets[3].window->x2, 1024);
  EXPECT_EQ(sets[3].window->y2, 512);
  EXPECT_EQ(sets[3].delaySeconds, 5.0);
  EXPECT_FALSE(sets[3].flatTarget);
}

TEST(PlanFile, RefusalsNameTheLineAndTheField) {
  const struct {
    const char* label;
    const char* text;
    const char* message;
  } cases[] = {
      {"unknown type", "bias\nsky count=2\n", "line 2: a set begins with its type"},
      {"unknown field", "light colour=red\n", "line 1: unknown field \"colour\""},
      {"no value", "light count\n", "line 1: \"count\" is no KEY=VALUE field"},
      {"count out of range", "light count=0\n", "line 1: count: 0 is out of range: 1 to 100000"},
      {"exposure out of range", "dark exposure=-1\n", "line 1: exposure: -1 s is out of range: 0 s to 3600 s"},
      {"sub-millisecond", "light exposure=0.0001\n", "shorter than 1 ms"},
      {"bias with a time", "bias exposure=3\n", "line 1: a bias frame has no exposure time"},
      {"bad binning", "light bin=2y2\n", "line 1: bin takes a number"},
      {"bad window", "light window=1,1,10\n", "line 1: window takes X1,Y1,X2,Y2"},
      {"reversed window", "light window=10,10,1,1\n", "come after X1 and Y1"},
      {"target on a light", "light target=20000\n", "line 1: target= belongs to a flat set"},
      {"limits reversed", "flat min=5 max=1\n", "line 1: min= is longer than max="},
      {"open quote", "light object=\"M 42\n", "line 1: a double quote is not closed"},
      {"empty plan", "# nothing\n\n", "the plan holds no set"},
  };
  for (const auto& row : cases) {
    try {
      Parse(row.text);
      // Reached only when Parse returned without throwing. The failure is not fatal, so the
      // remaining rows still run.
      ADD_FAILURE() << row.label << ": accepted";
    } catch (const PlanError& error) {
      EXPECT_NE(std::string(error.what()).find(row.message), std::string::npos) << row.label << ": " << error.what();
    }
  }
}

TEST(PlanFile, ASetTakesTheCommandLineForWhatItLeavesOut) {
  CapturePlan base;
  base.exposureMs = 30000;
  base.count = 7;
  base.binX = 3;
  base.binY = 3;
  base.observation.object = "M31";
  base.observation.filter = "L";
  base.observation.telescope = "Newton";
  // The dark set gives no field at all, the bias set only its time, and the light set some of its
  // fields, so each falls back on the base to a different degree.
  const auto sets = Parse("dark\nbias exposure=0\nlight exposure=2 object=M42 delay=1.5\n");
  const CapturePlan dark = PlanOfSet(base, sets[0]);
  EXPECT_EQ(dark.type, FrameType::Dark);
  EXPECT_EQ(dark.exposureMs, 30000);
  EXPECT_EQ(dark.count, 7);
  EXPECT_EQ(dark.binX, 3);
  // The base's 30000 ms must not reach a bias frame, which has no exposure time.
  EXPECT_EQ(PlanOfSet(base, sets[1]).exposureMs, 0);
  const CapturePlan light = PlanOfSet(base, sets[2]);
  // Sets count in seconds and the capture plan in milliseconds: 2 becomes 2000, and the delay of
  // 1.5 becomes 1500.
  EXPECT_EQ(light.exposureMs, 2000);
  EXPECT_EQ(light.observation.object, "M42");
  // The observation is merged field by field: naming an object replaces M31 but keeps the base's
  // filter and telescope.
  EXPECT_EQ(light.observation.filter, "L");
  EXPECT_EQ(light.observation.telescope, "Newton");
  EXPECT_EQ(light.delay.count(), 1500);
}

}  // namespace
}  // namespace ambrel::tools
