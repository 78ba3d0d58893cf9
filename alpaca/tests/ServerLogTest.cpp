// The server's log: its lines, its levels, the two old files it keeps, the
// recent lines of the setup page; what it says of an HTTP exchange; the
// bound on the memory of images being sent.
#include "alpaca/CameraImage.h"
#include "alpaca/ImageJsonBody.h"
#include "alpaca/ImageMemory.h"
#include "alpaca/RequestLog.h"
#include "alpaca/ServerLog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ambrel::alpaca {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that sizes count the bytes as written. A file that does not exist gives an
// empty string, the same as an empty file.
std::string Contents(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A fresh folder under the test's working directory (inside build/).
fs::path Folder(const std::string& name) {
  const fs::path folder = fs::current_path() / "server-log-test" / name;
  // The log appends to a file it finds, so lines left by an earlier run would spoil the counts.
  // The folder is not made again here: that is left to ServerLog.
  fs::remove_all(folder);
  return folder;
}

ServerLog::Settings At(const fs::path& path, LogLevel level = LogLevel::Info) {
  ServerLog::Settings settings;
  // The log takes its path as UTF-8 text; settings not named here keep their defaults.
  settings.path = path.u8string();
  settings.level = level;
  return settings;
}

TEST(ServerLog, WritesTimedLinesAndMakesItsFolder) {
  // Neither of the two folders exists yet, so the log has to make both levels.
  const fs::path path = Folder("lines") / "deeper" / "night.log";
  ServerLog log(At(path));
  // The newline must turn into a space, or one entry would take two lines in the file.
  log.Info("first\nsecond");
  log.Debug("a poll");
  // The log is still open here, so a line must have reached the file by the time Info returns.
  const std::string text = Contents(path);
  // "2026-12-31T05:50:54.123Z first second\n"
  ASSERT_EQ(text.size(), 24u + 14u) << text;
  // The time takes 24 characters: 10 for the date, the T at index 10, 12 for the time of day with
  // milliseconds, and the Z at index 23. The message then adds a space, 12 characters and the
  // newline, which makes 14.
  EXPECT_EQ(text.substr(10, 1), "T");
  EXPECT_EQ(text.substr(23), "Z first second\n") << "one line, no debug line at Info";
  // The recent lines hold the same text as the file without the final newline, and the debug line
  // is missing from them too.
  EXPECT_EQ(log.Recent(), std::vector<std::string>{text.substr(0, text.size() - 1)});
}

TEST(ServerLog, DebugLevelKeepsPollsAndAppends) {
  const fs::path path = Folder("debug") / "night.log";
  { ServerLog(At(path)).Info("the first run"); }
  // The first log was a temporary and is gone by the end of its statement, so this one opens a
  // finished file and must add to it, not empty it.
  ServerLog log(At(path, LogLevel::Debug));
  log.Debug("a poll");
  const std::string text = Contents(path);
  EXPECT_NE(text.find("Z the first run\n"), std::string::npos) << text;
  // A debug line carries the word debug after its time; an Info line, as above, has no such word.
  EXPECT_NE(text.find("Z debug a poll\n"), std::string::npos) << text;
}

TEST(ServerLog, KeepsTwoOldFilesWithinTheSize) {
  const fs::path folder = Folder("rotate");
  ServerLog::Settings settings = At(folder / "night.log");
  // The limit holds for each file by itself, the current one and both old ones, not for their sum.
  settings.maxBytes = 1000;
  settings.recentLines = 3;
  ServerLog log(settings);
  // A line is 24 bytes of time, a space, the text, 60 dots and a newline: 93 bytes for a two-digit
  // number. Ten of them fit in 1000 bytes and an eleventh does not, so 100 lines fill about ten
  // files and the log must drop old ones many times over.
  for (int k = 0; k < 100; ++k) log.Info("line " + std::to_string(k) + std::string(60, '.'));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
    EXPECT_LE(fs::file_size(entry.path()), 1000u) << entry.path();
  }
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"night.log", "night.log.1", "night.log.2"}));
  // The dot after the number is the first of the filler, so the search matches the whole number.
  EXPECT_NE(Contents(folder / "night.log").find("line 99."), std::string::npos);
  const std::vector<std::string> recent = log.Recent();
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_NE(recent[0].find("line 97."), std::string::npos) << recent[0];
  EXPECT_NE(recent[2].find("line 99."), std::string::npos) << recent[2];
}

