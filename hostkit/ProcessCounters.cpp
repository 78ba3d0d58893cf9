/*
 * Gathers the three platform counters into one record, passing -1 through unchanged.
 */
#include "hostkit/ProcessCounters.h"

namespace ambrel::hostkit {

ProcessCounts CountProcess() {
  ProcessCounts counts;
  counts.threads = ThreadCount();
  counts.handles = HandleCount();
  counts.privateBytes = PrivateBytes();
  return counts;
}

}  // namespace ambrel::hostkit
