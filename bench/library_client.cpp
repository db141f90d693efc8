// The benchmark client over the nine functions or the handle interface,
// loaded by name.
//   bench-library LIBRARY PORT WORKLOAD COUNT [MODE]
// MODE is the open's mode string, "x" where none is given.
// WORKLOAD, over the nine: lines-get, lines-getnum, query, idle (a byte that
// comes after a while), timeout and timeout-no-port (SerGetChar with nothing
// coming, with the port open or closed again), turn (what the turn every
// call but SerOK takes costs: COUNT calls of SerOK, which takes none, and
// COUNT of SerGet with size 0, which takes it and reads nothing). Before a
// wait it prints "waiting", so that the benchmark can measure what the wait
// alone costs Wine's server.
// Over the handle interface: lines-getline (VdiGetLine), and query-threads,
// for which PORT is one device or more separated by commas, each opened
// with VdiOpen and queried COUNT times by a thread of its own, all at once
// (a single instrument by the main thread).
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/cpu_time.h"
#include "bench/report.h"
#include "bench/workload.h"
#include "tests/test_host/worker_thread.h"
#include "tools/loader/library.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What one thread's calls on one instrument received.
struct Received {
  long lines = 0;
  long bytes = 0;
  std::vector<double> latenciesUs;
  std::string failure; // why the run stopped short, empty when it did not
};

std::string reason(const InstrumentFunctions &vdi, int32_t handle) {
  char text[256];
  vdi.VdiReason(handle, text, sizeof text);
  return text;
}

// Reads COUNT lines of the bulk workload with VdiGetLine, checking each.
void getLines(const InstrumentFunctions &vdi, int32_t handle, long count,
              Received &received) {
  char line[64] = {};
  for (long i = 0; i < count; ++i) {
    int32_t length = 0;
    if (vdi.VdiGetLine(handle, line, sizeof line, &length) != 1 ||
        bench::lineText(i) != line) {
      received.failure = "line " + std::to_string(i) + " is '" + line + "' (" +
                         reason(vdi, handle) + ")";
      return;
    }
    received.lines += 1;
    received.bytes += length + 2;
  }
}

// COUNT round trips on one instrument: what each thread of query-threads
// does.
void queryRoundTrips(const InstrumentFunctions &vdi, int32_t handle, long count,
                     Received &received) {
  char line[64] = {};
  for (long i = 0; i < count; ++i) {
    const auto sent = Clock::now();
    int32_t length = 0;
    if (vdi.VdiPut(handle, "MEAS?") != 1 ||
        vdi.VdiGetLine(handle, line, sizeof line, &length) != 1 ||
        bench::lineText(0) != line) {
      received.failure =
          std::string("reply is '") + line + "' (" + reason(vdi, handle) + ")";
      return;
    }
    received.latenciesUs.push_back(since(sent) * 1e6);
    received.lines += 1;
    received.bytes += length + 2;
  }
}

std::vector<std::string> portsOf(const std::string &list) {
  std::vector<std::string> ports;
  std::size_t from = 0;
  for (std::size_t comma; (comma = list.find(',', from)) != std::string::npos;
       from = comma + 1) {
    ports.push_back(list.substr(from, comma - from));
  }
  ports.push_back(list.substr(from));
  return ports;
}

// The handle interface's workloads: each port opened and started, then a
// thread for each instrument at once (one instrument on this thread), timed
// from the first thread's start to the last one's end.
int runHandles(const std::string &ports, const std::string &workload,
               long count, const char *mode) {
  InstrumentFunctions vdi{};
  std::string error;
  if (!loadInstrumentFunctions(vdi, error)) {
    bench::failRun(error);
  }
  std::vector<int32_t> handles;
  for (const std::string &port : portsOf(ports)) {
    const int32_t handle = vdi.VdiOpen(port.c_str(), mode);
    if (handle == 0 || vdi.VdiPut(handle, "GO") != 1) {
      bench::failRun("cannot open and start " + port + ": " +
                     reason(vdi, handle));
    }
    handles.push_back(handle);
  }
  const auto each = workload == "lines-getline" ? getLines : queryRoundTrips;
  std::vector<Received> received(handles.size());
  const double cpuBefore = processCpuSeconds();
  const auto start = Clock::now();
  if (handles.size() == 1) {
    // On the host's own thread, as SerGet's workloads run: a second thread
    // would make every read of the C library take its cancellation path,
    // and its mutexes theirs for a process with threads.
    each(vdi, handles[0], count, received[0]);
  } else {
    std::vector<std::unique_ptr<WorkerThread>> threads;
    for (std::size_t i = 0; i < handles.size(); ++i) {
      threads.push_back(std::make_unique<WorkerThread>(
          [&, i] { each(vdi, handles[i], count, received[i]); }));
    }
  } // the threads joined, as their vector goes
  const double seconds = since(start);
  const double cpu = processCpuSeconds() - cpuBefore;
  Received all;
  for (const Received &one : received) {
    if (!one.failure.empty()) {
      bench::failRun(one.failure);
    }
    all.lines += one.lines;
    all.bytes += one.bytes;
    all.latenciesUs.insert(all.latenciesUs.end(), one.latenciesUs.begin(),
                           one.latenciesUs.end());
  }
  for (const int32_t handle : handles) {
    vdi.VdiClose(handle);
  }
  bench::report(workload, all.lines, all.bytes, seconds, cpu, all.latenciesUs);
  return 0;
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
  const char *mode = argc == 6 ? argv[5] : "x";
  if (workload == "lines-getline" || workload == "query-threads") {
    return runHandles(argv[2], workload, count, mode);
  }
  lib.SerOpen(argv[2], mode);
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
    char arrived = 0;
    int32_t got = 0;
    lib.SerGetChar(&arrived, &got);
    if (got != 1 || arrived != 'X') {
      bench::failRun("the byte did not come");
    }
    bytes = 1;
  } else if (workload == "timeout" || workload == "timeout-no-port") {
    char arrived = 0;
    int32_t got = -1;
    lib.SerGetChar(&arrived, &got);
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
