// Builds command records from fuzz input: names near and far from the
// thirteen commands, each command's own keywords with good values (for the
// small simulated sensor) or bad ones, lines with and without "=", huge
// lines, null lines, stray lines and line counts that cut the record short.
// The pixel buffer's address is never taken from the input: the builder asks
// the caller for the real one. Fuzzer's thread only.
#pragma once

#include "FuzzCommandRecord.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <functional>
#include <memory>
#include <string>

namespace ambrel::fuzz {

class FuzzCommandBuilder {
public:
  // `imageAddress` gives the "ImageAddress" value of a pixel buffer that
  // holds the frame of camera index 1 or 2, whichever a readout reads.
  explicit FuzzCommandBuilder(std::function<std::u16string()> imageAddress);

  std::unique_ptr<FuzzCommandRecord> Build(FuzzedDataProvider& input) const;

  // A record of the name and the given lines, for the fixed steps.
  static std::unique_ptr<FuzzCommandRecord> Plain(std::u16string name,
                                                  std::vector<std::u16string> parameters = {});

private:
  std::u16string ConsumeName(FuzzedDataProvider& input, int& command) const;
  std::optional<std::u16string> ConsumeParameterLine(FuzzedDataProvider& input,
                                                     const std::u16string& keyword) const;
  std::u16string ConsumeValue(FuzzedDataProvider& input, const std::u16string& keyword) const;

  std::function<std::u16string()> imageAddress_;
};

}  // namespace ambrel::fuzz
