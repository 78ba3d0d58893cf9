#include "camera/CameraRecord.h"

namespace ambrel {

std::array<TCCDStruc, 2> CCDArray;
std::array<TThreadLectureCCD*, 2> ThreadsLectureCCD{};

std::u16string_view StatusText(TCCDStatus status) {
  switch (status) {
    case TCCDStatus::None: return u"";
    case TCCDStatus::Idle: return u"Idle";
    case TCCDStatus::ExposurePending: return u"EXPOSURE_PENDING";
    case TCCDStatus::ExposureCompleted: return u"EXPOSURE_COMPLETED";
    case TCCDStatus::ReadoutInProgress: return u"READOUT_in_PROGRESS";
    case TCCDStatus::ReadoutCompleted: return u"READOUT_COMPLETED";
  }
  return u"";
}

}  // namespace ambrel
