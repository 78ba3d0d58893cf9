// The entry point of the project's DLLs (Ambrel.dll and the camera library
// stand-in): it runs the MinGW runtime's own entry and, when the DLL is
// unloaded, gives back what the statically linked C++ runtime took from the
// process while the DLL was loaded and never returns by itself:
//
// - the semaphores of libgcc's locks (the unwinder's table of frames, taken
//   at every load, the lock of emulated thread-local storage, the lock of
//   function-local statics),
// - the TLS index of emulated thread-local storage (the C++ exception state
//   of each thread lives there),
// - libstdc++'s emergency pool for exceptions (some 19 KiB).
//
// Without this each load keeps one TLS index, a few semaphores and the
// pool; the process has 1,088 TLS indexes and would fail inside LoadLibrary
// after about a thousand loads.
//
// The runtime's calls of CreateSemaphoreW, TlsAlloc, TlsFree and CloseHandle
// reach this file through the linker's --wrap of their import entries (see
// ambrel_module_entry in CMakeLists.txt), which records what is live. Only
// DLLs link this file; programs keep the plain runtime. The records are
// guarded by an SRW lock; any thread may create or free objects meanwhile.
// The release runs on the unloading thread, after the runtime's own
// detach (static destructors, the frame table's deregistration), when no
// code of the DLL runs any more; at the end of the process nothing is
// released (the system takes it all back).
#include <windows.h>

#include <cstddef>

namespace __gnu_cxx {
// libstdc++: frees the emergency exception pool.
void __freeres() noexcept;
}  // namespace __gnu_cxx

extern "C" {

BOOL WINAPI DllMainCRTStartup(HINSTANCE instance, DWORD reason, LPVOID reserved);

// The system's functions, as the import entries hold them.
extern HANDLE(WINAPI* const realCreateSemaphoreW)(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCWSTR) __asm__(
    "___real__imp__CreateSemaphoreW@16");
extern DWORD(WINAPI* const realTlsAlloc)() __asm__("___real__imp__TlsAlloc@0");
extern BOOL(WINAPI* const realTlsFree)(DWORD) __asm__("___real__imp__TlsFree@4");
extern BOOL(WINAPI* const realCloseHandle)(HANDLE) __asm__("___real__imp__CloseHandle@4");

}  // extern "C"

namespace {

// What the DLL's code holds now, by kind. The runtime takes a handful of
// each; past the capacity an object is still handed out, only not recorded.
template <typename T, std::size_t N>
class Held {
public:
  void Add(T value) {
    AcquireSRWLockExclusive(&lock_);
    for (T& slot : slots_) {
      if (!used(slot)) {
        slot = value;
        break;
      }
    }
    ReleaseSRWLockExclusive(&lock_);
  }
  void Remove(T value) {
    AcquireSRWLockExclusive(&lock_);
    for (T& slot : slots_) {
      if (used(slot) && slot == value) {
        slot = empty();
        break;
      }
    }
    ReleaseSRWLockExclusive(&lock_);
  }
  // Hands every recorded value to `release`, and forgets it.
  template <typename Release>
  void ReleaseAll(Release release) {
    AcquireSRWLockExclusive(&lock_);
    for (T& slot : slots_) {
      if (used(slot)) release(slot);
      slot = empty();
    }
    ReleaseSRWLockExclusive(&lock_);
  }

private:
  static T empty() { return T{}; }
  static bool used(T value) { return value != T{}; }
  SRWLOCK lock_ = SRWLOCK_INIT;
  T slots_[N] = {};
};

// TLS index 0 is a real index: the records hold index + 1.
Held<DWORD, 32> gTlsIndexes;
Held<HANDLE, 128> gSemaphores;

HANDLE WINAPI CreateSemaphoreRecorded(LPSECURITY_ATTRIBUTES attributes, LONG initial, LONG maximum, LPCWSTR name) {
  const HANDLE semaphore = realCreateSemaphoreW(attributes, initial, maximum, name);
  if (semaphore != nullptr) gSemaphores.Add(semaphore);
  return semaphore;
}

BOOL WINAPI CloseHandleRecorded(HANDLE handle) {
  gSemaphores.Remove(handle);
  return realCloseHandle(handle);
}

DWORD WINAPI TlsAllocRecorded() {
  const DWORD index = realTlsAlloc();
  if (index != TLS_OUT_OF_INDEXES) gTlsIndexes.Add(index + 1);
  return index;
}

BOOL WINAPI TlsFreeRecorded(DWORD index) {
  gTlsIndexes.Remove(index + 1);
  return realTlsFree(index);
}

}  // namespace

extern "C" {

// The import entries the DLL's code calls through instead of the system's.
HANDLE(WINAPI* wrapCreateSemaphoreW)(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCWSTR) __asm__(
    "___wrap__imp__CreateSemaphoreW@16") = &CreateSemaphoreRecorded;
DWORD(WINAPI* wrapTlsAlloc)() __asm__("___wrap__imp__TlsAlloc@0") = &TlsAllocRecorded;
BOOL(WINAPI* wrapTlsFree)(DWORD) __asm__("___wrap__imp__TlsFree@4") = &TlsFreeRecorded;
BOOL(WINAPI* wrapCloseHandle)(HANDLE) __asm__("___wrap__imp__CloseHandle@4") = &CloseHandleRecorded;

BOOL WINAPI AmbrelModuleEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  const BOOL result = DllMainCRTStartup(instance, reason, reserved);
  // reserved is null for FreeLibrary (or a failed load), not at the end of
  // the process.
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
    __gnu_cxx::__freeres();
    gSemaphores.ReleaseAll([](HANDLE semaphore) { realCloseHandle(semaphore); });
    gTlsIndexes.ReleaseAll([](DWORD index) { realTlsFree(index - 1); });
  }
  return result;
}

}  // extern "C"
