// File names of a sequence: the template, the next free counter, the folder
// check and the write under a temporary name.
#include "tools/FileNames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace ambrel::tools {
namespace {

namespace fs = std::filesystem;

// Gives each test a real folder named after the test, so that tests running side by side do not
// meet in one folder.
class FileNamesTest : public ::testing::Test {
protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("ambrel-names-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an aborted run may have left; an old file would take a number and shift the
    // names expected below.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  void Touch(const std::string& name) { std::ofstream(folder_ / name) << "x"; }
  std::string Folder() const { return folder_.string(); }

  fs::path folder_;
};

TEST(NameTemplate, FillsEveryField) {
  // The blank in the object and the slash in the filter cannot stay as they are in the expected
  // names: they turn into "_" and "-". The width in {n:04} is a minimum, so 7 becomes 0007, while
  // 123 under {n:02} keeps its three digits.
  const NameFields fields{"M 42", FrameType::Dark, 2.5, "Ha/OIII", 2, 3};
  const struct {
    const char* nameTemplate;
    int n;
    const char* expected;
  } cases[] = {
      {"{object}_{type}_{exp}s_{n:04}", 7, "M_42_dark_2.5s_0007"},
      {"{filter}-{bin}-{n}", 12, "Ha-OIII-2x3-12"},
      {"plain", 3, "plain"},
      {"{n:02}", 123, "123"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandName(c.nameTemplate, fields, c.n), c.expected) << c.nameTemplate;
  EXPECT_EQ(ExpandName("{object}_{filter}", NameFields{}, 1), "frame_none");
  EXPECT_FALSE(TemplateProblem("{object}_{type}_{exp}s_{n:04}"));
  for (const char* bad : {"", "{nope}", "{n:x}", "{object", "dir/name", "a\\b"})
    EXPECT_TRUE(TemplateProblem(bad)) << bad;
}

TEST_F(FileNamesTest, TheCounterTakesTheNextFreeNumberAndNeverCollides) {
  const NameFields bias{"", FrameType::Bias, 0, "", 1, 1};
  // Earlier files of the night: 0001 as FITS, 0002 only as a failed frame.
  Touch("frame_bias_0s_0001.fits");
  Touch("frame_bias_0s_0002_FAILED.fits");
  // The list of endings decides what takes a number. 0001 is taken through ".fits" and 0002
  // through "_FAILED.fits", which leaves 0003.
  FrameNamer namer(Folder(), "{object}_{type}_{exp}s_{n:04}", false, 3, {".fits", ".png", "_FAILED.fits"});
  EXPECT_EQ(namer.Next(bias), "frame_bias_0s_0003");
  Touch("frame_bias_0s_0003.fits");
  Touch("frame_bias_0s_0004.png");  // a stray preview also takes the number
  EXPECT_EQ(namer.Next(bias), "frame_bias_0s_0005");

  // --overwrite counts from 1 and replaces.
  FrameNamer replacing(Folder(), "{object}_{type}_{exp}s_{n:04}", true, 1, {".fits"});
  // 0001 exists in the folder, but with the overwrite flag set that does not push the counter on.
  EXPECT_EQ(replacing.Next(bias), "frame_bias_0s_0001");
}

TEST_F(FileNamesTest, ATemplateWithoutCounterGetsOneWhenNeeded) {
  const NameFields light{"m31", FrameType::Light, 1, "", 1, 1};
  // A sequence of one frame in an empty folder needs no counter and gets the bare name.
  FrameNamer single(Folder(), "{object}", false, 1, {".fits"});
  EXPECT_EQ(single.Next(light), "m31");
  Touch("m31.fits");
  FrameNamer again(Folder(), "{object}", false, 1, {".fits"});
  EXPECT_EQ(again.Next(light), "m31_0001");
  // With two frames planned the counter is there from the first name on. No file is created
  // between the two calls, so the namer itself has to remember the number it gave out.
  FrameNamer sequence(Folder(), "{object}", false, 2, {".fits"});
  EXPECT_EQ(sequence.Next(light), "m31_0001");
  EXPECT_EQ(sequence.Next(light), "m31_0002");
}

TEST_F(FileNamesTest, WritesUnderATemporaryNameAndChecksTheFolder) {
  const std::string path = (folder_ / "frame.fits").string();
  WriteFileAtomically(path, "first");
  // The second write must replace the first, and no ".part" file may remain beside the result.
  WriteFileAtomically(path, "second");
  std::ifstream in(path);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "second");
  EXPECT_FALSE(fs::exists(path + ".part"));

  // Neither folder exists yet: the check creates the whole path. It has to throw where a plain
  // file stands at the path or above it.
  EXPECT_NO_THROW(CheckWritableFolder((folder_ / "new" / "deeper").string()));
  EXPECT_TRUE(fs::is_directory(folder_ / "new" / "deeper"));
  Touch("a-file");
  EXPECT_THROW(CheckWritableFolder((folder_ / "a-file").string()), std::runtime_error);
  EXPECT_THROW(CheckWritableFolder((folder_ / "a-file" / "below").string()), std::runtime_error);
}

}  // namespace
}  // namespace ambrel::tools
