/*
 * Formats the capture tool's console text: results go to standard output, messages through Report
 * to standard error, so either can be redirected without the other. The printing functions keep no
 * state and work from the facts they are given; PrintFrame also measures the pixels and, for a
 * light frame, the stars at the moment of printing. File paths pass through ShownPath on their way
 * out.
 */
#include "tools/FrameReport.h"

#include "tools/Text.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>

namespace ambrel::tools {

void Report(const std::string& message) { std::cerr << "ambrel-capture: " << message << '\n' << std::flush; }

std::string ShownPath(const std::string& path) {
  // The path is read and returned as UTF-8; only separators change, and on POSIX nothing does.
  // u8string gives a std::string up to C++17 but a std::u8string from C++20 on, which would not
  // convert to the return type.
  return std::filesystem::u8path(path).make_preferred().u8string();
}

std::string DurationText(std::chrono::seconds duration) {
  // A negative duration shows as 0:00.
  const long long total = std::max<long long>(0, duration.count());
  char text[32];
  // 3725 s gives 3725 / 3600 = 1, 62 % 60 = 2 and 5, so 1:02:05; 3599 s still takes the short
  // form, 59:59.
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

void PrintCamera(const OpenedCamera& camera) {
  const hostkit::CameraDescription& sensor = camera.description;
  const ReadoutMode& mode = camera.Mode();
  std::cout << "Driver:   " << ToUtf8(camera.identity.name) << ' ' << ToUtf8(camera.identity.version)
            << ", camera " << ToUtf8(camera.systemName) << " (hardware " << ToUtf8(camera.hardwareRevision)
            << ", firmware " << ToUtf8(camera.firmwareRevision) << ")\n";
  // Nanometres become micrometres: 9000 prints as 9, and an unknown size as 0.
  std::cout << "Camera:   " << ToUtf8(sensor.model) << ", " << mode.width << " x " << mode.height << " pixels of "
            << Format("%g", sensor.pixelSizeXNm.value_or(0) / 1000.0) << " x "
            << Format("%g", sensor.pixelSizeYNm.value_or(0) / 1000.0) << " um, readout mode " << ToUtf8(mode.name)
            << '\n';
}

void PrintFrame(const std::string& label, const Frame& frame, const std::vector<std::string>& files,
                std::optional<double> saturated) {
  const FrameFacts& facts = frame.facts;
  const Image& image = frame.image;
  std::cout << label << ": " << image.width << " x " << image.height << ", "
            << FrameTypeWord(facts.type) << " frame of " << Format("%g", facts.exposureSeconds)
            << " s, binning " << facts.binX << " x " << facts.binY << ", origin " << facts.originX << ","
            << facts.originY << '\n';
  std::cout << "Start:    " << facts.dateObs << " UTC (JD " << Format("%.8f", facts.julianDate) << ")\n";
  std::cout << "Sensor:   " << Format("%.2f", facts.ccdTemperature.value_or(0.0)) << " C";
  if (facts.ccdTemperatureEnd) std::cout << " to " << Format("%.2f", *facts.ccdTemperatureEnd) << " C";
  if (facts.setPoint) std::cout << " (set point " << Format("%.2f", *facts.setPoint) << " C)";
  std::cout << '\n';
  // The statistics are of the rows received: a failed frame's others are blank.
  if (const std::optional<PixelStatistics> pixels = MeasurePixels(image, facts.rowsReceived)) {
    // Without a single row received there are no statistics, and neither the Pixels nor the Sky
    // line is printed.
    std::cout << "Pixels:   min " << pixels->minimum << ", median " << pixels->median << ", mean "
              << Format("%.1f", pixels->mean) << ", max " << pixels->maximum;
    if (!frame.Good()) std::cout << " (of the " << facts.rowsReceived << " rows received)";
    if (saturated) std::cout << "; SATURATED: " << Format("%.2f", *saturated) << " % of the pixels at full scale";
    std::cout << '\n';
    std::cout << "Sky:      background " << Format("%.1f", pixels->background) << " ADU, noise "
              << Format("%.1f", pixels->noise) << " ADU";
    if (facts.type == FrameType::Light) {
      // The star search needs the background and noise just measured, so it must cover the same
      // rows.
      const StarCount stars = FindStars(image, facts.rowsReceived, *pixels);
      std::cout << ", " << stars.stars << (stars.stars == 1 ? " star" : " stars");
      if (stars.medianHfr) std::cout << ", median HFR " << Format("%.2f", *stars.medianHfr) << " px";
    }
    std::cout << '\n';
  }
  if (!facts.rejection.empty()) std::cout << "Kept apart: " << facts.rejection << '\n';
  for (const std::string& file : files) std::cout << "Wrote:    " << ShownPath(file) << '\n';
  std::cout << std::flush;
}

void PrintSummary(const std::vector<SetOutcome>& sets) {
  std::cout << "\nSet  Type   Wanted  Written  Failed  Apart  Saturated  Files\n";
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const SetOutcome& set = sets[i];
    char row[128];
    // The widths match the header's columns, with 55 characters before the file names. Only the
    // type and the numbers go through the fixed buffer, where snprintf would cut an overlong row;
    // paths are streamed and stay whole.
    std::snprintf(row, sizeof row, "%-4zu %-6s %6d  %7d  %6d  %5d  %9d  ", i + 1, set.type.c_str(), set.wanted,
                  set.written, set.failed, set.rejected, set.saturated);
    std::cout << row;
    // A set without files shows a dash, and one with a single file shows its name once.
    if (set.firstFile.empty()) {
      std::cout << "-";
    } else {
      std::cout << ShownPath(set.firstFile);
      if (set.lastFile != set.firstFile) std::cout << " .. " << ShownPath(set.lastFile);
    }
    std::cout << '\n';
  }
  std::cout << std::flush;
}

}  // namespace ambrel::tools
