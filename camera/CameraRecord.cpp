/*
 * Destroying the record's unique_ptr needs TimerPose complete, hence these definitions.
 */
#include "camera/CameraRecord.h"

#include "camera/ExposureTimer.h"

namespace ambrel {

TCCDStruc::TCCDStruc() = default;
TCCDStruc::~TCCDStruc() = default;

}  // namespace ambrel
