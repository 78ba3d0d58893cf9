/*
 * Writes a text to a ".part" file in the target's folder and renames that over the target once it
 * is complete.
 */
#include "conform/ReportFile.h"

#include "conform/Text.h"

#include <windows.h>

namespace ambrel::conform {

bool ReplaceFileText(const std::string& path, const std::string& text) {
  const std::u16string target = Utf16(path);
  const std::u16string part = target + u".part";
  const auto* partName = reinterpret_cast<const wchar_t*>(part.c_str());
  HANDLE file = CreateFileW(partName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                  written == text.size();
  // The file was opened without sharing, so it must be closed before it can be moved.
  CloseHandle(file);
  if (!ok ||
      !MoveFileExW(partName, reinterpret_cast<const wchar_t*>(target.c_str()),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // On failure the partial file is removed and the old target stays as it was.
    DeleteFileW(partName);
    return false;
  }
  return true;
}

}  // namespace ambrel::conform
