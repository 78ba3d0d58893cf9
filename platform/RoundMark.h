// The mark of one round of message dispatching (MessageWait), made so that
// any way a host leaves the round removes it: a call is nested in the round
// only while its mark is still there. Under Windows the mark is an
// exception-registration record of its own on the thread's
// structured-exception chain (fs:0): RtlUnwind takes it off, as does a
// host that puts its chain pointer back before a longjmp, and its end (or
// a C++ unwinding through it) takes it off too. Natively it is the round's
// own frame, found among the caller's frames by the stack unwinder: a
// longjmp or a C++ throw past the round leaves no such frame above a later
// call. A mark lives on the stack of its round; the calling thread only.
#pragma once

namespace ambrel::platform {

class RoundMark {
public:
  // Marks the frame that holds the mark (its round).
  RoundMark();
  ~RoundMark();
  RoundMark(const RoundMark&) = delete;
  RoundMark& operator=(const RoundMark&) = delete;

  // Whether the mark at `mark` is still there for a call made now on its
  // thread, from the frame at `frame` (below the mark's own, for a call
  // that its round's handlers make). False for null.
  static bool StillThere(const RoundMark* mark, const void* frame);

private:
#ifdef _WIN32
  // The system's registration record: the link, then the handler.
  RoundMark* previous_;
  void* handler_;
#else
  // The marked frame as the unwinder sees it: its canonical frame address
  // and the start of its function.
  unsigned long frameAddress_ = 0;
  unsigned long function_ = 0;
#endif
};

}  // namespace ambrel::platform
