#include <windows.h>

#include "tools/cli/interrupt.h"
#include "tools/cli/interrupt_state.h"

namespace vovidi::cli {

namespace {

// The console calls its handlers on a thread of their own, from which the
// library's cancel may be called as from any other.
decltype(&::VdiCancel) cancelInstrument = nullptr;
std::int32_t cancelled = 0;

BOOL WINAPI onConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT || readingInput) {
    return FALSE; // the system's own handling: the program ends
  }
  interruptedWait = 1;
  cancelInstrument(cancelled);
  return TRUE;
}

BOOL WINAPI onConsoleEventAtTerminal(DWORD event) {
  if (event != CTRL_C_EVENT) {
    return FALSE;
  }
  interruptCount = interruptCount + 1;
  // Again until the terminal has seen it, so that a Ctrl-C that came just
  // before a call began reaches it; this thread is the console's own.
  do {
    cancelInstrument(cancelled);
    Sleep(kCancelAgainMilliseconds);
  } while (interruptsSeen != interruptCount);
  return TRUE;
}

} // namespace

CancelOnInterrupt::CancelOnInterrupt(const InstrumentFunctions &library,
                                     std::int32_t handle) {
  interruptedWait = 0;
  cancelInstrument = library.VdiCancel;
  cancelled = handle;
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

CancelOnInterrupt::~CancelOnInterrupt() {
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

CancelEachInterrupt::CancelEachInterrupt(const InstrumentFunctions &library,
                                         std::int32_t handle)
    : seen_(interruptCount) {
  interruptsSeen = seen_;
  cancelInstrument = library.VdiCancel;
  cancelled = handle;
  SetConsoleCtrlHandler(onConsoleEventAtTerminal, TRUE);
}

CancelEachInterrupt::~CancelEachInterrupt() {
  SetConsoleCtrlHandler(onConsoleEventAtTerminal, FALSE);
}

} // namespace vovidi::cli
