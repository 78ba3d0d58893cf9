// The plug-in's exceptions: the base class, which carries only its message,
// and the runtime's own failures. Plain types, usable on any thread.
#pragma once

#include <string>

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

}  // namespace ambrel
