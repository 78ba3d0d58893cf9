// The FITS header's cards and the data unit's bytes.
#include "tools/FitsFile.h"

#include <gtest/gtest.h>

namespace ambrel::tools {
namespace {

// Pads the text with blanks to a full card, so that the expected cards can be written without
// their trailing blanks.
std::string Card(const char* text) {
  std::string card = text;
  card.resize(kFitsCard, ' ');
  return card;
}

TEST(FitsHeader, WritesFixedFormatCards) {
  FitsHeader header;
  header.Logical("SIMPLE", true, "standard");
  header.Integer("NAXIS1", -40, "");
  header.Real("JD", 2451240.5, "start");
  header.Text("IMAGETYP", "Dark Frame", "type");
  // A text shorter than eight characters is padded to eight inside its quotes, so "M" is followed
  // by seven blanks.
  header.Text("OBJECT", "M", "");
  // The apostrophe is doubled, as FITS asks inside a quoted text. The accented letter is two bytes
  // in UTF-8, and each becomes a question mark, since a card holds ASCII alone.
  header.Text("INSTRUME", "O'Neil \xC3\xA9", "");
  header.Comment("plain words");
  // Logical values and numbers end in column 30, the fixed format's place for them. The question
  // marks are escaped because two of them followed by an apostrophe form a trigraph.
  const std::vector<std::string> expected = {
      Card("SIMPLE  =                    T / standard"),
      Card("NAXIS1  =                  -40"),
      Card("JD      =            2451240.5 / start"),
      Card("IMAGETYP= 'Dark Frame' / type"),
      Card("OBJECT  = 'M       '"),
      Card("INSTRUME= 'O''Neil \?\?'"),
      Card("COMMENT plain words"),
  };
  EXPECT_EQ(header.Cards(), expected);
}

TEST(FitsHeader, CutsTextsAndCommentsToTheCard) {
  FitsHeader header;
  // A card has 80 columns: 11 go to the keyword, the equals sign and the opening quote, and one to
  // the closing quote, which leaves 68 for the text. The comment is dropped altogether.
  header.Text("INSTRUME", std::string(249, 'x'), "a comment that no longer fits");
  ASSERT_EQ(header.Cards().size(), 1u);
  const std::string& card = header.Cards()[0];
  EXPECT_EQ(card.size(), kFitsCard);
  EXPECT_EQ(card.substr(0, 11), "INSTRUME= '");
  EXPECT_EQ(card.substr(11, 68), std::string(68, 'x'));
  EXPECT_EQ(card.substr(79), "'");
}

TEST(FitsHeader, CarriesLongTextsOnContinueCards) {
  FitsHeader header;
  header.LongText("OBJECT", "M 42", "short");
  // A text that fits on one card must not set the flag, even though it went through LongText.
  EXPECT_FALSE(header.UsesLongStrings());
  // 150 characters with a quote placed where a piece would end.
  const std::string text = std::string(66, 'a') + "'" + std::string(83, 'b');
  header.LongText("OBSERVER", text, "who");
  EXPECT_TRUE(header.UsesLongStrings());
  const std::vector<std::string>& cards = header.Cards();
  ASSERT_EQ(cards.size(), 4u);
  EXPECT_EQ(cards[0], Card("OBJECT  = 'M 42    ' / short"));
  // The doubled quote is never split: the first piece ends before it.
  EXPECT_EQ(cards[1], Card(("OBSERVER= '" + std::string(66, 'a') + "&'").c_str()));
  EXPECT_EQ(cards[2], Card(("CONTINUE  '''" + std::string(65, 'b') + "&'").c_str()));
  EXPECT_EQ(cards[3], Card(("CONTINUE  '" + std::string(18, 'b') + "' / who").c_str()));
}

TEST(FitsHeader, RealsAlwaysCarryADecimalPoint) {
  // Whole numbers get ".0", also in front of an exponent, and trailing zeros after the decimals
  // are dropped.
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},        {-5.5, "-5.5"},     {32768.0, "32768.0"},
      {2461397.18707050, "2461397.1870705"},   {1.5e-5, "1.5E-05"}, {1e20, "1.0E+20"},
      {0.1, "0.1"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FitsHeader::RealText(value), text);
}

TEST(FitsHeader, EndsWithEndAndPadsToWholeBlocks) {
  FitsHeader header;
  // 36 cards of 80 bytes fill a block of 2880 exactly, so END has to open a second block, and
  // blanks fill the rest of it.
  for (int i = 0; i < 36; ++i) header.Integer("N", i, "");
  const std::string bytes = header.Bytes();
  EXPECT_EQ(bytes.size(), 2 * kFitsBlock);
  EXPECT_EQ(bytes.substr(36 * kFitsCard, kFitsCard), Card("END"));
  EXPECT_EQ(bytes.find_first_not_of(' ', 37 * kFitsCard), std::string::npos);
}

TEST(FitsFile, StoresUnsignedPixelsBigEndianLess32768) {
  Image image;
  image.width = 3;
  image.height = 2;
  // Values around both ends and the middle of the range. Less 32768, 0 becomes -32768 (80 00),
  // 32767 becomes -1 (FF FF) and 65535 becomes 32767 (7F FF), with the high byte first.
  image.pixels = {0, 1, 32767, 32768, 65534, 65535};
  const std::string data = FitsData(image);
  ASSERT_EQ(data.size(), kFitsBlock);
  const unsigned char expected[] = {0x80, 0x00, 0x80, 0x01, 0xFF, 0xFF,
                                    0x00, 0x00, 0x7F, 0xFE, 0x7F, 0xFF};
  for (std::size_t i = 0; i < sizeof expected; ++i)
    EXPECT_EQ(static_cast<unsigned char>(data[i]), expected[i]) << i;
  // The data unit is padded with zero bytes, unlike the header, which is padded with blanks.
  EXPECT_EQ(data.find_first_not_of('\0', sizeof expected), std::string::npos);
}

TEST(FitsFile, HeaderLeavesOutTemperaturesNobodyMeasured) {
  Image image;
  image.width = 1;
  image.height = 1;
  image.pixels = {7};
  FrameFacts facts;
  facts.dateObs = "1999-03-03T00:00:00.000";
  // Built before the temperatures are set, so the two headers differ in nothing but those facts.
  const FitsHeader without = FrameHeader(image, facts, "test");
  facts.ccdTemperature = -10.25;
  facts.setPoint = -10.0;
  const FitsHeader with = FrameHeader(image, facts, "test");
  const auto has = [](const FitsHeader& header, const std::string& start) {
    for (const std::string& card : header.Cards())
      if (card.rfind(start, 0) == 0) return true;
    return false;
  };
  EXPECT_FALSE(has(without, "CCD-TEMP"));
  EXPECT_FALSE(has(without, "CCDTEMP2"));
  EXPECT_FALSE(has(without, "OBJECT"));
  EXPECT_FALSE(has(without, "LONGSTRN"));
  EXPECT_FALSE(has(without, "READOUT "));
  EXPECT_FALSE(has(without, "SET-TEMP"));
  EXPECT_TRUE(has(with, "CCD-TEMP=               -10.25"));
  EXPECT_TRUE(has(with, "SET-TEMP=                -10.0"));
  const std::vector<std::string> first = {"SIMPLE  =", "BITPIX  =", "NAXIS   =", "NAXIS1  =",
                                          "NAXIS2  ="};
  // FITS prescribes this order for the first cards, so their positions are checked and not just
  // their presence.
  for (std::size_t i = 0; i < first.size(); ++i)
    EXPECT_EQ(with.Cards()[i].substr(0, 9), first[i]);
}

}  // namespace
}  // namespace ambrel::tools
