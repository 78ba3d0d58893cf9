// CameraDriver: everything the camera commands keep from one call to the
// next, for the one camera the plug-in drives: the loaded vendor library,
// the open camera, the listed device name, the setup key, the two camera
// records and the readouts still running. The plug-in holds one for its
// whole life and hands it to every command; the exposure timers and the
// readout threads get a reference to it when they start, and end before it
// goes ("CLOSE_Driver" waits for them, and past the wait's limit closes
// nothing; while one runs the plug-in stays loaded).
//
// The host's thread changes it; the timers' workers and the readout threads
// read HLibFLI and DevFLI (hence the atomics) and send the records' status
// events.
#pragma once

#include "camera/CameraRecord.h"
#include "camera/RunningReadouts.h"
#include "camera/VendorApi.h"
#include "camera/VendorCalls.h"
#include "platform/Library.h"
#include "platform/Settings.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>

namespace ambrel {

class CameraDriver {
public:
  CameraDriver();
  ~CameraDriver();
  CameraDriver(const CameraDriver&) = delete;
  CameraDriver& operator=(const CameraDriver&) = delete;

  // The record of camera index 1 or 2.
  TCCDStruc& CCDRecord(int index) { return CCDArray.at(static_cast<size_t>(index - 1)); }

  // A vendor function looked up by its name in HLibFLI, or null when the
  // library is not loaded or lacks it. A null function is never called.
  template <Fli F>
  FliPointer<F> LookUpFli() const {
    return reinterpret_cast<FliPointer<F>>(platform::FindFunction(HLibFLI.load(), FliName(F)));
  }

  // Stops and releases the exposure timer of every record; each record
  // keeps its status. False, at the first timer whose worker still runs
  // after the wait's limit: that record keeps its TimerPose, stopped, and
  // the records after it are left as they are.
  bool StopExposureTimers();
  // Waits until no readout runs any more, at most kWorkerWaitLimitMs; false
  // when one still runs.
  bool WaitForReadouts();
  // Frees the one camera for a new exposure of record `index`, right before
  // its first camera call. A readout of the other record belongs to a frame
  // the host has not left: false at once, and it goes on. A readout of
  // record `index` belongs to the frame the host leaves: it is asked to stop
  // at its next row, and the wait, at most kWorkerWaitLimitMs, lasts until
  // it has left the camera and the host's buffer. False when it still runs
  // then: the request is withdrawn, and the readout goes on to its end.
  bool FreeCameraFor(int32_t index);

  // HLibFLI and DevFLI keep the names the protocol's own description gives
  // the library handle and the device handle.
  // The loaded libfli.dll, or null.
  std::atomic<platform::LibraryHandle> HLibFLI{nullptr};
  // The vendor's handle of the camera last opened; 0 at load, kept after a
  // close.
  std::atomic<flidev_t> DevFLI{0};
  // Whether DevFLI is a handle that FLIOpen gave and FLIClose has not
  // closed yet: a handle is closed at most once.
  bool CameraOpen = false;
  // The device name to open (8-bit, at most 249 characters), left by the
  // last listing that found a camera.
  std::string DevNameFLI;
  // The open setup key, left by the last listing.
  std::unique_ptr<platform::SettingsKey> RegistrySetup;
  // The camera records, "CCD#" 1 and 2.
  std::array<TCCDStruc, 2> CCDArray;
  // The readouts started and not yet ended; each readout holds it to its
  // end.
  const std::shared_ptr<RunningReadouts> Readouts = std::make_shared<RunningReadouts>();
};

}  // namespace ambrel
