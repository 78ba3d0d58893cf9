// The test program as the process that hosts the camera library stand-in:
// its environment, which the stand-in reads, and the way an injected crash
// ends it. For the stand-in's tests, on the test's thread (a crash or exit
// test: in its child process).
#pragma once

namespace ambrel::test {

// Sets (or, with null, removes) a variable of the process environment as a
// host program does: under Windows in the process environment block only.
void SetProcessVariable(const char* name, const char* value);

// Lets an access violation that nothing handles end the process at once:
// natively by the default action of SIGSEGV (no sanitizer report); under
// Windows with the exception code as its exit status, through a last
// filter that starts no debugger and shows no error box.
void LetCrashesEndTheProcess();

// Whether a child's status (as a death test sees it) is that of a process
// an access violation ended: killed by SIGSEGV natively, exit code
// 0xC0000005 under Windows.
bool EndedByAccessViolation(int status);

}  // namespace ambrel::test
