// The keyword parameter reader: lookup, conversions, ranges and the exact
// messages of every failure.
#include "protocol/KeywordReader.h"
#include "support/CommandRecord.h"
#include "support/TestHost.h"
#include "protocol/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ambrel {
namespace {

using test::CommandRecord;
using test::Utf8;

// The message GetKeywordValue raises, or "" when it returns.
std::u16string FailureOf(CommandRecord& record, std::u16string_view keyword, int32_t code,
                         double minimum, double maximum) {
  // The value read is dropped, since only the failure matters here. Any other exception type
  // passes through and fails the test.
  try {
    GetKeywordValue(*record, keyword, code, minimum, maximum);
  } catch (const EDetectorError& e) {
    return e.Message();
  }
  return u"";
}

TEST(ExtractField, SplitsAtRunsOfSeparatorsAndTrims) {
  // Fields count from 1. The double separator acts as one, so the raw fields are "  a ", "  b "
  // and " c  "; index 0 and an index past the last field give empty text instead of failing.
  const std::u16string text = u"  a ==  b = c  ";
  EXPECT_EQ(ExtractField(text, 1, u'='), u"a");
  EXPECT_EQ(ExtractField(text, 2, u'='), u"b");
  EXPECT_EQ(ExtractField(text, 3, u'='), u"c");
  EXPECT_EQ(ExtractField(text, 4, u'='), u"");
  EXPECT_EQ(ExtractField(text, 0, u'='), u"");
  EXPECT_EQ(ExtractField(u"", 1, u'='), u"");
  // A field of blanks counts, and yields the empty text.
  EXPECT_EQ(ExtractField(u"a=   =c", 2, u'='), u"");
  EXPECT_EQ(ExtractField(u"a=   =c", 3, u'='), u"c");
  // A leading separator is skipped and does not produce an empty first field.
  EXPECT_EQ(ExtractField(u"=a=", 1, u'='), u"a");
  EXPECT_EQ(ExtractField(u"8.0 MHz", 1, u' '), u"8.0");
  // Control characters are trimmed like blanks.
  EXPECT_EQ(ExtractField(u"\t x \r\n", 1, u'='), u"x");
}

TEST(ExtractField, CutsLongFieldsAndNarrowsToTheSingleByteCodePage) {
  // The cut limits only the text returned. The scan still passes over all 300 units, so the second
  // field is found behind the long one.
  const std::u16string longField(300, u'7');
  EXPECT_EQ(ExtractField(longField + u"=x", 1, u'='), std::u16string(kMaxFieldLength, u'7'));
  EXPECT_EQ(ExtractField(longField + u"=x", 2, u'='), u"x");
  // U+00E9 fits in one byte and is kept; the euro sign, U+20AC, does not and becomes a question
  // mark.
  EXPECT_EQ(ExtractField(u"caf\u00E9=\u20AC", 1, u'='), u"caf\u00E9");
  EXPECT_EQ(ExtractField(u"caf\u00E9=\u20AC", 2, u'='), u"?");
}

TEST(BoolToText, GivesTheProtocolWords) {
  EXPECT_EQ(BoolToText(true), u"TRUE");
  EXPECT_EQ(BoolToText(false), u"FALSE");
}

TEST(GetKeywordValue, MatchesKeywordsWithoutRegardToCaseAndBlanks) {
  CommandRecord record({u"InitExposure", u" exposure = 1000 "});
  EXPECT_EQ(GetKeywordValue(*record, u"Exposure", varInteger, 0, 3600000).AsInteger(), 1000);
}

TEST(GetKeywordValue, TheFirstLineWithTheKeywordWins) {
  // The search stops at the first match even when its value is unusable: CCD#=x raises a
  // conversion error and the valid line after it is not tried.
  CommandRecord twice({u"X", u"CCD#=1", u"CCD#=2"});
  EXPECT_EQ(ReadInteger(*twice, u"CCD#", 1, 2), 1);
  CommandRecord badFirst({u"X", u"CCD#=x", u"CCD#=1"});
  EXPECT_EQ(Utf8(FailureOf(badFirst, u"CCD#", varInteger, 1, 2)),
            "DLL Error : Keyword \"CCD#\", vartype integer conversion error : x");
}

TEST(GetKeywordValue, EntryWithoutEqualsHasAnEmptyValue) {
  CommandRecord record({u"X", u"CCD#"});
  // The message ends right after the colon and blank because the value is empty. A number cannot
  // be read from that, but a boolean read takes it as false and does not raise.
  EXPECT_EQ(Utf8(FailureOf(record, u"CCD#", varInteger, 1, 2)),
            "DLL Error : Keyword \"CCD#\", vartype integer conversion error : ");
  EXPECT_FALSE(ReadBoolean(*record, u"CCD#"));
}

TEST(GetKeywordValue, LineCountBoundsTheEntriesRead) {
  // The count includes the command line itself, so 1 leaves no parameter to read although the
  // entry is there. Zero and negative counts also read nothing.
  for (int32_t count : {1, 0, -5}) {
    CommandRecord record({u"X", u"CCD#=1"}, count);
    EXPECT_EQ(Utf8(FailureOf(record, u"CCD#", varInteger, 1, 2)),
              "DLL Error : Keyword \"CCD#\" not found")
        << count;
  }
  // A null entry is passed over and does not end the search.
  CommandRecord withNull({u"X", std::nullopt, u"CCD#=2"});
  EXPECT_EQ(ReadInteger(*withNull, u"CCD#", 1, 2), 2);
}

// Which parameter lines name the keyword "CCD#": the first field, cut to
// its first 255 units, trimmed of units of code 32 or less, upper-cased
// through the single-byte code page.
TEST(FindKeywordValue, WhichLinesNameTheKeyword) {
  // The long cases sit on either side of the 255-unit cut. 251 blanks and the four units of the
  // keyword make exactly 255, while 252 blanks push the # out and leave CCD. Likewise 4 + 251
  // units put the x at place 256, where it is dropped, and 4 + 250 put it at 255, where it spoils
  // the match. The literal with \x01 is split because a hex escape would swallow the C's that
  // follow as further digits.
  const struct {
    const char* label;
    std::u16string line;
    bool names;
  } cases[] = {
      {"plain", u"CCD#=1", true},
      {"lower case", u"ccd#=1", true},
      {"separators first", u"==CCD#=1", true},
      {"blanks and controls around", u" \t\x01" u"CCD# \x1F\t=1", true},
      {"no value", u"CCD#", true},
      {"a longer keyword", u"CCD#1=1", false},
      {"a shorter keyword", u"CCD=1", false},
      {"a unit after a blank", u"CCD# x=1", false},
      {"an empty first field", u"=", false},
      {"the value only", u"1", false},
      {"a unit above 0xFF reads as '?'", u"CCD\u0123=1", false},
      {"251 blanks: the keyword within the first 255 units", std::u16string(251, u' ') + u"CCD#=1", true},
      {"252 blanks: the keyword cut", std::u16string(252, u' ') + u"CCD#=1", false},
      {"a unit past the cut is not looked at", u"CCD#" + std::u16string(251, u' ') + u"x=1", true},
      {"a unit before the cut is", u"CCD#" + std::u16string(250, u' ') + u"x=1", false},
  };
  for (const auto& c : cases) {
    CommandRecord record({u"X", c.line});
    // Only the match is tested, not the value, so a line without a value still counts as found.
    EXPECT_EQ(FindKeywordValue(*record, u"CCD#").has_value(), c.names) << c.label;
  }
  // '?' is a unit of the keyword like any other: a unit above 0xFF of the
  // line reads as one.
  CommandRecord wide({u"X", u"A\u20ACB=1"});
  EXPECT_TRUE(FindKeywordValue(*wide, u"A?B").has_value());
  // Latin-1 letters compare upper-cased: "é" names "É".
  CommandRecord accented({u"X", u"\u00E9t\u00C9=1"});
  // Line and keyword differ in the case of each letter, yet both become the same three upper-case
  // letters.
  EXPECT_TRUE(FindKeywordValue(*accented, u"\u00C9t\u00E9").has_value());
}

// One read: the text after the equals sign, the type code asked for, the limits, which are
// themselves allowed, and the full message expected.
struct ConversionCase {
  const char16_t* value;
  int32_t code;
  double minimum;
  double maximum;
  const char* message;  // "" when the read succeeds
};

class Conversions : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversions, GiveTheValueOrTheExactMessage) {
  const ConversionCase& c = GetParam();
  CommandRecord record({u"X", std::u16string(u"Key=") + c.value});
  EXPECT_EQ(Utf8(FailureOf(record, u"Key", c.code, c.minimum, c.maximum)), c.message);
}

