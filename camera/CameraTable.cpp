/*
 * Defines the two-entry camera tables; the thread pointers start null.
 */
#include "camera/CameraTable.h"

namespace ambrel {

std::array<TCCDStruc, 2> CCDArray;
std::array<TThreadLectureCCD*, 2> ThreadsLectureCCD{};

}  // namespace ambrel
