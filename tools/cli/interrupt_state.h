// What the interrupt's handler and the calls it may cancel share.
#pragma once

#include <atomic>
#include <csignal>

namespace vovidi::cli {

// How often a cancel that is still due is given again, for the terminal
// and the logger alike: a cancel finds only the wait under way, and a call
// may be just about to begin.
inline constexpr int kCancelAgainMilliseconds = 10;

extern std::atomic<bool> readingInput;
extern volatile std::sig_atomic_t interruptedWait;
// Ctrl-Cs counted while the terminal's CancelEachInterrupt lives, and how
// many of them the terminal has seen: until it has, the wait is cancelled
// again, so that a Ctrl-C that came just before a call began reaches it.
extern volatile std::sig_atomic_t interruptCount;
extern std::atomic<int> interruptsSeen;

} // namespace vovidi::cli
