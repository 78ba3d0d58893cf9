// The error numbers of the Alpaca reference that this server answers with,
// and the failure a member raises to answer one. Plain data, any thread.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ambrel::alpaca {

enum class AlpacaError : int32_t {
  Ok = 0,
  NotImplemented = 0x400,
  InvalidValue = 0x401,
  ValueNotSet = 0x402,
  NotConnected = 0x407,
  InvalidOperation = 0x40B,
  ActionNotImplemented = 0x40C,
  // Driver errors run from 0x500 to 0xFFF; this server uses the first for
  // what the plug-in said (its FAILED line or its raised message) and the
  // next one for a request that the camera could not answer in time.
  DriverFailure = 0x500,
  DriverTimeout = 0x501,
};

// What a member answers when it cannot give a value.
struct Outcome {
  AlpacaError error = AlpacaError::Ok;
  std::string message;

  bool Ok() const { return error == AlpacaError::Ok; }
  static Outcome Success() { return {}; }
  static Outcome Failure(AlpacaError error, std::string message) { return {error, std::move(message)}; }
};

// Raised by a member that answers an Alpaca error (HTTP 200, ErrorNumber set).
class AlpacaFailure : public std::runtime_error {
public:
  AlpacaFailure(AlpacaError error, const std::string& message)
      : std::runtime_error(message), error_(error) {}
  AlpacaError Error() const { return error_; }

private:
  AlpacaError error_;
};

// Raised for a request that is malformed as an Alpaca request (HTTP 400):
// a missing or unreadable parameter, an unknown device or member.
class BadRequest : public std::runtime_error {
public:
  explicit BadRequest(const std::string& message, int status = 400)
      : std::runtime_error(message), status_(status) {}
  int Status() const { return status_; }

private:
  int status_;
};

}  // namespace ambrel::alpaca
