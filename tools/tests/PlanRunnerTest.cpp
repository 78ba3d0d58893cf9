// What the plan runner makes of a flat of a set with a target, the share of
// saturated pixels, and the names that keep a plan's sets apart.
#include "tools/PlanRunner.h"
#include "tools/SetNames.h"

#include <gtest/gtest.h>

namespace ambrel::tools {
namespace {

// The expected next exposure scales the current one by target over median, rounded to a
// millisecond: 500 * 20000 / 21500 gives 465. With a bias, both levels count from it: 400 * (20000
// - 500) / (10500 - 500) gives 780. The faint trial would need 2000 ms and stops at the maximum of
// 1.4 s.
TEST(PlanRunner, AFlatCountsOnlyNearItsTarget) {
  // The target median, then the shortest and longest exposure in seconds; the cases give theirs in
  // milliseconds.
  const FlatTarget target{20000.0, 0.01, 1.4};
  const struct {
    const char* label;
    int32_t exposureMs;
    double median;
    double saturated;  // percent of the pixels at full scale
    std::optional<double> bias;
    const char* rejection;  // the start of the reason; "" for a flat of its set
    int32_t next;
  } cases[] = {
      {"near the target, the next one follows", 500, 21500.0, 0.0, std::nullopt, "", 465},
      {"just within 10 %, the next one follows", 500, 18000.0, 0.0, std::nullopt, "", 556},
      {"a trial: too faint", 500, 5000.0, 0.0, std::nullopt, "trial exposure: median 5000 ADU", 1400},
      {"a trial above the bias", 400, 10500.0, 0.0, 500.0, "trial exposure: median 10500 ADU", 780},
      {"saturated: at least halved", 1400, 65535.0, 100.0, std::nullopt, "saturated, 100.00 %", 427},
      {"saturated share only, median near", 500, 20000.0, 5.0, std::nullopt, "saturated, 5.00 %", 250},
      {"beyond max at max", 1400, 4000.0, 0.0, std::nullopt, "median 4000 ADU would need 7 s, beyond max=1.4 s",
       1400},
      {"below min at min", 10, 60000.0, 0.0, std::nullopt, "median 60000 ADU would need 0.00333 s, below min=0.01 s",
       10},
  };
  for (const auto& c : cases) {
    const FlatVerdict verdict = JudgeFlat(c.exposureMs, c.median, c.saturated, c.bias, target, 10.0, 0.1);
    // rfind from position 0 tests for a prefix, so the case needs only the start of the reason.
    EXPECT_EQ(verdict.rejection.rfind(c.rejection, 0), 0u) << c.label << ": " << verdict.rejection;
    // An empty prefix matches any text, so an accepted flat needs this check that no reason was
    // given.
    if (c.rejection[0] == '\0') {
      EXPECT_EQ(verdict.rejection, "") << c.label;
    }
    EXPECT_EQ(verdict.nextExposureMs, c.next) << c.label;
  }
}

TEST(PlanRunner, TheSaturatedShareOfTheRowsReceived) {
  Image image;
  image.width = 10;
  image.height = 4;
  image.pixels.assign(40, 1000);
  for (int i = 0; i < 5; ++i) image.pixels[static_cast<std::size_t>(i)] = kFullScale;
  image.pixels[39] = kFullScale;
  // Five saturated pixels in row 0 and one in the last row: 6 of 40.
  EXPECT_DOUBLE_EQ(SaturatedPercent(image, 4), 15.0);
  EXPECT_DOUBLE_EQ(SaturatedPercent(image, 1), 50.0);  // rows never received do not count
  // Zero rows must give 0, not a division by no pixels.
  EXPECT_DOUBLE_EQ(SaturatedPercent(image, 0), 0.0);
}

// Sets of one type get the same exposure, which leaves filter and binning as the fields that can
// tell them apart.
CapturePlan Set(FrameType type, int bin, const std::string& filter) {
  CapturePlan plan;
  plan.type = type;
  plan.exposureMs = type == FrameType::Bias ? 0 : 1000;
  plan.binX = plan.binY = bin;
  plan.observation.filter = filter;
  return plan;
}

// A bias and a flat of different filters need no added field, since their types already part the
// names. In the case "both", the flats differ in filter and the biases in binning: no single pair
// needs both fields, yet the template must gain both.
TEST(PlanRunner, TheDefaultTemplateKeepsSetsOfAnotherBinningOrFilterApart) {
  const std::string base = kDefaultNameTemplate;
  const struct {
    const char* label;
    std::vector<CapturePlan> sets;
    const char* nameTemplate;
  } cases[] = {
      {"one set", {Set(FrameType::Bias, 1, "")}, "{object}_{type}_{exp}s_{n:04}"},
      {"types apart already", {Set(FrameType::Bias, 2, ""), Set(FrameType::Flat, 2, "L")},
       "{object}_{type}_{exp}s_{n:04}"},
      {"binnings", {Set(FrameType::Bias, 1, ""), Set(FrameType::Bias, 2, "")}, "{object}_{type}_{bin}_{exp}s_{n:04}"},
      {"filters", {Set(FrameType::Flat, 1, "L"), Set(FrameType::Flat, 1, "R")},
       "{object}_{type}_{filter}_{exp}s_{n:04}"},
      {"both",
       {Set(FrameType::Flat, 1, "L"), Set(FrameType::Flat, 1, "R"), Set(FrameType::Bias, 1, ""),
        Set(FrameType::Bias, 2, "")},
       "{object}_{type}_{filter}_{bin}_{exp}s_{n:04}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SetTemplate(base, false, c.sets), c.nameTemplate) << c.label;
    // The widened template must pass the very check that refuses mixing ones.
    EXPECT_EQ(SharedNamesProblem(SetTemplate(base, false, c.sets), c.sets), std::nullopt) << c.label;
    // The user's own template is taken as it is, and refused when it mixes sets.
    EXPECT_EQ(SetTemplate("{type}_{n}", true, c.sets), "{type}_{n}") << c.label;
    // The default template is refused exactly in those cases where it had to be widened.
    EXPECT_EQ(SharedNamesProblem(base, c.sets).has_value(), std::string(c.nameTemplate) != base) << c.label;
  }
  // The one pair differs in both fields, so the message lists both; it counts the sets from 1.
  EXPECT_EQ(SharedNamesProblem("{type}_{n:04}", {Set(FrameType::Flat, 1, "L"), Set(FrameType::Flat, 2, "R")}),
            "\"{type}_{n:04}\" gives sets 1 and 2 (filter L and R, binning 1x1 and 2x2) one sequence of names; "
            "add {filter} and {bin}");
}

}  // namespace
}  // namespace ambrel::tools
