// The benchmark client over the nine functions, loaded by name.
//   bench-library LIBRARY PORT WORKLOAD COUNT [MODE]
// MODE is the open's mode string, "x" where none is given.
// WORKLOAD: lines-get, lines-getnum, query, idle (a byte that comes after a
// while), timeout and timeout-no-port (SerGetChar with nothing coming, with
// the port open or closed again), turn (what the turn every call but SerOK
// takes costs: COUNT calls of SerOK, which takes none, and COUNT of SerGet
// with size 0, which takes it and reads nothing). Before a wait it prints
// "waiting", so that the benchmark can measure what the wait alone costs
// Wine's server.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/cpu_time.h"
#include "bench/report.h"
#include "bench/workload.h"
#include "tools/loader/library.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr,
                 "usage: bench-library LIBRARY PORT WORKLOAD COUNT [MODE]\n");
    return 2;
  }
  const std::string workload = argv[3];
  const long count = std::atol(argv[4]);
  LibraryFunctions lib{};
  std::string error;
  if (!loadLibrary(argv[1], lib, error)) {
    bench::failRun("cannot load " + std::string(argv[1]) + ": " + error);
  }
  lib.SerOpen(argv[2], argc == 6 ? argv[5] : "x");
  lib.SerPut("GO");
  if (lib.SerOK() != 1) {
    bench::failRun("cannot open and start");
  }
  const bool timesOut = workload == "timeout" || workload == "timeout-no-port";
  const bool waits = timesOut || workload == "idle";
  if (workload == "timeout-no-port") {
    lib.SerClose();
  }
  if (timesOut) {
    // A time-out ends in its box; the first box a process shows loads the
    // window machinery, which is no part of any wait.
    dismissBoxes([](const char *, const char *) {});
    lib.SerMessage("ready", "");
  }
  if (waits) {
    std::printf("waiting\n");
    std::fflush(stdout);
  }

  const double cpuBefore = processCpuSeconds();
  const auto start = Clock::now();
  long bytes = 0;
  std::vector<double> latencies;
  if (workload == "lines-get") {
    char line[64];
    for (long i = 0; i < count; ++i) {
      lib.SerGet(line, sizeof line);
      if (bench::lineText(i) != line) {
        bench::failRun("line " + std::to_string(i) + " is '" + line + "'");
      }
      bytes += static_cast<long>(std::strlen(line)) + 2;
    }
  } else if (workload == "lines-getnum") {
    for (long i = 0; i < count; ++i) {
      double value = 0.0;
      lib.SerGetNum(&value);
      if (value != bench::lineValue(i) || lib.SerOK() != 1) {
        bench::failRun("number " + std::to_string(i) + " is " +
                       std::to_string(value));
      }
      bytes += static_cast<long>(bench::lineText(i).size()) + 2;
    }
  } else if (workload == "query") {
    char line[64];
    for (long i = 0; i < count; ++i) {
      const auto sent = Clock::now();
      lib.SerPut("MEAS?");
      lib.SerGet(line, sizeof line);
      latencies.push_back(since(sent) * 1e6);
      if (bench::lineText(0) != line) {
        bench::failRun(std::string("reply is '") + line + "'");
      }
      bytes += static_cast<long>(std::strlen(line)) + 2;
    }
  } else if (workload == "idle") {
    char byte = 0;
    int32_t got = 0;
    lib.SerGetChar(&byte, &got);
    if (got != 1 || byte != 'X') {
      bench::failRun("the byte did not come");
    }
    bytes = 1;
  } else if (workload == "timeout" || workload == "timeout-no-port") {
    char byte = 0;
    int32_t got = -1;
    lib.SerGetChar(&byte, &got);
    if (got != 0 || lib.SerOK() != 0) {
      bench::failRun("SerGetChar did not time out");
    }
  } else if (workload == "turn") {
    const auto nanosecondsPerCall = [count](Clock::time_point from) {
      return since(from) * 1e9 / static_cast<double>(count);
    };
    long polled = 0;
    auto from = Clock::now();
    for (long i = 0; i < count; ++i) {
      polled += lib.SerOK();
    }
    const double okNs = nanosecondsPerCall(from);
    char none = 0;
    from = Clock::now();
    for (long i = 0; i < count; ++i) {
      lib.SerGet(&none, 0);
    }
    const double turnNs = nanosecondsPerCall(from);
    lib.SerClose();
    std::printf("result turn ok_ns=%.2f turn_ns=%.2f polled=%ld\n", okNs,
                turnNs, polled);
    return 0;
  } else {
    bench::failRun("unknown workload " + workload);
  }
  const double seconds = since(start);
  const double cpu = processCpuSeconds() - cpuBefore;
  if (workload != "timeout-no-port") {
    lib.SerClose();
  }
  bench::report(workload, waits ? 0 : count, bytes, seconds, cpu, latencies);
  return 0;
}
