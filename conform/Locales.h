// Languages as the host names them to ActivateLang_DLL: Windows language
// identifiers, and the three-letter abbreviations that name a plug-in's
// language modules (Ambrel.DEU for German). Any thread may ask.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::conform {

// The abbreviated language name of a language (LOCALE_SABBREVLANGNAME).
std::u16string LanguageAbbreviation(uint32_t language);
// A language whose abbreviation is `abbreviation` (upper case), if any.
std::optional<uint32_t> LanguageForAbbreviation(const std::u16string& abbreviation);
// The extensions (upper case) of the files in `folder` named `base`.XXX
// with three letters XXX: the candidates for language modules, of which
// those that are a language's abbreviation are modules.
std::vector<std::u16string> LanguageModuleExtensions(const std::u16string& folder,
                                                     const std::u16string& base);

}  // namespace ambrel::conform