// What an exchange did is read from a different place for each kind of answer: ErrorNumber in
// JSON, the header of ImageBytes, the notice on a setup page, or the HTTP status. At Info a GET
// that worked leaves no line, so that polls do not fill the log; a PUT or POST does, as does any
// row with an error.
TEST(RequestLog, SaysWhatEachExchangeDid) {
  // The content type stays at the default of HttpResponse.
  const auto json = [](int status, const std::string& body) {
    HttpResponse response;
    response.status = status;
    response.body = body;
    return response;
  };
  // An ImageBytes error is a header with the error number followed by the message as plain text,
  // and the log line needs both.
  HttpResponse imageError;
  imageError.contentType = "application/imagebytes";
  imageError.body = ImageBytesHeader(0x40B, 1, 2, 0, 0) + "no image is ready";
  // Error number 0 marks a real image. Its body is the header alone; the 3 x 2 pixels of 2 bytes,
  // 12 in all, are in the shared tail.
  HttpResponse image;
  image.contentType = "application/imagebytes";
  image.body = ImageBytesHeader(0, 1, 2, 3, 2);
  image.sharedTail = std::make_shared<const std::string>(12, '\0');
  // A refused form is told only by the text of its notice; the log line takes that text up to the
  // closing tag and leaves out the table after it.
  HttpResponse refused;
  refused.contentType = "text/html; charset=utf-8";
  refused.body = "<p id=\"notice\">Not applied: FastReadout cannot change while an exposure runs</p>\n<table>";
  // A copy, so the applied page differs from the refused one in its body only.
  HttpResponse applied = refused;
  applied.body = "<p id=\"notice\">Applied.</p>\n<table>";
  struct Case {
    const char* label;
    const char* method;
    const char* target;
    const char* body;
    HttpResponse response;
    LogLevel level;
    const char* expected;  // after the time; empty: nothing written
  };
  // JSON gives the error number in decimal and the log writes it in hexadecimal: 1025 is 0x401 and
  // 1031 is 0x407.
  const Case cases[] = {
      {"a PUT that worked", "PUT", "/api/v1/camera/0/startexposure", "Duration=1&Light=true",
       json(200, R"({"ClientTransactionID":1,"ErrorMessage":"","ErrorNumber":0,"ServerTransactionID":2})"),
       LogLevel::Info, "PUT /api/v1/camera/0/startexposure Duration=1&Light=true: OK"},
      {"a PUT refused", "PUT", "/api/v1/camera/0/binx", "BinX=99",
       json(200, R"({"ClientTransactionID":1,"ErrorMessage":"BinX 99 is past 16","ErrorNumber":1025,"ServerTransactionID":2})"),
       LogLevel::Info, "PUT /api/v1/camera/0/binx BinX=99: error 0x401 BinX 99 is past 16"},
      {"a GET poll", "GET", "/api/v1/camera/0/camerastate", "",
       json(200, R"({"ClientTransactionID":1,"ErrorMessage":"","ErrorNumber":0,"ServerTransactionID":2,"Value":0})"),
       LogLevel::Info, ""},
      {"a GET poll at debug", "GET", "/api/v1/camera/0/camerastate", "",
       json(200, R"({"ClientTransactionID":1,"ErrorMessage":"","ErrorNumber":0,"ServerTransactionID":2,"Value":0})"),
       LogLevel::Debug, "debug GET /api/v1/camera/0/camerastate: OK"},
      {"a GET error answer", "GET", "/api/v1/camera/0/ccdtemperature", "",
       json(200, R"({"ClientTransactionID":0,"ErrorMessage":"the camera is not connected","ErrorNumber":1031,"ServerTransactionID":2})"),
       LogLevel::Info, "GET /api/v1/camera/0/ccdtemperature: error 0x407 the camera is not connected"},
      {"an ImageBytes error", "GET", "/api/v1/camera/0/imagearray", "", imageError, LogLevel::Info,
       "GET /api/v1/camera/0/imagearray: error 0x40B no image is ready"},
      {"an ImageBytes image", "GET", "/api/v1/camera/0/imagearray", "", image, LogLevel::Info, ""},
      {"a setup form refused", "POST", "/setup/v1/camera/0/setup", "fastreadout=on&language=0", refused,
       LogLevel::Info,
       "POST /setup/v1/camera/0/setup fastreadout=on&language=0: not applied: FastReadout cannot change while an "
       "exposure runs"},
      {"a setup form applied", "POST", "/setup/v1/camera/0/setup", "language=1031", applied, LogLevel::Info,
       "POST /setup/v1/camera/0/setup language=1031: OK"},
      {"an HTTP error", "GET", "/api/v1/camera/0/nosuch", "", HttpResponse::Text(400, "the camera has no member nosuch"),
       LogLevel::Info, "GET /api/v1/camera/0/nosuch: HTTP 400 the camera has no member nosuch"},
  };
  int row = 0;
  for (const Case& c : cases) {
    // Folder clears the whole exchange folder for each row, the log of the row before included;
    // that log was closed when its round ended.
    const fs::path path = Folder("exchange") / ("row" + std::to_string(row++) + ".log");
    ServerLog log(At(path, c.level));
    HttpRequest request;
    request.method = c.method;
    request.target = c.target;
    request.body = c.body;
    LogExchange(log, request, c.response);
    const std::string text = Contents(path);
    // Here the whole file is compared, so not even a time may have been written.
    if (*c.expected == 0) {
      EXPECT_EQ(text, "") << c.label;
    } else {
      // The message starts at index 25, after 24 characters of time and a space. A shorter text is
      // compared whole, since substr would throw past its end.
      EXPECT_EQ(text.size() > 25 ? text.substr(25) : text, std::string(c.expected) + "\n") << c.label;
    }
  }
}

