// A host whose own exception escapes a handler that the plug-in dispatched
// while "CLOSE_Driver" waited, and reaches the host's try..except: the
// plug-in's frames are skipped, none of them returns. The next call finds
// the plug-in ready: the abandoned call has left the gate, the host's
// floating-point settings are in force, and the camera can be closed.
// Under Windows the escape puts the structured-exception chain back as at
// the host's try and jumps there (as a Pascal exception's unwinding does
// with frames that hold no handler of their own); natively it is a longjmp.
#include "support/HostFloatingPoint.h"
#include "support/HostMessages.h"
#include "support/PluginFixture.h"

#include "hostkit/AnswerRecord.h"
#include "hostkit/CommandRecord.h"
#include "hostkit/PluginHost.h"
#include "hostkit/JoinableThread.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csetjmp>
#endif

namespace ambrel::test {
namespace {

using namespace std::chrono_literals;

// The host's try: where an escaping handler lands.
#ifdef _WIN32
void* gLanding[5];
void* gChainHead = nullptr;

void* ChainHead() {
  void* head = nullptr;
  __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
  return head;
}

[[noreturn]] void Escape() {
  __asm__ __volatile__("movl %0, %%fs:0" : : "r"(gChainHead) : "memory");
  __builtin_longjmp(gLanding, 1);
}
#define AMBREL_HOST_TRY() (gChainHead = ChainHead(), __builtin_setjmp(gLanding) == 0)
#else
std::jmp_buf gLanding;

[[noreturn]] void Escape() { std::longjmp(gLanding, 1); }
#define AMBREL_HOST_TRY() (setjmp(gLanding) == 0)
#endif

#ifdef _WIN32
// A host's try..except as a Pascal or MSVC compiler makes it: a frame
// handler on the structured-exception chain. The handler's exception is
// raised with RaiseException; the try's handler unwinds the frames above it
// with RtlUnwind (their own handlers are called on the way) and goes on
// behind the try.
constexpr DWORD kHostExceptionCode = 0xE0001234;

struct HostTryFrame {
  HostTryFrame* previous;
  void* handler;
  void* landing[5];
};

extern "C" EXCEPTION_DISPOSITION __cdecl HostExcept(EXCEPTION_RECORD* record, void* establisher, CONTEXT*, void*) {
  if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) return ExceptionContinueSearch;
  if (record->ExceptionCode != kHostExceptionCode) return ExceptionContinueSearch;
  HostTryFrame* const frame = static_cast<HostTryFrame*>(establisher);
  RtlUnwind(frame, nullptr, record, nullptr);
  __asm__ __volatile__("movl %0, %%fs:0" : : "r"(frame->previous) : "memory");
  __builtin_longjmp(frame->landing, 1);
}

[[noreturn]] void RaiseHostException() {
  RaiseException(kHostExceptionCode, 0, 0, nullptr);
  std::abort();
}
#endif

class EscapingHandler : public PluginTest {
protected:
  void SetUp() override {
    PluginTest::SetUp();
    Prepare();
  }

