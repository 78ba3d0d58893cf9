// The runtime library the plug-in builds on: the base exception class, the
// runtime's own exceptions and the small text conversions every module uses.
// Nothing here calls the operating system; every function may be used on any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ambrel {

// Base of every exception of the plug-in. It carries only its message.
class Exception {
public:
  explicit Exception(std::u16string message) : message_(std::move(message)) {}
  virtual ~Exception() = default;
  const std::u16string& Message() const { return message_; }

private:
  std::u16string message_;
};

// A conversion between text and a value that failed (a date out of range).
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

// A value handed to the operating system outside its range.
class ERangeError : public Exception {
public:
  using Exception::Exception;
};

// A registry (settings key) operation that failed.
class ERegistryException : public Exception {
public:
  using Exception::Exception;
};

// Memory that could not be had.
class EOutOfMemory : public Exception {
public:
  using Exception::Exception;
};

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

// Each 8-bit character becomes the UTF-16 unit of the same value.
std::u16string Widen(std::string_view text);
// ASCII text for diagnostics and tests: units above 0x7F become '?'.
std::string Narrow(std::u16string_view text);

// UTF-16 to UTF-8 and back; a lone surrogate or malformed bytes become
// U+FFFD.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

std::u16string IntToStr(int64_t value);
// Upper-case hexadecimal, zero-padded to at least `digits` digits, no prefix.
std::u16string IntToHex(uint32_t value, int digits);

}  // namespace ambrel
