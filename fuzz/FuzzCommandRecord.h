// The host kit's command record, with a report of its lines for a finding.
// Used on the fuzzer's thread.
#pragma once

#include "hostkit/CommandRecord.h"

#include <string>

namespace ambrel::fuzz {

class FuzzCommandRecord : public hostkit::CommandRecord {
public:
  using hostkit::CommandRecord::CommandRecord;
  // The record's lines for a report.
  std::string Describe() const;
};

}  // namespace ambrel::fuzz