// Conversion comes before the range check: 2147483648 lies within the limits given but is one past
// the largest 32-bit integer, so it fails as a conversion. Minimum 1 with maximum 0 admits no
// value at all. The messages repeat the value as it was written but print limits with a decimal,
// as in 3 and Min=1.0. Of the conversion errors, only the LongWord one also names the limits.
INSTANTIATE_TEST_SUITE_P(
    Messages, Conversions,
    ::testing::Values(
        ConversionCase{u"3", varInteger, 1, 2,
                       "DLL Error : Keyword \"Key\", value out of range : 3 not in Min=1.0  Max=2.0"},
        ConversionCase{u"0", varInteger, 1, 2,
                       "DLL Error : Keyword \"Key\", value out of range : 0 not in Min=1.0  Max=2.0"},
        ConversionCase{u"1", varInteger, 1, 0,
                       "DLL Error : Keyword \"Key\", value out of range : 1 not in Min=1.0  Max=0.0"},
        ConversionCase{u"2147483648", varInteger, -1e10, 1e10,
                       "DLL Error : Keyword \"Key\", vartype integer conversion error : 2147483648"},
        ConversionCase{u"1.5", varInteger, 0, 10,
                       "DLL Error : Keyword \"Key\", vartype integer conversion error : 1.5"},
        ConversionCase{u"-12,5", varDouble, -100, 100,
                       "DLL Error : Keyword \"Key\", vartype double conversion error : -12,5"},
        ConversionCase{u"inf", varDouble, -100, 100,
                       "DLL Error : Keyword \"Key\", vartype double conversion error : inf"},
        ConversionCase{u"50.5", varDouble, -100, 50,
                       "DLL Error : Keyword \"Key\", value out of range : 50.5 not in Min=-100.0  Max=50.0"},
        ConversionCase{u"-100.5", varDouble, -100, 50,
                       "DLL Error : Keyword \"Key\", value out of range : -100.5 not in Min=-100.0  Max=50.0"},
        ConversionCase{u"abc", varLongWord, 0, 4294967295.0,
                       "DLL Error : Keyword \"Key\", vartype LongWord conversion error : abc not in "
                       "Min=0.0  Max=4294967295.0"},
        ConversionCase{u"5", varLongWord, 0, 4,
                       "DLL Error : Keyword \"Key\", value out of range : 5 not in Min=0.0  Max=4.0"},
        ConversionCase{u"1", 7, 0, 0, "DLL Error : Keyword \"Key\", vartype not supported"},
        ConversionCase{u"-100", varDouble, -100, 50, ""},
        ConversionCase{u"50", varDouble, -100, 50, ""}));

