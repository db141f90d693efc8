// What the interrupt's handler and the calls it may cancel share.
#pragma once

#include <atomic>
#include <csignal>

namespace vovidi::cli {

extern std::atomic<bool> readingInput;
extern volatile std::sig_atomic_t interruptedWait;
// Ctrl-Cs counted while the terminal's CancelEachInterrupt lives.
extern volatile std::sig_atomic_t interruptCount;

} // namespace vovidi::cli
