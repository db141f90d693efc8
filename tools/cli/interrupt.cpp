#include "tools/cli/interrupt.h"

#include "tools/cli/interrupt_state.h"

namespace vovidi::cli {

// Read from the signal handler, hence lock-free atomics and sig_atomic_t.
std::atomic<bool> readingInput{false};
volatile std::sig_atomic_t interruptedWait = 0;

ReadingInput::ReadingInput() { readingInput = true; }
ReadingInput::~ReadingInput() { readingInput = false; }

bool waitInterrupted() { return interruptedWait != 0; }

} // namespace vovidi::cli
