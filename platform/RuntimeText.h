// The runtime's own message texts, as opposed to the protocol's literal
// texts: looked up by id in the plug-in's current resource module (the
// language module once one is installed). Any thread.
#pragma once

#include <string>
#include <string_view>

namespace ambrel {

// Texts of the runtime itself, as opposed to the protocol's literal texts.
// They are looked up in the plug-in's current resource module.
enum class RuntimeText : int {
  RangeError = 1,
  OutOfMemory = 2,
  RegistryCreateKeyFailed = 3,
  RegistrySetDataFailed = 4,
  RegistryGetDataFailed = 5,
  RegistryInvalidDataType = 6,
};

// The text of a runtime message. %s in the text stands for its argument (the
// name of a registry value, say).
std::u16string RuntimeMessage(RuntimeText id, std::u16string_view argument = {});

}  // namespace ambrel
