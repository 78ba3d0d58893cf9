// The lock on an SRW lock: no handle, nothing to release at the end.
#include "platform/Mutex.h"

#include <windows.h>

namespace ambrel::platform {

static_assert(sizeof(void*) == sizeof(SRWLOCK), "the lock's storage is one SRWLOCK");

namespace {
PSRWLOCK Native(void*& storage) { return reinterpret_cast<PSRWLOCK>(&storage); }
}  // namespace

void Mutex::lock() noexcept { AcquireSRWLockExclusive(Native(srwLock_)); }
void Mutex::unlock() noexcept { ReleaseSRWLockExclusive(Native(srwLock_)); }
bool Mutex::try_lock() noexcept { return TryAcquireSRWLockExclusive(Native(srwLock_)) != 0; }

}  // namespace ambrel::platform
