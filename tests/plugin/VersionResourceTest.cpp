// The plug-in's version resource as Windows' file properties show it: one
// US English block with the product, the company, the copyright and the
// original file name.
#include "support/TestHost.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <vector>

namespace ambrel::test {
namespace {

// Loads the version resource of the built DLL into one buffer and checks its language, its strings
// and its binary version number. SetUp asks for the size, sizes the buffer and fills it; a fatal
// failure there keeps the test body from running. The queries return pointers into that buffer, so
// it must stay unchanged while a result is in use.
class VersionResource : public ::testing::Test {
protected:
  void SetUp() override {
    const std::u16string path = ExecutableDirectory() + u"Ambrel.dll";
    // The cast works because wchar_t is 16 bits wide on Windows, like char16_t.
    file_ = reinterpret_cast<const wchar_t*>(path.c_str());
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file_.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "Ambrel.dll has no version resource";
    data_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(file_.c_str(), 0, size, data_.data()));
  }

  // A value of the US English, UTF-16 string block; "<missing>" when absent.
  std::string Text(const wchar_t* name) {
    // The block name is language and code page in hexadecimal: 0409, then 04B0, which is 1200, the
    // same pair the translation test reads as numbers.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data_.data(), key.c_str(), &value, &length) || length == 0)
      return "<missing>";
    // Copies up to the terminating zero, so the length from the query is needed only to detect an
    // empty value.
    const std::wstring text(static_cast<const wchar_t*>(value));
    return Utf8(std::u16string(text.begin(), text.end()));
  }

  std::wstring file_;
  std::vector<unsigned char> data_;
};

TEST_F(VersionResource, OneUsEnglishBlockInUnicode) {
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data_.data(), L"\\VarFileInfo\\Translation", &value, &length));
  // Each language takes two 16-bit words, four bytes in all; a second language would make this 8.
  ASSERT_EQ(length, 4u) << "exactly one language";
  const auto* translation = static_cast<const WORD*>(value);
  EXPECT_EQ(translation[0], 0x0409) << "US English";
  EXPECT_EQ(translation[1], 1200) << "UTF-16";
}

TEST_F(VersionResource, NamesProductCompanyCopyrightAndFile) {
  const struct {
    const wchar_t* name;
    const char* expected;
  } cases[] = {
      {L"ProductName", "Ambrel"},
      {L"FileDescription", "Plugin CCD camera"},
      {L"FileVersion", "1.10"},
      {L"ProductVersion", "1.10 FLI Library"},
      {L"CompanyName", "The Ambrel project"},
      {L"LegalCopyright", "Copyright (C) 2010-2026 The Ambrel project"},
      {L"OriginalFilename", "Ambrel.dll"},
  };
  for (const auto& c : cases) {
    const std::wstring name(c.name);
    EXPECT_EQ(Text(c.name), c.expected) << std::string(name.begin(), name.end());
  }
}

TEST_F(VersionResource, FixedVersionIsOneTen) {
  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data_.data(), L"\\", &value, &length));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  // The high word holds the major and the low word the minor number, so 1.10 is 0x0001000A, not
  // 0x00010001.
  EXPECT_EQ(fixed->dwFileVersionMS, (1u << 16) | 10u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
}

}  // namespace
}  // namespace ambrel::test
#endif
