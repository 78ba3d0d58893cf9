/*
 * Builds a runtime message by looking up its text and putting the argument in place of each %s.
 */
#include "platform/RuntimeText.h"

#include "platform/Resources.h"

namespace ambrel {

std::u16string RuntimeMessage(RuntimeText id, std::u16string_view argument) {
  const std::u16string text = platform::LoadResourceText(static_cast<int>(id));
  std::u16string result;
  result.reserve(text.size() + argument.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The bound check lets a final % through as plain text.
    if (text[i] == u'%' && i + 1 < text.size() && text[i + 1] == u's') {
      result += argument;
      ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

}  // namespace ambrel
