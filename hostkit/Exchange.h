// The host side's one answer type: one call of AskForExecuteCCDCommand as the
// host saw it (the command record's lines, the answer's line count, the
// lines the count gives, every answer buffer as the call left it, and the
// message of a failure that left the call), with typed reading of its
// "key = value" lines, numbers and the camera's status. Plain data; any
// thread that owns it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::hostkit {

// What "CCDStatus" answers in line 2.
enum class CameraStatus { Idle, ExposurePending, ExposureCompleted, ReadoutInProgress, ReadoutCompleted };

// The protocol's text of a status ("EXPOSURE_PENDING", ...), and back.
std::u16string_view StatusText(CameraStatus status);
std::optional<CameraStatus> StatusOfText(std::u16string_view text);

struct Exchange {
  std::vector<std::u16string> command;   // line 1 is the command name
  int32_t lineCount = 0;                 // as the plug-in wrote it
  std::vector<std::u16string> lines;     // lines 1 .. lineCount, as far as buffers go
  std::vector<std::u16string> buffers;   // every answer buffer as the call left it, line 1 first
  std::optional<std::u16string> raised;  // the message of a failure raised instead
  // Line 2 of the answer buffers as the call left it, also when the line
  // count leaves it out (a failed "InitExposure" answers one line and puts
  // its reason into line 2).
  std::u16string reasonLine;

  // Answered, with "SUCCES" in line 1.
  bool Succeeded() const;
  // Line k (from 1) as the plug-in wrote it, whatever the line count says:
  // buffer k where the exchange holds the buffers (every call through the
  // kit), else line k of the lines read (an exchange written from a
  // transcript); empty beyond them.
  std::u16string Line(int k) const;
  // The lines the host is to read: 1 .. lineCount.
  const std::vector<std::u16string>& Read() const { return lines; }
  // The raised failure's message; empty when none was raised.
  std::u16string RaisedMessage() const { return raised.value_or(std::u16string()); }

  // The value of the first line "key = value" or "key=value" among the lines
  // read, trimmed.
  std::optional<std::u16string> Value(std::u16string_view key) const;
  // That value as a decimal integer or real; nothing when the line is
  // missing or holds anything else.
  std::optional<int64_t> Integer(std::u16string_view key) const;
  std::optional<double> Real(std::u16string_view key) const;
  // The status of a "CCDStatus" answer (line 2); nothing for another text.
  std::optional<CameraStatus> Status() const;

  // What the plug-in said about a failure: the raised message, or the
  // answer's reason (line 2, or line 1 when line 2 is empty).
  std::u16string FailureText() const;
  // The failure as every host program reports it: the command's name, then
  // "failed: " and FailureText() ("InitExposure failed: ...").
  std::string FailureReport() const;
};

}  // namespace ambrel::hostkit
