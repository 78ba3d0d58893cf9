// The camera library functions of camera/VendorApi.h, exported under their own
// names with the library's calling convention. A variant built with
// SIM_OMIT_<name> lacks that export. Each call goes through the Simulator,
// which logs it and applies the injected delays and faults; what each one
// does is documented in sim/SimControl.h.
#include <type_traits>

#include "camera/VendorApi.h"
#include "sim/SimExport.h"
#include "sim/Simulator.h"

using ambrel::flidev_t;
using ambrel::sim::Area;
using ambrel::sim::CallRecord;
using ambrel::sim::Simulator;
using ambrel::sim::VendorFunction;

namespace {

// The first call constructs the Simulator, which reads the AMBREL_SIM_ environment variables, so
// they have to be set before then. Initialisation of a function-local static is thread-safe, so
// first calls arriving together from several threads still share one object.
Simulator& Sim() { return Simulator::Instance(); }

// Called inside the work lambdas, so the time is read after the injected delay and the wait for
// the lock, not when the caller entered the library.
Simulator::Clock::time_point Now() { return Simulator::Clock::now(); }

}  // namespace

// Declares the function, checks it, then opens its definition, so the body follows the macro
// directly. The check needs the first declaration to take the address of name. C linkage keeps no
// parameter types in the symbol, so a signature that drifts from its T-prefixed type must fail
// here, at build time. The parameter list is passed in its own parentheses so that its commas do
// not split the macro arguments. The check does not cover the VendorFunction value in the body: it
// must match by hand, since it selects the delay, fault and crash applied.
#define AMBREL_SIM_VENDOR(name, parameters)                       \
  extern "C" AMBREL_SIM_EXPORT int32_t FLI_CALL name parameters;  \
  static_assert(std::is_same_v<decltype(&name), ambrel::T##name>, \
                #name " must have the type of camera/VendorApi.h");  \
  extern "C" AMBREL_SIM_EXPORT int32_t FLI_CALL name parameters

#ifndef SIM_OMIT_FLIGetLibVersion
AMBREL_SIM_VENDOR(FLIGetLibVersion, (char* buffer, uint32_t length)) {
  // The record carries no device handle, so Call skips its open-handle check and the version can
  // be asked for before any camera is opened. Capturing by reference is sound because Call runs
  // the lambda before it returns.
  return Sim().Call(CallRecord(VendorFunction::FLIGetLibVersion).Int(length), [&](Simulator& sim) {
    return ambrel::sim::SimCamera::CopyText(sim.Config().libVersion, buffer, length);
  });
}
#endif

#ifndef SIM_OMIT_FLIList
AMBREL_SIM_VENDOR(FLIList, (int32_t domain, char*** names)) {
  return Sim().Call(CallRecord(VendorFunction::FLIList).Int(domain), [&](Simulator& sim) {
    // Checked before names is written, so a refused call leaves the caller's pointer as it was.
    // With nullDeviceList set, the call below still succeeds but hands back a null list.
    if (domain != ambrel::kFliDomainUsbCamera || names == nullptr) return ambrel::kSimErrInvalid;
    *names = sim.Config().nullDeviceList ? nullptr : sim.Devices().NewList(sim.Config().devices);
    return 0;
  });
}
#endif

#ifndef SIM_OMIT_FLIFreeList
AMBREL_SIM_VENDOR(FLIFreeList, (char** names)) {
  return Sim().Call(CallRecord(VendorFunction::FLIFreeList), [&](Simulator& sim) {
    // Null counts as success, so a caller can pass back the null list that FLIList gives under
    // nullDeviceList.
    if (names == nullptr) return 0;
    // The device table decides whether it accepts the pointer; a refusal becomes kSimErrInvalid.
    return sim.Devices().FreeList(names) ? 0 : ambrel::kSimErrInvalid;
  });
}
#endif

#ifndef SIM_OMIT_FLIOpen
AMBREL_SIM_VENDOR(FLIOpen, (flidev_t * dev, char* name, int32_t domain)) {
  return Sim().Call(
      CallRecord(VendorFunction::FLIOpen).Text(name).Int(domain), [&](Simulator& sim) {
        // A wrong domain or null argument is refused before the name is looked up, so Lists
        // receives a non-null name. The record above has already taken the name, null or not.
        if (dev == nullptr || name == nullptr || domain != ambrel::kFliDomainUsbCamera) {
          return ambrel::kSimErrInvalid;
        }
        // Looks in the current configuration, not in a list handed out earlier, so a device
        // removed since FLIList no longer opens. On either error dev is left unwritten.
        if (!ambrel::sim::DeviceTable::Lists(sim.Config().devices, name))
          return ambrel::kSimErrNoDevice;
        *dev = sim.Devices().Open();
        return 0;
      });
}
#endif

#ifndef SIM_OMIT_FLIClose
AMBREL_SIM_VENDOR(FLIClose, (flidev_t dev)) {
  // Call has already turned away a handle that is not open. It also counts a close that overlaps
  // other calls: with one FLIGrabRow still sleeping in its delay, two calls are in progress and
  // the count rises by one. An injected fault returns before this lambda, so the handle then stays
  // open.
  return Sim().Call(CallRecord(VendorFunction::FLIClose).Device(dev), [&](Simulator& sim) {
    sim.Devices().Close(dev);
    return 0;
  });
}
#endif

#ifndef SIM_OMIT_FLIGetHWRevision
AMBREL_SIM_VENDOR(FLIGetHWRevision, (flidev_t dev, int32_t* revision)) {
  return Sim().Call(CallRecord(VendorFunction::FLIGetHWRevision).Device(dev), [&](Simulator& sim) {
    // Reached only with an open handle, so a call with both a bad handle and a null pointer
    // reports kSimErrBadHandle. An injected fault precedes both and leaves revision untouched.
    if (revision == nullptr) return ambrel::kSimErrInvalid;
    *revision = sim.Config().hardwareRevision;
    return 0;
  });
}
#endif

#ifndef SIM_OMIT_FLIGetFWRevision
AMBREL_SIM_VENDOR(FLIGetFWRevision, (flidev_t dev, int32_t* revision)) {
  return Sim().Call(CallRecord(VendorFunction::FLIGetFWRevision).Device(dev), [&](Simulator& sim) {
    if (revision == nullptr) return ambrel::kSimErrInvalid;
    *revision = sim.Config().firmwareRevision;
    return 0;
  });
}
#endif

#ifndef SIM_OMIT_FLIGetCameraModeString
AMBREL_SIM_VENDOR(FLIGetCameraModeString,
                  (flidev_t dev, int32_t mode, char* buffer, uint32_t length)) {
  // The numbers are logged in parameter order after the handle; the buffer address is left out.
  const auto record =
      CallRecord(VendorFunction::FLIGetCameraModeString).Device(dev).Int(mode).Int(length);
  return Sim().Call(record,
                    [&](Simulator& sim) { return sim.Camera().ModeName(mode, buffer, length); });
}
#endif

#ifndef SIM_OMIT_FLIGetCameraMode
AMBREL_SIM_VENDOR(FLIGetCameraMode, (flidev_t dev, int32_t* mode)) {
  // The handle only admits the call. The simulator holds a single SimCamera, so all open handles
  // read and change the same mode, exposure and temperature state.
  return Sim().Call(CallRecord(VendorFunction::FLIGetCameraMode).Device(dev),
                    [&](Simulator& sim) { return sim.Camera().Mode(mode); });
}
#endif

#ifndef SIM_OMIT_FLISetCameraMode
AMBREL_SIM_VENDOR(FLISetCameraMode, (flidev_t dev, int32_t mode)) {
  return Sim().Call(CallRecord(VendorFunction::FLISetCameraMode).Device(dev).Int(mode),
                    [&](Simulator& sim) { return sim.Camera().SetMode(mode); });
}
#endif

#ifndef SIM_OMIT_FLIGetModel
AMBREL_SIM_VENDOR(FLIGetModel, (flidev_t dev, char* buffer, uint32_t length)) {
  return Sim().Call(CallRecord(VendorFunction::FLIGetModel).Device(dev).Int(length),
                    [&](Simulator& sim) { return sim.Camera().Model(buffer, length); });
}
#endif

#ifndef SIM_OMIT_FLIGetArrayArea
AMBREL_SIM_VENDOR(FLIGetArrayArea,
                  (flidev_t dev, int32_t* ulx, int32_t* uly, int32_t* lrx, int32_t* lry)) {
  return Sim().Call(CallRecord(VendorFunction::FLIGetArrayArea).Device(dev), [&](Simulator& sim) {
    // The area comes straight from the configuration and GetArea is static, so binning or an image
    // area set on the camera plays no part in the answer.
    return ambrel::sim::SimCamera::GetArea(sim.Config().arrayArea, ulx, uly, lrx, lry);
  });
}
#endif

#ifndef SIM_OMIT_FLIGetVisibleArea
AMBREL_SIM_VENDOR(FLIGetVisibleArea,
                  (flidev_t dev, int32_t* ulx, int32_t* uly, int32_t* lrx, int32_t* lry)) {
  return Sim().Call(CallRecord(VendorFunction::FLIGetVisibleArea).Device(dev), [&](Simulator& sim) {
    return ambrel::sim::SimCamera::GetArea(sim.Config().visibleArea, ulx, uly, lrx, lry);
  });
}
#endif

#ifndef SIM_OMIT_FLIGetPixelSize
AMBREL_SIM_VENDOR(FLIGetPixelSize, (flidev_t dev, double* x, double* y)) {
  return Sim().Call(CallRecord(VendorFunction::FLIGetPixelSize).Device(dev),
                    [&](Simulator& sim) { return sim.Camera().PixelSize(x, y); });
}
#endif

#ifndef SIM_OMIT_FLISetExposureTime
AMBREL_SIM_VENDOR(FLISetExposureTime, (flidev_t dev, int32_t milliseconds)) {
  return Sim().Call(CallRecord(VendorFunction::FLISetExposureTime).Device(dev).Int(milliseconds),
                    [&](Simulator& sim) { return sim.Camera().SetExposureTime(milliseconds); });
}
#endif

#ifndef SIM_OMIT_FLISetHBin
AMBREL_SIM_VENDOR(FLISetHBin, (flidev_t dev, int32_t factor)) {
  return Sim().Call(CallRecord(VendorFunction::FLISetHBin).Device(dev).Int(factor),
                    [&](Simulator& sim) { return sim.Camera().SetHBin(factor); });
}
#endif

#ifndef SIM_OMIT_FLISetVBin
AMBREL_SIM_VENDOR(FLISetVBin, (flidev_t dev, int32_t factor)) {
  return Sim().Call(CallRecord(VendorFunction::FLISetVBin).Device(dev).Int(factor),
                    [&](Simulator& sim) { return sim.Camera().SetVBin(factor); });
}
#endif

#ifndef SIM_OMIT_FLISetImageArea
AMBREL_SIM_VENDOR(FLISetImageArea,
                  (flidev_t dev, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry)) {
  const auto record =
      CallRecord(VendorFunction::FLISetImageArea).Device(dev).Int(ulx).Int(uly).Int(lrx).Int(lry);
  // Area is filled by position from four integers of one type, so a swapped pair would still
  // compile; keep the order ulx, uly, lrx, lry.
  return Sim().Call(record, [&](Simulator& sim) {
    return sim.Camera().SetImageArea(Area{ulx, uly, lrx, lry});
  });
}
#endif

#ifndef SIM_OMIT_FLISetNFlushes
AMBREL_SIM_VENDOR(FLISetNFlushes, (flidev_t dev, int32_t flushes)) {
  // SetNFlushes is static and gets only the count, so the simulator argument stays unnamed and no
  // camera state changes.
  return Sim().Call(CallRecord(VendorFunction::FLISetNFlushes).Device(dev).Int(flushes),
                    [&](Simulator&) { return ambrel::sim::SimCamera::SetNFlushes(flushes); });
}
#endif

#ifndef SIM_OMIT_FLISetFrameType
AMBREL_SIM_VENDOR(FLISetFrameType, (flidev_t dev, int32_t frameType)) {
  return Sim().Call(
      CallRecord(VendorFunction::FLISetFrameType).Device(dev).Int(frameType),
      [&](Simulator& sim) { return sim.Camera().SetFrameType(frameType); });
}
#endif

#ifndef SIM_OMIT_FLIExposeFrame
AMBREL_SIM_VENDOR(FLIExposeFrame, (flidev_t dev)) {
  // The start time is taken after any injected delay: with a delay of 200 ms, the camera is told
  // the exposure began 200 ms or more after the caller asked.
  return Sim().Call(CallRecord(VendorFunction::FLIExposeFrame).Device(dev),
                    [&](Simulator& sim) { return sim.Camera().ExposeFrame(Now()); });
}
#endif

#ifndef SIM_OMIT_FLIGetExposureStatus
AMBREL_SIM_VENDOR(FLIGetExposureStatus, (flidev_t dev, int32_t* timeLeft)) {
  // The camera gets the present time with each poll, so no background thread has to advance the
  // exposure. The time passed is that of the answer, after the delay.
  return Sim().Call(CallRecord(VendorFunction::FLIGetExposureStatus).Device(dev),
                    [&](Simulator& sim) { return sim.Camera().ExposureStatus(timeLeft, Now()); });
}
#endif

#ifndef SIM_OMIT_FLICancelExposure
AMBREL_SIM_VENDOR(FLICancelExposure, (flidev_t dev)) {
  return Sim().Call(CallRecord(VendorFunction::FLICancelExposure).Device(dev),
                    [&](Simulator& sim) { return sim.Camera().CancelExposure(); });
}
#endif

#ifndef SIM_OMIT_FLIGrabRow
AMBREL_SIM_VENDOR(FLIGrabRow, (flidev_t dev, void* buffer, uint32_t width)) {
  // The row is written while the lock is held, so calls from other threads wait for it. With
  // AMBREL_SIM_FAIL set to FLIGrabRow@3, three calls reach the camera and later ones return -5
  // with the buffer untouched.
  return Sim().Call(CallRecord(VendorFunction::FLIGrabRow).Device(dev).Int(width),
                    [&](Simulator& sim) { return sim.Camera().GrabRow(buffer, width); });
}
#endif

#ifndef SIM_OMIT_FLIGetTemperature
AMBREL_SIM_VENDOR(FLIGetTemperature, (flidev_t dev, double* temperature)) {
  return Sim().Call(CallRecord(VendorFunction::FLIGetTemperature).Device(dev),
                    [&](Simulator& sim) { return sim.Camera().Temperature(temperature, Now()); });
}
#endif

#ifndef SIM_OMIT_FLISetTemperature
AMBREL_SIM_VENDOR(FLISetTemperature, (flidev_t dev, double temperature)) {
  // Takes the time as FLIGetTemperature does, both from the steady clock, so a change of the
  // system's wall clock cannot disturb the interval between setting and reading.
  return Sim().Call(
      CallRecord(VendorFunction::FLISetTemperature).Device(dev).Real(temperature),
      [&](Simulator& sim) { return sim.Camera().SetTemperature(temperature, Now()); });
}
#endif

#ifndef SIM_OMIT_FLIControlShutter
AMBREL_SIM_VENDOR(FLIControlShutter, (flidev_t dev, int32_t shutter)) {
  return Sim().Call(CallRecord(VendorFunction::FLIControlShutter).Device(dev).Int(shutter),
                    [&](Simulator& sim) { return sim.Camera().ControlShutter(shutter); });
}
#endif
