// ActivateLang_DLL: which language file next to the plug-in a switch finds,
// that the plug-in's runtime messages follow the installed module, and that
// a replaced module is released. Under Windows each case works on a copy of
// the plug-in in a temp folder of its own, holding only the language files
// the case puts there. The runtime message watched is the one "OPEN_Driver"
// raises when it cannot store the setup choice: the setup key that the
// listing opened is deleted behind it, so its first write, of "param1_",
// fails. The module handle a switch returns is checked to be the module
// whose texts were meant.
#include "support/PluginFixture.h"

#include "platform/Library.h"
#include "platform/Resources.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#endif

namespace ambrel::test {
namespace {

constexpr uint32_t kEnglish = 1033;
constexpr uint32_t kGerman = 1031;
constexpr uint32_t kFrench = 1036;

// The text of a failed registry write in each module, and the watched
// message made of it.
const std::u16string kFrenchText = u"Impossible d'écrire les données de '%s'";
const std::u16string kEnglishText = u"Failed to set data for '%s'";
const std::u16string kGermanText = u"Daten für '%s' können nicht gesetzt werden";

std::u16string Watched(const std::u16string& text) {
  const size_t at = text.find(u"%s");
  return at == std::u16string::npos ? text : text.substr(0, at) + u"param1_" + text.substr(at + 2);
}

#ifdef _WIN32

// The string id of that text.
constexpr int kSetDataFailedId = 4;

namespace fs = std::filesystem;

fs::path TestProgramFolder() {
  const std::u16string folder = ExecutableDirectory();
  return fs::path(std::wstring(folder.begin(), folder.end()));
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A folder of its own with a copy of the plug-in, and the language files
// put next to it. Removed, with everything in it, when it goes.
class PluginFolder {
public:
  PluginFolder() {
    static int serial = 0;
    do {
      path_ = fs::temp_directory_path() /
              ("ambrel-lang-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial));
    } while (!fs::create_directory(path_));
    fs::copy_file(TestProgramFolder() / "Ambrel.dll", PluginPath());
  }
  ~PluginFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  PluginFolder(const PluginFolder&) = delete;
  PluginFolder& operator=(const PluginFolder&) = delete;

  fs::path PluginPath() const { return path_ / "Ambrel.dll"; }

  // Copies a module the build made (in the test program's folder) under
  // another name next to the plug-in.
  void AddModule(const char* built, const char* name) const {
    fs::copy_file(TestProgramFolder() / built, path_ / name);
  }
  // A file that is no module at all.
  void AddTextFile(const char* name) const { std::ofstream(path_ / name) << "not a module\n"; }

private:
  fs::path path_;
};

// The plug-in loaded from a given path and driven through the host kit.
// Before it unloads the plug-in it closes the driver, as a host does.
class PluginCopy {
public:
  explicit PluginCopy(const fs::path& path) : host_(path.u16string()) {}
  ~PluginCopy() { Run(u"CLOSE_Driver"); }
  PluginCopy(const PluginCopy&) = delete;
  PluginCopy& operator=(const PluginCopy&) = delete;

  uint32_t ActivateLang(uint32_t language) { return host_.ActivateLang(language); }

  // Runs a command without parameters; the message of the failure it
  // raised, or nullopt.
  std::optional<std::u16string> Run(const std::u16string& name) {
    return host_.Run({name}).raised;
  }

  // The runtime message the watched command raises now: a listing opens the
  // setup key, which goes before "OPEN_Driver" writes to it.
  std::u16string WatchedMessage() {
    const hostkit::Exchange listing = host_.Run({u"GetDriverCCD_DLLinfos"});
    EXPECT_EQ(listing.Line(1), u"SUCCES") << "the listing failed";
    platform::SettingsKey::DeleteTree(u"\\Software\\FLI_Cam");
    const std::optional<std::u16string> message =
        host_.Run({u"OPEN_Driver", u"ParamSetup1=FALSE"}).raised;
    EXPECT_TRUE(message) << "OPEN_Driver raised nothing";
    return message.value_or(u"<nothing raised>");
  }

private:
  hostkit::PluginHost host_;
};

// The text with a string id in a module the plug-in handed out; empty when
// the module lacks it.
std::u16string ModuleText(uint32_t module, int id) {
  wchar_t buffer[512] = {};
  const int length = LoadStringW(reinterpret_cast<HMODULE>(static_cast<uintptr_t>(module)),
                                 static_cast<UINT>(id), buffer, 512);
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), length > 0 ? length : 0);
}

// Whether a module handle still stands for a mapped file. A data-file handle
// carries flags in its low bits.
bool IsMapped(uint32_t module) {
  void* const base = reinterpret_cast<void*>(static_cast<uintptr_t>(module) & ~uintptr_t{3});
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(base, &info, sizeof info) == 0) return false;
  return info.State != MEM_FREE && info.AllocationBase == base;
}

// The camera stand-in the plug-in copies load, and no setup key.
class LanguageSwitch : public ::testing::Test {
protected:
  void SetUp() override {
    platform::SettingsKey::DeleteTree(u"\\Software\\FLI_Cam");
    sim_ = std::make_unique<SimLibrary>("full");
    platform::SetLibrarySearchDirectory(Wide(SimLibrary::Directory("full")));
  }
  void TearDown() override {
    sim_.reset();
    // Every command that failed here kept its load of the library.
    while (HMODULE library = GetModuleHandleW(L"libfli.dll")) FreeLibrary(library);
    platform::SetLibrarySearchDirectory(u"");
    platform::SettingsKey::DeleteTree(u"\\Software\\FLI_Cam");
  }

private:
  std::unique_ptr<SimLibrary> sim_;
};

struct LanguageFile {
  const char* built;  // a module of the build; null for a text file
  const char* name;   // its name next to the plug-in
};

TEST_F(LanguageSwitch, FindsTheLanguageFileNextToThePlugin) {
  struct Case {
    const char* label;
    std::vector<LanguageFile> files;
    uint32_t language;
    bool switched;
    std::u16string text;  // of the module in use afterwards
  };
  const Case cases[] = {
      {"no language file", {}, kFrench, false, kFrenchText},
      {"files of other languages only",
       {{"Ambrel.ENU", "Ambrel.ENU"}, {"Ambrel.DEU", "Ambrel.DEU"}}, kFrench, false, kFrenchText},
      {"the two-letter file after the three-letter one failed",
       {{"Ambrel.ENU", "Ambrel.FR"}}, kFrench, true, kEnglishText},
      {"the three-letter file first", {{"Ambrel.DEU", "Ambrel.FRA"}, {"Ambrel.ENU", "Ambrel.FR"}},
       kFrench, true, kGermanText},
      {"the upper 16 bits are ignored", {{"Ambrel.ENU", "Ambrel.FR"}}, 0x0001040C, true,
       kEnglishText},
      {"upper bits over another language", {{"Ambrel.DEU", "Ambrel.DEU"}}, 0xABCD0407, true,
       kGermanText},
      {"a locale that does not exist", {{"Ambrel.ENU", "Ambrel.ENU"}}, 0x03FF, false, kFrenchText},
      {"a language file that is no module", {{nullptr, "Ambrel.ENU"}}, kEnglish, false,
       kFrenchText},
      {"a module without the string table", {{"LanguageNoStrings.dll", "Ambrel.ENU"}}, kEnglish,
       true, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PluginFolder folder;
    for (const LanguageFile& file : c.files) {
      if (file.built)
        folder.AddModule(file.built, file.name);
      else
        folder.AddTextFile(file.name);
    }
    PluginCopy plugin(folder.PluginPath());
    ASSERT_EQ(Utf8(plugin.WatchedMessage()), Utf8(Watched(kFrenchText))) << "before the switch";
    const uint32_t module = plugin.ActivateLang(c.language);
    EXPECT_EQ(module != 0, c.switched);
    if (c.switched) {
      EXPECT_TRUE(IsMapped(module));
      // The handle is the module meant.
      EXPECT_EQ(Utf8(ModuleText(module, kSetDataFailedId)), Utf8(c.text));
    }
    EXPECT_EQ(Utf8(plugin.WatchedMessage()), Utf8(Watched(c.text)));
  }
}

TEST_F(LanguageSwitch, ASwitchReleasesTheModuleItReplacesAndUnloadReleasesTheLast) {
  PluginFolder folder;
  folder.AddModule("Ambrel.ENU", "Ambrel.ENU");
  folder.AddModule("Ambrel.DEU", "Ambrel.DEU");
  uint32_t german = 0;
  {
    PluginCopy plugin(folder.PluginPath());
    const uint32_t english = plugin.ActivateLang(kEnglish);
    ASSERT_NE(english, 0u);
    EXPECT_TRUE(IsMapped(english));
    EXPECT_EQ(Utf8(ModuleText(english, kSetDataFailedId)), Utf8(kEnglishText));
    EXPECT_EQ(Utf8(plugin.WatchedMessage()), Utf8(Watched(kEnglishText)));

    german = plugin.ActivateLang(kGerman);
    ASSERT_NE(german, 0u);
    EXPECT_NE(german, english);
    EXPECT_TRUE(IsMapped(german));
    EXPECT_FALSE(IsMapped(english)) << "the English module is still loaded";
    EXPECT_EQ(Utf8(ModuleText(german, kSetDataFailedId)), Utf8(kGermanText));
    EXPECT_EQ(Utf8(plugin.WatchedMessage()), Utf8(Watched(kGermanText)));

    // A switch that finds no file changes nothing.
    EXPECT_EQ(plugin.ActivateLang(kFrench), 0u);
    EXPECT_TRUE(IsMapped(german));
    EXPECT_EQ(Utf8(plugin.WatchedMessage()), Utf8(Watched(kGermanText)));

    // Back to English: a fresh load, and German goes.
    const uint32_t englishAgain = plugin.ActivateLang(kEnglish);
    ASSERT_NE(englishAgain, 0u);
    EXPECT_FALSE(IsMapped(german)) << "the German module is still loaded";
    EXPECT_EQ(Utf8(ModuleText(englishAgain, kSetDataFailedId)), Utf8(kEnglishText));
    EXPECT_EQ(Utf8(plugin.WatchedMessage()), Utf8(Watched(kEnglishText)));
    german = englishAgain;
  }
  EXPECT_FALSE(IsMapped(german)) << "the last language module outlived the plug-in";
}

// The plug-in's own table holds the built-in texts; every language module
// holds each id with the same placeholders; no file holds an id beyond them.
TEST(LanguageModules, CarryEveryMessageIdWithItsPlaceholders) {
  constexpr int kIds[] = {1, 2, 3, 4, 5, 6};
  constexpr int kUnknownId = 7;
  const auto placeholders = [](const std::u16string& text) {
    int count = 0;
    for (size_t at = text.find(u"%s"); at != std::u16string::npos; at = text.find(u"%s", at + 2))
      ++count;
    return count;
  };
  for (const char* file : {"Ambrel.dll", "Ambrel.ENU", "Ambrel.DEU"}) {
    SCOPED_TRACE(file);
    HMODULE module = LoadLibraryExW((TestProgramFolder() / file).wstring().c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(module);
    const auto text = [module](int id) {
      wchar_t buffer[512] = {};
      const int length = LoadStringW(module, static_cast<UINT>(id), buffer, 512);
      return std::u16string(reinterpret_cast<const char16_t*>(buffer), length > 0 ? length : 0);
    };
    for (const int id : kIds) {
      SCOPED_TRACE(id);
      const std::u16string builtIn = platform::BuiltInResourceText(id);
      ASSERT_FALSE(builtIn.empty());
      EXPECT_FALSE(text(id).empty());
      EXPECT_EQ(placeholders(text(id)), placeholders(builtIn));
      if (std::string(file) == "Ambrel.dll") {
        EXPECT_EQ(Utf8(text(id)), Utf8(builtIn));
      }
    }
    EXPECT_EQ(text(kUnknownId), u"");
    FreeLibrary(module);
  }
}

#else

// Natively there are no language modules: every switch answers 0 and the
// built-in texts stay.
class LanguageSwitch : public PluginTest {};

TEST_F(LanguageSwitch, NativelyNothingIsSwitched) {
  for (const uint32_t language : {kEnglish, kGerman, kFrench, 0x0001040Cu, 0u}) {
    SCOPED_TRACE(language);
    EXPECT_EQ(Host().ActivateLang(language), 0u);
    // The setup key the listing opened goes before the opening writes to it.
    ASSERT_EQ(Ok(u"GetDriverCCD_DLLinfos").Line(1), u"SUCCES");
    platform::SettingsKey::DeleteTree(u"\\Software\\FLI_Cam");
    const Answer answer = Host().Run(u"OPEN_Driver", {u"ParamSetup1=FALSE"});
    EXPECT_TRUE(answer.raised);
    EXPECT_EQ(Utf8(answer.RaisedMessage()), Utf8(Watched(kFrenchText)));
  }
}

#endif

}  // namespace
}  // namespace ambrel::test
