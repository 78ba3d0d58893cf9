/*
 * Sets up and takes down the world a plug-in test runs in, and holds the helpers that build
 * expected answers and command parameters. Each Use... method goes the same way: release the
 * previous host and libfli loads, clear the settings, point the library search at a folder, and
 * only then make the TestHost, so the new plug-in finds all of it in place. Commands then go
 * through Ok, which OpenCamera, PollUntil and Status share.
 */
#include "support/PluginFixture.h"

#include "hostkit/Commands.h"
#include "hostkit/ModuleProbe.h"
#include "platform/Library.h"
#include "platform/TextConversion.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace ambrel::test {

// Lies below the FLI_Cam tree that the Use... methods delete, so a test starts without values from
// an earlier one.
const char16_t* const kSetupKeyPath = u"\\Software\\FLI_Cam\\Setup\\";

namespace {

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Natively the settings store follows XDG_CONFIG_HOME: one temp folder for
// this test program.
void UsePrivateSettingsStore() {
#ifndef _WIN32
  // A static initialiser, so the folder is made and the variable set on the first call only; later
  // calls keep the same store. mkdtemp writes the final name over the X's, hence the writable
  // string.
  static const std::string folder = [] {
    std::string path = (std::filesystem::temp_directory_path() / "ambrel-tests-XXXXXX").string();
    if (!mkdtemp(path.data())) path = std::filesystem::temp_directory_path() / "ambrel-tests";
    setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    return path;
  }();
  (void)folder;
#endif
}

// Releases every remaining load of libfli in this process: a host that
// listed twice and closed once leaves one behind, by design of the protocol.
void PurgeVendorLibrary() {
#ifdef _WIN32
  // GetModuleHandleW adds no reference and FreeLibrary drops one, so the loop ends once the module
  // is unmapped. The bound keeps a module that never leaves from hanging the test.
  for (int i = 0; i < 64; ++i) {
    HMODULE module = GetModuleHandleW(L"libfli.dll");
    if (!module) break;
    FreeLibrary(module);
  }
#endif
}

}  // namespace

bool PluginLoaded() {
#ifdef _WIN32
  return hostkit::ModuleLoaded("Ambrel.dll");
#else
  return hostkit::ModuleLoaded(ToUtf8(ExecutableDirectory()) + "libAmbrel.so");
#endif
}

bool VendorLibraryLoaded([[maybe_unused]] const std::string& variant) {
#ifdef _WIN32
  return hostkit::ModuleLoaded("libfli.dll");
#else
  return hostkit::ModuleLoaded(SimLibrary::Path(variant));
#endif
}

std::vector<std::u16string> Lines(std::initializer_list<const char16_t*> lines) {
  std::vector<std::u16string> result;
  for (const char16_t* line : lines) result.emplace_back(line);
  return result;
}

#ifdef _WIN32
std::u16string LoadFailureMessage(unsigned long code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer, which LocalFree returns after the text is copied. Ignoring
  // inserts leaves "%1" in the text, to be replaced below.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string text(reinterpret_cast<const char16_t*>(buffer), length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ')) text.pop_back();
  if (const size_t at = text.find(u"%1"); at != std::u16string::npos) text.replace(at, 2, u"libfli.dll");
  return text;
}

std::u16string LibraryAbsentReason() { return LoadFailureMessage(ERROR_MOD_NOT_FOUND); }
#else
// The GNU C library's dlopen wording, compared as text.
std::u16string LibraryAbsentReason() {
  return u"libfli.so: cannot open shared object file: No such file or directory";
}
#endif

// The quoted name is libfli.dll on every system; only the reason differs.
std::vector<std::u16string> LibraryNotFoundAnswer(const std::u16string& reason) {
  return {u"FAILED", u"FAILED-> \"libfli.dll\" : not found ! (" + reason + u")", u"125"};
}

// The order matters: the plug-in goes first, then the test's own load, and the purge takes only
// what is left. Purging earlier would free the load that sim_ still has to release.
void PluginTest::ReleaseEverything() {
  host_.reset();
  sim_.reset();
  PurgeVendorLibrary();
}

