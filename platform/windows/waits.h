// How long a read, a write request and a sleep may wait on Windows, with
// the time left to the deadline (platform::Deadline's millisecondsLeft):
// plain functions, so that they are tested on
// their own, away from Windows.
#pragma once

#include <cstdint>

namespace vovidi::windows_platform {

// A write request ends after this long with what the device took by then,
// so that the send path sees within a second whether the device still takes
// bytes, and bounds the wait as on every platform.
inline constexpr std::uint32_t kWriteTimeoutMs = 1000;
// A read waits in the driver at most this long for its first byte, so that
// the calendar clock is looked at once a second: a clock set during a wait
// takes effect within a second.
inline constexpr std::uint32_t kLongestReadWaitMs = 1000;
// A read's wait is never 0, which would leave the record's special case for
// one the system documents no meaning for.
inline constexpr std::uint32_t kShortestReadWaitMs = 1;
// A wait with no device to read sleeps in slices of at most this long, and
// looks at the calendar clock after each.
inline constexpr std::uint32_t kLongestSleepMs = 1000;

inline std::uint32_t clampedMs(std::int64_t ms, std::uint32_t least,
                               std::uint32_t most) {
  return ms < least ? least : ms > most ? most : static_cast<std::uint32_t>(ms);
}

// How long a read may wait for its first byte with leftMs to the deadline:
// never past it, and a millisecond at the deadline, so that a byte that is
// there is still taken.
inline std::uint32_t readWaitMs(std::int64_t leftMs) {
  return clampedMs(leftMs, kShortestReadWaitMs, kLongestReadWaitMs);
}

// How long a write request may wait for the device with leftMs (above 0) to
// the deadline.
inline std::uint32_t writeTimeoutMs(std::int64_t leftMs) {
  return clampedMs(leftMs, 1, kWriteTimeoutMs);
}

// How long a wait with no device sleeps with leftMs to the deadline: 0 once
// it has passed.
inline std::uint32_t sleepMs(std::int64_t leftMs) {
  return clampedMs(leftMs, 0, kLongestSleepMs);
}

} // namespace vovidi::windows_platform
