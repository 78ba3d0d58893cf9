#include "platform/SystemCodePage.h"

#include <windows.h>

namespace ambrel::platform {

std::u16string FromSystemCodePage(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int units = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  if (units <= 0) return std::u16string(text.begin(), text.end());
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), units);
  return std::u16string(wide.begin(), wide.end());
}

}  // namespace ambrel::platform
