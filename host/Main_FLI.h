// The plug-in's three exports, the command dispatcher and the driver's
// identification. Everything here runs on the host's calling thread; the
// host never overlaps two calls.
#pragma once

#include "host/Unit_fli.h"
#include "platform/Settings.h"

#include <cstdint>
#include <memory>
#include <string>

#if defined(_WIN32) && !defined(_WIN64)
#define AMBREL_EXPORT_CALL __stdcall
#else
#define AMBREL_EXPORT_CALL
#endif

namespace ambrel {

// The identification record, 24 bytes under Win32.
struct TDLLInfoStruc {
  char16_t* DescriptionDLL;
  uint8_t TypeDLL;
  uint8_t Alignment[3];
  char16_t* AuthorDLL;
  char16_t* NameDLL;
  char16_t* VersionDLL;
  char16_t* DateDLL;
};

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(TDLLInfoStruc) == 24, "the host expects 24 bytes");
static_assert(offsetof(TDLLInfoStruc, TypeDLL) == 4, "TypeDLL at offset 4");
static_assert(offsetof(TDLLInfoStruc, AuthorDLL) == 8, "AuthorDLL at offset 8");
static_assert(offsetof(TDLLInfoStruc, DateDLL) == 20, "DateDLL at offset 20");
#endif

// The plug-in's signature, by which the host recognises it.
constexpr uint32_t kSignatureDLL = 0x414D4252u;

// Runs one command: the default answer, the number format, the dispatch.
// Failures that a command raises leave as ambrel::Exception.
void ExecuteCommand(const TCCDCommandStruc& command, TCCDAnswerStruc& answer);

// Command "GetDriverCCD_DLLinfos".
void GetDriverCCD_DLLinfos(const TCCDCommandStruc& command, TCCDAnswerStruc& answer);

// The device name to open (8-bit, at most 249 characters) and the open setup
// key, both left by "GetDriverCCD_DLLinfos".
extern std::string DevNameFLI;
extern std::unique_ptr<platform::SettingsKey> RegistrySetup;

}  // namespace ambrel

extern "C" {
void AMBREL_EXPORT_CALL ReturnDLLinfos(ambrel::TDLLInfoStruc* info);
void AMBREL_EXPORT_CALL AskForExecuteCCDCommand(const ambrel::TCCDCommandStruc* command,
                                                ambrel::TCCDAnswerStruc* answer);
uint32_t AMBREL_EXPORT_CALL ActivateLang_DLL(uint32_t language);
}
