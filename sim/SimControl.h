// The test-side view of libfli, the camera library stand-in.
//
// The stand-in exports every camera library function of camera/VendorApi.h
// (stdcall on 32-bit Windows, undecorated names) and, beside them, the
// control functions below with the prefix SimFLI_ (plain C, the default cdecl
// convention, undecorated names). The plug-in never calls the control
// functions. A test resolves them by name (GetProcAddress / dlsym) in the very
// libfli file that the plug-in loaded, so both see the same simulated camera;
// tests/support/SimLibrary.h does that. This header holds only types,
// constants and inline helpers: nothing here links against the library.
//
// Threads: every function, vendor or control, may be called from any thread
// at any time. The state sits behind one lock, which is never held while a
// call sleeps for an injected delay.
//
// ---------------------------------------------------------------------------
// Defaults (what SimFLI_Reset restores; the library starts in this state):
//   device list        one entry, "flipro0;Ambrel Sim Camera" (device name
//                      "flipro0"); FLIList gives a real list, never null
//   handles            FLIOpen hands out 1001, 1002, ... (never 0, never
//                      reused before a reset); several may be open at once,
//                      all of them drive the same simulated camera
//   library version    "Ambrel camera stand-in 1.0"
//   revisions          hardware 3, firmware 260
//   camera modes       0: "8.0 MHz", 1: "1.0 MHz"; current mode 0
//   model              "Ambrel Sim CCD 3072"
//   array area         (0, 0) - (3100, 2070)
//   visible area       (24, 16) - (3096, 2064): 3072 x 2048 visible pixels,
//                      prescan 24 / 16, overscan 4 / 6
//   pixel size         9e-6 m x 9e-6 m
//   binning            1 x 1, factors 1..16 accepted
//   image area         (0, 0) - (0, 0), empty until FLISetImageArea
//   exposure           0 ms, normal frame, 0 flushes, no exposure running,
//                      hold off; frame number 0 (the first FLIExposeFrame
//                      makes it 1)
//   cooler             starts at 20.0 C, set point 20.0 C, moves 1.0 C/s
//   shutter            closed
//   faults, delays     none but those the environment injects (below)
//   call log           empty
//
// Error codes (every vendor function returns 0 on success):
//   kSimErrBadHandle   -9   the handle is not open (never opened or closed)
//   kSimErrNoDevice    -19  FLIOpen of a name that is not in the device list
//   kSimErrInvalid     -22  a bad argument: wrong domain, null pointer, zero
//                           text length, mode index or binning factor out of
//                           range, unknown frame type or shutter code,
//                           negative time or flush count, a list pointer that
//                           FLIList did not hand out
//   kSimErrNoData      -61  FLIGrabRow with no row left: no frame exposed
//                           yet, the frame was cancelled, or every row of the
//                           image area has been read
//   an injected fault returns the code that SimFLI_FailFunction was given.
//
// Exposure: FLIExposeFrame starts the exposure and returns at once; the time
// left that FLIGetExposureStatus reports is the exposure time minus the real
// time elapsed since then (steady clock, rounded up to whole milliseconds),
// 0 when done, cancelled or never started. While the hold switch is on, a
// running exposure reports 1000 ms left whatever its time. Rows may be grabbed
// while the exposure still runs; the simulated camera does not wait.
//
// Image: FLIExposeFrame takes a snapshot of the image area and the binning.
// That frame has (lrx - ulx) columns and (lry - uly) rows (none when
// negative). Binned pixel (c, r), both from 0, is
//   SimPatternPixel(frame, ulx + c * hbin, uly + r * vbin)
// where frame is the frame number. FLIGrabRow(dev, buffer, width) writes
// exactly width pixels: the next row's pixels, then 0 for the columns beyond
// the frame's width. Each grab moves to the next row.
//
// Cooler: the temperature moves toward the set point at the configured rate
// on the real clock and stops there. FLISetTemperature accepts any finite
// value.
//
// Environment (read when the library starts; a host program cannot call the
// controls, so these are its way to choose what the camera shows and how it
// fails):
//   AMBREL_SIM_SCENE   "pattern" (the default): the test pattern above.
//                      "sky" or "sky:SEED" (decimal): a sky instead, made
//                      by sim/SimScene.h: stars and sky background inside the
//                      visible area, bias 1000 ADU, read noise, dark current
//                      that grows with the exposure time and the sensor
//                      temperature at the start of the exposure, shot noise
//                      and hot pixels; a dark frame (frame type 1) holds no
//                      stars and no sky; prescan and overscan show bias and
//                      read noise only. Each pixel follows from the seed, the
//                      frame number, the exposure and its place, so a seed
//                      gives the same frames every time. "flat" or
//                      "flat:SEED": the same sensor before an evenly lit
//                      flat panel in every frame with the shutter open (no
//                      stars, a gentle vignetting, the level in proportion
//                      to the exposure); "sky:SEED:flats-under=SECONDS":
//                      that panel in exposures shorter than SECONDS, the
//                      sky in the others. SimFLI_Reset keeps the scene.
//   AMBREL_SIM_FAIL    vendor function names separated by commas, e.g.
//                      "FLIExposeFrame": every call of each returns -5 (an
//                      I/O error) and does nothing else, as a fault of
//                      SimFLI_FailFunction with count -1.
//                      "FLIGrabRow@10": the first 10 calls work, the later
//                      ones fail (a readout that ends short).
//                      For tests of host programs only.
//   AMBREL_SIM_DELAY   "NAME:MS" entries separated by commas, e.g.
//                      "FLIGrabRow:20": each call of the function first
//                      sleeps MS milliseconds (up to 999999999, not cut
//                      short: "FLIGetTemperature:600000" hangs each call
//                      for ten minutes), as SimFLI_SetDelay.
//                      "FLIGetTemperature@3:600000": the first 3 calls do
//                      not sleep, the later ones do (a camera that lets the
//                      connection through and hangs later).
//                      For tests of host programs only.
//   AMBREL_SIM_CRASH   "NAME@SKIP" entries separated by commas, e.g.
//                      "FLIGetTemperature@3": the first 3 calls work, the
//                      next one crashes as SimFLI_CrashFunction (count 1):
//                      an access violation (SIGSEGV natively) on the calling
//                      thread. "NAME" alone: the first call crashes.
//                      For tests of host programs only.
//   AMBREL_SIM_EXIT    "NAME@SKIP:STATUS" entries separated by commas, e.g.
//                      "FLIOpen@0:7": the first SKIP calls work, the next
//                      one ends the whole process at once with exit status
//                      STATUS (0 .. 255), as a library that calls exit()
//                      would: ExitProcess under Windows, _exit natively; it
//                      is logged, then no handler of the process runs.
//                      "NAME:STATUS": the first call. For tests of host
//                      programs only.
//   Each entry of these four may end in "#N" (N a device number, decimal):
//                      it then applies only in a process whose
//                      AMBREL_WORKER_DEVICE is N, the worker that a server
//                      runs for its device N (a process without that
//                      variable takes no "#N" entry), e.g.
//                      "FLIGetTemperature@2#1" crashes device 1's worker
//                      only. Entries without it apply in every process.
//                      The parts come in the order NAME@SKIP:VALUE#N; SKIP
//                      and the numbers are decimal, at most nine digits.
//                      Unknown names and malformed entries (an empty or
//                      non-decimal number, a value the variable does not
//                      take or lacks, parts out of order) are ignored; a
//                      later entry for the same function replaces an
//                      earlier one. SimFLI_Reset injects them again.
//   AMBREL_SIM_DEVICES entries of the device list separated by '|', e.g.
//                      "flipro0;Ambrel Sim Camera"; set but empty: no camera
//                      is attached. SimFLI_Reset lists them again.
//
// Call log: each vendor call is recorded, faulted and refused calls too, as a
// line "Name(arg,arg,...)" with the arguments passed by value in their order:
// integers in decimal, reals in the shortest text that reads back the same
// value, texts in double quotes; pointers to results are left out. Example:
// FLISetImageArea(1001,100,0,200,10). The numeric ones are what
// SimFLI_LastCallArgs gives (the device handle first, where there is one).
// The log keeps its first 200000 lines; counts are kept beyond that.
// ---------------------------------------------------------------------------
#pragma once