void PluginTest::UseVariant(const std::string& variant) {
  ReleaseEverything();
  // Must come before DeleteTree: natively the wipe would otherwise reach the user's own settings.
  UsePrivateSettingsStore();
  platform::SettingsKey::DeleteTree(u"\\Software\\FLI_Cam");
  sim_ = std::make_unique<SimLibrary>(variant);
  platform::SetLibrarySearchDirectory(Wide(SimLibrary::Directory(variant)));
  host_ = std::make_unique<TestHost>();
}

// sim_ stays null here, so Sim() must not be used afterwards.
void PluginTest::UseNoLibrary() {
  ReleaseEverything();
  UsePrivateSettingsStore();
  platform::SettingsKey::DeleteTree(u"\\Software\\FLI_Cam");
  // A folder that holds no libfli: the test program's own.
  platform::SetLibrarySearchDirectory(ExecutableDirectory());
  host_ = std::make_unique<TestHost>();
}

std::string PluginTest::UseUnloadableLibrary(const std::string& bytes) {
  ReleaseEverything();
  UsePrivateSettingsStore();
  platform::SettingsKey::DeleteTree(u"\\Software\\FLI_Cam");
  const std::filesystem::path folder =
      std::filesystem::path(ToUtf8(ExecutableDirectory())) / "unloadable-libfli";
  std::filesystem::create_directories(folder);
#ifdef _WIN32
  const std::filesystem::path file = folder / "libfli.dll";
#else
  const std::filesystem::path file = folder / "libfli.so";
#endif
  // The temporary stream closes at the end of this statement, so the bytes are written before the
  // plug-in can look for the file.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  platform::SetLibrarySearchDirectory(FromUtf8(folder.string()));
  host_ = std::make_unique<TestHost>();
  return file.string();
}

void PluginTest::TearDown() {
  // Run rather than Ok: a failure raised by this close does not fail the test.
  if (host_) host_->Run(u"CLOSE_Driver");
  ReleaseEverything();
  platform::SetLibrarySearchDirectory(u"");
}

Answer PluginTest::Ok(std::u16string name, std::vector<std::u16string> parameters) {
  // Taken before the name is moved away, for the failure message.
  const std::string label = Utf8(name);
  Answer answer = host_->Run(std::move(name), std::move(parameters));
  EXPECT_FALSE(answer.raised) << label << ": " << Utf8(answer.RaisedMessage());
  return answer;
}

// A failed ASSERT leaves only this function, so the calling test carries on unless it checks for
// fatal failures itself.
void PluginTest::OpenCamera() {
  ASSERT_EQ(Ok(u"GetDriverCCD_DLLinfos").Line(1), u"SUCCES");
  ASSERT_EQ(Ok(u"OPEN_Driver", {u"ParamSetup1=FALSE"}).Line(1), u"SUCCES");
}

// A raised failure is recorded by Ok but does not stop the polling, which goes on until the status
// matches or the time is up.
bool PluginTest::PollUntil(const std::u16string& status, int ccd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Ok(u"CCDStatus", {u"CCD#=" + IntToStr(ccd)}).Line(2) == status) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::u16string PluginTest::Status(int ccd) {
  return Ok(u"CCDStatus", {u"CCD#=" + IntToStr(ccd)}).Line(2);
}

std::vector<std::u16string> ExposureRequest(std::vector<std::u16string> overrides) {
  hostkit::ExposureRequest request;
  request.milliseconds = 200;
  request.window = hostkit::Window{1, 1, 3100, 2070};
  std::vector<std::u16string> lines = hostkit::ExposureParameters(request);
  // The text before the first '=', or the whole line when there is none; "CCD#=2" gives "CCD#".
  // The comparison is exact, case included.
  const auto keyword = [](const std::u16string& line) { return line.substr(0, line.find(u'=')); };
  for (std::u16string& override : overrides) {
    const auto same = std::find_if(lines.begin(), lines.end(), [&](const std::u16string& line) {
      return keyword(line) == keyword(override);
    });
    // Overrides apply in order, so of two with the same keyword the later one wins, even when the
    // first was added.
    if (same != lines.end())
      *same = std::move(override);
    else
      lines.push_back(std::move(override));
  }
  return lines;
}

std::unique_ptr<platform::SettingsKey> PluginTest::SetupKey() {
  return platform::SettingsKey::OpenOrCreate(kSetupKeyPath);
}

}  // namespace ambrel::test
