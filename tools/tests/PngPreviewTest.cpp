// The preview's automatic stretch and the progress display's plain lines.
#include "tools/PngPreview.h"
#include "tools/ProgressDisplay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

// stb's own deflate, the preview's encoder before zlib, as the yardstick;
// stb_image decodes what the tool wrote.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace ambrel::tools {
namespace {

// A sky of 1000 ADU with a little noise and one bright star.
Image SkyWithOneStar() {
  Image image;
  image.width = 64;
  image.height = 64;
  // Pixels lie row by row, so (x, y) is at y * 64 + x. The remainder runs from 0 to 20, which
  // keeps the sky within 990 to 1010 without a random source, and a test can work out a pixel by
  // hand.
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      image.pixels.push_back(static_cast<uint16_t>(1000 + (x * 7 + y * 13) % 21 - 10));
  image.pixels[32 * 64 + 32] = 60000;
  image.pixels[32 * 64 + 33] = 20000;
  return image;
}

TEST(PngPreview, PutsTheBackgroundAtAQuarterAndTheStarAtWhite) {
  const Image image = SkyWithOneStar();
  const StretchLevels levels = AutomaticStretch(image);
  // Black has to fall inside the sky's own spread, below its middle but no lower than its darkest
  // pixel, 990. White is the brightest pixel.
  EXPECT_LT(levels.black, 1000.0);
  EXPECT_GE(levels.black, 990.0);
  EXPECT_EQ(levels.white, 60000.0);
  const std::vector<uint8_t> grey = StretchedPixels(image, levels);
  ASSERT_EQ(grey.size(), image.pixels.size());
  const uint8_t background = grey[10 * 64 + 10];
  // Pixel (10, 10) is the median value 1000 + (70 + 130) % 21 - 10 = 1001.
  EXPECT_NEAR(background, 64, 8);
  EXPECT_EQ(grey[32 * 64 + 32], 255);
  // A straight line from black to white would put 20000 near 82, about a third of the way up. Only
  // a curve that lifts the dark end brings it above 230.
  EXPECT_GT(grey[32 * 64 + 33], 230);  // the stretch lifts the star's wing too
  for (std::size_t i = 0; i < grey.size(); ++i) {
    if (image.pixels[i] <= levels.black) {
      EXPECT_EQ(grey[i], 0) << i;
    }
  }
}

// A frame like the camera stand-in's sky of the main-job command (2 s): bias
// 1000 ADU, about 7.6 ADU of read and shot noise, a few stars per ten
// thousand pixels, the brightest saturated, and some hot pixels.
Image StarField() {
  Image image;
  image.width = 1024;
  image.height = 768;
  // The fixed seed repeats the frame from run to run. The distributions may still differ between
  // standard libraries, so the sizes in bytes are no constants to test against.
  std::mt19937 random(2026);
  std::normal_distribution<double> noise(1036.0, 7.6);
  for (int i = 0; i < image.width * image.height; ++i)
    image.pixels.push_back(static_cast<uint16_t>(std::lround(noise(random))));
  // Centres stay 3 pixels off each edge because a star is drawn from -3 to +3 around its centre;
  // column 1020 reaches 1023, the last one.
  std::uniform_int_distribution<int> column(3, image.width - 4), row(3, image.height - 4);
  std::uniform_real_distribution<double> magnitude(0.0, 6.0);
  for (int star = 0; star < 200; ++star) {
    const int cx = column(random), cy = row(random);
    // The peak falls from 100000 ADU at magnitude 0 to about 25 at 6. On the sky of 1036, stars
    // below about magnitude 0.3 saturate.
    const double peak = 100000.0 * std::pow(10.0, -0.4 * magnitude(random) * 1.5);
    for (int dy = -3; dy <= 3; ++dy)
      for (int dx = -3; dx <= 3; ++dx) {
        uint16_t& p = image.pixels[static_cast<std::size_t>((cy + dy) * image.width + cx + dx)];
        // The light is added to what is there, so overlapping stars sum up. The limit must come
        // before the cast, since converting a double beyond the range of uint16_t is undefined.
        p = static_cast<uint16_t>(std::min(65535.0, p + peak * std::exp(-(dx * dx + dy * dy) / 2.0)));
      }
  }
  std::uniform_int_distribution<std::size_t> anywhere(0, image.pixels.size() - 1);
  // A hot pixel replaces the value, even a star's, and one position can be drawn twice, so 800 is
  // the upper limit of their number.
  for (int hot = 0; hot < 800; ++hot) image.pixels[anywhere(random)] = 3000;
  return image;
}

TEST(PngPreview, ZlibGivesTheSamePixelsInAtMostSeventyPercent) {
  const Image image = StarField();
  const std::vector<uint8_t> grey = StretchedPixels(image, AutomaticStretch(image));
  const std::string packed = EncodePng(grey, image.width, image.height);

  std::string loose;
  // The callback has no capture, as stb takes a plain function pointer; the string arrives through
  // the context pointer. Appending keeps the data whole however many pieces it comes in.
  const auto write = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  ASSERT_TRUE(stbi_write_png_to_func(write, &loose, image.width, image.height, 1, grey.data(), image.width));
  EXPECT_LE(static_cast<double>(packed.size()), 0.70 * static_cast<double>(loose.size()))
      << packed.size() << " bytes against " << loose.size();
  std::printf("preview: %zu bytes with zlib, %zu with stb's deflate\n", packed.size(), loose.size());

  int width = 0, height = 0, channels = 0;
  // The final 1 asks for grey output, while channels reports what the file itself holds. The check
  // on channels therefore proves that the PNG was written with one channel.
  unsigned char* decoded = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(packed.data()),
                                                 static_cast<int>(packed.size()), &width, &height, &channels, 1);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(width, image.width);
  EXPECT_EQ(height, image.height);
  EXPECT_EQ(channels, 1);
  EXPECT_TRUE(std::equal(grey.begin(), grey.end(), decoded));
  stbi_image_free(decoded);
}

