// A report file replaced whole: the text is written beside it and moved
// over it, so that a reader (or a run cut off at any moment) only ever
// finds a complete file. Main thread.
#pragma once

#include <string>

namespace ambrel::conform {

// False when the file cannot be written.
bool ReplaceFileText(const std::string& path, const std::string& text);

}  // namespace ambrel::conform
