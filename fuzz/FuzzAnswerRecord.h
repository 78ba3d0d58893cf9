// The host kit's answer record with exactly the capacity a host guarantees:
// 18 line buffers of 265 UTF-16 units (264 and the terminator), with a
// report of its lines for a finding. Used on the fuzzer's thread.
#pragma once

#include "hostkit/AnswerRecord.h"

#include <string>

namespace ambrel::fuzz {

class FuzzAnswerRecord : public hostkit::AnswerRecord {
public:
  static constexpr int kLines = kMinAnswerLines;

  FuzzAnswerRecord() : hostkit::AnswerRecord(kLines, kAnswerLineCapacity) {}
  std::string Describe() const;
};

}  // namespace ambrel::fuzz
