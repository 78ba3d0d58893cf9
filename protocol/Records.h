// The command and answer records as the plug-in reads and writes them: line
// k of a command, line k of an answer cut to the longest answer line, and the
// failure line. The records' layout is the public header's. Host's calling
// thread, during the call.
#pragma once

#include "ambrel/Ambrel.h"

#include <initializer_list>
#include <string_view>

namespace ambrel {

// Line k of a command record; a null pointer reads as the empty text.
std::u16string_view CommandLine(const TCCDCommandStruc& command, int k);

// Writes line k of the answer, null-terminated, cut at kMaxAnswerLineLength.
// A null buffer pointer is skipped.
void SetAnswerLine(TCCDAnswerStruc& answer, int k, std::u16string_view text);
// The same for a line made of pieces written one after another, so that a
// key and its value need no text of their own ({u"Temperature=", value}).
void SetAnswerLine(TCCDAnswerStruc& answer, int k, std::initializer_list<std::u16string_view> pieces);

// A failure reported in the answer: line 2 becomes "FAILED" followed by the
// reason; the line count and the other lines stay as they are.
void AnswerFailure(TCCDAnswerStruc& answer, std::u16string_view reason);

}  // namespace ambrel
