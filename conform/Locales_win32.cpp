/*
 * Translates between language identifiers and abbreviations using the system's locale data, and
 * finds language modules by file name. The way from identifier to abbreviation is a direct query;
 * the way back lists the supported locales and compares the abbreviation of each.
 */
#include "conform/Locales.h"

#include <windows.h>

#include <cwctype>

namespace ambrel::conform {
namespace {

// The locales the system knows, as language identifiers.
std::vector<uint32_t>* enumerated = nullptr;

BOOL CALLBACK CollectLocale(LPWSTR text) {
  // The system passes the identifier as hexadecimal text. The mask drops the sort order, so
  // 00010407 and 00000407 both become 0x0407; such duplicates do no harm, as the search returns
  // the first match.
  const uint32_t lcid = static_cast<uint32_t>(wcstoul(text, nullptr, 16));
  if (enumerated && lcid != 0) enumerated->push_back(lcid & 0xFFFF);
  return TRUE;
}

std::u16string Upper(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return text;
}

}  // namespace

std::u16string LanguageAbbreviation(uint32_t language) {
  wchar_t buffer[16] = {};
  const int length = GetLocaleInfoW(MAKELCID(language & 0xFFFF, SORT_DEFAULT),
                                    LOCALE_SABBREVLANGNAME, buffer, 16);
  // The length includes the terminator: "DEU" gives 4 and three characters are kept. 0 is a
  // failure and 1 an empty name; both return an empty string.
  if (length <= 1) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), static_cast<std::size_t>(length - 1));
}

std::optional<uint32_t> LanguageForAbbreviation(const std::u16string& abbreviation) {
  std::vector<uint32_t> locales;
  enumerated = &locales;
  EnumSystemLocalesW(CollectLocale, LCID_SUPPORTED);
  enumerated = nullptr;
  // Primary languages first: 0x0407 rather than 0x0807 for DEU.
  for (int pass = 0; pass < 2; ++pass)
    for (uint32_t language : locales) {
      // The sublanguage is the part above the low ten bits: 1 for 0x0407, 2 for 0x0807. The first
      // pass takes only locales with 1, the second only the others.
      const bool primary = SUBLANGID(language) == SUBLANG_DEFAULT;
      if ((pass == 0) != primary) continue;
      if (Upper(LanguageAbbreviation(language)) == Upper(abbreviation)) return language;
    }
  return std::nullopt;
}

std::vector<std::u16string> LanguageModuleExtensions(const std::u16string& folder,
                                                     const std::u16string& base) {
  std::vector<std::u16string> extensions;
  const std::u16string pattern = folder + base + u".*";
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(reinterpret_cast<const wchar_t*>(pattern.c_str()), &found);
  if (search == INVALID_HANDLE_VALUE) return extensions;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::u16string name(reinterpret_cast<const char16_t*>(found.cFileName));
    // The pattern also matches longer names. For base "Ambrel" the name must have 6 + 4 characters
    // with the dot at index 6, so Ambrel.DEU passes and Ambrel.old.DEU does not.
    if (name.size() != base.size() + 4 || name[base.size()] != u'.') continue;
    const std::u16string extension = Upper(name.substr(base.size() + 1));
    bool letters = true;
    for (char16_t c : extension) letters = letters && c >= u'A' && c <= u'Z';
    // Leaves out the plug-in's own file, which would otherwise look like a language module.
    if (letters && extension != u"DLL" && extension != u"EXE") extensions.push_back(extension);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return extensions;
}

}  // namespace ambrel::conform