TEST(PngPreview, KeepsTheOrderOfValues) {
  const Image image = SkyWithOneStar();
  const std::vector<uint8_t> grey = StretchedPixels(image, AutomaticStretch(image));
  for (std::size_t i = 0; i < grey.size(); ++i) {
    // The step of 97 cuts some 8.4 million pairs to about 87000. It shares no factor with the
    // width of 64, so the partners spread over all columns.
    for (std::size_t j = i + 1; j < grey.size(); j += 97) {
      if (image.pixels[i] < image.pixels[j]) {
        // Equality is allowed: 65536 input values share 256 greys, so neighbours such as 1000 and
        // 1001 may fall together.
        EXPECT_LE(grey[i], grey[j]);
      }
    }
  }
}

TEST(PngPreview, AFlatFrameStretchesWithoutDividingByZero) {
  // Every pixel is 1234, so the median, the extremes and the spread give no range. The levels must
  // still lie apart, as the stretch has to divide by their distance.
  Image image;
  image.width = 4;
  image.height = 2;
  image.pixels.assign(8, 1234);
  const StretchLevels levels = AutomaticStretch(image);
  EXPECT_GT(levels.white, levels.black);
  const std::vector<uint8_t> grey = StretchedPixels(image, levels);
  EXPECT_EQ(grey, std::vector<uint8_t>(8, grey[0]));
}

TEST(ProgressDisplay, PlainLinesComeAtACalmPace) {
  std::ostringstream out;
  {
    ProgressDisplay progress(out, ProgressStyle::Lines);
    // Steps of 0.25 are exact in binary, so the loop makes eight calls, from 2.0 to 0.25. Of these
    // only 2.0 and 1.0 get a line; the call with 0.0 adds the third.
    for (double left = 2.0; left > 0.0; left -= 0.25) progress.Exposure(left, 2.0);
    progress.Exposure(0.0, 2.0);
    // 101 calls give 11 lines, one for each full ten percent.
    for (int percent = 0; percent <= 100; ++percent) progress.Readout(percent);
  }
  EXPECT_EQ(out.str(),
            "exposure: 2.0 s left of 2.0 s\n"
            "exposure: 1.0 s left of 2.0 s\n"
            "exposure: 0.0 s left of 2.0 s\n"
            "readout: 0 %\nreadout: 10 %\nreadout: 20 %\nreadout: 30 %\nreadout: 40 %\n"
            "readout: 50 %\nreadout: 60 %\nreadout: 70 %\nreadout: 80 %\nreadout: 90 %\n"
            "readout: 100 %\n");
}

TEST(ProgressDisplay, ABarIsRedrawnInPlaceAndEndedOnce) {
  std::ostringstream out;
  {
    ProgressDisplay progress(out, ProgressStyle::Bar);
    progress.Readout(0);
    progress.Readout(50);
    progress.Note("done");
  }
  const std::string text = out.str();
  EXPECT_EQ(text.find('\r'), 0u);
  // The bar has 30 cells, so 50 % fills 15. The carriage return takes each drawing back to the
  // start of the same line.
  EXPECT_NE(text.find("\rReadout  [###############---------------] 50 %"), std::string::npos);
  // The note first ends the bar's line. Nothing may follow it, so the destructor, which has run by
  // now, must not end the bar again.
  EXPECT_EQ(text.substr(text.size() - 6), "\ndone\n");
}

TEST(ProgressDisplay, NoneShowsNothing) {
  std::ostringstream out;
  {
    ProgressDisplay progress(out, ProgressStyle::None);
    progress.Cooling(20.0, -10.0);
    progress.Exposure(1.0, 2.0);
    progress.Readout(50);
    progress.Note("hidden");
  }
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace ambrel::tools
