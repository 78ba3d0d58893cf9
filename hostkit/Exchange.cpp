/*
 * Turns the recorded lines of one plug-in call into typed answers. Value finds a key's text and
 * Integer and Real parse it, so a missing key and an unparsable number both come back as nothing.
 * Status and Succeeded read fixed positions in `lines`, while Line prefers `buffers`, which can
 * reach past the line count.
 */
#include "hostkit/Exchange.h"

#include "hostkit/AnswerText.h"
#include "platform/TextConversion.h"

#include <iterator>

namespace ambrel::hostkit {

namespace {

// The order must follow CameraStatus's enumerators: both lookups take the position as the enum's
// value, so index 3 is ReadoutInProgress.
constexpr std::u16string_view kStatusTexts[] = {u"Idle", u"EXPOSURE_PENDING", u"EXPOSURE_COMPLETED",
                                                u"READOUT_in_PROGRESS", u"READOUT_COMPLETED"};

}  // namespace

std::u16string_view StatusText(CameraStatus status) {
  return kStatusTexts[static_cast<std::size_t>(status)];
}

std::optional<CameraStatus> StatusOfText(std::u16string_view text) {
  for (std::size_t k = 0; k < std::size(kStatusTexts); ++k)
    if (kStatusTexts[k] == text) return static_cast<CameraStatus>(k);
  return std::nullopt;
}

bool Exchange::Succeeded() const { return !raised && !lines.empty() && lines[0] == u"SUCCES"; }

std::u16string Exchange::Line(int k) const {
  const std::vector<std::u16string>& written = buffers.empty() ? lines : buffers;
  if (k < 1 || static_cast<std::size_t>(k) > written.size()) return {};
  return written[static_cast<std::size_t>(k - 1)];
}

std::optional<std::u16string> Exchange::Value(std::u16string_view key) const {
  for (const std::u16string& line : lines) {
    // Only the first equals sign splits the line: "a = b=c" gives key "a" and value "b=c".
    const std::size_t equals = line.find(u'=');
    if (equals == std::u16string::npos) continue;
    if (Trimmed(std::u16string_view(line).substr(0, equals)) != key) continue;
    return std::u16string(Trimmed(std::u16string_view(line).substr(equals + 1)));
  }
  return std::nullopt;
}

std::optional<int64_t> Exchange::Integer(std::u16string_view key) const {
  const std::optional<std::u16string> text = Value(key);
  return text ? ParseInteger(*text) : std::nullopt;
}

std::optional<double> Exchange::Real(std::u16string_view key) const {
  const std::optional<std::u16string> text = Value(key);
  return text ? ParseReal(*text) : std::nullopt;
}

std::optional<CameraStatus> Exchange::Status() const {
  if (lines.size() < 2) return std::nullopt;
  return StatusOfText(lines[1]);
}

std::u16string Exchange::FailureText() const {
  // A raised message wins even when it is empty, since only its presence is tested.
  if (raised) return *raised;
  if (!reasonLine.empty()) return reasonLine;
  if (!lines.empty()) return lines[0];
  return u"(no answer line)";
}

std::string Exchange::FailureReport() const {
  const std::string name = command.empty() ? std::string("the command") : ToUtf8(command.front());
  return name + " failed: " + ToUtf8(FailureText());
}

}  // namespace ambrel::hostkit