TEST(GetKeywordValue, MissingKeywordNamesItAsPassed) {
  CommandRecord record({u"X", u"Other=1"});
  EXPECT_EQ(Utf8(FailureOf(record, u"ClockMode", varInteger, 1, 1)),
            "DLL Error : Keyword \"ClockMode\" not found");
  // Not found wins over an unsupported type code: the keyword is looked up first.
  EXPECT_EQ(Utf8(FailureOf(record, u"ClockMode", 7, 1, 1)),
            "DLL Error : Keyword \"ClockMode\" not found");
}

struct IntegerCase {
  const char16_t* text;
  int32_t expected;
};

TEST(GetKeywordValue, IntegerForms) {
  // A dollar sign, x or 0x marks hexadecimal, and leading zeros do not mean octal: 0010 is 10, not
  // 8. Hexadecimal may fill all 32 bits, so $FFFFFFFF becomes -1.
  const IntegerCase cases[] = {
      {u"$10", 16},        {u"x10", 16},        {u"X1f", 31},       {u"0x10", 16},
      {u"0XFF", 255},      {u"-7", -7},         {u"+7", 7},         {u"2147483647", 2147483647},
      {u"-2147483648", INT32_MIN}, {u"$FFFFFFFF", -1}, {u"0010", 10},
  };
  for (const auto& c : cases) {
    CommandRecord record({u"X", std::u16string(u"K=") + c.text});
    // The limits are wider than a 32-bit integer, so the range check cannot refuse any of these
    // forms.
    EXPECT_EQ(GetKeywordValue(*record, u"K", varInteger, -3e9, 3e9).AsInteger(), c.expected)
        << Utf8(c.text);
  }
}

