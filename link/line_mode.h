// The mode string SerOpen takes, read into the line the port is set to,
// how long a byte is waited for and what ends each command.
//
// A mode string with no '=' means what it always has: its first byte 'r' or
// 'R' chooses RTS/CTS handshake beside DTR/DSR, and the rest is ignored,
// however long. One with an '=' is a list of items, separated by spaces,
// commas or semicolons: first, optionally, such a word, then key=value
// settings (keys and words in any case):
//   baud=50..4000000   frame=8N1 (5-8, N E O M S, 1 1.5 2)
//   handshake=dsr|dsr+cts|cts|xon|none   wait=0.1..3600 (seconds)
//   eol=crlf|cr|lf|none
// e.g. "baud=115200 frame=7E1 handshake=none eol=lf".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/line.h"

namespace vovidi {

enum class LineEnding : std::uint8_t { CrLf, Cr, Lf, None };

// The bytes sent after each command.
constexpr std::string_view lineEndingBytes(LineEnding eol) {
  switch (eol) {
  case LineEnding::CrLf:
    return "\r\n";
  case LineEnding::Cr:
    return "\r";
  case LineEnding::Lf:
    return "\n";
  case LineEnding::None:
    break;
  }
  return {};
}

inline constexpr std::uint32_t kLowestBaudRate = 50;
inline constexpr std::uint32_t kHighestBaudRate = 4'000'000;
inline constexpr std::int64_t kShortestWaitMicroseconds = 100'000;
inline constexpr std::int64_t kLongestWaitMicroseconds = 3'600'000'000;
// Only a mode string that holds an '=' is bounded: one without is read by
// its first byte, as it always was, whatever follows.
inline constexpr std::size_t kLongestModeWithSettings = 256;
// A refusal's reason quotes at most this many bytes of what it refuses.
inline constexpr std::size_t kLongestQuote = 40;
// And is never longer than this.
inline constexpr std::size_t kLongestModeReason = 120;

// The wait a mode without `wait=` leaves: every wait for the device of
// the nine lasts at most this long on the calendar clock, and a handle's,
// unless VdiSetWait chose another, as long on the steady clock.
inline constexpr std::int64_t kWaitSeconds = 10;

struct PortMode {
  platform::LineSettings line;
  // The longest wait for one byte, when the mode sets one; without it the
  // wait is the fixed one, in whole seconds of the calendar clock.
  std::optional<std::int64_t> waitMicroseconds;
  LineEnding eol = LineEnding::CrLf;

  // Which settings the mode string named, whatever their value: a port
  // with no line of its own refuses a mode that sets one. The wait was
  // named when waitMicroseconds holds it. A first word 'R' chooses the
  // handshake without naming it.
  struct Given {
    bool baud = false;
    bool frame = false;
    bool handshake = false;
    bool eol = false;
  } given;
};

bool operator==(const PortMode &a, const PortMode &b);
inline bool operator!=(const PortMode &a, const PortMode &b) {
  return !(a == b);
}

// Reads a host's mode string (null counts as empty). Sets mode and yields
// true when it reads; else yields false with mode untouched and reason set
// to a line for the trace, "mode: " and what is wrong with it.
bool parsePortMode(const char *text, PortMode &mode, std::string &reason);

// A mode string that reads as a mode parsePortMode gave: the first word
// "R" where that chose the handshake, then each setting the mode names, in
// the order above, as "R baud=19200 frame=7E1 wait=1.5".
std::string formatPortMode(const PortMode &mode);

} // namespace vovidi
