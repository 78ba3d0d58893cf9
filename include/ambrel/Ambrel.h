// Ambrel's public interface: everything a host needs to load the camera
// plug-in and speak its protocol, and nothing of the plug-in's insides.
//
// The plug-in exports three functions, stdcall and undecorated under Win32:
//   ReturnDLLinfos(TDLLInfoStruc*)            fills the identification record
//   AskForExecuteCCDCommand(command, answer)  runs one command of the protocol
//   ActivateLang_DLL(uint32_t language)       switches to a language module
//
// A host calls them one call at a time. The command record and the answer
// record are the host's: a line count, then one pointer per line to UTF-16
// text. Line 1 of every answer is "SUCCES" or "FAILED". A host gives at
// least kMinAnswerLines answer buffers of kAnswerLineCapacity units each.
//
// A failure that a command raises instead of answering leaves
// AskForExecuteCCDCommand as a structured exception (Win32) with code
// kHostFailureExceptionCode and one parameter, the address of the
// NUL-terminated UTF-16 message; the text stays valid until the calling
// thread's next call into the plug-in. It is raised continuable: a vectored
// handler may answer EXCEPTION_CONTINUE_EXECUTION and the call then returns
// normally. In the native (POSIX) build of the same sources the failure is a
// C++ exception of type ambrel::HostFailure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(_WIN32) && !defined(_WIN64)
#define AMBREL_EXPORT_CALL __stdcall
#else
#define AMBREL_EXPORT_CALL
#endif

namespace ambrel {

// The command record. Lines are numbered from 1; line k is the (k-1)-th
// pointer after the line count. Under Win32 line k sits at offset 4*k.
struct TCCDCommandStruc {
  int32_t LineCount;
  const char16_t* Lines[1];  // followed by further pointers
};

// The answer record: the plug-in writes LineCount and the text behind each
// pointer; it never changes the pointers.
struct TCCDAnswerStruc {
  int32_t LineCount;
  char16_t* Lines[1];  // followed by further pointers, one buffer each
};

// The identification record that ReturnDLLinfos fills: 24 bytes under Win32.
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
static_assert(sizeof(void*) == 4, "the records carry 32-bit pointers");
static_assert(offsetof(TCCDCommandStruc, Lines) == 4, "line 1 at offset 4");
static_assert(offsetof(TCCDAnswerStruc, Lines) == 4, "line 1 at offset 4");
static_assert(sizeof(TDLLInfoStruc) == 24, "the host expects 24 bytes");
static_assert(offsetof(TDLLInfoStruc, TypeDLL) == 4, "TypeDLL at offset 4");
static_assert(offsetof(TDLLInfoStruc, AuthorDLL) == 8, "AuthorDLL at offset 8");
static_assert(offsetof(TDLLInfoStruc, DateDLL) == 20, "DateDLL at offset 20");
#endif

// The longest answer line, in UTF-16 units without the terminator: a key of
// 15 units and a vendor name of 249. Every line is cut at this length.
constexpr size_t kMaxAnswerLineLength = 264;
// What each answer buffer must hold: the longest line and its terminator.
constexpr size_t kAnswerLineCapacity = kMaxAnswerLineLength + 1;
// How many answer buffers a host gives at least.
constexpr int kMinAnswerLines = 18;

// The plug-in's signature in the answer of "GetDriverCCD_DLLinfos".
constexpr uint32_t kSignatureDLL = 0x414D4252u;

// The structured exception code of a raised failure (customer bit set).
constexpr uint32_t kHostFailureExceptionCode = 0xE0414D42u;

// The native build's raised failure.
struct HostFailure {
  std::u16string message;
};

// The exports' types, for a host that looks them up by name.
using ReturnDLLinfosFunction = void(AMBREL_EXPORT_CALL*)(TDLLInfoStruc* info);
using AskForExecuteCCDCommandFunction = void(AMBREL_EXPORT_CALL*)(const TCCDCommandStruc* command,
                                                                  TCCDAnswerStruc* answer);
using ActivateLang_DLLFunction = uint32_t(AMBREL_EXPORT_CALL*)(uint32_t language);

}  // namespace ambrel

extern "C" {
void AMBREL_EXPORT_CALL ReturnDLLinfos(ambrel::TDLLInfoStruc* info);
void AMBREL_EXPORT_CALL AskForExecuteCCDCommand(const ambrel::TCCDCommandStruc* command,
                                                ambrel::TCCDAnswerStruc* answer);
uint32_t AMBREL_EXPORT_CALL ActivateLang_DLL(uint32_t language);
}
