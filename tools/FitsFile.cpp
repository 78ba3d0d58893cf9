/*
 * Turns one frame into the bytes of a FITS file: header cards from the frame's facts, then the
 * encoded pixels. WriteFitsFile has FrameHeader and FitsData build both parts in memory and hands
 * the joined bytes over in one call, so nothing reaches the disk before both are complete. The two
 * parts depend on each other: BITPIX, BZERO and BLANK in the header describe the encoding that
 * FitsData produces, so a change to one needs the matching change to the other. No state is kept
 * between calls.
 */
#include "tools/FitsFile.h"

#include "hostkit/CalendarTime.h"
#include "tools/FileNames.h"

#include <stdexcept>

namespace ambrel::tools {

// Cards appear in the order of these calls. FITS requires SIMPLE, BITPIX, NAXIS, NAXIS1 and NAXIS2
// first and in this order, so a new card belongs after them. An optional value that is unset gets
// no card, which keeps "unknown" apart from a real zero.
FitsHeader FrameHeader(const Image& image, const FrameFacts& facts, const std::string& creator) {
  const ObservationFacts& observed = facts.observation;
  FitsHeader header;
  header.Logical("SIMPLE", true, "conforms to the FITS standard");
  header.Integer("BITPIX", 16, "16-bit integers");
  header.Integer("NAXIS", 2, "an image");
  header.Integer("NAXIS1", image.width, "columns");
  header.Integer("NAXIS2", image.height, "rows");
  header.Real("BZERO", 32768.0, "unsigned pixels: stored value + 32768");
  header.Real("BSCALE", 1.0, "");
  header.Text("DATE-OBS", facts.dateObs, "UTC start of the exposure");
  header.Real("JD", facts.julianDate, "Julian Date of the start, UTC");
  // The modified date starts at midnight instead of noon: JD 2451240.5 becomes 51240.0.
  header.Real("MJD-OBS", facts.julianDate - 2400000.5, "Modified Julian Date of the start, UTC");
  header.Real("EXPTIME", facts.exposureSeconds, "exposure time in seconds");
  header.Real("EXPOSURE", facts.exposureSeconds, "exposure time in seconds");
  // A failed frame and one kept apart have a type of their own, so that no
  // selection of lights, darks or flats by IMAGETYP takes them.
  if (!facts.failure.empty()) {
    // Failure is tested before rejection, so a frame with both is titled as failed; its rejection
    // still gets a HISTORY card below.
    header.Text("IMAGETYP", "Failed " + FrameTypeTitle(facts.type), "a failed frame: not for calibration");
  } else if (!facts.rejection.empty()) {
    header.Text("IMAGETYP", "Rejected " + FrameTypeTitle(facts.type), "kept apart: not for calibration");
  } else {
    header.Text("IMAGETYP", FrameTypeTitle(facts.type), "frame type");
  }
  header.Integer("XBINNING", facts.binX, "horizontal binning");
  header.Integer("YBINNING", facts.binY, "vertical binning");
  header.Integer("XORGSUBF", facts.originX, "first column of the window, binned, from 0");
  header.Integer("YORGSUBF", facts.originY, "first row of the window, binned, from 0");
  if (facts.ccdTemperature)
    header.Real("CCD-TEMP", *facts.ccdTemperature, "sensor temperature in C at the start");
  if (facts.ccdTemperatureEnd)
    header.Real("CCDTEMP2", *facts.ccdTemperatureEnd, "sensor temperature in C after the readout");
  if (facts.setPoint) header.Real("SET-TEMP", *facts.setPoint, "cooler set point in C");
  header.Real("XPIXSZ", facts.pixelSizeX, "pixel width in microns, binned");
  header.Real("YPIXSZ", facts.pixelSizeY, "pixel height in microns, binned");
  header.Text("INSTRUME", facts.instrument, "camera model");
  if (!facts.readoutMode.empty()) header.LongText("READOUTM", facts.readoutMode, "readout mode");
  if (observed.electronsPerAdu) {
    header.Real("EGAIN", *observed.electronsPerAdu, "electrons per ADU");
  }
  if (!observed.object.empty()) header.LongText("OBJECT", observed.object, "");
  if (!observed.telescope.empty()) header.LongText("TELESCOP", observed.telescope, "");
  if (!observed.observer.empty()) header.LongText("OBSERVER", observed.observer, "");
  if (!observed.filter.empty()) header.LongText("FILTER", observed.filter, "");
  if (observed.focalLengthMm) header.Real("FOCALLEN", *observed.focalLengthMm, "focal length in mm");
  if (observed.apertureMm) header.Real("APTDIA", *observed.apertureMm, "aperture diameter in mm");
  if (observed.siteLatitude) header.Real("SITELAT", *observed.siteLatitude, "site latitude, degrees north");
  if (observed.siteLongitude) header.Real("SITELONG", *observed.siteLongitude, "site longitude, degrees east");
  if (!observed.rightAscension.empty()) header.Text("OBJCTRA", observed.rightAscension, "right ascension, h m s");
  if (!observed.declination.empty()) header.Text("OBJCTDEC", observed.declination, "declination, d m s");
  header.Text("SWCREATE", creator, "program that wrote the file");
  header.Text("ROWORDER", "TOP-DOWN", "first stored row is the first row read out");
  header.Text("BUNIT", "ADU", "");
  // Read from the clock while the header is built, so two headers made from the same frame can
  // differ in this card.
  header.Text("DATE", hostkit::IsoText(platform::UtcNow()), "UTC time the file was written");
  if (!facts.failure.empty()) {
    header.Text("READOUT", "FAILED", "this frame is not a good frame");
    // Rows never received are stored as -32768 (pixel value 0).
    header.Integer("BLANK", -32768, "rows never received");
    header.Integer("GOODROWS", facts.rowsReceived, "rows received, from the first");
    header.History("readout failed: " + facts.failure);
  }
  if (!facts.rejection.empty()) header.History("kept apart: " + facts.rejection);
  // Asked after the last LongText() call, because those calls decide the answer; a long text added
  // below this line could go unannounced.
  if (header.UsesLongStrings()) header.Text("LONGSTRN", "OGIP 1.0", "long texts on CONTINUE cards");
  return header;
}

// Works byte by byte, high byte first, so the result does not depend on the machine's own byte
// order. Pixel 0 is stored as 0x8000 (-32768), 32768 as 0 and 65535 as 0x7FFF (32767); adding
// BZERO gives each one back.
std::string FitsData(const Image& image) {
  std::string out;
  // The extra block leaves room for the padding, so the string need not grow while it is filled.
  out.reserve(image.pixels.size() * 2 + kFitsBlock);
  for (const uint16_t pixel : image.pixels) {
    // pixel - 32768 as a two's complement 16-bit value: the top bit flipped.
    const auto stored = static_cast<uint16_t>(pixel ^ 0x8000u);
    out += static_cast<char>(stored >> 8);
    out += static_cast<char>(stored & 0xFF);
  }
  // A 1000 x 1000 image takes 2000000 bytes, 1280 past a block boundary, so 1600 zeros follow. The
  // test keeps data that already ends on a boundary from gaining a whole block of zeros.
  if (out.size() % kFitsBlock != 0) out.append(kFitsBlock - out.size() % kFitsBlock, '\0');
  return out;
}

void WriteFitsFile(const std::string& path, const Image& image, const FrameFacts& facts,
                   const std::string& creator) {
  // The header's bytes are already padded to whole blocks, so the data can follow directly.
  WriteFileAtomically(path, FrameHeader(image, facts, creator).Bytes() + FitsData(image));
}

}  // namespace ambrel::tools
