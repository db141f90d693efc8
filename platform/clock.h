// Every clock the library reads and every sleep it takes, and the deadline
// that every wait takes. Each platform reads each of its two clocks in one
// place, in its clock file (platform/linux/clock.cpp,
// platform/windows/clock.cpp); the rest is derived from those reads.
#pragma once

#include <cstdint>

namespace vovidi::platform {

// The calendar clock in microseconds since 1970: the system's time, which
// whoever sets the system's clock moves.
std::int64_t calendarMicroseconds();

// The calendar clock in whole seconds.
inline std::int64_t calendarSeconds() {
  return calendarMicroseconds() / 1'000'000;
}

// The calendar clock as the user's local date and time, to the millisecond.
struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime localTime();

// A clock that never goes back, unlike the calendar clock, and that nobody
// sets; in nanoseconds, and in microseconds for how long a call took.
std::int64_t steadyNanoseconds();
std::int64_t steadyMicroseconds();

// When a wait ends, on one of two clocks: whole seconds of the calendar
// clock, so that the wait lasts more than N - 1 and at most N seconds and a
// clock set meanwhile lengthens or shortens it; or microseconds of the
// steady clock, which nothing but time moves.
//
// A deadline starts at the first look at it, so that a wait whose byte is
// already there never reads a clock. Every wait takes it by reference: a
// copy not yet started would start on its own.
class Deadline {
public:
  enum class Clock : std::uint8_t { Calendar, Steady };

  // Passes once the calendar clock's whole seconds reach those read at the
  // start plus `seconds`.
  static Deadline afterCalendarSeconds(std::int64_t seconds) {
    return Deadline(Clock::Calendar, seconds);
  }
  // Passes `microseconds` after the start, on the steady clock.
  static Deadline afterSteadyMicroseconds(std::int64_t microseconds) {
    return Deadline(Clock::Steady, microseconds);
  }

  Clock clock() const { return clock_; }

  // Starts over: the wait counts again from the next look.
  void restart() { started_ = false; }

  // When it passes: a whole second of the calendar clock, or a microsecond
  // of the steady clock.
  std::int64_t at() const {
    if (!started_) {
      start(now());
    }
    return at_;
  }

  // Microseconds until it passes, 0 or less once it has; one read of its
  // clock.
  std::int64_t microsecondsLeft() const {
    const std::int64_t microseconds = now();
    if (!started_) {
      start(microseconds);
    }
    return (clock_ == Clock::Calendar ? at_ * 1'000'000 : at_) - microseconds;
  }

  // The same in whole milliseconds, rounded up, so that a wait of that many
  // ends at the deadline and not before it.
  std::int64_t millisecondsLeft() const {
    const std::int64_t left = microsecondsLeft();
    return left > 0 ? (left + 999) / 1000 : -(-left / 1000);
  }

  bool hasPassed() const { return microsecondsLeft() <= 0; }

private:
  Deadline(Clock clock, std::int64_t length) : clock_(clock), length_(length) {}

  std::int64_t now() const {
    return clock_ == Clock::Calendar ? calendarMicroseconds()
                                     : steadyNanoseconds() / 1000;
  }
  void start(std::int64_t microseconds) const {
    at_ = clock_ == Clock::Calendar ? microseconds / 1'000'000 + length_
                                    : microseconds + length_;
    started_ = true;
  }

  Clock clock_;
  std::int64_t length_; // whole seconds, or microseconds
  // Fixed at the first look, which a const look may be.
  mutable std::int64_t at_ = 0;
  mutable bool started_ = false;
};

// A wait with no device to wait for: sleeps towards the deadline, in slices
// of at most a second where a sleep does not follow a clock that is set.
void sleepTowards(const Deadline &deadline);

// A short sleep that ends at the deadline at the latest: what the simulated
// line needs.
void sleepAtMost(std::int64_t nanoseconds, const Deadline &deadline);

} // namespace vovidi::platform
