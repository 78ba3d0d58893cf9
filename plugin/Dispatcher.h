// The command dispatcher: writes the default answer and runs the command
// whose name the record's first line holds.
// Host's calling thread.
#pragma once

#include "ambrel/Ambrel.h"
#include "camera/CameraDriver.h"

#include <string_view>

namespace ambrel {

// Runs one command: the default answer, then the dispatch.
// Failures that a command raises leave as ambrel::Exception.
void ExecuteCommand(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer);

// Runs a command that arrives while `inProgress` is still running on the
// same thread (the host's window procedure, reached from the message
// processing of a wait). After the default answer: "CCDStatus" reports the
// status as it stands, collecting nothing; every other name is refused with
// "FAILED" followed by " -> command <inProgress> still in progress !".
void ExecuteNestedCommand(CameraDriver& driver, const TCCDCommandStruc& command,
                          TCCDAnswerStruc& answer, std::u16string_view inProgress);

}  // namespace ambrel
