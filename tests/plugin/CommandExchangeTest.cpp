// The command exchange as the host sees it through the exports: the default
// answer, the exact command-name comparison, null records, the
// identification record and failures that leave the call.
#include "support/TestHost.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ambrel::test {
namespace {

const std::vector<std::u16string> kDefaultAnswer = {u"FAILED", u"FAILED Command not implemented",
                                                    u"0"};

TEST(CommandExchange, NamesThatAreNotExactlyACommandGetTheDefaultAnswer) {
  TestHost host;
  const std::vector<std::optional<std::u16string>> names = {
      u"getccd_infos", u"OPEN_Driver ", u" CCDStatus", u"", std::nullopt, u"INIT_TDIMode",
      u"NoSuchCommand", u"GetCCD_temp", u"GetCCD_tempe2"};
  for (const auto& name : names) {
    const Answer answer = host.Run(Command{{name, u"CCD#=1"}, std::nullopt});
    EXPECT_FALSE(answer.raised) << Utf8(name.value_or(u"(null)"));
    EXPECT_EQ(answer.Read(), kDefaultAnswer) << Utf8(name.value_or(u"(null)"));
    // Lines the answer does not define are left as the host filled them.
    EXPECT_EQ(answer.Line(4), TestHost::Marker());
  }
}

TEST(CommandExchange, NameIsReadWhateverTheLineCountSays) {
  TestHost host;
  for (int32_t count : {0, -1, 1}) {
    const Answer answer = host.Run(Command{{u"INIT_TDIMode"}, count});
    EXPECT_EQ(answer.Read(), kDefaultAnswer) << count;
  }
}

TEST(CommandExchange, NullRecordsAreIgnored) {
  TestHost host;
  const Answer answer = host.RunWithNullCommand();
  EXPECT_FALSE(answer.raised);
  EXPECT_EQ(answer.lineCount, -12345);
  EXPECT_EQ(answer.Line(1), TestHost::Marker());
}

TEST(CommandExchange, AParameterErrorLeavesTheCallWithItsWholeMessage) {
  TestHost host;
  // "GetClockModes" reads its parameters before it writes anything.
  const Answer missing = host.Run(u"GetClockModes");
  EXPECT_TRUE(missing.raised);
  EXPECT_EQ(Utf8(missing.RaisedMessage()), "DLL Error : Keyword \"CCD#\" not found");
  EXPECT_EQ(missing.Read(), kDefaultAnswer);

  const Answer range = host.Run(u"GetClockModes", {u"CCD#=3"});
  EXPECT_TRUE(range.raised);
  EXPECT_EQ(Utf8(range.RaisedMessage()),
            "DLL Error : Keyword \"CCD#\", value out of range : 3 not in Min=1.0  Max=2.0");

  // A call after a failure starts afresh.
  const Answer next = host.Run(u"INIT_TDIMode");
  EXPECT_FALSE(next.raised);
  EXPECT_EQ(next.Read(), kDefaultAnswer);
}

TEST(ReturnDLLinfos, FillsTheIdentificationRecord) {
  TestHost host;
  const TDLLInfoStruc first = host.ReturnDLLinfos();
  EXPECT_EQ(Utf8(first.DescriptionDLL), "Plugin CCD camera");
  EXPECT_EQ(first.TypeDLL, 200);
  EXPECT_EQ(first.Alignment[0], 0);
  EXPECT_EQ(first.Alignment[1], 0);
  EXPECT_EQ(first.Alignment[2], 0);
  EXPECT_EQ(Utf8(first.AuthorDLL), "K.Vormadel");
  EXPECT_EQ(Utf8(first.NameDLL), "Ambrel");
  EXPECT_EQ(Utf8(first.VersionDLL), "1.10 FLI Library");
  EXPECT_EQ(Utf8(first.DateDLL), "Oct, 2st 2010");
  // A second call gives the same record, pointing at the same buffers.
  const TDLLInfoStruc second = host.ReturnDLLinfos();
  EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
}

}  // namespace
}  // namespace ambrel::test