  // The camera open and an exposure whose polling step is held in the
  // camera: a "CLOSE_Driver" then waits, dispatching the host's messages.
  void Prepare() {
    OpenCamera();
    Ok(u"GetCCD_infos", {u"CCD#=1"});
    // Every tick spends this long in the camera: "CLOSE_Driver" waits for
    // the tick, dispatching the host's messages.
    Sim().Sim().SetDelay("FLIGetExposureStatus", 700);
    Ok(u"InitExposure", ExposureRequest({u"Exposure=60000", u"X2=64", u"Y2=64"}));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (Sim().Sim().CallsInProgress("FLIGetExposureStatus") == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(2ms);
    ASSERT_GT(Sim().Sim().CallsInProgress("FLIGetExposureStatus"), 0);
  }

  // "CLOSE_Driver" with a handler posted that escapes to the host's try;
  // true when it escaped (the call never returned). The records are made
  // before the try, so the skipped frames own nothing of the host's.
  bool CloseWithAnEscapingHandler() {
    const hostkit::PluginHost plugin(hostkit::PluginHost::DefaultPluginPath());
    const hostkit::CommandRecord command(u"CLOSE_Driver", {});
    hostkit::AnswerRecord answer(24, 265);
    const AskForExecuteCCDCommandFunction ask = plugin.AskFunction();
    messages_.Post(&Escape);
    if (AMBREL_HOST_TRY()) {
      ask(command.Get(), answer.Get());
      return false;
    }
    return true;
  }

  // The same with the host's exception raised in the handler and caught by
  // the host's try frame, which unwinds with the system's RtlUnwind.
  bool CloseWithARaisingHandler() {
#ifdef _WIN32
    const hostkit::PluginHost plugin(hostkit::PluginHost::DefaultPluginPath());
    const hostkit::CommandRecord command(u"CLOSE_Driver", {});
    hostkit::AnswerRecord answer(24, 265);
    const AskForExecuteCCDCommandFunction ask = plugin.AskFunction();
    messages_.Post(&RaiseHostException);
    HostTryFrame frame{};
    HostTryFrame* volatile self = &frame;
    frame.handler = reinterpret_cast<void*>(&HostExcept);
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(frame.previous));
    if (__builtin_setjmp(frame.landing) == 0) {
      __asm__ __volatile__("movl %0, %%fs:0" : : "r"(self) : "memory");
      ask(command.Get(), answer.Get());
      __asm__ __volatile__("movl %0, %%fs:0" : : "r"(self->previous) : "memory");
      return false;
    }
    return true;
#else
    return false;
#endif
  }

  // "CLOSE_Driver" left by one of the escapes above, under a Delphi host's
  // floating-point settings, and what must hold afterwards.
  enum class HostEscape { Jump, RaiseAndUnwind };
  // `depth`: how much deeper down the host's stack than the abandoned close
  // the thread's next call comes from.
  void ExpectThePluginReadyAfter(HostEscape escape, size_t depth = 0) {
    FloatingPointSettings delphi;
    FloatingPointSettings afterEscape;
    bool escaped = false;
    const int dispatchedBefore = messages_.Dispatched();
    {
      const DelphiFloatingPoint host;
      delphi = host.Settings();
      escaped = escape == HostEscape::Jump ? CloseWithAnEscapingHandler() : CloseWithARaisingHandler();
      afterEscape = CurrentFloatingPointSettings();
    }
    ASSERT_TRUE(escaped);
    EXPECT_EQ(messages_.Dispatched(), dispatchedBefore + 1);
    // The handler ran under the host's settings, and the escape kept them.
    EXPECT_EQ(afterEscape, delphi) << afterEscape.Text() << " instead of " << delphi.Text();

    // This thread's next call is served, not taken for one nested in the
    // abandoned close ("FAILED -> command CLOSE_Driver still in progress !").
    const Answer temperature =
        depth == 0 ? Ok(u"GetCCD_tempe", {u"CCD#=1"}) : RunFromDeeper(depth, u"GetCCD_tempe", {u"CCD#=1"});
    ASSERT_EQ(temperature.Line(1), u"SUCCES") << Utf8(temperature.Line(2));
    // So is another thread's: the gate is free.
    Answer fromOtherThread;
    hostkit::JoinableThread other([&] { fromOtherThread = Host().Run(u"CCDStatus", {u"CCD#=1"}); });
    other.Join();
    EXPECT_EQ(fromOtherThread.Line(1), u"SUCCES");

    // The close finishes the job: the camera is closed and the vendor
    // library released.
    Sim().Sim().SetDelay("FLIGetExposureStatus", 0);
    EXPECT_EQ(Ok(u"CLOSE_Driver").Read(), Lines({u"SUCCES"}));
    EXPECT_EQ(Sim().Sim().OpenDeviceCount(), 0);
    EXPECT_EQ(Sim().Sim().CallCount("FLIClose"), 1);
    EXPECT_EQ(Sim().Sim().BadHandleCallCount(), 0);
    EXPECT_EQ(Status(), u"EXPOSURE_COMPLETED");
  }

