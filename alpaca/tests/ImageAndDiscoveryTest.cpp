// An image's two Alpaca forms, the ImageBytes header, the discovery answer
// and the UniqueID.
#include "alpaca/AlpacaApi.h"
#include "alpaca/CameraImage.h"
#include "alpaca/Discovery.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ambrel::alpaca {
namespace {

int32_t Int32At(const std::string& bytes, std::size_t offset) {
  int32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// A 3 x 2 image whose pixel (x, y) is 1000 * y + x, delivered row by row;
// 0xABCD at (2, 1) shows the byte order.
CameraImage SmallImage() { return CameraImage(3, 2, {0, 1, 2, 1000, 1001, 0xABCD}); }

TEST(CameraImage, ImageBytesDataRunsDownEachColumn) {
  const CameraImage image = SmallImage();
  const std::string& data = *image.ImageBytesData();
  ASSERT_EQ(data.size(), 12u);
  const unsigned char expected[] = {0, 0, 0xE8, 0x03,  1, 0, 0xE9, 0x03,  2, 0, 0xCD, 0xAB};
  EXPECT_EQ(0, std::memcmp(data.data(), expected, sizeof expected));
  EXPECT_EQ(image.ImageBytesData().get(), &data) << "made once, then shared";
}

TEST(CameraImage, ImageBytesDataOfAFrameWiderThanATile) {
  const int width = 130, height = 70;
  std::vector<uint16_t> pixels(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels[static_cast<std::size_t>(y) * width + x] = static_cast<uint16_t>(x * 97 + y);
  const CameraImage image(width, height, pixels);
  const std::string& data = *image.ImageBytesData();
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < height; ++y) {
      const std::size_t at = (static_cast<std::size_t>(x) * height + y) * 2;
      const int value = static_cast<unsigned char>(data[at]) | static_cast<unsigned char>(data[at + 1]) << 8;
      ASSERT_EQ(value, x * 97 + y) << "x " << x << " y " << y;
    }
}

TEST(CameraImage, JsonIsAnArrayOfColumns) {
  EXPECT_EQ(*SmallImage().JsonColumns(), "[[0,1000],[1,1001],[2,43981]]");
}

TEST(ImageBytesHeader, LaysOutTheElevenFields) {
  const std::string header = ImageBytesHeader(0, 7, 9, 3072, 2048);
  ASSERT_EQ(header.size(), 44u);
  const int32_t expected[] = {1, 0, 7, 9, 44, 2, 8, 2, 3072, 2048, 0};
  for (int k = 0; k < 11; ++k) EXPECT_EQ(Int32At(header, 4 * k), expected[k]) << "field " << k;
  const std::string error = ImageBytesHeader(0x40B, 1, 2, 3, 4);
  EXPECT_EQ(Int32At(error, 4), 0x40B);
  EXPECT_EQ(Int32At(error, 20), 0) << "no element type for an error";
  EXPECT_EQ(Int32At(error, 32), 0) << "no dimensions for an error";
}

TEST(Discovery, AnswersOnlyTheDiscoveryRequest) {
  EXPECT_EQ(DiscoveryAnswer("alpacadiscovery1", 11111), "{\"AlpacaPort\":11111}");
  EXPECT_EQ(DiscoveryAnswer("alpacadiscovery1 and more", 80), "{\"AlpacaPort\":80}");
  EXPECT_EQ(DiscoveryAnswer("alpacadiscovery", 80), "");
  EXPECT_EQ(DiscoveryAnswer("ALPACADISCOVERY1", 80), "");
  EXPECT_EQ(DiscoveryAnswer("", 80), "");
}

TEST(UniqueId, FollowsThePlugInAndTheCamera) {
  const std::string id = UniqueIdFor("Ambrel 1.10 FLI Library", "flipro0");
  EXPECT_EQ(id, UniqueIdFor("Ambrel 1.10 FLI Library", "flipro0"));
  EXPECT_NE(id, UniqueIdFor("Ambrel 1.10 FLI Library", "flipro1"));
  EXPECT_NE(id, UniqueIdFor("Ambrel 1.11 FLI Library", "flipro0"));
  ASSERT_EQ(id.size(), 36u);
  for (std::size_t dash : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[dash], '-');
}

TEST(UniqueId, TellsDevicesOfOneCameraApart) {
  const std::string plugin = "Ambrel 1.10 FLI Library";
  EXPECT_EQ(UniqueIdFor(plugin, "flipro0", 1, 0), UniqueIdFor(plugin, "flipro0"))
      << "the first device of a camera keeps the text of a server of one device";
  const std::string ids[] = {UniqueIdFor(plugin, "flipro0", 1, 0), UniqueIdFor(plugin, "flipro0", 1, 1),
                             UniqueIdFor(plugin, "flipro0", 2, 0), UniqueIdFor(plugin, "flipro0", 2, 1)};
  for (std::size_t a = 0; a < 4; ++a)
    for (std::size_t b = a + 1; b < 4; ++b) EXPECT_NE(ids[a], ids[b]) << "ids " << a << " and " << b;
}

}  // namespace
}  // namespace ambrel::alpaca
