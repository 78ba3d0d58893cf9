#include "tools/FitsFile.h"

#include "timing/JulianDate.h"

#include <fstream>
#include <stdexcept>

namespace ambrel::tools {

FitsHeader FrameHeader(const Image& image, const FrameFacts& facts, const std::string& creator) {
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
  header.Real("EXPTIME", facts.exposureSeconds, "exposure time in seconds");
  header.Text("IMAGETYP", facts.dark ? "Dark Frame" : "Light Frame", "frame type");
  header.Integer("XBINNING", facts.binX, "horizontal binning");
  header.Integer("YBINNING", facts.binY, "vertical binning");
  header.Integer("XORGSUBF", facts.originX, "first column of the window, binned, from 0");
  header.Integer("YORGSUBF", facts.originY, "first row of the window, binned, from 0");
  if (facts.ccdTemperature)
    header.Real("CCD-TEMP", *facts.ccdTemperature, "sensor temperature in C at the start");
  if (facts.setPoint) header.Real("SET-TEMP", *facts.setPoint, "cooler set point in C");
  header.Real("XPIXSZ", facts.pixelSizeX, "pixel width in microns, binned");
  header.Real("YPIXSZ", facts.pixelSizeY, "pixel height in microns, binned");
  header.Text("INSTRUME", facts.instrument, "camera model");
  header.Text("SWCREATE", creator, "program that wrote the file");
  header.Text("ROWORDER", "TOP-DOWN", "first stored row is the first row read out");
  header.Text("BUNIT", "ADU", "");
  header.Text("DATE", IsoText(platform::UtcNow()), "UTC time the file was written");
  return header;
}

std::string FitsData(const Image& image) {
  std::string out;
  out.reserve(image.pixels.size() * 2 + kFitsBlock);
  for (const uint16_t pixel : image.pixels) {
    // pixel - 32768 as a two's complement 16-bit value: the top bit flipped.
    const auto stored = static_cast<uint16_t>(pixel ^ 0x8000u);
    out += static_cast<char>(stored >> 8);
    out += static_cast<char>(stored & 0xFF);
  }
  if (out.size() % kFitsBlock != 0) out.append(kFitsBlock - out.size() % kFitsBlock, '\0');
  return out;
}

void WriteFitsFile(const std::string& path, const Image& image, const FrameFacts& facts,
                   const std::string& creator) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error("cannot write " + path);
  file << FrameHeader(image, facts, creator).Bytes() << FitsData(image);
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace ambrel::tools
