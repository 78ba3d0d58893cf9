// A command record for the unit tests of the parameter reader: the host
// kit's record, read as the reader takes it.
#pragma once

#include "hostkit/CommandRecord.h"

namespace ambrel::test {

class CommandRecord : public hostkit::CommandRecord {
public:
  using hostkit::CommandRecord::CommandRecord;
  const TCCDCommandStruc& operator*() const { return *Get(); }
};

}  // namespace ambrel::test
