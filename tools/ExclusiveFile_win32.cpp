/*
 * Creates, renames and removes files through the wide Windows calls, after turning UTF-8 names
 * into UTF-16. CREATE_NEW and a move without the replace flag let the system refuse a taken name
 * in the same step as the operation. GetLastError is read right after a failing call, before
 * another call can change it, and becomes either Exists or a message.
 */
#include "tools/ExclusiveFile.h"

#include "tools/Text.h"

#include <windows.h>

#include <algorithm>

namespace ambrel::tools {

namespace {

std::wstring Wide(const std::string& path) {
  const std::u16string text = FromUtf8(path);
  return std::wstring(text.begin(), text.end());
}

// FormatMessageW allocates the buffer, so it goes back through LocalFree once copied. Trailing
// line breaks, blanks and full stops are cut so that the text fits inside a longer message; a code
// without text gives its number.
std::string SystemText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
      0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string message;
  if (length > 0 && text != nullptr) message.assign(reinterpret_cast<const char16_t*>(text), length);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r' || message.back() == u' ' ||
                              message.back() == u'.'))
    message.pop_back();
  if (message.empty()) return "system error " + std::to_string(error);
  return ToUtf8(message);
}

FileResult Refused(DWORD error) { return FileResult{FileOutcome::Failed, SystemText(error)}; }

bool NameTaken(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

}  // namespace

FileResult CreateNewFile(const std::string& path, const std::string& bytes) {
  const std::wstring name = Wide(path);
  HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return NameTaken(error) ? FileResult{FileOutcome::Exists, {}} : Refused(error);
  }
  std::size_t done = 0;
  DWORD error = 0;
  while (done < bytes.size() && error == 0) {
    // WriteFile counts in a DWORD, so the size is capped at 1 MiB before the cast: 2.5 MiB goes
    // out as 1, 1 and 0.5 MiB when each call writes all it is given.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) {
      error = GetLastError();
    } else {
      done += written;
    }
  }
  if (!CloseHandle(file) && error == 0) error = GetLastError();
  if (error == 0) return {};
  // The handle was opened without sharing, so the delete can work only after CloseHandle.
  DeleteFileW(name.c_str());
  return Refused(error);
}

FileResult RenameFile(const std::string& from, const std::string& to, bool replace) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails where the name is taken.
  if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) return {};
  const DWORD error = GetLastError();
  return !replace && NameTaken(error) ? FileResult{FileOutcome::Exists, {}} : Refused(error);
}

bool RemoveFile(const std::string& path) {
  if (DeleteFileW(Wide(path).c_str())) return true;
  const DWORD error = GetLastError();
  // A missing folder also means that the file is not there, which counts as removed.
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace ambrel::tools
