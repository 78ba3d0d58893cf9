/*
 * Throws the message as a HostFailure holding its own copy.
 */
#include "platform/HostFailure.h"

namespace ambrel::platform {

void RaiseHostFailure(const char16_t* message) { throw HostFailure{message}; }

}  // namespace ambrel::platform
