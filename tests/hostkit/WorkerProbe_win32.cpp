/*
 * Asks the process object whether it has ended and the file system which file a handle is open on.
 * Volume serial number and file index together identify the file, whatever process asks.
 */
#include "WorkerProbe.h"

#include <windows.h>

namespace ambrel::hostkit::test {
namespace {

std::string IdentityOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION facts{};
  if (!GetFileInformationByHandle(handle, &facts)) return "";
  return std::to_string(facts.dwVolumeSerialNumber) + ":" + std::to_string(facts.nFileIndexHigh) +
         ":" + std::to_string(facts.nFileIndexLow);
}

}  // namespace

bool ProcessRuns(uint32_t id) {
  // SYNCHRONIZE is the right that the wait below needs. An ended process can still be opened while
  // some handle to it remains, so opening it proves nothing; the wait of zero time does.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (!process) return false;
  const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return runs;
}

InheritableFile::InheritableFile() {
  wchar_t folder[MAX_PATH] = {}, path[MAX_PATH] = {};
  if (!GetTempPathW(MAX_PATH, folder) || !GetTempFileNameW(folder, L"amb", 0, path)) return;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // The name call has already created the file, hence CREATE_ALWAYS. The system deletes it as its
  // last handle closes, so the destructor only closes.
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inherit, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  handle_ = reinterpret_cast<std::uintptr_t>(file);
  identity_ = IdentityOf(file);
}

InheritableFile::~InheritableFile() {
  if (Valid()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool HoldsFile(std::uintptr_t handle, const std::string& identity) {
  return !identity.empty() && IdentityOf(reinterpret_cast<HANDLE>(handle)) == identity;
}

}  // namespace ambrel::hostkit::test