TEST(GetKeywordValue, LongWordTakesTheLow32Bits) {
  // The range applies to the reduced value: -1 wraps to 4294967295 and 4294967296 to 0, and both
  // then lie within limits that the written numbers would miss.
  const std::pair<const char16_t*, uint32_t> cases[] = {
      {u"-1", 4294967295u}, {u"4294967296", 0u}, {u"4294967295", 4294967295u}, {u"$10", 16u},
      {u"2147483648", 2147483648u}};
  for (const auto& [text, expected] : cases) {
    CommandRecord record({u"X", std::u16string(u"ImageAddress=") + text});
    EXPECT_EQ(ReadLongWord(*record, u"ImageAddress", 0, 4294967295.0), expected) << Utf8(text);
  }
}

TEST(GetKeywordValue, RealForms) {
  const std::pair<const char16_t*, double> cases[] = {
      {u"-12.5", -12.5}, {u"1e3", 1000.0}, {u"+2.5E-1", 0.25}, {u".5", 0.5}, {u"5.", 5.0}};
  for (const auto& [text, expected] : cases) {
    CommandRecord record({u"X", std::u16string(u"Temperature=") + text});
    EXPECT_DOUBLE_EQ(ReadDouble(*record, u"Temperature", -1e9, 1e9), expected) << Utf8(text);
  }
  // The converter is called directly here because it reports bad text by returning false, without
  // a message. An exponent needs digits, and hexadecimal, nan and inner blanks are refused.
  for (const char16_t* bad : {u"", u"1e", u"0x10", u"nan", u"1 0", u"--1", u"1.2.3"}) {
    double value = 0;
    EXPECT_FALSE(TextToFloat(bad, value)) << Utf8(bad);
  }
}

TEST(GetKeywordValue, BooleanIsTrueOnlyForUpperCaseTRUE) {
  // Text that is not the exact word reads as false, so a misspelt value raises no error, unlike a
  // bad number.
  const std::pair<const char16_t*, bool> cases[] = {
      {u"TRUE", true}, {u"True", false}, {u"true", false}, {u"1", false}, {u"", false}};
  for (const auto& [text, expected] : cases) {
    CommandRecord record({u"X", std::u16string(u"ShutterCommand=") + text});
    EXPECT_EQ(ReadBoolean(*record, u"ShutterCommand"), expected) << Utf8(text);
  }
}

TEST(GetKeywordValue, TextIsTheTrimmedValue) {
  CommandRecord record({u"X", u"Name = a b =c"});
  // The value is the second field only: the blank inside it stays, the blanks around it go, and
  // the part after the second equals sign is dropped. The limits of 0 and 0 have no effect on
  // text.
  EXPECT_EQ(GetKeywordValue(*record, u"name", varString, 0, 0).AsString(), u"a b");
}

TEST(NumberFormat, RealsAreWrittenInTheGeneralFormat) {
  // At most 15 significant digits are written, so a third ends after fifteen 3s and
  // 2460666.12345678 keeps all its digits. 0.00001 is still written out, while 1.5E-6 and 1E20 use
  // an exponent, without a plus sign or padding zeros.
  const std::pair<double, const char*> cases[] = {
      {-20.0, "-20"},           {-19.75, "-19.75"},      {0.0, "0"},
      {2451240.5, "2451240.5"}, {2460666.12345678, "2460666.12345678"},
      {0.1, "0.1"},             {1e-5, "0.00001"},       {1.5e-6, "1.5E-6"},
      {1e20, "1E20"},           {123456789012345.0, "123456789012345"},
      {1.0 / 3.0, "0.333333333333333"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(Utf8(FloatToText(value)), text) << text;
}

}  // namespace
}  // namespace ambrel
