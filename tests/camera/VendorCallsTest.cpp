// The table of vendor functions: every row is the function of its name, and
// the failure answers are the texts hosts have always been given.
#include "camera/VendorCalls.h"

#include "platform/TextConversion.h"

#include <gtest/gtest.h>

#include <string>

namespace ambrel {
namespace {

// The function list expands this check once per entry. The enumerator and the expected string both
// come from the same macro argument, so a name table that falls out of step with the enum fails at
// the entry concerned.
TEST(VendorCalls, EveryFunctionIsLookedUpByItsOwnName) {
#define AMBREL_EXPECT_NAME(name) EXPECT_STREQ(FliName(Fli::name), #name);
  AMBREL_FLI_FUNCTIONS(AMBREL_EXPECT_NAME)
#undef AMBREL_EXPECT_NAME
}

TEST(VendorCalls, FailureAnswersKeepTheirTexts) {
  struct Case {
    const char* label;
    Fli function;
    FliFailure failure;
    const char* text;
  };
  // Hosts may match these answers literally, so the irregularities are part of the expectation:
  // the leading blank, the blank before the exclamation mark, "Call" against "call", and the two
  // names that differ from the function's own, FLIFrameType and FLICLOSE.
  const Case cases[] = {
      {"missing", Fli::FLIOpen, FliFailure::NotImplemented, " FLIOpen proc not implemented in DLL!"},
      {"missing, no failure text", Fli::FLIGrabRow, FliFailure::NotImplemented,
       " FLIGrabRow proc not implemented in DLL!"},
      {"capital Call", Fli::FLISetHBin, FliFailure::Failed, " Call to FLISetHBin has failed !"},
      {"lower-case call", Fli::FLIGetTemperature, FliFailure::Failed, " call to FLIGetTemperature has failed !"},
      {"frame type named short", Fli::FLISetFrameType, FliFailure::Failed, " Call to FLIFrameType has failed !"},
      {"close in capitals", Fli::FLIClose, FliFailure::Failed, " call to FLICLOSE has failed !"},
      {"open with its cause", Fli::FLIOpen, FliFailure::Failed,
       " Call to FLIOpen has failed (Camera is not likely connected) !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Narrow(FliFailureText(c.function, c.failure)), c.text);
  }
}

}  // namespace
}  // namespace ambrel
