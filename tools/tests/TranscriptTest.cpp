// Transcript lines and the script form that reads them back.
#include "tools/Script.h"
#include "hostkit/Transcript.h"

#include <gtest/gtest.h>

#include <sstream>

namespace ambrel::tools {

using hostkit::Exchange;
using hostkit::JoinCommandLine;
using hostkit::LineTime;
using hostkit::SplitCommandLine;
using hostkit::TranscriptWriter;

using hostkit::Exchange;
namespace {

// The cases hold what would break a plain split at blanks: a trailing blank, an empty line, a
// quote, a backslash and a tab, besides a character outside ASCII.
TEST(Transcript, CommandLinesSurviveTheRoundTrip) {
  const std::vector<std::vector<std::u16string>> cases = {
      {u"CCDStatus", u"CCD#=1"},
      {u"OPEN_Driver ", u"ParamSetup1=TRUE"},
      {u"", u"a\"b", u"back\\slash", u"tab\there"},
      {u"InitExposure", u"Exposure = 1000", u"X1=\u00e9"},
  };
  for (const auto& lines : cases) {
    std::string error;
    const std::string text = JoinCommandLine(lines);
    const auto back = SplitCommandLine(text, error);
    // Stops the test here on failure, because the next line dereferences `back`.
    ASSERT_TRUE(back) << text << ": " << error;
    EXPECT_EQ(*back, lines) << text;
  }
  // The round trip would also hold if every line were quoted; the exact text pins down that plain
  // lines stay bare.
  EXPECT_EQ(JoinCommandLine({u"CCDStatus", u"CCD#=1"}), "CCDStatus CCD#=1");
  // The trailing blank forces quotes on the first line, and the empty second line survives as a
  // bare pair of them.
  EXPECT_EQ(JoinCommandLine({u"OPEN_Driver ", u""}), "\"OPEN_Driver \" \"\"");
}

TEST(Transcript, AnUnterminatedQuoteIsAnError) {
  std::string error;
  EXPECT_FALSE(SplitCommandLine("CCDStatus \"CCD#=1", error));
  EXPECT_FALSE(error.empty());
}

// The text without the lines' time stamps; the stamps go to `times`.
std::string Unstamped(const std::string& text, std::vector<int64_t>& times) {
  std::istringstream in(text);
  std::string out, line;
  while (std::getline(in, line)) {
    std::string_view rest(line);
    // LineTime takes the stamp off the front of `rest` and returns its time. A line without one,
    // such as a comment, adds no time and is kept whole.
    if (const std::optional<int64_t> at = LineTime(rest)) times.push_back(*at);
    out += std::string(rest) + "\n";
  }
  return out;
}

// For the tests that check the text alone.
std::string Unstamped(const std::string& text) {
  std::vector<int64_t> times;
  return Unstamped(text, times);
}

TEST(Transcript, StampsEveryLineWithTheTimeSinceTheStart) {
  Exchange exchange;
  exchange.command = {u"CCDStatus", u"CCD#=1"};
  exchange.lineCount = 2;
  exchange.lines = {u"SUCCES", u"EXPOSURE_COMPLETED"};
  std::ostringstream out;
  // A start that lies 1.5 s back gives stamps of at least 1500 ms without any waiting.
  const auto start = TranscriptWriter::Clock::now() - std::chrono::milliseconds(1500);
  TranscriptWriter writer(out, start);
  writer.Comment("no time on comments");
  writer.Write(exchange);
  // The loop's step takes the time of its first poll, 700 ms after the start, not the time of
  // writing; the 12 polls end up in a comment.
  writer.Until(u"EXPOSURE_COMPLETED", exchange, start + std::chrono::milliseconds(700), 12);
  std::vector<int64_t> times;
  EXPECT_EQ(Unstamped(out.str(), times),
            "# no time on comments\n"
            "> CCDStatus CCD#=1\n= 2\n< SUCCES\n< EXPOSURE_COMPLETED\n"
            "@until EXPOSURE_COMPLETED CCDStatus CCD#=1\n= 2\n< SUCCES\n< EXPOSURE_COMPLETED\n"
            "# 12 polls\n");
  // Four stamped lines for each of the two exchanges; the two comments carry none.
  ASSERT_EQ(times.size(), 8u);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_GE(times[k], 1500) << k;
  EXPECT_EQ(times[4], 700);  // the loop's first poll
  // A loose upper bound: it leaves a slow machine room, yet a stamp in microseconds would exceed
  // it.
  EXPECT_LT(times[0], 10000);

  // Read back, the steps keep their times and the loop is one @until.
  std::istringstream back(out.str());
  const std::vector<ScriptStep> steps = ParseScript(back);
  // Comments make no steps, so only the command and the loop remain.
  ASSERT_EQ(steps.size(), 2u);
  // A step that lost its time becomes -1 and fails the comparison.
  EXPECT_GE(steps[0].atMs.value_or(-1), 1500);
  EXPECT_EQ(steps[1].kind, ScriptStep::Kind::Until);
  EXPECT_EQ(steps[1].atMs, 700);
  EXPECT_EQ(steps[1].expected.lines, exchange.lines);
}

// The raised message comes before the count. Its quotes and the blanks of the answer lines are
// written as they are, since quoting serves only to separate the lines of a command.
TEST(Transcript, WritesEachExchangeLineByLine) {
  Exchange exchange;
  exchange.command = {u"GetClockModes", u"CCD#=1", u"ClockMode=2"};
  exchange.lineCount = 3;
  exchange.lines = {u"FAILED", u"FAILED Command not implemented", u"0"};
  exchange.raised = u"DLL Error : Keyword \"ClockMode\", value out of range";
  std::ostringstream out;
  TranscriptWriter(out).Write(exchange);
  EXPECT_EQ(Unstamped(out.str()),
            "> GetClockModes CCD#=1 ClockMode=2\n"
            "! DLL Error : Keyword \"ClockMode\", value out of range\n"
            "= 3\n"
            "< FAILED\n"
            "< FAILED Command not implemented\n"
            "< 0\n");
}

TEST(Transcript, ShowsTheReasonThatTheCountLeavesOutAsAComment) {
  Exchange exchange;
  exchange.command = {u"InitExposure", u"CCD#=1"};
  // The count covers only the first line, so the reason is held outside `lines` and must not
  // appear as an answer line.
  exchange.lineCount = 1;
  exchange.lines = {u"FAILED"};
  exchange.reasonLine = u"FAILED Call to FLIExposeFrame has failed !";
  std::ostringstream out;
  TranscriptWriter(out).WriteAnswer(exchange);
  EXPECT_EQ(Unstamped(out.str()),
            "= 1\n"
            "< FAILED\n"
            "# line 2, past the count: FAILED Call to FLIExposeFrame has failed !\n");
  // WriteAnswer writes no command, and ParseScript refuses an answer that comes before any step,
  // so the test puts a command in front.
  std::istringstream back("[5] > InitExposure CCD#=1\n" + out.str());
  const std::vector<ScriptStep> steps = ParseScript(back);
  ASSERT_EQ(steps.size(), 1u);
  // The reason was written as a comment, so reading back leaves the answer at the single line that
  // its count gives.
  EXPECT_EQ(steps[0].expected.lines, std::vector<std::u16string>{u"FAILED"});
}

// Covers both ways to write a command, bare and after "> ", a lone "<" for an empty answer line,
// and a line that ends in a carriage return, which must not spoil the number 5.
TEST(Script, ParsesCommandsDirectivesAndExpectedAnswers) {
  std::istringstream in(
      "# a session\n"
      "\n"
      "GetDriverCCD_DLLinfos\n"
      "> CCDStatus CCD#=1\n"
      "= 2\n"
      "< SUCCES\n"
      "<\n"
      "@ReturnDLLinfos\n"
      "@buffer 800\n"
      "@sleep 5\r\n"
      "@until READOUT_COMPLETED CCDStatus CCD#=1\n"
      "> GetClockModes CCD#=1 ClockMode=2\n"
      "! DLL Error\n");
  const std::vector<ScriptStep> steps = ParseScript(in);
  ASSERT_EQ(steps.size(), 7u);
  EXPECT_EQ(steps[0].kind, ScriptStep::Kind::Command);
  EXPECT_EQ(steps[0].command, std::vector<std::u16string>{u"GetDriverCCD_DLLinfos"});
  // No answer lines follow this command, so nothing is expected of it.
  EXPECT_FALSE(steps[0].expected.given);
  // The extra parentheses keep the commas within the braces from splitting the macro's arguments.
  EXPECT_EQ(steps[1].command, (std::vector<std::u16string>{u"CCDStatus", u"CCD#=1"}));
  EXPECT_EQ(steps[1].lineNumber, 4);
  EXPECT_TRUE(steps[1].expected.given);
  EXPECT_EQ(steps[1].expected.lineCount, 2);
  EXPECT_EQ(steps[1].expected.lines, (std::vector<std::u16string>{u"SUCCES", u""}));
  EXPECT_FALSE(steps[1].expected.raised);
  EXPECT_EQ(steps[2].kind, ScriptStep::Kind::Identify);
  EXPECT_EQ(steps[3].kind, ScriptStep::Kind::Buffer);
  EXPECT_EQ(steps[3].amount, 800);
  EXPECT_EQ(steps[4].kind, ScriptStep::Kind::Sleep);
  EXPECT_EQ(steps[4].amount, 5);
  EXPECT_EQ(steps[5].kind, ScriptStep::Kind::Until);
  EXPECT_EQ(steps[5].untilText, u"READOUT_COMPLETED");
  EXPECT_EQ(steps[5].command, (std::vector<std::u16string>{u"CCDStatus", u"CCD#=1"}));
  EXPECT_EQ(steps[6].expected.raised, u"DLL Error");
  // A raised message without a "= " line leaves the count unset, not 0.
  EXPECT_FALSE(steps[6].expected.lineCount);
}

TEST(Script, RefusesWhatItCannotRun) {
  const char* cases[] = {
      "= 1\n",                          // an answer before any step
      "@frobnicate\n",                  // no such directive
      "@buffer\n",                      // no size
      "@buffer -3\n",                   // a negative size
      "@sleep soon\n",                  // no number
      "@until SUCCES\n",                // no command
      "CCDStatus \"CCD#=1\n",           // an open quote
      "CCDStatus\n= two\n",             // a count that is no number
  };
  for (const char* text : cases) {
    std::istringstream in(text);
    // Another exception type, such as one from a number conversion, would fail the test as well.
    EXPECT_THROW(ParseScript(in), ScriptError) << text;
  }
}

}  // namespace
}  // namespace ambrel::tools
