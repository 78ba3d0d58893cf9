// The command dispatcher: writes the default answer, resets the number
// format and runs the command whose name the record's first line holds.
// Host's calling thread.
#pragma once

#include "ambrel/Ambrel.h"
#include "camera/CameraDriver.h"

namespace ambrel {

// Runs one command: the default answer, the number format, the dispatch.
// Failures that a command raises leave as ambrel::Exception.
void ExecuteCommand(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer);

}  // namespace ambrel
