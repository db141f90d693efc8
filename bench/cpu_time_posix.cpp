/*
 * Sums the user and system time getrusage gives, joining seconds and microseconds into one double.
 */
#include <sys/resource.h>

#include "bench/cpu_time.h"

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) /
             1e6;
}
