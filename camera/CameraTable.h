// The camera table: one state record per camera index ("CCD#" 1 and 2), for
// the whole time the plug-in is loaded, and the readout thread last started
// for each. See host/Unit_fli.h for which thread writes which field.
#pragma once

#include "host/Unit_fli.h"

#include <array>

namespace ambrel {

class TThreadLectureCCD;

extern std::array<TCCDStruc, 2> CCDArray;
extern std::array<TThreadLectureCCD*, 2> ThreadsLectureCCD;

// The record of camera index 1 or 2.
inline TCCDStruc& CCDRecord(int index) { return CCDArray.at(static_cast<size_t>(index - 1)); }

}  // namespace ambrel
