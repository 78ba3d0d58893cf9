#include "conform/HandleKinds.h"

#include "conform/Text.h"

#include <windows.h>

#include <cstdint>

namespace ambrel::conform {
namespace {

// NtQueryObject of ntdll, looked up by name (the import library of the
// cross build does not declare it): with class 2, ObjectTypeInformation, it
// writes a record that begins with the type's name as a counted UTF-16
// string. Wine answers it too.
using NtQueryObjectFunction = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
constexpr int kObjectTypeInformation = 2;

struct CountedText {
  USHORT length;  // bytes
  USHORT capacity;
  wchar_t* text;
};

NtQueryObjectFunction QueryObject() {
  static const auto function = reinterpret_cast<NtQueryObjectFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  return function;
}

// The kind of one handle: the object type's name where the system gives
// it, else what GetFileType tells of file-like handles.
std::string KindOf(HANDLE handle) {
  if (const NtQueryObjectFunction query = QueryObject()) {
    alignas(8) unsigned char record[1024];
    ULONG written = 0;
    if (query(handle, kObjectTypeInformation, record, sizeof record, &written) >= 0) {
      const auto* name = reinterpret_cast<const CountedText*>(record);
      if (name->text && name->length > 0)
        return Utf8(std::u16string(reinterpret_cast<const char16_t*>(name->text), name->length / 2));
    }
  }
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK: return "File";
    case FILE_TYPE_PIPE: return "Pipe";
    case FILE_TYPE_CHAR: return "Character device";
    default: return "of unknown kind";
  }
}

}  // namespace

// Handle values are multiples of 4 and a new handle takes the lowest free
// one: past a run of 1024 free values after the last handle there is none
// (as the host kit's handle count probes them under Wine).
HandleKinds CountHandleKinds() {
  constexpr uintptr_t kGap = 1024;
  constexpr uintptr_t kEnd = uintptr_t{1} << 16;
  HandleKinds kinds;
  uintptr_t lastHandle = 0;
  for (uintptr_t value = 4; value < kEnd && value - lastHandle <= 4 * kGap; value += 4) {
    DWORD flags = 0;
    const HANDLE handle = reinterpret_cast<HANDLE>(value);
    if (!GetHandleInformation(handle, &flags)) continue;
    ++kinds[KindOf(handle)];
    lastHandle = value;
  }
  return kinds;
}

}  // namespace ambrel::conform