TEST(ImageMemory, RefusesFormsPastTheLimitUntilOneIsReleased) {
  // The limit and the count belong to the whole process, so the old limit is put back at the end
  // for the tests that follow.
  const std::size_t saved = ImageMemory::Limit();
  // Room for two forms of 12 bytes (24) but not for three (36).
  ImageMemory::SetLimit(30);
  {
    const CameraImage first(3, 2, {1, 2, 3, 4, 5, 6});  // 12 bytes of ImageBytes data
    const CameraImage second(3, 2, {1, 2, 3, 4, 5, 6});
    const CameraImage third(3, 2, {1, 2, 3, 4, 5, 6});
    std::shared_ptr<const std::string> held = first.ImageBytesData();
    ASSERT_TRUE(held);
    // The returned pointer is dropped at once, yet the 24 bytes below still count this form: the
    // image itself keeps it.
    ASSERT_TRUE(second.ImageBytesData());
    EXPECT_EQ(ImageMemory::InUse(), 24u);
    EXPECT_FALSE(third.ImageBytesData()) << "24 + 12 bytes are past 30";
    EXPECT_FALSE(ImageJsonBody::Make(std::make_shared<const CameraImage>(3, 2, std::vector<uint16_t>{1, 2, 3, 4, 5, 6}), 16))
        << "a JSON download too (its buffers and the 12 bytes of pixels it keeps)";
    EXPECT_EQ(first.ImageBytesData(), held) << "a form made before is shared, never refused";
  }
  EXPECT_EQ(ImageMemory::InUse(), 0u) << "the forms go with their images";
  // With the count back at 0, the same limit of 30 admits a new form.
  const CameraImage again(3, 2, {1, 2, 3, 4, 5, 6});
  EXPECT_TRUE(again.ImageBytesData());
  ImageMemory::SetLimit(saved);
}

TEST(ImageMemory, CountsAJsonDownloadsBuffersAndThePixelsItKeeps) {
  const std::size_t saved = ImageMemory::Limit();
  // The group is reckoned at its full 16 columns although the image is only 3 wide: 16 x 2 rows x
  // 2 bytes are 64.
  const auto image = std::make_shared<const CameraImage>(3, 2, std::vector<uint16_t>{1, 2, 3, 4, 5, 6});
  // A 16-byte piece, a group of 16 columns of 2 rows (64 bytes) and 12 bytes of pixels.
  ImageMemory::SetLimit(91);
  EXPECT_FALSE(ImageJsonBody::Make(image, 16)) << "16 + 64 + 12 bytes are past 91";
  // The limit itself is still allowed: exactly 92 bytes pass where 91 did not.
  ImageMemory::SetLimit(92);
  {
    // The image outlives this block, so the count can only fall to 0 if the download gives back
    // the share for the pixels as well as its buffers.
    const std::shared_ptr<ImageJsonBody> download = ImageJsonBody::Make(image, 16);
    ASSERT_TRUE(download);
    EXPECT_EQ(ImageMemory::InUse(), 92u);
  }
  EXPECT_EQ(ImageMemory::InUse(), 0u) << "given back when the download ends";
  ImageMemory::SetLimit(saved);
}

}  // namespace
}  // namespace ambrel::alpaca
