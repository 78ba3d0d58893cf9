// The one table of the vendor library's functions as the camera commands call
// them: each function's export name and the text its failure is answered
// with appear here once, and one helper writes the failure answer of a
// function the library lacks (" <name> proc not implemented in DLL!") or of a
// call that failed. Plain data, any thread.
#pragma once

#include "camera/VendorApi.h"
#include "protocol/Records.h"

#include <initializer_list>
#include <string>
#include <utility>

namespace ambrel {

// Every vendor function, named as libfli.dll exports it.
enum class Fli {
#define AMBREL_FLI_ENUMERATOR(name) name,
  AMBREL_FLI_FUNCTIONS(AMBREL_FLI_ENUMERATOR)
#undef AMBREL_FLI_ENUMERATOR
};

// The pointer type of each function: FliPointer<Fli::FLIOpen> is TFLIOpen.
template <Fli F>
struct FliFunctionType;
#define AMBREL_FLI_POINTER(name)        \
  template <>                           \
  struct FliFunctionType<Fli::name> {   \
    using Pointer = T##name;            \
  };
AMBREL_FLI_FUNCTIONS(AMBREL_FLI_POINTER)
#undef AMBREL_FLI_POINTER
template <Fli F>
using FliPointer = typename FliFunctionType<F>::Pointer;

// The export name to look the function up by.
const char* FliName(Fli function);

enum class FliFailure {
  NotImplemented,  // the library lacks the function
  Failed,          // the call returned non-zero
};

// The answer of a vendor function's failure: line 2 "FAILED" with its text.
// A function whose failure no command answers has no text of its own in the
// table and is given " Call to <name> has failed !".
void AnswerFliFailure(TCCDAnswerStruc& answer, Fli function, FliFailure failure);
// Whether every function of a command's set was found (each row: whether it
// was, and which it is); false with the first one missing answered as not
// implemented, before anything is asked of the camera.
bool AllFliPresent(TCCDAnswerStruc& answer, std::initializer_list<std::pair<bool, Fli>> present);
// The text of that answer, without the leading "FAILED".
std::u16string FliFailureText(Fli function, FliFailure failure);

}  // namespace ambrel
