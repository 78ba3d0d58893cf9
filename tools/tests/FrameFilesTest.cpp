// A frame's files written without replacing anything: the claim of a name
// that another run took, part files of their own, the failed-frame folder,
// the numbered transcript; and the name checks before an exposure.
#include "tools/ExclusiveFile.h"
#include "tools/FrameFiles.h"
#include "tools/PreFlight.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace ambrel::tools {
namespace {

namespace fs = std::filesystem;

// Each test works in a real folder of its own, because what is tested is how the file system
// answers when a name is already taken. `fields_` makes {object} read "m42" in all the names
// expected below.
class FrameFilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("ambrel-frame-files-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  void Put(const std::string& name, const std::string& text) { std::ofstream(folder_ / name) << text; }
  // A missing file reads as an empty text, so comparing with the expected contents also shows that
  // the file exists.
  std::string Read(const std::string& name) const {
    std::ifstream file(folder_ / name);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  std::string Folder() const { return folder_.string(); }
  std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }
  // Looks through subfolders too, so that a part file left beside a failed frame would be found.
  std::vector<std::string> Parts() const {
    std::vector<std::string> parts;
    for (const auto& entry : fs::recursive_directory_iterator(folder_))
      if (entry.path().extension() == ".part") parts.push_back(entry.path().string());
    return parts;
  }

  fs::path folder_;
  const NameFields fields_{"m42", FrameType::Light, 2.0, "", 1, 1};
};

TEST_F(FrameFilesTest, RenameNeverReplacesWithoutBeingAsked) {
  Put("a", "new");
  Put("b", "old");
  // A refused rename must leave both files as they were. The same call with the flag set then
  // replaces the target and uses up the source.
  EXPECT_EQ(RenameFile(PathOf("a"), PathOf("b"), false).outcome, FileOutcome::Exists);
  EXPECT_EQ(Read("b"), "old");
  EXPECT_EQ(Read("a"), "new");
  EXPECT_TRUE(RenameFile(PathOf("a"), PathOf("b"), true).Done());
  EXPECT_EQ(Read("b"), "new");
  EXPECT_FALSE(fs::exists(folder_ / "a"));
  EXPECT_TRUE(RenameFile(PathOf("b"), PathOf("c"), false).Done());
  EXPECT_EQ(Read("c"), "new");
}

TEST_F(FrameFilesTest, CreateNewFileLeavesAnExistingOneAlone) {
  Put("taken", "theirs");
  EXPECT_EQ(CreateNewFile(PathOf("taken"), "ours").outcome, FileOutcome::Exists);
  EXPECT_EQ(Read("taken"), "theirs");
  const FileResult refused = CreateNewFile(PathOf("no-such-folder/file"), "x");
  // Failed is kept apart from Exists: a taken name can be answered with another number, whereas a
  // folder that is not there cannot.
  EXPECT_EQ(refused.outcome, FileOutcome::Failed);
  EXPECT_FALSE(refused.reason.empty());
}

// A run that found number 1 free while another took it before the rename
// takes number 2; the other run's files stay as they were.
TEST_F(FrameFilesTest, AClaimedNameSendsTheFrameToTheNextNumber) {
  FrameNamer namer(Folder(), "{object}_{n:04}", false, 3, {".fits", ".png"});
  FrameFileWriter writer(Folder(), namer, false);
  Put("m42_0001.fits", "other run");
  // A namer that looked before the other run's file appeared: one that
  // cannot see it (its pattern matches no file) stands for it.
  FrameNamer blind(Folder(), "{object}_{n:04}", false, 3, {".nothing"});
  FrameFileWriter late(Folder(), blind, false);
  // The "{}" in each piece stands for the frame's name. Both pieces must move to 0002 together,
  // although m42_0001.png was free: a frame's files share one number.
  const WrittenFiles written = late.Write(fields_, {{"{}.fits", "ours"}, {"{}.png", "preview"}});
  ASSERT_TRUE(written.failure.empty()) << written.failure;
  ASSERT_EQ(written.files.size(), 2u);
  EXPECT_EQ(written.files[0], PathOf("m42_0002.fits"));
  EXPECT_EQ(Read("m42_0001.fits"), "other run");
  EXPECT_EQ(Read("m42_0002.fits"), "ours");
  EXPECT_EQ(Read("m42_0002.png"), "preview");
  // The part file of the attempt that lost number 1 has to be gone as well.
  EXPECT_TRUE(Parts().empty());
  // The ordinary namer skips both numbers.
  EXPECT_EQ(writer.Write(fields_, {{"{}.fits", "third"}}).files.at(0), PathOf("m42_0003.fits"));
}

TEST_F(FrameFilesTest, OverwriteAloneReplaces) {
  Put("m42.fits", "old");
  // Both objects are told to overwrite. The namer must offer the taken name again, and the writer
  // must be allowed to replace the file behind it.
  FrameNamer namer(Folder(), "{object}", true, 1, {".fits"});
  FrameFileWriter writer(Folder(), namer, true);
  const WrittenFiles written = writer.Write(fields_, {{"{}.fits", "new"}});
  ASSERT_EQ(written.files, std::vector<std::string>{PathOf("m42.fits")});
  EXPECT_EQ(Read("m42.fits"), "new");
}

TEST_F(FrameFilesTest, APartFileOfAnotherWriterIsNotTouched) {
  // This has the frame's name plus ".part", so a writer that used such a fixed name would destroy
  // the other run's data. It does not take the number either: the namer looks for ".fits", and
  // 0001 is still free.
  Put("m42_0001.fits.part", "another run, half written");
  FrameNamer namer(Folder(), "{object}_{n:04}", false, 2, {".fits"});
  FrameFileWriter writer(Folder(), namer, false);
  const WrittenFiles written = writer.Write(fields_, {{"{}.fits", "ours"}});
  ASSERT_TRUE(written.failure.empty()) << written.failure;
  EXPECT_EQ(Read("m42_0001.fits"), "ours");
  EXPECT_EQ(Read("m42_0001.fits.part"), "another run, half written");
  // The one part file left is the other run's; the writer's own has become the frame.
  EXPECT_EQ(Parts().size(), 1u);
}

TEST_F(FrameFilesTest, AFailedFrameGoesIntoItsFolderAndBlocksItsNumber) {
  // An ending without "{}" is appended to the name, while one with "{}" shows where the name goes,
  // here inside a subfolder. The test does not create that folder; it has to come about through
  // the write.
  FrameNamer namer(Folder(), "{object}_{n:04}", false, 2, {".fits", "failed/{}_FAILED.fits"});
  FrameFileWriter writer(Folder(), namer, false);
  const WrittenFiles failed = writer.Write(fields_, {{"failed/{}_FAILED.fits", "short"}});
  ASSERT_TRUE(failed.failure.empty()) << failed.failure;
  EXPECT_EQ(failed.files.at(0), PathOf("failed/m42_0001_FAILED.fits"));
  // A fresh namer stands for a later run. It knows nothing of the first one but what lies in the
  // folder, and the failed file alone must make it pass over 0001.
  FrameNamer next(Folder(), "{object}_{n:04}", false, 2, {".fits", "failed/{}_FAILED.fits"});
  FrameFileWriter again(Folder(), next, false);
  EXPECT_EQ(again.Write(fields_, {{"{}.fits", "good"}}).files.at(0), PathOf("m42_0002.fits"));
}

// What was written before a refusal is reported, the refusal names the
// system's reason, and no part file stays.
TEST_F(FrameFilesTest, ARefusedPieceReportsWhatWasWritten) {
  FrameNamer namer(Folder(), "{object}", false, 1, {".fits"});
  FrameFileWriter writer(Folder(), namer, false);
  // The pieces are written in order. The first already has its final name when the second fails
  // for want of its folder, so `files` and `failure` are both filled.
  const WrittenFiles written = writer.Write(fields_, {{"{}.fits", "data"}, {"missing/{}.png", "preview"}});
  EXPECT_EQ(written.files, std::vector<std::string>{PathOf("m42.fits")});
  EXPECT_NE(written.failure.find("cannot write " + PathOf("missing/m42.png.part") + ": "), std::string::npos)
      << written.failure;
  // ".part: " has 7 characters, so the sum is where the system's reason begins; a longer message
  // proves that the reason is not empty.
  EXPECT_GT(written.failure.size(), written.failure.find(".part: ") + 7) << "no reason: " << written.failure;
  EXPECT_TRUE(Parts().empty());
}

TEST_F(FrameFilesTest, TranscriptsAreNumberedLikeFrames) {
  Put("night.trace", "first run");
  EXPECT_EQ(ClaimNumberedFile(PathOf("fresh.trace")), PathOf("fresh.trace"));
  // The unnumbered file counts as the first, so numbering goes on with 0002. Nothing is written
  // between this call and the next, which gets 0003: the claim itself must create the file.
  EXPECT_EQ(ClaimNumberedFile(PathOf("night.trace")), PathOf("night_0002.trace"));
  EXPECT_EQ(ClaimNumberedFile(PathOf("night.trace")), PathOf("night_0003.trace"));
  EXPECT_EQ(Read("night.trace"), "first run");
  // Without its folder no number could succeed, so the claim has to give up with no name.
  EXPECT_EQ(ClaimNumberedFile(PathOf("no-such-folder/x.trace")), std::nullopt);
}

TEST(DeviceNames, AreKnownInAnyCaseWithAnyExtension) {
  // Windows reserves these names whatever the extension. The part before the dot must match as a
  // whole, apart from blanks at its end: "AUX .fits" is a device and "prn_0001" is not. The
  // numbered ones run from 1 to 9, which leaves out COM0 and COM10.
  const struct {
    const char* name;
    bool device;
  } cases[] = {{"CON", true},       {"con", true},          {"Nul.fits", true}, {"COM1", true},
               {"lpt9_0001", false}, {"LPT9.txt", true},    {"COM0", false},    {"COM10", false},
               {"CONSOLE", false},  {"AUX .fits", true},    {"m42", false},     {"", false},
               {"prn_0001", false}};
  for (const auto& row : cases) EXPECT_EQ(DeviceName(row.name), row.device) << row.name;
}

TEST_F(FrameFilesTest, NamesTheSystemRefusesAreFoundBeforeAnExposure) {
  EXPECT_EQ(FileNameProblem(Folder(), "m42_light_2s_9999", "_FAILED.fits"), std::nullopt);
  const auto device = FileNameProblem(Folder(), "CON", "_FAILED.fits");
  ASSERT_TRUE(device);
  EXPECT_NE(device->find("device"), std::string::npos);
  // The ending counts towards the length: 300 characters and the 12 of "_FAILED.fits" make the 312
  // bytes in the message.
  const auto longName = FileNameProblem(Folder(), std::string(300, 'x'), "_FAILED.fits");
  ASSERT_TRUE(longName);
  EXPECT_NE(longName->find("312 bytes long"), std::string::npos) << *longName;
  // The trial file is gone again.
  EXPECT_TRUE(fs::is_empty(folder_));
}

TEST_F(FrameFilesTest, SpaceIsCheckedAgainstWhatTheFolderHas) {
  EXPECT_EQ(SpaceProblem(Folder(), 1000), std::nullopt);
  // 2^62 bytes are 4 EiB, more than the temporary folder's volume can be expected to have free.
  // The shift is done on a uint64_t because a plain int is too narrow for it.
  const auto problem = SpaceProblem(Folder(), uint64_t{1} << 62);
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("not enough free space in " + Folder()), std::string::npos) << *problem;
}

}  // namespace
}  // namespace ambrel::tools
