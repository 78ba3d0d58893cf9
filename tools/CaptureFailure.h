// How a capture session fails or stops: a step that failed (the message
// names the step and carries the plug-in's text), an exposure that never
// started, and a stop event that ended the session. Plain exceptions, any
// thread.
#pragma once

#include <stdexcept>

namespace ambrel::tools {

class CaptureFailure : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// "InitExposure" failed, also when tried again and after reopening the
// camera: that frame is lost, the session can go on with the next one.
class ExposureNotStarted : public CaptureFailure {
public:
  using CaptureFailure::CaptureFailure;
};

// A stop event (Ctrl-C, a close) ended the session; the message says where.
class SessionInterrupted : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

}  // namespace ambrel::tools