  // A command run from `depth` bytes further down the stack than a call
  // from here, as a host calls from a deeper handler or routine.
  Answer RunFromDeeper(size_t depth, const std::u16string& name, const std::vector<std::u16string>& parameters) {
    Answer answer;
    CallFromDeeper(depth, [&] { answer = Host().Run(name, parameters); });
    return answer;
  }

  // Runs `call` below a frame of at least `depth` bytes, each byte written.
  static __attribute__((noinline)) void CallFromDeeper(size_t depth, const std::function<void()>& call) {
    if (depth == 0) {
      call();
      return;
    }
    constexpr size_t kStep = 1024;
    volatile char room[kStep];
    for (size_t k = 0; k < kStep; ++k) room[k] = static_cast<char>(k);
    CallFromDeeper(depth > kStep ? depth - kStep : 0, call);
    EXPECT_EQ(room[kStep - 1], static_cast<char>(kStep - 1));
  }

  HostMessages messages_;
};

TEST_F(EscapingHandler, TheNextCallFindsThePluginReady) {
  ExpectThePluginReadyAfter(HostEscape::Jump);
}

TEST_F(EscapingHandler, TheNextCallFindsThePluginReadyAfterTheSystemsUnwinding) {
#ifndef _WIN32
  GTEST_SKIP() << "a structured exception and RtlUnwind are Windows'";
#endif
  ExpectThePluginReadyAfter(HostEscape::RaiseAndUnwind);
}

// After each escape, the thread's next call comes from deeper down the
// host's stack than the abandoned close: it is served, not taken for a call
// nested in the close, and another thread's call passes the gate.
TEST_F(EscapingHandler, ACallFromDeeperDownAfterAnEscapeIsServed) {
  struct Case {
    const char* label;
    HostEscape escape;
    size_t depth;
  };
  const Case cases[] = {
      {"a jump, 4 KB deeper", HostEscape::Jump, 4 * 1024},
      {"a jump, 16 KB deeper", HostEscape::Jump, 16 * 1024},
      {"a jump, 64 KB deeper", HostEscape::Jump, 64 * 1024},
#ifdef _WIN32
      {"the system's unwinding, 4 KB deeper", HostEscape::RaiseAndUnwind, 4 * 1024},
      {"the system's unwinding, 16 KB deeper", HostEscape::RaiseAndUnwind, 16 * 1024},
      {"the system's unwinding, 64 KB deeper", HostEscape::RaiseAndUnwind, 64 * 1024},
#endif
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (!first) {
      UseVariant("full");
      Prepare();
    }
    first = false;
    ExpectThePluginReadyAfter(c.escape, c.depth);
  }
}

// A call nested in a round that still runs is still known as nested, from
// deeper down too: "CCDStatus" answers the status as it stands and any other
// command is refused while "CLOSE_Driver" waits.
TEST_F(EscapingHandler, ACallFromDeeperDownInsideARoundIsNested) {
  Answer status;
  Answer temperature;
  messages_.Post([&] {
    CallFromDeeper(16 * 1024, [&] {
      status = Host().Run(u"CCDStatus", {u"CCD#=1"});
      temperature = Host().Run(u"GetCCD_tempe", {u"CCD#=1"});
    });
  });
  Sim().Sim().SetDelay("FLIGetExposureStatus", 0);
  const Answer close = Ok(u"CLOSE_Driver");
  EXPECT_EQ(messages_.Dispatched(), 1);
  EXPECT_EQ(status.Read(), Lines({u"SUCCES", u"EXPOSURE_PENDING"}));
  EXPECT_EQ(temperature.Read(),
            Lines({u"FAILED", u"FAILED -> command CLOSE_Driver still in progress !", u"0"}));
  EXPECT_EQ(close.Read(), Lines({u"SUCCES"}));
}

}  // namespace
}  // namespace ambrel::test

