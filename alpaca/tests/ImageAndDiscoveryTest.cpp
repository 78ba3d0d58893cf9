// An image's two Alpaca forms, the ImageBytes header, the discovery answer
// and the UniqueID.
#include "alpaca/AlpacaApi.h"
#include "alpaca/CameraImage.h"
#include "alpaca/Discovery.h"
#include "alpaca/ImageJsonBody.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ambrel::alpaca {
namespace {

// Copies the bytes instead of casting the pointer, so the offset needs no alignment. The four
// bytes from the offset on must lie inside the string, and they are read in the machine's own byte
// order.
int32_t Int32At(const std::string& bytes, std::size_t offset) {
  int32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// A 3 x 2 image whose pixel (x, y) is 1000 * y + x, delivered row by row;
// 0xABCD at (2, 1) shows the byte order.
CameraImage SmallImage() { return CameraImage(3, 2, {0, 1, 2, 1000, 1001, 0xABCD}); }

// Three columns of two pixels of two bytes make 12 bytes, low byte first. Column 0 holds 0 and
// 1000, which is 0x03E8 and so E8 03; column 2 holds 2 and 0xABCD, which ends the data as CD AB.
TEST(CameraImage, ImageBytesDataRunsDownEachColumn) {
  const CameraImage image = SmallImage();
  // The returned pointer is gone after this statement; the reference stays valid because the image
  // keeps the same string, which the last check of this test confirms by its address.
  const std::string& data = *image.ImageBytesData();
  ASSERT_EQ(data.size(), 12u);
  const unsigned char expected[] = {0, 0, 0xE8, 0x03,  1, 0, 0xE9, 0x03,  2, 0, 0xCD, 0xAB};
  EXPECT_EQ(0, std::memcmp(data.data(), expected, sizeof expected));
  EXPECT_EQ(image.ImageBytesData().get(), &data) << "made once, then shared";
}

TEST(CameraImage, ImageBytesDataOfAFrameWiderThanATile) {
  // 130 is two columns more than a tile of 128. With y below 70, x * 97 + y differs for every
  // pixel, and its largest value, 12582, fits in 16 bits, so a misplaced pixel cannot go
  // unnoticed.
  const int width = 130, height = 70;
  std::vector<uint16_t> pixels(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels[static_cast<std::size_t>(y) * width + x] = static_cast<uint16_t>(x * 97 + y);
  const CameraImage image(width, height, pixels);
  const std::string& data = *image.ImageBytesData();
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < height; ++y) {
      // The column comes first in the index: pixel (1, 0) stands after the 70 pixels of column 0,
      // at byte 140.
      const std::size_t at = (static_cast<std::size_t>(x) * height + y) * 2;
      // The casts keep a byte of 0x80 or above from being extended as a negative number where char
      // is signed.
      const int value = static_cast<unsigned char>(data[at]) | static_cast<unsigned char>(data[at + 1]) << 8;
      ASSERT_EQ(value, x * 97 + y) << "x " << x << " y " << y;
    }
}

// Sizes around the transposition's 128 x 128 tiles and its blocks of 16
// rows by 8 columns: one row, one column, short of a block, whole blocks,
// one past a tile, several tiles and a rest.
struct ImageSize {
  const char* label;
  int width;
  int height;
};
// 7 x 15 is one short of a block both ways. 257 x 131 is two tiles and one column wide, one tile
// and three rows high, so it has a rest on both sides.
constexpr ImageSize kImageSizes[] = {
    {"1 x 1", 1, 1},          {"1 x 130 (one column)", 1, 130}, {"130 x 1 (one row)", 130, 1},
    {"3 x 2", 3, 2},          {"63 x 65", 63, 65},              {"64 x 64 (one tile)", 64, 64},
    {"65 x 129", 65, 129},    {"130 x 70", 130, 70},            {"200 x 3", 200, 3},
    {"7 x 15", 7, 15},        {"8 x 16 (one block)", 8, 16},    {"128 x 128 (one tile)", 128, 128},
    {"257 x 131", 257, 131},
};

// Pixel (x, y) of the test images: both bytes vary with x and with y.
uint16_t TestPixel(int x, int y) { return static_cast<uint16_t>(x * 257 + y * 31 + (x ^ y) * 4099); }

// Fills the pixels row by row, the order the image takes them in. The image is shared because the
// JSON body is made from a shared pointer.
std::shared_ptr<const CameraImage> TestImage(int width, int height) {
  std::vector<uint16_t> pixels(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels[static_cast<std::size_t>(y) * width + x] = TestPixel(x, y);
  return std::make_shared<const CameraImage>(width, height, std::move(pixels));
}

TEST(CameraImage, ImageBytesDataOfOddSizes) {
  for (const ImageSize& size : kImageSizes) {
    const std::shared_ptr<const CameraImage> image = TestImage(size.width, size.height);
    const std::string& data = *image->ImageBytesData();
    // Stops the test on a wrong size, since the loops below would read past a shorter string.
    ASSERT_EQ(data.size(), static_cast<std::size_t>(size.width) * size.height * 2) << size.label;
    int wrong = 0;
    for (int x = 0; x < size.width; ++x)
      for (int y = 0; y < size.height; ++y) {
        const std::size_t at = (static_cast<std::size_t>(x) * size.height + y) * 2;
        const int value = static_cast<unsigned char>(data[at]) | static_cast<unsigned char>(data[at + 1]) << 8;
        // Counts every wrong pixel but reports the first three of each size: a wrong order at 257
        // x 131 could otherwise print over thirty thousand messages. The count goes up only on a
        // mismatch, as the second operand is not evaluated without one.
        if (value != TestPixel(x, y) && wrong++ < 3)
          ADD_FAILURE() << size.label << ": x " << x << " y " << y << " holds " << value << ", not "
                        << TestPixel(x, y);
      }
    EXPECT_EQ(wrong, 0) << size.label;
  }
}

TEST(CameraImage, TranspositionInBandsEqualsTheOneInOne) {
  // The widths test how columns are shared out: 1037 leaves a rest of 1 over four bands and 257 a
  // rest of 2 over three, while 32 gives each of four bands exactly the 8 columns of a block.
  struct Case {
    const char* label;
    int width;
    int height;
    int bands;
  } const cases[] = {
      {"one band", 130, 70, 1},          {"two bands", 130, 70, 2},     {"four bands, a rest", 1037, 33, 4},
      {"three bands of odd width", 257, 131, 3}, {"a band a block wide", 32, 5, 4},
  };
  for (const Case& c : cases) {
    const std::shared_ptr<const CameraImage> image = TestImage(c.width, c.height);
    const std::size_t bytes = static_cast<std::size_t>(c.width) * c.height * 2;
    // Both outputs start filled with 0xEE, so a stretch that only the banded run leaves unwritten
    // shows up as a difference from the pixels in the other.
    std::vector<unsigned char> whole(bytes, 0xEE), banded(bytes, 0xEE);
    TransposeToColumns(image->Row(0), c.width, c.height, whole.data());
    TransposeToColumnsInBands(image->Row(0), c.width, c.height, c.bands, banded.data());
    // Compared as a plain truth value, so a failure names the case instead of printing the bytes.
    EXPECT_TRUE(whole == banded) << c.label;
  }
}

TEST(CameraImage, ReadsThePixelsItWasGivenWhileTheKeeperLives) {
  // Row-major pixels inside a larger block, as a shared block holds them.
  auto block = std::make_shared<std::vector<uint16_t>>(std::vector<uint16_t>{9, 9, 0, 1, 2, 1000, 1001, 0xABCD, 9});
  // The pixels start two places into the block, and the nines around them would show a read that
  // begins too early or runs too far. The image receives the owner of the block beside the
  // pointer, which by itself would keep nothing alive.
  const CameraImage image(3, 2, block, block->data() + 2);
  std::weak_ptr<std::vector<uint16_t>> watched = block;
  // From here on the image alone can hold the block; the weak pointer watches without keeping it.
  block.reset();
  EXPECT_FALSE(watched.expired()) << "the image keeps its pixels' keeper";
  EXPECT_EQ(image.Pixel(2, 1), 0xABCD);
  const unsigned char expected[] = {0, 0, 0xE8, 0x03, 1, 0, 0xE9, 0x03, 2, 0, 0xCD, 0xAB};
  // The column data is first asked for after the test gave up its own pointer, so it has to be
  // made from the block the image kept.
  EXPECT_EQ(*image.ImageBytesData(), std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

// The JSON array as a plain builder writes it whole.
std::string BuiltJson(const CameraImage& image) {
  // Serves as the reference for the streamed text and for JsonLength. A comma goes before each
  // column and each value except the first, so an image without columns gives an empty array.
  std::string text = "[";
  for (int x = 0; x < image.Width(); ++x) {
    text += x ? ",[" : "[";
    for (int y = 0; y < image.Height(); ++y) text += (y ? "," : "") + std::to_string(image.Pixel(x, y));
    text += "]";
  }
  return text + "]";
}

// Every piece of a download, joined; fails when a piece passes its bound.
std::string StreamedJson(const std::shared_ptr<const CameraImage>& image, std::size_t pieceBytes) {
  const std::shared_ptr<ImageJsonBody> body = ImageJsonBody::Make(image, pieceBytes);
  // A body that could not be made becomes a text that is no JSON, so the caller's comparison fails
  // with a readable word instead of a null pointer being used.
  if (!body) return "(refused)";
  std::string text;
  // An empty piece marks the end. Each piece is appended before the next is asked for, so the view
  // need not outlive that call.
  for (std::string_view piece = body->Next(); !piece.empty(); piece = body->Next()) {
    EXPECT_LE(piece.size(), pieceBytes);
    text += piece;
  }
  EXPECT_EQ(body->Size(), text.size()) << "the length announced is the length sent";
  return text;
}

TEST(ImageJsonBody, IsAnArrayOfColumns) {
  const std::vector<uint16_t> small{0, 1, 2, 1000, 1001, 0xABCD};
  // The outer array runs over x: column 2 holds 2 and 0xABCD, which is 43981.
  EXPECT_EQ(StreamedJson(std::make_shared<const CameraImage>(3, 2, small), 64), "[[0,1000],[1,1001],[2,43981]]");
  EXPECT_EQ(StreamedJson(std::make_shared<const CameraImage>(0, 0, std::vector<uint16_t>{}), 64), "[]");
  // Width and height at zero are different cases: two columns without rows still give two empty
  // arrays, while no columns give none.
  EXPECT_EQ(StreamedJson(std::make_shared<const CameraImage>(2, 0, std::vector<uint16_t>{}), 64), "[[],[]]");
}

TEST(ImageJsonBody, WritesEverySixteenBitValue) {
  // 256 x 256 pixels hold each 16-bit value exactly once. The digits alone come to more than
  // 316,000 bytes, so at 1000 bytes a piece the text is put together from over 300 pieces.
  std::vector<uint16_t> pixels(65536);
  for (std::size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<uint16_t>(k);
  const auto image = std::make_shared<const CameraImage>(256, 256, std::move(pixels));
  const std::string built = BuiltJson(*image);
  EXPECT_EQ(image->JsonLength(), built.size());
  EXPECT_TRUE(StreamedJson(image, 1000) == built) << "0 .. 65535, one, two, three, four and five digits";
}

TEST(ImageJsonBody, StreamedEqualsTheWholeText) {
  // Pieces from the smallest allowed to one larger than the whole text.
  const std::size_t pieces[] = {16, 17, 100, 4096, ImageJsonBody::kPieceBytes};
  for (const ImageSize& size : kImageSizes) {
    const std::shared_ptr<const CameraImage> image = TestImage(size.width, size.height);
    const std::string built = BuiltJson(*image);
    // The length is checked against the reference text too, as it is asked of the image without a
    // body having been streamed.
    EXPECT_EQ(image->JsonLength(), built.size()) << size.label;
    for (std::size_t piece : pieces)
      EXPECT_EQ(StreamedJson(image, piece), built) << size.label << ", pieces of " << piece << " bytes";
  }
}

TEST(ImageBytesHeader, LaysOutTheElevenFields) {
  const std::string header = ImageBytesHeader(0, 7, 9, 3072, 2048);
  // Eleven fields of four bytes make 44, which the header also carries in field 4. The size is
  // asserted first because the reads below do not check their offsets.
  ASSERT_EQ(header.size(), 44u);
  const int32_t expected[] = {1, 0, 7, 9, 44, 2, 8, 2, 3072, 2048, 0};
  for (int k = 0; k < 11; ++k) EXPECT_EQ(Int32At(header, 4 * k), expected[k]) << "field " << k;
  const std::string error = ImageBytesHeader(0x40B, 1, 2, 3, 4);
  EXPECT_EQ(Int32At(error, 4), 0x40B);
  // Offsets 20 and 32 are fields 5 and 8, which hold 2 and 3072 in the header above; with an error
  // number they must be 0 although a width and a height were passed.
  EXPECT_EQ(Int32At(error, 20), 0) << "no element type for an error";
  EXPECT_EQ(Int32At(error, 32), 0) << "no dimensions for an error";
}

// The request is matched as a prefix and with its case: text after it is accepted, while one
// character less or capitals are not. An empty result stands for no answer.
TEST(Discovery, AnswersOnlyTheDiscoveryRequest) {
  EXPECT_EQ(DiscoveryAnswer("alpacadiscovery1", 11111), "{\"AlpacaPort\":11111}");
  EXPECT_EQ(DiscoveryAnswer("alpacadiscovery1 and more", 80), "{\"AlpacaPort\":80}");
  EXPECT_EQ(DiscoveryAnswer("alpacadiscovery", 80), "");
  EXPECT_EQ(DiscoveryAnswer("ALPACADISCOVERY1", 80), "");
  EXPECT_EQ(DiscoveryAnswer("", 80), "");
}

TEST(UniqueId, FollowsThePlugInAndTheCamera) {
  const std::string id = UniqueIdFor("Ambrel 1.10 FLI Library", "flipro0");
  // The same two texts must give the same id on every call, and a change in either one must change
  // it.
  EXPECT_EQ(id, UniqueIdFor("Ambrel 1.10 FLI Library", "flipro0"));
  EXPECT_NE(id, UniqueIdFor("Ambrel 1.10 FLI Library", "flipro1"));
  EXPECT_NE(id, UniqueIdFor("Ambrel 1.11 FLI Library", "flipro0"));
  // 32 digits and 4 dashes, in groups of 8, 4, 4, 4 and 12. The length is asserted before the
  // dashes are looked up by index.
  ASSERT_EQ(id.size(), 36u);
  for (std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[dash], '-');
}

TEST(UniqueId, TellsDevicesOfOneCameraApart) {
  const std::string plugin = "Ambrel 1.10 FLI Library";
  // Leaving out the last two arguments has to mean 1 and 0.
  EXPECT_EQ(UniqueIdFor(plugin, "flipro0", 1, 0), UniqueIdFor(plugin, "flipro0"))
      << "the first device of a camera keeps the text of a server of one device";
  const std::string ids[] = {UniqueIdFor(plugin, "flipro0", 1, 0), UniqueIdFor(plugin, "flipro0", 1, 1),
                             UniqueIdFor(plugin, "flipro0", 2, 0), UniqueIdFor(plugin, "flipro0", 2, 1)};
  // Starting b after a compares each of the six pairs once and no id with itself, so a change in
  // either number alone, or in both, must show in the id.
  for (std::size_t a = 0; a < 4; ++a)
    for (std::size_t b = a + 1; b < 4; ++b) EXPECT_NE(ids[a], ids[b]) << "ids " << a << " and " << b;
}

}  // namespace
}  // namespace ambrel::alpaca
