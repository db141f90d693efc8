/*
 * Holds the state the Ctrl-C handlers share with the session, and the calls on it that need no
 * platform code.
 */
#include "tools/cli/interrupt.h"

#include "tools/cli/interrupt_state.h"

namespace vovidi::cli {

// Read from the signal handler, hence lock-free atomics and sig_atomic_t.
std::atomic<bool> readingInput{false};
volatile std::sig_atomic_t interruptedWait = 0;
volatile std::sig_atomic_t interruptCount = 0;
std::atomic<int> interruptsSeen{0};

ReadingInput::ReadingInput() { readingInput = true; }
ReadingInput::~ReadingInput() { readingInput = false; }

bool CancelEachInterrupt::take() {
  // One copy serves every use below, so a Ctrl-C arriving meanwhile still differs at the next
  // look; storing it in interruptsSeen ends the repeated cancel.
  const int count = interruptCount;
  const bool came = count != seen_;
  seen_ = count;
  interruptsSeen = count;
  return came;
}

void endedByInterrupt() { interruptedWait = 1; }

bool waitInterrupted() { return interruptedWait != 0; }

} // namespace vovidi::cli
