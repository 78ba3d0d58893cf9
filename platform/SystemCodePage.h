// Text in the system's 8-bit code page, as the vendor library hands out its
// names: under Windows the ANSI code page of the process (GetACP); natively,
// where no such code page exists, Windows-1252, the ANSI code page of the
// Western-European systems the host runs on. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace ambrel::platform {

// The 8-bit text converted to UTF-16 from the system's code page. A byte
// the code page leaves undefined becomes the UTF-16 unit of its own value.
std::u16string FromSystemCodePage(std::string_view text);

}  // namespace ambrel::platform
