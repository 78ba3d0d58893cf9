// The camera vendor library's functions as the plug-in calls them: every one
// is looked up by name in libfli.dll and called with the stdcall convention.
// Results are 0 for success, anything else for a failure. Device handles are
// 32-bit, texts are null-terminated 8-bit texts, text buffers hold 250 bytes.
#pragma once

#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define FLI_CALL __stdcall
#else
#define FLI_CALL
#endif

namespace ambrel {

using flidev_t = int32_t;

// The domain of every listing and opening: USB interface (0x02) with the
// camera device flag (0x100).
constexpr int32_t kFliDomainUsbCamera = 0x102;
constexpr uint32_t kFliTextBufferSize = 250;

extern "C" {
using TFLIGetLibVersion = int32_t(FLI_CALL*)(char* buffer, uint32_t length);
using TFLIList = int32_t(FLI_CALL*)(int32_t domain, char*** names);
using TFLIFreeList = int32_t(FLI_CALL*)(char** names);
using TFLIOpen = int32_t(FLI_CALL*)(flidev_t* dev, char* name, int32_t domain);
using TFLIGetHWRevision = int32_t(FLI_CALL*)(flidev_t dev, int32_t* revision);
using TFLIGetFWRevision = int32_t(FLI_CALL*)(flidev_t dev, int32_t* revision);
using TFLIGetCameraModeString = int32_t(FLI_CALL*)(flidev_t dev, int32_t mode, char* buffer,
                                                   uint32_t length);
using TFLIGetCameraMode = int32_t(FLI_CALL*)(flidev_t dev, int32_t* mode);
using TFLISetCameraMode = int32_t(FLI_CALL*)(flidev_t dev, int32_t mode);
using TFLIClose = int32_t(FLI_CALL*)(flidev_t dev);
using TFLIGetModel = int32_t(FLI_CALL*)(flidev_t dev, char* buffer, uint32_t length);
using TFLIGetArrayArea = int32_t(FLI_CALL*)(flidev_t dev, int32_t* ulx, int32_t* uly, int32_t* lrx,
                                            int32_t* lry);
using TFLIGetVisibleArea = TFLIGetArrayArea;
using TFLIGetPixelSize = int32_t(FLI_CALL*)(flidev_t dev, double* x, double* y);
using TFLISetExposureTime = int32_t(FLI_CALL*)(flidev_t dev, int32_t milliseconds);
using TFLISetHBin = int32_t(FLI_CALL*)(flidev_t dev, int32_t factor);
using TFLISetVBin = int32_t(FLI_CALL*)(flidev_t dev, int32_t factor);
using TFLISetImageArea = int32_t(FLI_CALL*)(flidev_t dev, int32_t ulx, int32_t uly, int32_t lrx,
                                            int32_t lry);
using TFLISetNFlushes = int32_t(FLI_CALL*)(flidev_t dev, int32_t flushes);
using TFLISetFrameType = int32_t(FLI_CALL*)(flidev_t dev, int32_t frameType);
using TFLIExposeFrame = int32_t(FLI_CALL*)(flidev_t dev);
using TFLIGetExposureStatus = int32_t(FLI_CALL*)(flidev_t dev, int32_t* timeLeft);
using TFLICancelExposure = int32_t(FLI_CALL*)(flidev_t dev);
using TFLIGrabRow = int32_t(FLI_CALL*)(flidev_t dev, void* buffer, uint32_t width);
using TFLIGetTemperature = int32_t(FLI_CALL*)(flidev_t dev, double* temperature);
using TFLISetTemperature = int32_t(FLI_CALL*)(flidev_t dev, double temperature);
using TFLIControlShutter = int32_t(FLI_CALL*)(flidev_t dev, int32_t shutter);
}

// Every vendor function, as X(name), in the order of the types above; each has
// the pointer type ambrel::T<name>. The one list of them: the stand-in's
// exports, its call log and the tests' tables are made from it.
#define AMBREL_FLI_FUNCTIONS(X)                                                                    \
  X(FLIGetLibVersion)                                                                              \
  X(FLIList) X(FLIFreeList) X(FLIOpen) X(FLIGetHWRevision) X(FLIGetFWRevision)                     \
      X(FLIGetCameraModeString) X(FLIGetCameraMode) X(FLISetCameraMode) X(FLIClose) X(FLIGetModel) \
          X(FLIGetArrayArea) X(FLIGetVisibleArea) X(FLIGetPixelSize) X(FLISetExposureTime)         \
              X(FLISetHBin) X(FLISetVBin) X(FLISetImageArea) X(FLISetNFlushes) X(FLISetFrameType)  \
                  X(FLIExposeFrame) X(FLIGetExposureStatus) X(FLICancelExposure) X(FLIGrabRow)     \
                      X(FLIGetTemperature) X(FLISetTemperature) X(FLIControlShutter)

// Frame types of FLISetFrameType.
constexpr int32_t kFliFrameNormal = 0;
constexpr int32_t kFliFrameDark = 1;
// Shutter codes of FLIControlShutter.
constexpr int32_t kFliShutterClose = 0;
constexpr int32_t kFliShutterOpen = 1;

}  // namespace ambrel
