// What the interrupt's handler and the calls it may cancel share.
#pragma once

#include <atomic>
#include <csignal>

namespace vovidi::cli {

extern std::atomic<bool> readingInput;
extern volatile std::sig_atomic_t interruptedWait;
// Ctrl-Cs counted while the terminal's CancelEachInterrupt lives, and how
// many of them the terminal has seen: until it has, the wait is cancelled
// again, so that a Ctrl-C that came just before a call began reaches it.
extern volatile std::sig_atomic_t interruptCount;
extern std::atomic<int> interruptsSeen;

} // namespace vovidi::cli
