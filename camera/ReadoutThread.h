// TThreadLectureCCD: the readout of one camera record. It pulls the frame
// from the camera row by row with FLIGrabRow into the host's pixel buffer,
// sends the record's status machine its progress after each row and its end
// ("READOUT_COMPLETED"). A readout that "InitExposure" supersedes stops at
// its next row (RunningReadouts::RequestStop) with the rows it had, and
// tells the status machine it stopped short, so that its frame is never
// reported complete. The host's thread constructs and starts it
// ("StartReadoutCCD"); Execute runs on a thread of its own, which releases the object when it
// ends. Nobody touches the object after Start.
#pragma once

#include "camera/CameraRecord.h"
#include "camera/RunningReadouts.h"
#include "camera/VendorApi.h"
#include "protocol/KeywordReader.h"

#include <cstdint>
#include <memory>

namespace ambrel {

namespace platform {
class DetachedThread;
}

class CameraDriver;

// The progress after `row` of `rows` rows, in percent: the exact value of
// row / rows * 100 rounded to the nearest integer, halves to even (for
// 8 rows: 12, 25, 38, 50, 62, 75, 88, 100). 100 when there are no rows.
int32_t ReadoutProgression(int32_t row, int32_t rows);

// The "ImageAddress" parameter of "StartReadoutCCD" as the buffer address.
// Under Win32 it is a 32-bit unsigned value (code 19, 0..4294967295), taken
// in full. Where pointers are 64-bit (the native build) it is read as a
// 64-bit unsigned decimal number instead: the native build's only
// difference in the protocol. Raises EDetectorError as the parameter reader
// does.
PBufferPixels ReadImageAddress(const TCCDCommandStruc& command);

class TThreadLectureCCD {
public:
  // Creates the readout thread suspended, looks up FLIGrabRow and takes the
  // frame it will fill: the record's CSx, CSY and ABufferPixels and the open
  // camera DevFLI, fixed for the whole readout. Raises a platform failure,
  // with the record unchanged, when no thread can be had. The record's
  // status is the command's: Start gives the readout its ticket.
  TThreadLectureCCD(CameraDriver& driver, int32_t Index);
  TThreadLectureCCD(const TThreadLectureCCD&) = delete;
  TThreadLectureCCD& operator=(const TThreadLectureCCD&) = delete;

  // Lets the readout `readout` of the record's status machine run. From
  // here on the object belongs to the thread.
  void Start(TCCDStatusMachine::Ticket readout);

private:
  // The frame as the readout started; an "InitExposure" meanwhile changes
  // the record, not this.
  struct Frame {
    int32_t width = 0;   // CSx, pixels per row
    int32_t height = 0;  // CSY, rows
    PBufferPixels pixels = nullptr;
    flidev_t device = 0;
  };

  ~TThreadLectureCCD() = default;

  // The thread's body: Execute, then the object's release, then the end of
  // the running readout.
  void Run();
  void Execute();
  // Reads every row of the frame, up to the first row that fails. A failed
  // row ends the loop without an exception: under the Win32 C++ runtime a
  // thread that has thrown keeps handles of its own when it ends.
  // True when it stopped before its last row at a request
  // (RunningReadouts::Stopping).
  bool ReadFrame(TCCDStruc& record);
  // How a row went.
  enum class RowOutcome { Read, Failed, Stopped };
  // Failed when the row could not be read (the camera refused it, or there
  // is no buffer or grab function); Stopped when the readout has been asked
  // to stop before it.
  RowOutcome ReadRow(TCCDStruc& record, int32_t row, uint16_t* rowBuffer);

  CameraDriver& driver_;
  int32_t index_;
  TCCDStatusMachine::Ticket readout_ = 0;
  TFLIGrabRow grabRow_ = nullptr;  // FLIGrabRow, looked up once
  Frame frame_;
  std::shared_ptr<RunningReadouts> readouts_;
  RunningReadouts::Pass pass_;  // from Start on
  platform::DetachedThread* thread_ = nullptr;
};

}  // namespace ambrel
