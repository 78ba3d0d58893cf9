/*
 * Turns a name template into file names that are free in the output folder, and prepares that
 * folder. TemplateProblem checks a template first; FrameNamer then expands it through ExpandName
 * for each frame and raises its counter until Taken finds none of the frame's possible files. The
 * counter lives in the namer, so numbers go on rising from call to call. Names are handled as
 * UTF-8 throughout.
 */
#include "tools/FileNames.h"

#include "tools/FrameFiles.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace ambrel::tools {

namespace fs = std::filesystem;

namespace {

const char* const kFields[] = {"object", "type", "exp", "filter", "bin", "n"};

bool KnownField(const std::string& name) {
  for (const char* field : kFields)
    if (name == field) return true;
  return false;
}

// The counter's width from "n:04" (0 for "n"); -1 when malformed.
int CounterWidth(const std::string& field) {
  // "n:04" gives 4, while "n:" and "n:123" give -1. At most two digits keep std::stoi in range and
  // the padding at 99 or less.
  if (field == "n") return 0;
  if (field.size() < 3 || field.compare(0, 2, "n:") != 0) return -1;
  const std::string digits = field.substr(2);
  if (digits.size() > 2) return -1;
  for (const char c : digits)
    if (c < '0' || c > '9') return -1;
  return std::stoi(digits);
}

// Works byte by byte, yet leaves UTF-8 sequences whole because bytes from 0x80 up pass unchanged.
// "M 31/a" becomes "M_31-a".
std::string Safe(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool bad = byte < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' ||
                     c == '"' || c == '<' || c == '>' || c == '|';
    out += bad ? '-' : (c == ' ' ? '_' : c);
  }
  return out;
}

// %g drops trailing zeros: 120.0 gives "120" and 0.5 gives "0.5".
std::string Seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

fs::path PathOf(const std::string& text) { return fs::u8path(text); }

}  // namespace

std::optional<std::string> TemplateProblem(const std::string& nameTemplate) {
  if (nameTemplate.empty()) return "takes a name template";
  if (nameTemplate.find_first_of("/\\") != std::string::npos)
    return "names a file, not a path: \"" + nameTemplate + "\" (the folder is --out)";
  std::size_t i = 0;
  while ((i = nameTemplate.find('{', i)) != std::string::npos) {
    const std::size_t end = nameTemplate.find('}', i);
    if (end == std::string::npos) return "has a \"{\" without \"}\": \"" + nameTemplate + "\"";
    const std::string field = nameTemplate.substr(i + 1, end - i - 1);
    // The plain names come from kFields; a counter with a width, such as "n:04", is accepted by
    // CounterWidth instead.
    if (!KnownField(field) && CounterWidth(field) < 0)
      return "has an unknown field {" + field + "}; known: {object} {type} {exp} {filter} {bin} {n} {n:04}";
    i = end + 1;
  }
  return std::nullopt;
}

bool HasCounter(const std::string& nameTemplate) {
  return nameTemplate.find("{n}") != std::string::npos || nameTemplate.find("{n:") != std::string::npos;
}

// Needs a template that TemplateProblem accepts, since each '{' is taken to have its '}'. Literal
// text passes through Safe just as the object and filter do, so a space in the template also
// becomes '_'.
std::string ExpandName(const std::string& nameTemplate, const NameFields& fields, int n) {
  std::string out;
  std::size_t i = 0;
  while (i < nameTemplate.size()) {
    const std::size_t open = nameTemplate.find('{', i);
    if (open == std::string::npos) {
      out += Safe(nameTemplate.substr(i));
      break;
    }
    out += Safe(nameTemplate.substr(i, open - i));
    const std::size_t close = nameTemplate.find('}', open);
    const std::string field = nameTemplate.substr(open + 1, close - open - 1);
    if (field == "object") {
      out += Safe(fields.object.empty() ? "frame" : fields.object);
    } else if (field == "type") {
      out += FrameTypeWord(fields.type);
    } else if (field == "exp") {
      out += Seconds(fields.exposureSeconds);
    } else if (field == "filter") {
      out += Safe(fields.filter.empty() ? "none" : fields.filter);
    } else if (field == "bin") {
      out += std::to_string(fields.binX) + "x" + std::to_string(fields.binY);
    } else {
      const int width = CounterWidth(field);
      std::string number = std::to_string(n);
      // The width is a minimum: with 4, 7 becomes "0007" and 12345 stays as it is.
      if (width > 0 && static_cast<int>(number.size()) < width)
        number.insert(0, static_cast<std::size_t>(width) - number.size(), '0');
      out += number;
    }
    i = close + 1;
  }
  return out;
}

// template_ is declared before counterAdded_ and so is initialised first; HasCounter must read the
// member, because the parameter has already been moved from.
FrameNamer::FrameNamer(std::string folder, std::string nameTemplate, bool overwrite, int frames,
                       std::vector<std::string> extensions)
    : folder_(std::move(folder)),
      template_(std::move(nameTemplate)),
      overwrite_(overwrite),
      counterAdded_(!HasCounter(template_) && frames > 1),
      extensions_(std::move(extensions)) {
  if (counterAdded_) template_ += "_{n:04}";
}

// One existing file is enough to rule out a base, so a frame's files keep the same number. For
// base "m31_0007" the extension "failed/{}_FAILED.fits" is looked up as
// "failed/m31_0007_FAILED.fits".
bool FrameNamer::Taken(const std::string& base) const {
  std::error_code error;
  for (const std::string& extension : extensions_) {
    // "{}" in an extension stands for the base: "failed/{}_FAILED.fits".
    std::string relative = base + extension;
    if (const std::size_t at = extension.find("{}"); at != std::string::npos)
      relative = std::string(extension).replace(at, 2, base);
    if (fs::exists(PathOf(folder_) / PathOf(relative), error)) return true;
  }
  return false;
}

// A template without a counter is used plain while its name is free. Once taken, the counter is
// appended for good: if "dark" exists, the next names tried are "dark_0001", then "dark_0002".
std::string FrameNamer::Next(const NameFields& fields) {
  if (!HasCounter(template_)) {
    const std::string plain = ExpandName(template_, fields, 0);
    if (overwrite_ || !Taken(plain)) return plain;
    template_ += "_{n:04}";
    counterAdded_ = true;
  }
  while (true) {
    // Raised before use, so numbering starts at 1, and a number that was skipped or given is not
    // tried again by this namer, even when overwriting.
    const std::string base = ExpandName(template_, fields, ++counter_);
    if (overwrite_ || !Taken(base)) return base;
  }
}

void CheckWritableFolder(const std::string& folder) {
  const fs::path path = PathOf(folder);
  std::error_code error;
  fs::create_directories(path, error);
  // The folder itself is tested, because create_directories also returns false when it exists
  // already.
  if (!fs::is_directory(path, error))
    throw std::runtime_error("the output folder " + folder + " cannot be made" +
                             (error ? ": " + error.message() : std::string()));
  const fs::path probe = path / ".ambrel-capture-probe.part";
  {
    std::ofstream file(probe, std::ios::binary | std::ios::trunc);
    file << "probe";
    file.close();
    // Tested after close, so that a failure to flush the buffered bytes shows too.
    if (!file) throw std::runtime_error("the output folder " + folder + " is not writable");
  }
  fs::remove(probe, error);
}

void WriteFileAtomically(const std::string& path, const std::string& bytes) {
  const PublishResult result = PublishFile(path, bytes, true);
  // PublishFile reports failure as text; here it becomes an exception.
  if (!result.failure.empty()) throw std::runtime_error(result.failure);
}

}  // namespace ambrel::tools
