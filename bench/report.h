// How every benchmark client reports one run: one line on standard output,
//   result WORKLOAD lines=N bytes=B seconds=S cpu=C median_us=M p99_us=P
// (latencies only for the query workload), or "error <why>" and exit 1.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

inline void report(const std::string &workload, long lines, long bytes,
                   double seconds, double cpu,
                   std::vector<double> latenciesUs = {}) {
  double median = 0.0, p99 = 0.0;
  if (!latenciesUs.empty()) {
    std::sort(latenciesUs.begin(), latenciesUs.end());
    median = latenciesUs[latenciesUs.size() / 2];
    p99 = latenciesUs[latenciesUs.size() * 99 / 100];
  }
  std::printf("result %s lines=%ld bytes=%ld seconds=%.6f cpu=%.6f "
              "median_us=%.2f p99_us=%.2f\n",
              workload.c_str(), lines, bytes, seconds, cpu, median, p99);
}

[[noreturn]] inline void failRun(const std::string &why) {
  std::printf("error %s\n", why.c_str());
  std::fflush(stdout);
  std::exit(1);
}

} // namespace bench
