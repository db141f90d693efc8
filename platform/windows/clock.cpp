// The Windows clocks, each read in one place, and the sleeps, which Sleep
// takes in milliseconds.
#include <windows.h>

#include <algorithm>

#include "platform/clock.h"
#include "platform/windows/waits.h"

namespace vovidi::platform {

namespace {

// The calendar clock as the system keeps it, in 100-nanosecond ticks since
// 1601; read without the C runtime's time zone work, which under Wine costs
// several microseconds a call.
FILETIME calendarNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return now;
}

} // namespace

std::int64_t calendarMicroseconds() {
  constexpr std::uint64_t kTicksPerMicrosecond = 10;
  constexpr std::uint64_t kMicrosecondsFrom1601To1970 = 11'644'473'600'000'000;
  const FILETIME now = calendarNow();
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
      now.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / kTicksPerMicrosecond -
                                   kMicrosecondsFrom1601To1970);
}

LocalTime localTime() {
  const FILETIME now = calendarNow();
  FILETIME local;
  SYSTEMTIME fields{};
  (void)FileTimeToLocalFileTime(&now, &local);
  (void)FileTimeToSystemTime(&local, &fields);
  return LocalTime{fields.wYear,        fields.wMonth,  fields.wDay,
                   fields.wHour,        fields.wMinute, fields.wSecond,
                   fields.wMilliseconds};
}

std::int64_t steadyNanoseconds() {
  LARGE_INTEGER count;
  LARGE_INTEGER frequency;
  (void)QueryPerformanceCounter(&count);
  (void)QueryPerformanceFrequency(&frequency);
  const std::int64_t ticks = count.QuadPart;
  const std::int64_t perSecond = frequency.QuadPart;
  return ticks / perSecond * 1'000'000'000 +
         ticks % perSecond * 1'000'000'000 / perSecond;
}

std::int64_t steadyMicroseconds() { return steadyNanoseconds() / 1000; }

void sleepTowards(const Deadline &deadline) {
  Sleep(windows_platform::sleepMs(deadline.millisecondsLeft()));
}

// Whole milliseconds, rounded up so that the byte due has crossed on
// waking; never past the deadline.
void sleepAtMost(std::int64_t nanoseconds, const Deadline &deadline) {
  const std::int64_t ms = (nanoseconds + 999999) / 1000000;
  Sleep(windows_platform::sleepMs(std::min(ms, deadline.millisecondsLeft())));
}

} // namespace vovidi::platform
