// The lock on the C++ thread library.
#include "platform/Mutex.h"

namespace ambrel::platform {

void Mutex::lock() noexcept { mutex_.lock(); }
void Mutex::unlock() noexcept { mutex_.unlock(); }
bool Mutex::try_lock() noexcept { return mutex_.try_lock(); }

}  // namespace ambrel::platform
