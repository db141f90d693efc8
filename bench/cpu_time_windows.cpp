/*
 * Sums the process's kernel and user times, giving 0 when the query fails.
 */
#include <windows.h>

#include "bench/cpu_time.h"

double processCpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel,
                       &user)) {
    return 0.0;
  }
  // Ticks are 100 ns, so high half 1 and low half 0 give 2^32 / 1e7, about 429.5 seconds.
  auto seconds = [](const FILETIME &t) {
    return static_cast<double>(
               (static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
               t.dwLowDateTime) /
           1e7;
  };
  return seconds(kernel) + seconds(user);
}
