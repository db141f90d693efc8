// The Linux clocks, each read in one place, and the sleeps: absolute sleeps
// on the deadline's own clock, so that a sleep on the calendar clock follows
// a clock that is set.
#include <algorithm>
#include <ctime>

#include "platform/clock.h"

namespace vovidi::platform {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

// The calendar clock is read as the wait's timer reads it: time() reads a
// coarser copy of it (glibc's, one tick behind), which puts a call made in
// the first milliseconds of a second in the one before, so that its wait
// ended a second early, and then spun until the copy caught up with the
// timer.
std::int64_t nanosecondsOn(clockid_t clock) {
  timespec now{};
  (void)clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNanosecondsPerSecond +
         now.tv_nsec;
}

timespec asTimespec(std::int64_t nanoseconds) {
  return timespec{static_cast<time_t>(nanoseconds / kNanosecondsPerSecond),
                  static_cast<long>(nanoseconds % kNanosecondsPerSecond)};
}

clockid_t clockOf(const Deadline &deadline) {
  return deadline.clock() == Deadline::Clock::Calendar ? CLOCK_REALTIME
                                                       : CLOCK_MONOTONIC;
}

// The deadline as an instant of its own clock.
std::int64_t nanosecondsAt(const Deadline &deadline) {
  return deadline.clock() == Deadline::Clock::Calendar
             ? deadline.at() * kNanosecondsPerSecond
             : deadline.at() * 1000;
}

} // namespace

std::int64_t calendarMicroseconds() {
  return nanosecondsOn(CLOCK_REALTIME) / 1000;
}

LocalTime localTime() {
  const std::int64_t microseconds = calendarMicroseconds();
  const time_t seconds = static_cast<time_t>(microseconds / 1'000'000);
  tm local{};
  (void)localtime_r(&seconds, &local);
  return LocalTime{local.tm_year + 1900,
                   local.tm_mon + 1,
                   local.tm_mday,
                   local.tm_hour,
                   local.tm_min,
                   local.tm_sec,
                   static_cast<int>(microseconds % 1'000'000 / 1000)};
}

std::int64_t steadyNanoseconds() { return nanosecondsOn(CLOCK_MONOTONIC); }

std::int64_t steadyMicroseconds() { return steadyNanoseconds() / 1000; }

void sleepTowards(const Deadline &deadline) {
  const timespec until = asTimespec(nanosecondsAt(deadline));
  (void)clock_nanosleep(clockOf(deadline), TIMER_ABSTIME, &until, nullptr);
}

void sleepAtMost(std::int64_t nanoseconds, const Deadline &deadline) {
  const clockid_t clock = clockOf(deadline);
  const std::int64_t at = nanosecondsAt(deadline);
  const std::int64_t from = nanosecondsOn(clock);
  const std::int64_t until = std::min(from + nanoseconds, at);
  if (until <= from) {
    return;
  }
  const timespec end = asTimespec(until);
  (void)clock_nanosleep(clock, TIMER_ABSTIME, &end, nullptr);
}

} // namespace vovidi::platform
