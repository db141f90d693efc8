// The fake clocks: the scripted calendar clock, which only waits move on
// and someone may set; the elapsed time as the steady clock; and a sleep
// that moves them.
#include <algorithm>
#include <ctime>

#include "platform/clock.h"
#include "platform/windows/waits.h"
#include "tests/unit/fake/platform.h"

namespace vovidi::platform {

std::int64_t calendarMicroseconds() { return fake::platform().nowMs * 1000; }

// The calendar clock as a UTC date, to the millisecond; a request the trace
// makes.
LocalTime localTime() {
  fake::Platform &current = fake::platform();
  ++current.traceSystemRequests;
  const std::int64_t nowMs = calendarMicroseconds() / 1000;
  const std::time_t seconds = static_cast<std::time_t>(nowMs / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return LocalTime{utc.tm_year + 1900,
                   utc.tm_mon + 1,
                   utc.tm_mday,
                   utc.tm_hour,
                   utc.tm_min,
                   utc.tm_sec,
                   static_cast<int>(nowMs % 1000)};
}

std::int64_t steadyNanoseconds() {
  return fake::platform().elapsedMs * 1'000'000;
}

// How long a call took: a request the trace makes.
std::int64_t steadyMicroseconds() {
  ++fake::platform().traceSystemRequests;
  return steadyNanoseconds() / 1000;
}

// As the platform the test picks sleeps with no device: towards the
// deadline, or on the calendar clock the next clock step, whichever comes
// first (Linux), or a slice (Windows).
void sleepTowards(const Deadline &deadline) {
  fake::Platform &current = fake::platform();
  const std::int64_t leftMs = deadline.millisecondsLeft();
  if (current.inputWait == fake::InputWait::InTheRead) {
    current.advance(windows_platform::sleepMs(leftMs));
    return;
  }
  std::int64_t until = current.elapsedMs + std::max<std::int64_t>(0, leftMs);
  if (deadline.clock() == Deadline::Clock::Calendar) {
    until = current.nextClockStep(until);
  }
  current.advance(until - current.elapsedMs);
}

// The simulated line's and the network port's short sleep: its length, to
// the millisecond rounded up, never past the deadline.
void sleepAtMost(std::int64_t nanoseconds, const Deadline &deadline) {
  fake::Platform &current = fake::platform();
  const std::int64_t ms = (nanoseconds + 999'999) / 1'000'000;
  current.advance(std::clamp<std::int64_t>(
      std::min(ms, deadline.millisecondsLeft()), 0, ms));
}

} // namespace vovidi::platform
