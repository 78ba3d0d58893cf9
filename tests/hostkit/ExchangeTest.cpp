// The host kit's answer type: typed reading of "key = value" lines, the
// status of "CCDStatus", the line as written against the lines the count
// gives, and what a failure said.
#include "hostkit/Exchange.h"

#include <gtest/gtest.h>

#include <string>

namespace ambrel::hostkit {
namespace {

// Builds an answer as a call would leave it: every buffer is kept, but lines holds just those the
// count covers. With nine buffers and a count of 8, the ninth stays in buffers and is absent from
// lines.
Exchange Answered(std::vector<std::u16string> buffers, int32_t lineCount) {
  Exchange exchange;
  exchange.lineCount = lineCount;
  exchange.buffers = buffers;
  // Both bounds are needed: a count above the number of buffers must not read past their end, and
  // a zero or negative count leaves lines empty.
  for (int32_t k = 0; k < lineCount && k < static_cast<int32_t>(buffers.size()); ++k)
    exchange.lines.push_back(buffers[static_cast<size_t>(k)]);
  // Line reads the buffers, so they have to be filled first. The count plays no part, so a failure
  // with a count of 1 still carries its reason.
  exchange.reasonLine = exchange.Line(2);
  return exchange;
}

TEST(Exchange, ReadsKeysAsIntegersAndReals) {
  const Exchange modes = Answered({u"SUCCES", u"ModeName = Standard", u"WidthPixels = 3100",
                                   u"PixelsPrescanX=   48", u"Temperature = -12.5", u"Signed = +7",
                                   u"Huge = 99999999999999999999", u"Odd = 12 px", u"Hidden = 5"},
                                  8);
  struct Case {
    const char* label;
    const char16_t* key;
    std::optional<int64_t> integer;
    std::optional<double> real;
  };
  // 99999999999999999999 exceeds the int64_t maximum of about 9.22e18, so it has no integer value,
  // yet as a double it rounds to 1e20.
  const Case cases[] = {
      {"blanks around the equals sign", u"WidthPixels", 3100, 3100.0},
      {"no blank before, several after", u"PixelsPrescanX", 48, 48.0},
      {"a negative real", u"Temperature", std::nullopt, -12.5},
      {"a sign", u"Signed", 7, 7.0},
      {"an integer too large", u"Huge", std::nullopt, 1e20},
      {"a unit after the number", u"Odd", std::nullopt, std::nullopt},
      {"a text", u"ModeName", std::nullopt, std::nullopt},
      {"a missing key", u"HeightPixels", std::nullopt, std::nullopt},
      {"a line past the line count", u"Hidden", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(modes.Integer(c.key), c.integer);
    EXPECT_EQ(modes.Real(c.key), c.real);
  }
  EXPECT_EQ(modes.Value(u"ModeName"), u"Standard");
}

TEST(Exchange, ReadsTheStatusOfCCDStatus) {
  struct Case {
    const char16_t* line;
    std::optional<CameraStatus> status;
  };
  // Matching is case-sensitive: the running readout is written with a lower-case "in", and the
  // all-capitals spelling is not recognised.
  const Case cases[] = {{u"Idle", CameraStatus::Idle},
                        {u"EXPOSURE_PENDING", CameraStatus::ExposurePending},
                        {u"EXPOSURE_COMPLETED", CameraStatus::ExposureCompleted},
                        {u"READOUT_in_PROGRESS", CameraStatus::ReadoutInProgress},
                        {u"READOUT_COMPLETED", CameraStatus::ReadoutCompleted},
                        {u"READOUT_IN_PROGRESS", std::nullopt},
                        {u"", std::nullopt}};
  for (const Case& c : cases) {
    const Exchange status = Answered({u"SUCCES", c.line}, 2);
    EXPECT_EQ(status.Status(), c.status) << std::string(c.line, c.line + std::char_traits<char16_t>::length(c.line));
    // The status must map back to the very spelling that was read. Rows without a status are
    // skipped, as an empty optional must not be dereferenced.
    if (c.status) EXPECT_EQ(StatusText(*c.status), c.line);
  }
  // A status line the count leaves out is no status.
  EXPECT_EQ(Answered({u"SUCCES", u"Idle"}, 1).Status(), std::nullopt);
}

TEST(Exchange, LineIsTheBufferAsWrittenAndReadIsWhatTheCountGives) {
  const Exchange failed = Answered({u"FAILED", u"FAILED -> the reason", u"<untouched>"}, 1);
  EXPECT_EQ(failed.Line(2), u"FAILED -> the reason");
  EXPECT_EQ(failed.Read(), std::vector<std::u16string>{u"FAILED"});
  // Line numbers start at 1, so 4 lies past the three buffers and 0 before the first; both give an
  // empty text.
  EXPECT_EQ(failed.Line(4), u"");
  EXPECT_EQ(failed.Line(0), u"");
  EXPECT_FALSE(failed.Succeeded());
  EXPECT_EQ(failed.FailureText(), u"FAILED -> the reason");

  Exchange raised = Answered({u"FAILED", u""}, 1);
  raised.raised = u"DLL Error : Keyword \"CCD#\" not found";
  EXPECT_EQ(raised.RaisedMessage(), u"DLL Error : Keyword \"CCD#\" not found");
  EXPECT_EQ(raised.FailureText(), raised.RaisedMessage());
  EXPECT_EQ(Answered({u"SUCCES"}, 1).RaisedMessage(), u"");
  EXPECT_TRUE(Answered({u"SUCCES"}, 1).Succeeded());
}

}  // namespace
}  // namespace ambrel::hostkit