#include "camera/VendorApi.h"

#include <cstdint>

namespace ambrel {

constexpr int32_t kSimErrBadHandle = -9;
constexpr int32_t kSimErrNoDevice = -19;
constexpr int32_t kSimErrInvalid = -22;
constexpr int32_t kSimErrNoData = -61;

constexpr int32_t kSimFirstHandle = 1001;
constexpr int32_t kSimMaxBinning = 16;
constexpr int32_t kSimHeldTimeLeftMs = 1000;
constexpr double kSimAmbientTemperature = 20.0;
constexpr double kSimCoolerRate = 1.0;

// The pixel value of sensor column x, row y (unbinned, from 0) in frame
// number `frame`: (x + 1031 * y + 17 * frame) mod 65536, for any integers
// (negative ones wrap the same way). A row shifted by one column or one row,
// or a frame taken from the wrong exposure, differs in every pixel; byte
// swapping shows too. The library exports the same function as
// SimFLI_PatternPixel.
inline uint16_t SimPatternPixel(int32_t frame, int32_t x, int32_t y) {
  const uint32_t value = static_cast<uint32_t>(x) + 1031u * static_cast<uint32_t>(y) +
                         17u * static_cast<uint32_t>(frame);
  return static_cast<uint16_t>(value & 0xFFFFu);
}

// The control functions, as X(name, result, parameter list). Each one is
// exported as SimFLI_<name> and has the pointer type TSimFLI_<name>.
#define AMBREL_SIM_CONTROL_FUNCTIONS(X)                                                     \
  /* Back to the defaults above: configuration, faults, delays, call log, */                \
  /* frame counter, cooler, shutter, open handles; lists still out are freed. */            \
  X(Reset, void, (void))                                                                    \
  /* Device list entries "name;rest" (or just "name"). count 0 gives an */                  \
  /* empty list. Nonzero for a negative count or a null entry. */                           \
  X(SetDevices, int32_t, (const char* const* entries, int32_t count))                       \
  /* Nonzero: FLIList succeeds but hands back a null list pointer. */                       \
  X(SetNullDeviceList, void, (int32_t on))                                                  \
  X(SetRevisions, void, (int32_t hardware, int32_t firmware))                               \
  /* Camera mode names, index 0 first; count 0: no modes. The current mode */               \
  /* becomes 0. Nonzero for a negative count or a null name. */                             \
  X(SetCameraModes, int32_t, (const char* const* names, int32_t count))                     \
  /* Any length; FLIGetModel gives it up to its buffer length minus one. */                 \
  X(SetModel, void, (const char* model))                                                    \
  X(SetArrayArea, void, (int32_t ulx, int32_t uly, int32_t lrx, int32_t lry))               \
  X(SetVisibleArea, void, (int32_t ulx, int32_t uly, int32_t lrx, int32_t lry))             \
  X(SetPixelSize, void, (double x, double y))                                               \
  /* Restarts the cooler at `temperature` with that set point too; it then */               \
  /* moves at `degreesPerSecond` (0: never moves). */                                       \
  X(SetCooler, void, (double temperature, double degreesPerSecond))                         \
  /* Largest binning factor FLISetHBin / FLISetVBin accept (at least 1). */                 \
  X(SetMaxBinning, void, (int32_t factor))                                                  \
  /* Nonzero: a running exposure reports 1000 ms left until released. */                    \
  X(HoldExposure, void, (int32_t on))                                                       \
  /* After `skip` further calls of the vendor function `name` that run */                   \
  /* normally, the next `count` calls (-1: all) return `result` and do */                   \
  /* nothing else. Replaces an earlier fault of that function. Nonzero for */               \
  /* an unknown name, result 0, skip < 0 or count < -1. */                                  \
  X(FailFunction, int32_t, (const char* name, int32_t result, int32_t skip, int32_t count)) \
  X(ClearFaults, void, (void))                                                              \
  /* After `skip` further calls of the vendor function `name` that run */                   \
  /* normally, the next `count` calls (-1: all) write to address 0 inside */                \
  /* the library, before its lock is taken or the call is counted as in */                  \
  /* progress: an access violation, as a faulty vendor library raises. */                   \
  /* Logged like any call. Nonzero for an unknown name, skip < 0 or */                      \
  /* count < -1. ClearFaults and Reset end it (an injected exit too). */                    \
  X(CrashFunction, int32_t, (const char* name, int32_t skip, int32_t count))                \
  /* The same crash, but inside the library's lock, within a region whose */                \
  /* frame handler (on the thread's structured-exception chain) lets the */                 \
  /* lock go when an unwind passes it, as a vendor library's cleanup */                     \
  /* handler does: only a caller that unwinds after the crash frees the */                  \
  /* lock. Under Windows only; natively it is a plain crash. */                             \
  X(CrashFunctionHoldingLock, int32_t, (const char* name, int32_t skip, int32_t count))     \
  /* 1 when the library's lock is free right now, 0 when it is held (by a */                \
  /* call, or left by a crash that nobody unwound). Takes no lock. */                       \
  X(LockFree, int32_t, (void))                                                              \
  /* Crash regions an unwind has passed (their lock let go) since Reset. */                 \
  X(CrashUnwinds, int32_t, (void))                                                          \
  /* Lets go of a lock that a crash left held with nobody to unwind it, so */               \
  /* that a test seeing that fault can still end. 1 when there was one. */                  \
  X(FreeStrandedLock, int32_t, (void))                                                      \
  /* Each later call of `name` first sleeps `ms` (0: no delay), holding no */               \
  /* lock. Nonzero for an unknown name or a negative time. Reset clears it. */              \
  X(SetDelay, int32_t, (const char* name, int32_t ms))                                      \
  /* Calls of `name` since the last reset or ClearCallLog; -1: unknown name. */             \
  X(CallCount, int32_t, (const char* name))                                                 \
  /* Copies up to `max` numeric arguments of the last call of `name` into */                \
  /* args and returns how many that call had; -1 when it was never called */                \
  /* or the name is unknown. */                                                             \
  X(LastCallArgs, int32_t, (const char* name, double* args, int32_t max))                   \
  /* The call log, one line each ending in '\n', into buf (at most len - 1 */               \
  /* characters and a terminating 0). Returns the full length, without the */               \
  /* 0, so a caller can size its buffer with a first call (buf may be null */               \
  /* when len is 0). */                                                                     \
  X(CallLog, uint32_t, (char* buf, uint32_t len))                                           \
  /* Forgets the log, counts, last arguments and the records below. */                      \
  X(ClearCallLog, void, (void))                                                             \
  /* Calls that came with a handle that was not open (closed or never */                    \
  /* opened), counted and logged like CallLog. */                                           \
  X(BadHandleCallCount, int32_t, (void))                                                    \
  X(BadHandleCallLog, uint32_t, (char* buf, uint32_t len))                                  \
  /* FLIClose calls that came while another vendor call was still inside */                 \
  /* the library (in its delay, say). */                                                    \
  X(CloseDuringCallCount, int32_t, (void))                                                  \
  /* Calls of `name` inside the library right now (sleeping in a delay */                   \
  /* included); -1: unknown name. */                                                        \
  X(CallsInProgress, int32_t, (const char* name))                                           \
  /* The number of the last frame exposed (0: none yet). */                                 \
  X(FrameNumber, int32_t, (void))                                                           \
  /* Rows grabbed from the current frame. */                                                \
  X(RowsGrabbed, int32_t, (void))                                                           \
  /* 1 when the shutter is open, 0 when closed. */                                          \
  X(ShutterOpen, int32_t, (void))                                                           \
  X(SetPoint, double, (void))                                                               \
  X(CameraMode, int32_t, (void))                                                            \
  /* Handles open right now. */                                                             \
  X(OpenDeviceCount, int32_t, (void))                                                       \
  /* Lists that FLIList handed out and FLIFreeList has not yet freed. */                    \
  X(OutstandingLists, int32_t, (void))                                                      \
  /* The same function as SimPatternPixel above. */                                         \
  X(PatternPixel, uint16_t, (int32_t frame, int32_t x, int32_t y))

extern "C" {
#define AMBREL_SIM_DECLARE_TYPE(name, result, parameters) \
  using TSimFLI_##name = result(*) parameters;
AMBREL_SIM_CONTROL_FUNCTIONS(AMBREL_SIM_DECLARE_TYPE)
#undef AMBREL_SIM_DECLARE_TYPE
}

}  // namespace ambrel
