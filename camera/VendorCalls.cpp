#include "camera/VendorCalls.h"

#include "platform/TextConversion.h"

#include <cstddef>

namespace ambrel {

namespace {

struct FliEntry {
  const char* name;
  // The answer of a failed call; null for a function whose failure no
  // command answers (it is read with a default, or raised, or ends a
  // readout or tick).
  const char16_t* failed;
};

// In the order of AMBREL_FLI_FUNCTIONS. The texts are the ones hosts have
// always been answered and stay byte for byte: some commands write "Call",
// others "call"; FLISetFrameType's failure names "FLIFrameType",
// FLIClose's "FLICLOSE", and FLIOpen's guesses at the cause. Hosts and their
// users may match on them, so none is made uniform.
constexpr FliEntry kFliTable[] = {
    {"FLIGetLibVersion", u" call to FLIGetLibVersion has failed !"},
    {"FLIList", u" call to FLIList has failed !"},
    {"FLIFreeList", u" call to FLIFreeList has failed !"},
    {"FLIOpen", u" Call to FLIOpen has failed (Camera is not likely connected) !"},
    {"FLIGetHWRevision", nullptr},
    {"FLIGetFWRevision", nullptr},
    {"FLIGetCameraModeString", nullptr},
    {"FLIGetCameraMode", nullptr},
    {"FLISetCameraMode", nullptr},
    {"FLIClose", u" call to FLICLOSE has failed !"},
    {"FLIGetModel", u" Call to FLIGetModel has failed !"},
    {"FLIGetArrayArea", u" Call to FLIGetArrayArea has failed !"},
    {"FLIGetVisibleArea", u" Call to FLIGetVisibleArea has failed !"},
    {"FLIGetPixelSize", u" Call to FLIGetPixelSize has failed !"},
    {"FLISetExposureTime", u" Call to FLISetExposureTime has failed !"},
    {"FLISetHBin", u" Call to FLISetHBin has failed !"},
    {"FLISetVBin", u" Call to FLISetVBin has failed !"},
    {"FLISetImageArea", u" Call to FLISetImageArea has failed !"},
    {"FLISetNFlushes", u" Call to FLISetNFlushes has failed !"},
    {"FLISetFrameType", u" Call to FLIFrameType has failed !"},
    {"FLIExposeFrame", u" Call to FLIExposeFrame has failed !"},
    {"FLIGetExposureStatus", nullptr},
    {"FLICancelExposure", u" Call to FLICancelExposure has failed !"},
    {"FLIGrabRow", nullptr},
    {"FLIGetTemperature", u" call to FLIGetTemperature has failed !"},
    {"FLISetTemperature", u" call to FLISetTemperature has failed !"},
    {"FLIControlShutter", u" call to FLIControlShutter has failed !"},
};

#define AMBREL_FLI_COUNT(name) +1
constexpr size_t kFliCount = 0 AMBREL_FLI_FUNCTIONS(AMBREL_FLI_COUNT);
#undef AMBREL_FLI_COUNT
static_assert(sizeof kFliTable / sizeof kFliTable[0] == kFliCount, "one row per vendor function");

const FliEntry& EntryOf(Fli function) { return kFliTable[static_cast<size_t>(function)]; }

}  // namespace

const char* FliName(Fli function) { return EntryOf(function).name; }

std::u16string FliFailureText(Fli function, FliFailure failure) {
  const FliEntry& entry = EntryOf(function);
  if (failure == FliFailure::NotImplemented) return u" " + Widen(entry.name) + u" proc not implemented in DLL!";
  if (entry.failed) return entry.failed;
  return u" Call to " + Widen(entry.name) + u" has failed !";
}

void AnswerFliFailure(TCCDAnswerStruc& answer, Fli function, FliFailure failure) {
  AnswerFailure(answer, FliFailureText(function, failure));
}

bool AllFliPresent(TCCDAnswerStruc& answer, std::initializer_list<std::pair<bool, Fli>> present) {
  for (const auto& [found, function] : present) {
    if (!found) {
      AnswerFliFailure(answer, function, FliFailure::NotImplemented);
      return false;
    }
  }
  return true;
}

}  // namespace ambrel
